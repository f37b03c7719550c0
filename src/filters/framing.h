// What a receive shows between StartTag and EndTag: a decrypted text or the
// plugin's notice about a key block.
#pragma once

#include <initializer_list>

namespace pellomar {

// StartTag, the parts and EndTag in a new host text; null when the memory
// cannot be had.
char* framed(std::initializer_list<const char*> parts);
char* framed(const char* text);

// A decrypted text read as UTF-8, framed: for a Unicode event the MixedText
// of its exact UTF-16 and its best ANSI form, for an ANSI event the ANSI form
// alone ('?' for what the code page lacks). The tags stay as the user wrote
// them, in the code page. Null on no memory.
char* framedFromUtf8(const char* plain, bool unicode);

} // namespace pellomar
