// The encodings a text meets on its way: the ANSI code page of the language
// pack (what the host shows and what a peer of the plugin's own kind sends),
// UTF-8 (what gpg lists user ids in, and what other OpenPGP programs send)
// and UTF-16 (the host's Unicode message form). UTF-16 units are kept in a
// Buffer as 16-bit values in the machine's order, two bytes a unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/buffer.h"

namespace pellomar {

// The ANSI code page the language pack reports ("LangPack/GetCodePage"),
// asked anew on every call.
unsigned languageCodePage();

// True when the first length bytes of text are well-formed UTF-8 (shortest
// forms only, no surrogates, nothing beyond U+10FFFF) and hold at least one
// multi-byte sequence. Pure ASCII is false: it reads the same either way.
// True when every byte of the NUL-terminated text is below 0x80.
bool isAscii(const char* text);

bool isMultiByteUtf8(const char* text, std::size_t length);
bool isMultiByteUtf8(const char* text);

// The number of units a Buffer of units holds, and the units themselves.
inline std::size_t unitCount(const platform::Buffer& units) {
    return units.size() / 2;
}
inline const std::uint16_t* unitsOf(const platform::Buffer& units) {
    return reinterpret_cast<const std::uint16_t*>(units.data());
}

// Appends the UTF-16 units of the first length bytes of UTF-8 text (no
// terminator). False when the text is not well-formed UTF-8, or on no memory.
bool utf8ToWide(const char* text, std::size_t length, platform::Buffer& units);
// Appends the UTF-8 of count units; a lone surrogate becomes U+FFFD. False on
// no memory.
bool wideToUtf8(const std::uint16_t* units, std::size_t count, platform::Buffer& out);
// Appends the units of the NUL-terminated ANSI text in codePage (no
// terminator). False when the conversion fails, or on no memory.
bool ansiToWideUnits(unsigned codePage, const char* text, platform::Buffer& units);
// Appends count units in codePage, '?' for each unit it lacks. False when the
// conversion fails, or on no memory.
bool wideToAnsi(unsigned codePage, const std::uint16_t* units, std::size_t count,
                platform::Buffer& out);
// True when count units come back unchanged from codePage: the ANSI text of
// them loses nothing.
bool roundTripsThroughCodePage(unsigned codePage, const std::uint16_t* units, std::size_t count);

// A user id as gpg prints it, in the ANSI code page of the language pack,
// into userId (cut to capacity - 1 bytes). gpg writes a byte of a user id as
// \xNN (lower-case hex) where its output cannot hold it: the escapes of bytes
// beyond ASCII, of the colon (\x3a) and of the backslash (\x5c) are undone,
// no other (a control character stays written as its escape). What is then well-formed UTF-8
// with a character beyond ASCII is converted from UTF-8, '?' for what the
// code page lacks; anything else is taken as ANSI already, as gpg wrote it in
// its own character set; when printedCodePage is not 0, that text is
// converted from printedCodePage (a Windows gpg 2.x writes in its console's
// code page). False when the conversion could not be made (no memory, a code
// page the system lacks): userId then holds the text with the escapes undone.
bool userIdForDisplay(char* userId, std::size_t capacity, const char* printed,
                      unsigned printedCodePage = 0);

// The same for a name gpg printed in a message (the line after "gpg:
// encrypted with"): gpg 2.3 and later write a backslash there doubled, so
// that \\xNN stands for the escape \xNN of 1.4 and 2.2 and is read as such,
// and \\ for a backslash of the name.
bool printedUserIdForDisplay(char* userId, std::size_t capacity, const char* printed,
                             unsigned printedCodePage = 0);

// The same for the length bytes of a user id as gpg holds it (UTF-8, as a
// status line gives it): nothing is undone; a control character is shown as
// its escape \xNN, never as itself.
bool utf8UserIdForDisplay(char* userId, std::size_t capacity, const char* bytes,
                          std::size_t length);

} // namespace pellomar
