#include "platform/cmdline.h"

#include <cstring>

namespace pellomar::platform {

bool Arguments::split(const char* commandLine) {
    count_ = 0;
    text_.truncate(0);
    pointers_.truncate(0);
    // The arguments' texts, each with its NUL, never take more bytes than the
    // line and one NUL: reserved at once, so no push below can fail.
    std::size_t length = commandLine ? std::strlen(commandLine) : 0;
    if (!text_.reserve(length + 2))
        return false;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = commandLine[i];
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) {
                text_.push('\0');
                ++count_;
            }
            inArgument = false;
        } else {
            text_.push(c);
            inArgument = true;
        }
    }
    if (inArgument) {
        text_.push('\0');
        ++count_;
    }
    if (!pointers_.reserve((count_ + 1) * sizeof(char*) + 1))
        return false;
    char* p = text_.data();
    for (std::size_t n = 0; n < count_; ++n) {
        pointers_.append(&p, sizeof p);
        p += std::strlen(p) + 1;
    }
    char* end = nullptr;
    pointers_.append(&end, sizeof end);
    return true;
}

} // namespace pellomar::platform
