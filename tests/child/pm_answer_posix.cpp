// The user's answer to the plugin's passphrase prompt and notices, for the
// native tests: set as both PELLOMAR_ASKPASS (one argument, the prompt) and
// PELLOMAR_NOTICE (two arguments, caption and text). It hands its arguments to
// the test process over the Unix socket that PM_ANSWER_SOCKET names and waits
// for the answer: for a prompt, the passphrase is printed as one line and the
// exit code is 0, a Cancel exits with 1. Without an answer it exits with 2.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool writeAll(int fd, const void* buffer, std::size_t length) {
    const auto* p = static_cast<const char*>(buffer);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* buffer, std::size_t length) {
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

} // namespace

int main(int argc, char** argv) {
    const char* path = std::getenv("PM_ANSWER_SOCKET");
    if (!path || argc < 2 || argc > 3)
        return 2;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 2;
    auto count = static_cast<std::uint32_t>(argc - 1);
    if (!writeAll(fd, &count, sizeof count))
        return 2;
    for (int i = 1; i < argc; ++i) {
        auto length = static_cast<std::uint32_t>(std::strlen(argv[i]));
        if (!writeAll(fd, &length, sizeof length) || !writeAll(fd, argv[i], length))
            return 2;
    }
    std::uint8_t status = 1;
    std::uint32_t length = 0;
    if (!readAll(fd, &status, 1) || !readAll(fd, &length, sizeof length) || length > 4096)
        return 2;
    std::string answer(length, '\0');
    if (!readAll(fd, answer.data(), length))
        return 2;
    ::close(fd);
    if (argc == 3)
        return 0;
    if (status != 0)
        return 1;
    answer += '\n';
    bool written = writeAll(1, answer.data(), answer.size());
    std::memset(answer.data(), 0, answer.size());
    return written ? 0 : 2;
}
