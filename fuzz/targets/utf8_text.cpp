// Telling UTF-8 from ANSI on any bytes (a decrypted text, a user id gpg
// printed), against glibc's iconv as the reference: a text counts as UTF-8
// when iconv takes it whole as UTF-8 and it holds a byte beyond ASCII; its
// UTF-16 is iconv's, and back to UTF-8 gives the same bytes. Any UTF-16 (the
// bytes read as units) goes to UTF-8 that iconv reads back to the same units,
// a lone surrogate as U+FFFD; to code page 1252 with one byte per unit, and
// it round-trips exactly when the code page gives back the same units.

#include <cstring>

#include "engine/charset.h"
#include "fuzz_support.h"
#include "standin/test_platform.h"

using namespace pellomar;

namespace {

std::u16string unitsText(const platform::Buffer& units) {
    return std::u16string(reinterpret_cast<const char16_t*>(unitsOf(units)), unitCount(units));
}

void checkBytes(const std::string& text) {
    bool beyondAscii = false;
    for (char c : text)
        beyondAscii = beyondAscii || static_cast<unsigned char>(c) >= 0x80;
    std::u16string expected;
    const bool wellFormed = fuzz::iconvToUtf16("UTF-8", text, expected);
    FUZZ_CHECK(isMultiByteUtf8(text.data(), text.size()) == (wellFormed && beyondAscii),
               "UTF-8 or not: \"" + fuzz::visible(text) + "\"");
    platform::Buffer units;
    FUZZ_CHECK(utf8ToWide(text.data(), text.size(), units) == wellFormed,
               "taken as UTF-8: \"" + fuzz::visible(text) + "\"");
    if (!wellFormed)
        return;
    FUZZ_CHECK(unitsText(units) == expected, "UTF-16 of \"" + fuzz::visible(text) + "\"");
    platform::Buffer back;
    FUZZ_CHECK(wideToUtf8(unitsOf(units), unitCount(units), back), "back to UTF-8");
    FUZZ_CHECK(std::string(back.data() ? back.data() : "", back.size()) == text,
               "UTF-8 round trip of \"" + fuzz::visible(text) + "\"");
}

void checkUnits(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint16_t> units(size / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    std::u16string wide(units.begin(), units.end());
    // Lone surrogates become U+FFFD; the rest stays as it is.
    std::u16string repaired;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char16_t u = wide[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            repaired += u;
            repaired += wide[++i];
        } else {
            repaired += (u >= 0xD800 && u < 0xE000) ? u'\uFFFD' : u;
        }
    }
    platform::Buffer utf8;
    FUZZ_CHECK(wideToUtf8(units.data(), units.size(), utf8), "to UTF-8");
    std::u16string read;
    FUZZ_CHECK(fuzz::iconvToUtf16("UTF-8", std::string(utf8.data() ? utf8.data() : "", utf8.size()),
                                  read) &&
                   read == repaired,
               "UTF-8 of the units does not read back");

    platform::Buffer ansi;
    FUZZ_CHECK(wideToAnsi(1252, units.data(), units.size(), ansi), "to code page 1252");
    FUZZ_CHECK(ansi.size() == units.size(), "one byte per unit in code page 1252");
    const std::string bytes(ansi.data() ? ansi.data() : "", ansi.size());
    std::u16string again;
    const bool exact = bytes.find('\0') == std::string::npos &&
                       fuzz::iconvToUtf16("CP1252", bytes, again) && again == wide;
    FUZZ_CHECK(roundTripsThroughCodePage(1252, units.data(), units.size()) == exact,
               "round trip through code page 1252");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::cText(data, size);
    checkBytes(text);
    checkUnits(data, size);
    return 0;
}
