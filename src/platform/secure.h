// Random names and zeroing: the system's secure random source, for names
// nobody can guess, and overwriting secrets in a way the compiler keeps. One
// implementation file per platform: secure_win32.cpp and secure_posix.cpp.
#pragma once

#include <cstddef>

namespace pellomar::platform {

// Fills buffer from the system's secure random source; false when it fails.
bool secureRandom(void* buffer, std::size_t length);

// Overwrites memory with zero bytes in a way the compiler cannot drop.
void secureZero(void* buffer, std::size_t length);

} // namespace pellomar::platform
