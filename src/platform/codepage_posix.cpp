// POSIX side of the code page conversions: iconv, with Windows' names and
// Windows' ways for what a code page lacks.
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/buffer.h"

namespace pellomar::platform {

namespace {

// The iconv name of a Windows code page.
void codePageName(unsigned codePage, char (&name)[32]) {
    const char* known = nullptr;
    switch (codePage) {
    case 0: // the ANSI code page of an English Windows
        known = "CP1252";
        break;
    case 65001:
        known = "UTF-8";
        break;
    case 20127:
        known = "ASCII";
        break;
    case 20866:
        known = "KOI8-R";
        break;
    case 21866:
        known = "KOI8-U";
        break;
    }
    if (known)
        std::snprintf(name, sizeof name, "%s", known);
    else if (codePage >= 28591 && codePage <= 28606)
        std::snprintf(name, sizeof name, "ISO-8859-%u", codePage - 28590);
    else
        std::snprintf(name, sizeof name, "CP%u", codePage);
}

class Converter {
  public:
    explicit Converter(unsigned codePage, bool toWide = true) {
        char name[32];
        codePageName(codePage, name);
        cd_ = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

} // namespace

unsigned consoleCodePage() {
    return 0;
}

int multiByteToWide(unsigned codePage, const char* text, std::uint16_t* units, int capacity) {
    if (!text || capacity < 0 || (capacity > 0 && !units))
        return 0;
    Converter converter(codePage);
    if (!converter.ok())
        return 0;
    // Converted in one go into a buffer of the worst case (one unit pair per
    // byte); a byte the code page does not map becomes U+FFFD, as the system's
    // default character stands in for it on Windows.
    std::size_t length = std::strlen(text) + 1;
    if (length > (static_cast<std::size_t>(-1) - 4) / 4)
        return 0;
    const std::size_t outSize = length * 4 + 4;
    Buffer out;
    if (!out.reserve(outSize))
        return 0;
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char* outPtr = out.data();
    std::size_t outLeft = outSize;
    while (inLeft > 0) {
        if (iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            break;
        if ((errno != EILSEQ && errno != EINVAL) || outLeft < 2)
            return 0;
        *outPtr++ = static_cast<char>(0xFD);
        *outPtr++ = static_cast<char>(0xFF);
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    std::size_t converted = (outSize - outLeft) / 2;
    if (converted > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    int count = static_cast<int>(converted);
    if (capacity == 0)
        return count;
    if (count > capacity)
        return 0;
    std::memcpy(units, out.data(), static_cast<std::size_t>(count) * 2);
    return count;
}

int wideToMultiByte(unsigned codePage, const std::uint16_t* units, int count, char* bytes,
                    int capacity) {
    if (!units || count <= 0 || capacity < 0 || (capacity > 0 && !bytes))
        return 0;
    Converter converter(codePage, false);
    Converter back(codePage);
    if (!converter.ok() || !back.ok())
        return 0;
    // One unit at a time, or a surrogate pair together: what the code page
    // lacks becomes '?' per unit, as on Windows. Lacking counts what does
    // not come back the same from the code page's bytes, as Windows counts
    // it without best fit: iconv may drop a character it cannot convert
    // (glibc's does the tag characters, U+E0000 to U+E007F) or put a
    // look-alike in its place. A code page needs at most four bytes per unit
    // here (UTF-8 the most).
    int written = 0;
    for (int i = 0; i < count;) {
        int take = 1;
        if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            take = 2;
        unsigned char in[4];
        for (int k = 0; k < take; ++k) {
            in[2 * k] = static_cast<unsigned char>(units[i + k] & 0xFF);
            in[2 * k + 1] = static_cast<unsigned char>(units[i + k] >> 8);
        }
        const std::size_t inSize = static_cast<std::size_t>(take) * 2;
        char out[16];
        char* inPtr = reinterpret_cast<char*>(in);
        std::size_t inLeft = inSize;
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        std::size_t done = iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr); // back to the initial state
        std::size_t produced = sizeof out - outLeft;
        bool same = done != static_cast<std::size_t>(-1) && inLeft == 0 && produced > 0;
        if (same) {
            char again[8];
            char* bytesPtr = out;
            std::size_t bytesLeft = produced;
            char* againPtr = again;
            std::size_t againLeft = sizeof again;
            same = iconv(back.get(), &bytesPtr, &bytesLeft, &againPtr, &againLeft) !=
                       static_cast<std::size_t>(-1) &&
                   bytesLeft == 0 && sizeof again - againLeft == inSize &&
                   std::memcmp(again, in, inSize) == 0;
            iconv(back.get(), nullptr, nullptr, nullptr, nullptr);
        }
        if (!same) {
            produced = static_cast<std::size_t>(take);
            std::memset(out, '?', produced);
        }
        if (capacity > 0) {
            if (static_cast<std::size_t>(capacity - written) < produced)
                return 0;
            std::memcpy(bytes + written, out, produced);
        }
        written += static_cast<int>(produced);
        i += take;
    }
    return written;
}

} // namespace pellomar::platform
