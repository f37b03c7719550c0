// The user's answer to the plugin's passphrase prompt and notices, for the
// native tests: set as both PELLOMAR_ASKPASS (one argument, the prompt) and
// PELLOMAR_NOTICE (two arguments, caption and text). It hands its arguments to
// the test process over the Unix socket that PM_ANSWER_SOCKET names and waits
// for the answer: for a prompt, the passphrase is printed as one line and the
// exit code is 0, a Cancel exits with 1. Without an answer it exits with 2.
#include <sys/un.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child/answer_wire_posix.h"

using answerwire::readAll;
using answerwire::writeAll;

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
        if (!answerwire::writeText(fd, argv[i]))
            return 2;
    }
    std::uint8_t status = 1;
    std::string answer;
    if (!readAll(fd, &status, 1) || !answerwire::readText(fd, answer, 4096))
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
