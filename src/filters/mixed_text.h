// The host's Unicode message form: the ANSI text with its NUL, then the same
// text in UTF-16 (little-endian, unaligned) with its zero unit, 3 x (N + 1)
// bytes in one host block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/buffer.h"

namespace pellomar {

// The UTF-16 conversion of text in the language pack's code page, with one
// spare zero unit behind it; a host block, or null when it cannot be had.
void* ansiToWide(const char* text);
// The MixedText of text in a new host block, or null (null text, no memory).
char* makeMixedText(const char* text);
// The MixedText of an ANSI text and a UTF-16 text given apart (a text read as
// UTF-8 has an exact UTF-16 form and only a best ANSI one): the ANSI bytes
// and their NUL, then the count units and a zero unit. The UTF-16 area is
// never shorter than the ANSI part, zeros behind the text. Null on no memory.
char* makeMixedTextOf(const char* ansi, const std::uint16_t* units, std::size_t count);

// The UTF-16 part of a MixedText the host handed over, into units (no
// terminator). False on no memory.
bool widePartOf(const char* mixed, platform::Buffer& units);

} // namespace pellomar
