// What a receive shows between StartTag and EndTag: a decrypted text or the
// plugin's notice about a key block. Each framing reads the two tags once,
// together, under the settings lock: the Advanced page's Apply may write them
// meanwhile on another thread.
#pragma once

#include <initializer_list>

#include "config/settings.h"

namespace pellomar {

struct Tags {
    char start[sizeof Settings::StartTag];
    char end[sizeof Settings::EndTag];
};

// A copy of StartTag and EndTag as they are now.
void currentTags(Tags& tags);

// StartTag, the parts and EndTag in a new host text; null when the memory
// cannot be had.
char* framed(std::initializer_list<const char*> parts);
char* framed(const char* text);

// A decrypted text read as UTF-8, framed, after the plugin's own lines (in
// the code page, as the tags): for a Unicode event the MixedText of its exact
// UTF-16 and its best ANSI form, for an ANSI event the ANSI form alone ('?'
// for what the code page lacks). The tags stay as the user wrote them, in
// the code page. Null on no memory.
char* framedFromUtf8(const char* lines, const char* plain, bool unicode);

} // namespace pellomar
