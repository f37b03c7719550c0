// Windows side of random names and zeroing.
#include "platform/secure.h"

#include <windows.h>

#include <bcrypt.h>

namespace pellomar::platform {

// Gets the random bytes from one CNG call and wipes memory through SecureZeroMemory.
bool secureRandom(void* buffer, std::size_t length) {
    // The null algorithm handle is valid only with this flag; status 0 means success.
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(length),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

void secureZero(void* buffer, std::size_t length) {
    if (buffer && length)
        SecureZeroMemory(buffer, length);
}

} // namespace pellomar::platform
