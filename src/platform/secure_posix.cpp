// POSIX side of random names and zeroing.
#include "platform/secure.h"

#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace pellomar::platform {

// Fills the buffer by repeated getrandom calls until no byte is left, and wipes memory through
// explicit_bzero.
bool secureRandom(void* buffer, std::size_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t n = ::getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A call may deliver less than asked: after 256 of 300 bytes, the next one fetches the
        // remaining 44.
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void secureZero(void* buffer, std::size_t length) {
    if (buffer && length)
        ::explicit_bzero(buffer, length);
}

} // namespace pellomar::platform
