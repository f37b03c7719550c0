// Windows side of the code page conversions.
#include "platform/codepage.h"

#include <windows.h>

namespace pellomar::platform {

unsigned consoleCodePage() {
    return GetOEMCP();
}

int multiByteToWide(unsigned codePage, const char* text, std::uint16_t* units, int capacity) {
    if (!text || capacity < 0 || (capacity > 0 && !units))
        return 0;
    return MultiByteToWideChar(codePage, 0, text, -1, reinterpret_cast<wchar_t*>(units), capacity);
}

int wideToMultiByte(unsigned codePage, const std::uint16_t* units, int count, char* bytes,
                    int capacity) {
    if (!units || count <= 0 || capacity < 0 || (capacity > 0 && !bytes))
        return 0;
    // No best fit: a character the code page lacks is '?', never a look-alike
    // (a full-width quote must not become a quote). UTF-7 and UTF-8 take
    // neither the flag nor a default character, and lack nothing.
    const bool utf = codePage == CP_UTF7 || codePage == CP_UTF8;
    const auto* wide = reinterpret_cast<const wchar_t*>(units);
    int n = WideCharToMultiByte(codePage, utf ? 0 : WC_NO_BEST_FIT_CHARS, wide, count, bytes,
                                capacity, utf ? nullptr : "?", nullptr);
    // A few stateful code pages (ISO-2022, GB18030) take neither the flag nor
    // a default character: their own replacement stands in.
    if (n == 0 && !utf && GetLastError() == ERROR_INVALID_FLAGS)
        n = WideCharToMultiByte(codePage, 0, wide, count, bytes, capacity, nullptr, nullptr);
    return n;
}

} // namespace pellomar::platform
