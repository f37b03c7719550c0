/*
 * Converts between code page text and the host's combined block, in which UTF-16 follows directly
 * behind the ANSI NUL. One builder derives the UTF-16 half from the ANSI text, the other takes
 * both halves ready-made, and the reader walks the second half up to its zero unit. That half may
 * start at an odd address, so it is only touched through byte copies.
 */
#include "filters/mixed_text.h"

#include <cstdint>
#include <cstring>

#include "engine/charset.h"
#include "host/host.h"
#include "platform/codepage.h"

namespace pellomar {

void* ansiToWide(const char* text) {
    const unsigned codePage = languageCodePage();
    int units = platform::multiByteToWide(codePage, text, nullptr, 0);
    // A failed count is treated as empty text, so the caller still gets a block holding one zero
    // unit.
    if (units < 0)
        units = 0;
    std::size_t size = 2 * static_cast<std::size_t>(units) + 2;
    auto* block = static_cast<std::uint16_t*>(hostAlloc(size));
    if (!block)
        return nullptr;
    std::memset(block, 0, size);
    if (units > 0 && platform::multiByteToWide(codePage, text, block, units) != units)
        std::memset(block, 0, size); // a conversion that changed its mind: empty text
    return block;
}

char* makeMixedText(const char* text) {
    if (!text)
        return nullptr;
    std::size_t length = std::strlen(text) + 1;
    auto* block = static_cast<char*>(hostAlloc(3 * length));
    if (!block)
        return nullptr;
    std::memcpy(block, text, length);
    auto* wide = static_cast<const std::uint16_t*>(ansiToWide(block));
    if (!wide) {
        hostFree(block);
        return nullptr;
    }
    // The converted units with their terminator, byte-wise to the odd or even
    // offset behind the ANSI part; never more than the conversion holds.
    std::size_t units = 0;
    while (units < length && wide[units] != 0)
        ++units;
    // Double-byte text has fewer units than bytes. Two such characters give length 5 and units 2,
    // so 3 units are copied and the last 4 of the 15 bytes zeroed.
    std::size_t copied = units < length ? units + 1 : length;
    std::memcpy(block + length, wide, 2 * copied);
    std::memset(block + length + 2 * copied, 0, 2 * (length - copied));
    hostFree(const_cast<std::uint16_t*>(wide));
    return block;
}

char* makeMixedTextOf(const char* ansi, const std::uint16_t* units, std::size_t count) {
    if (!ansi || (count > 0 && !units))
        return nullptr;
    const std::size_t length = std::strlen(ansi) + 1;
    // Either half can be the longer one: a surrogate pair shown as "?" has count 2 and length 2,
    // so area is 3 and the block 8 bytes.
    const std::size_t area = count + 1 > length ? count + 1 : length;
    // Keeps length + 2 * area from wrapping around to a block too small for the copies.
    if (area > (static_cast<std::size_t>(-1) - length) / 2)
        return nullptr;
    auto* block = static_cast<char*>(hostAlloc(length + 2 * area));
    if (!block)
        return nullptr;
    std::memcpy(block, ansi, length);
    if (count > 0)
        std::memcpy(block + length, units, 2 * count);
    // Since area is at least count + 1, this always writes the terminating zero unit.
    std::memset(block + length + 2 * count, 0, 2 * (area - count));
    return block;
}

bool widePartOf(const char* mixed, platform::Buffer& units) {
    if (!mixed)
        return false;
    // Byte-wise: the part starts right behind the ANSI NUL, at any offset.
    const char* p = mixed + std::strlen(mixed) + 1;
    for (;; p += 2) {
        std::uint16_t unit = 0;
        std::memcpy(&unit, p, 2);
        if (unit == 0)
            return true;
        if (!units.append(&unit, 2))
            return false;
    }
}

} // namespace pellomar
