/*
 * Converts text between UTF-8, UTF-16 units and ANSI code pages, and turns user ids from gpg into
 * text the host can show. UTF-16 is the hub: text bound for the language pack's code page is first
 * widened, then narrowed with wideToAnsi. The converters append to the caller's Buffer and add no
 * terminator, so code here that needs a C string calls terminate() itself. The display functions
 * first build a raw Buffer, with escapes undone or added, and then share showUserId, which picks
 * the source encoding and cuts the result to the caller's capacity.
 */
#include "engine/charset.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "host/host.h"
#include "platform/codepage.h"

namespace pellomar {

namespace {

bool appendUnit(platform::Buffer& units, std::uint16_t unit) {
    return units.append(&unit, sizeof unit);
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length
// in bytes; length 0 when the bytes there are not one.
std::uint32_t decodeOne(const unsigned char* text, std::size_t length, std::size_t i,
                        std::size_t& size) {
    // Set first, so that every early return below reports a failure; a returned 0 alone could also
    // be a real NUL character.
    size = 0;
    const unsigned char lead = text[i];
    std::uint32_t point = 0;
    std::size_t n = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        size = 1;
        // No lead below 0xC2 starts a longer sequence: 0x80 to 0xBF are continuation bytes, and
        // 0xC0 and 0xC1 could only spell code points below 0x80.
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        point = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        point = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        point = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // The callers keep i below length, so the subtraction cannot wrap; a sequence cut off by the
    // end of the text is refused before its missing bytes are read.
    if (length - i < n)
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((text[i + k] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82, then
        // 0x20AC.
        point = (point << 6) | (text[i + k] & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 gives 0, below its least of 0x800; ED
    // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
        return 0;
    size = n;
    return point;
}

// A digit of gpg's \xNN escapes, which it writes in lower case.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

unsigned languageCodePage() {
    return static_cast<unsigned>(callService("LangPack/GetCodePage", 0, 0));
}

bool isMultiByteUtf8(const char* text, std::size_t length) {
    if (!text)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    bool multiByte = false;
    for (std::size_t i = 0; i < length;) {
        std::size_t size = 0;
        decodeOne(bytes, length, i, size);
        // One bad byte anywhere makes the whole text not UTF-8, even after valid multi-byte
        // sequences.
        if (size == 0)
            return false;
        multiByte = multiByte || size > 1;
        i += size;
    }
    return multiByte;
}

bool isMultiByteUtf8(const char* text) {
    return text && isMultiByteUtf8(text, std::strlen(text));
}

bool utf8ToWide(const char* text, std::size_t length, platform::Buffer& units) {
    if (!text)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Twice the byte count is enough: sequences of one to three bytes give one unit, and four
    // bytes give two.
    if (!units.reserve(units.size() + 2 * length + 2))
        return false;
    for (std::size_t i = 0; i < length;) {
        std::size_t size = 0;
        std::uint32_t point = decodeOne(bytes, length, i, size);
        // Units appended before the malformed sequence stay in the Buffer, unlike in the ANSI
        // converters below, which truncate back to the old size.
        if (size == 0)
            return false;
        i += size;
        if (point < 0x10000) {
            if (!appendUnit(units, static_cast<std::uint16_t>(point)))
                return false;
        } else {
            // A surrogate pair carries 20 bits, ten in each half: U+1F600 leaves 0xF600, giving
            // 0xD83D and 0xDE00.
            point -= 0x10000;
            if (!appendUnit(units, static_cast<std::uint16_t>(0xD800 | (point >> 10))) ||
                !appendUnit(units, static_cast<std::uint16_t>(0xDC00 | (point & 0x3FF))))
                return false;
        }
    }
    return true;
}

bool wideToUtf8(const std::uint16_t* units, std::size_t count, platform::Buffer& out) {
    if (count > 0 && !units)
        return false;
    // A unit needs at most three bytes; a surrogate pair needs four for its two units.
    if (!out.reserve(out.size() + 3 * count + 1))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t point = units[i];
        // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the
        // very end counts as a lone one.
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (point >= 0xD800 && point < 0xE000) {
            point = 0xFFFD; // a lone surrogate has no UTF-8
        }
        char bytes[4];
        std::size_t n = 0;
        if (point < 0x80) {
            bytes[n++] = static_cast<char>(point);
        } else if (point < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (point >> 6));
            bytes[n++] = static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (point >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (point >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (point & 0x3F));
        }
        if (!out.append(bytes, n))
            return false;
    }
    return true;
}

bool ansiToWideUnits(unsigned codePage, const char* text, platform::Buffer& units) {
    if (!text)
        return false;
    if (!*text)
        return true;
    // The conversion counts and writes the terminator too; it is dropped.
    int needed = platform::multiByteToWide(codePage, text, nullptr, 0);
    if (needed <= 0)
        return false;
    // Remembered so that a failed conversion leaves what the Buffer already held, and nothing
    // more.
    const std::size_t start = units.size();
    char* place = units.extend(2 * static_cast<std::size_t>(needed));
    if (!place)
        return false;
    std::uint16_t* converted = reinterpret_cast<std::uint16_t*>(place);
    if (platform::multiByteToWide(codePage, text, converted, needed) != needed) {
        units.truncate(start);
        return false;
    }
    // One unit is two bytes: for "abc", needed is 4, eight bytes are added and six remain.
    units.truncate(units.size() - 2);
    return true;
}

bool wideToAnsi(unsigned codePage, const std::uint16_t* units, std::size_t count,
                platform::Buffer& out) {
    // Tested before the null check, so that an empty Buffer's units are accepted whatever their
    // pointer.
    if (count == 0)
        return true;
    // The bound keeps the cast to int below from overflowing.
    if (!units || count > 0x1FFFFFFF)
        return false;
    const int n = static_cast<int>(count);
    int needed = platform::wideToMultiByte(codePage, units, n, nullptr, 0);
    if (needed <= 0)
        return false;
    const std::size_t start = out.size();
    char* place = out.extend(static_cast<std::size_t>(needed));
    if (!place)
        return false;
    if (platform::wideToMultiByte(codePage, units, n, place, needed) != needed) {
        out.truncate(start);
        return false;
    }
    return true;
}

bool roundTripsThroughCodePage(unsigned codePage, const std::uint16_t* units, std::size_t count) {
    if (count == 0)
        return true;
    platform::Buffer ansi;
    platform::Buffer back;
    // ansiToWideUnits stops at the first NUL, so the strlen comparison refuses units whose ANSI
    // form holds one inside. A unit the code page lacks comes back as '?' and fails the memcmp.
    if (!wideToAnsi(codePage, units, count, ansi) || !ansi.terminate() ||
        std::strlen(ansi.c_str()) != ansi.size() || !ansiToWideUnits(codePage, ansi.c_str(), back))
        return false;
    return unitCount(back) == count && std::memcmp(back.data(), units, 2 * count) == 0;
}

bool isAscii(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

namespace {

// The escapes of a printed user id undone, in one pass from the left: what one
// yields is never read again. With doubled, a backslash written twice before
// an escape counts as one.
bool undoEscapes(const char* printed, bool doubled, platform::Buffer& raw) {
    for (const char* p = printed; *p;) {
        // Points at the backslash that would start an escape: the second of two when doubled,
        // otherwise the current character. A single-backslash escape is therefore read in both
        // modes.
        const char* escape = doubled && p[0] == '\\' && p[1] == '\\' ? p + 1 : p;
        // The tests run left to right and hexDigit gives -1 for the terminator, so nothing behind
        // the end of the text is read.
        if (escape[0] == '\\' && escape[1] == 'x' && hexDigit(escape[2]) >= 0 &&
            hexDigit(escape[3]) >= 0) {
            int value = hexDigit(escape[2]) * 16 + hexDigit(escape[3]);
            // \xc3 gives 12 * 16 + 3 = 195 and becomes a byte, while \x0a stays written out. \x00
            // stays too, so raw never holds a NUL that would cut it short.
            if (value >= 0x80 || value == ':' || value == '\\') {
                if (!raw.push(static_cast<char>(value)))
                    return false;
                p = escape + 4;
                continue;
            }
        }
        // gpg 2.3 and later write a backslash of the name itself twice.
        if (doubled && p[0] == '\\' && p[1] == '\\') {
            // Also reached by a doubled escape that was not undone: \\x0a becomes \x0a, its
            // remaining characters copied one by one.
            if (!raw.push('\\'))
                return false;
            p += 2;
            continue;
        }
        if (!raw.push(*p++))
            return false;
    }
    return raw.terminate();
}

// The bytes of a user id in the language pack's code page (see userIdForDisplay).
bool showUserId(char* userId, std::size_t capacity, const platform::Buffer& raw,
                unsigned printedCodePage) {
    // Points into raw or ansi, so both must outlive the copyText at the end.
    const char* shown = raw.c_str();
    platform::Buffer units;
    platform::Buffer ansi;
    // UTF-8 is tried before printedCodePage: bytes that happen to be well-formed UTF-8 are read as
    // such even when a console code page is given.
    if (isMultiByteUtf8(raw.c_str(), raw.size())) {
        if (!utf8ToWide(raw.c_str(), raw.size(), units) ||
            !wideToAnsi(languageCodePage(), unitsOf(units), unitCount(units), ansi) ||
            !ansi.terminate()) {
            // The unconverted bytes are still shown, so the caller has a name to display despite
            // the false.
            copyText(userId, capacity, raw.c_str());
            return false;
        }
        shown = ansi.c_str();
    } else if (printedCodePage != 0 && !isAscii(raw.c_str())) {
        if (!ansiToWideUnits(printedCodePage, raw.c_str(), units) ||
            !wideToAnsi(languageCodePage(), unitsOf(units), unitCount(units), ansi) ||
            !ansi.terminate()) {
            copyText(userId, capacity, raw.c_str());
            return false;
        }
        shown = ansi.c_str();
    }
    copyText(userId, capacity, shown);
    return true;
}

bool showPrinted(char* userId, std::size_t capacity, const char* printed, bool doubled,
                 unsigned printedCodePage) {
    if (!userId || capacity == 0)
        return false;
    // Emptied before any work, so userId is a terminated string even when undoEscapes runs out of
    // memory.
    userId[0] = '\0';
    if (!printed)
        return true;
    platform::Buffer raw;
    return undoEscapes(printed, doubled, raw) && showUserId(userId, capacity, raw, printedCodePage);
}

} // namespace

bool userIdForDisplay(char* userId, std::size_t capacity, const char* printed,
                      unsigned printedCodePage) {
    return showPrinted(userId, capacity, printed, false, printedCodePage);
}

bool printedUserIdForDisplay(char* userId, std::size_t capacity, const char* printed,
                             unsigned printedCodePage) {
    return showPrinted(userId, capacity, printed, true, printedCodePage);
}

bool utf8UserIdForDisplay(char* userId, std::size_t capacity, const char* bytes,
                          std::size_t length) {
    if (!userId || capacity == 0)
        return false;
    userId[0] = '\0';
    platform::Buffer raw;
    for (std::size_t i = 0; bytes && i < length; ++i) {
        // Without the unsigned cast, a byte from 0x80 up could be negative where char is signed,
        // and would be taken for a control character.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte == 0x7F) {
            // Backslash, x, two digits and the terminator: a tab becomes \x09.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            for (const char* e = escape; *e; ++e)
                if (!raw.push(*e))
                    return false;
        } else if (!raw.push(bytes[i])) {
            return false;
        }
    }
    // With code page 0, bytes that are not UTF-8 are copied as they are.
    return raw.terminate() && showUserId(userId, capacity, raw, 0);
}

} // namespace pellomar
