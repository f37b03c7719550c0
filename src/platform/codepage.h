// Code pages: converting between the ANSI and OEM code pages of Windows and
// UTF-16, as Windows converts (natively with iconv under Windows' names).
// One implementation file per platform: codepage_win32.cpp and
// codepage_posix.cpp.
#pragma once

#include <cstdint>

namespace pellomar::platform {

// Converts the NUL-terminated text from code page codePage to UTF-16, the
// terminator included, as Windows' MultiByteToWideChar with flags 0 and a
// source length of -1 does: with capacity 0 only the number of units needed
// is given; otherwise at most capacity units are written and their number
// given. 0 when the conversion fails or does not fit.
int multiByteToWide(unsigned codePage, const char* text, std::uint16_t* units, int capacity);

// Converts count UTF-16 units to code page codePage, no terminator added.
// Each unit the code page lacks (each half of a surrogate pair, a lone
// surrogate) becomes one '?', never a look-alike of another character. With
// capacity 0 only the number of bytes needed is given; otherwise at most
// capacity bytes are written and their number given. 0 when the conversion
// fails or does not fit (and for count 0).
int wideToMultiByte(unsigned codePage, const std::uint16_t* units, int count, char* bytes,
                    int capacity);

// The code page a console program started by the runner writes its text in,
// when it writes in its console's: Windows, the OEM code page of the console
// each child gets; POSIX: 0 (gpg writes in its own character set there).
unsigned consoleCodePage();

} // namespace pellomar::platform
