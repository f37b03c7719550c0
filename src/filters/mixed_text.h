// The host's Unicode message form: the ANSI text with its NUL, then the same
// text in UTF-16 (little-endian, unaligned) with its zero unit, 3 x (N + 1)
// bytes in one host block.
#pragma once

namespace pellomar {

// The UTF-16 conversion of text in the language pack's code page, with one
// spare zero unit behind it; a host block, or null when it cannot be had.
void* ansiToWide(const char* text);
// The MixedText of text in a new host block, or null (null text, no memory).
char* makeMixedText(const char* text);

} // namespace pellomar
