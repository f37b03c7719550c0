// What the native tests' answer program and the test process say to each
// other over their Unix socket: 32-bit counts and lengths, then the bytes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace answerwire {

inline bool readAll(int fd, void* buffer, std::size_t length) {
    auto* p = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// To a socket without SIGPIPE when the other side is gone; to anything else
// (the answer program's standard output) as a plain write.
inline bool writeAll(int fd, const void* buffer, std::size_t length) {
    const auto* p = static_cast<const char*>(buffer);
    while (length > 0) {
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool writeText(int fd, const std::string& text) {
    auto length = static_cast<std::uint32_t>(text.size());
    return writeAll(fd, &length, sizeof length) && writeAll(fd, text.data(), text.size());
}

// A text of at most limit bytes.
inline bool readText(int fd, std::string& text, std::uint32_t limit) {
    std::uint32_t length = 0;
    if (!readAll(fd, &length, sizeof length) || length > limit)
        return false;
    text.assign(length, '\0');
    return readAll(fd, text.data(), length);
}

} // namespace answerwire
