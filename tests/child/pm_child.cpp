// A small child program for the runner's tests; the first argument picks
// what it does. Standard input and output stay in the C runtime's default
// (text) mode, as gpg's do.
//
//   echo              copies its input to its output until the end of the input
//   both T1 T2 ...    writes T1 to stdout, T2 to stderr, T3 to stdout, ... flushing between
//   exit N            ends with exit code N
//   readall           reads its input to the end, then prints "read N"
//   sleep MS          prints "pid:N" and sleeps MS milliseconds
//   nul               writes "a", NUL, "b", NUL, NUL, "c"
//   big N             writes N times 'x'
//   fill FILE N [hang|paced]  writes N times 'f' into FILE, 64 KiB at a time,
//                     each piece flushed (as gpg writes a result file), with
//                     paced a millisecond's pause after each; then prints
//                     "filled" and, with hang, sleeps ten minutes
//   args A ...        prints each argument on a line of its own, in brackets
//   lines             writes "a" LF "b" LF
//   split-crlf        writes "x" CR, waits, then LF "y" LF
//   stdin-hex         reads its input to the end and prints its bytes in hex
//   env NAME ...      prints NAME=value, or "NAME unset", for each name
//   tty               tells whether it has a terminal (console) of its own and
//                     whether its input is a pipe
//   spawn-daemon      starts a copy of itself in "sleep 5000" that keeps the
//                     output open, and ends at once
//   use-handle N      tries the handle value N as an inherited handle would be
//                     used (Windows: SetEvent on it; POSIX: writes a byte to
//                     descriptor N); prints "usable" or "not usable"
//   fds               POSIX: prints "fds:" and its open descriptors in
//                     order; Windows: "fds: unknown"
//   whoami            prints the path of its own program file
//
// Stand-ins for a gpg that misbehaves. In TEXT and CONTENT, \n stands for
// LF, \q for a double quote and \\ for a backslash.
//   say TEXT [FILE [CONTENT]]  writes TEXT; when FILE is given, writes CONTENT
//                     (default "written") into it; ends with exit code 0
//   killself TEXT [FILE]  as say, then ends itself at once as a crash or a
//                     kill would: SIGKILL on POSIX, TerminateProcess on Windows
//   hang TEXT [PIDFILE]  writes TEXT and, when PIDFILE is given, its process
//                     id and a line break into it; then sleeps ten minutes
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

unsigned long processId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

void reportOwnPath() {
    char path[4096] = "";
#ifdef _WIN32
    GetModuleFileNameA(nullptr, path, sizeof path);
#else
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
#endif
    std::puts(path);
}

void sleepMs(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void reportTerminal() {
#ifdef _WIN32
    HANDLE console =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    bool terminal = console != INVALID_HANDLE_VALUE;
    if (terminal)
        CloseHandle(console);
    bool pipe = GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE;
#else
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    bool terminal = tty >= 0;
    if (terminal)
        close(tty);
    struct stat info;
    bool pipe = fstat(0, &info) == 0 && S_ISFIFO(info.st_mode);
#endif
    std::printf("terminal:%s\nstdin:%s\n", terminal ? "yes" : "no", pipe ? "pipe" : "other");
}

int spawnDaemon() {
#ifdef _WIN32
    char path[MAX_PATH];
    if (GetModuleFileNameA(nullptr, path, sizeof path) == 0)
        return 1;
    std::string commandLine = std::string("\"") + path + "\" sleep 5000";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(path, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started))
        return 1;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
#else
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        setsid(); // a daemon leaves the session, and so outlives its end
        sleepMs(5000);
        _exit(0);
    }
#endif
    std::puts("started");
    return 0;
}

bool useHandle(const char* value) {
    unsigned long long number = std::strtoull(value, nullptr, 10);
#ifdef _WIN32
    return SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number))) != 0;
#else
    return write(static_cast<int>(number), "x", 1) == 1;
#endif
}

void reportDescriptors() {
    std::string list = "fds:";
#ifdef _WIN32
    list += " unknown";
#else
    std::vector<long> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd != dirfd(dir))
                open.push_back(fd);
        }
        closedir(dir);
    }
    std::sort(open.begin(), open.end());
    for (long fd : open)
        list += " " + std::to_string(fd);
#endif
    std::puts(list.c_str());
}

std::string unescaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' && (p[1] == 'n' || p[1] == 'q' || p[1] == '\\')) {
            ++p;
            out += *p == 'n' ? '\n' : *p == 'q' ? '"' : '\\';
        } else {
            out += *p;
        }
    }
    return out;
}

bool writeFile(const char* path, const std::string& content) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && written;
}

// say and killself: the text, then the file.
int say(int argc, char** argv) {
    if (argc > 2)
        std::fputs(unescaped(argv[2]).c_str(), stdout);
    std::fflush(stdout);
    if (argc > 3 && !writeFile(argv[3], argc > 4 ? unescaped(argv[4]) : "written"))
        return 98;
    return 0;
}

int fill(int argc, char** argv) {
    if (argc < 4)
        return 98;
    const bool paced = argc > 4 && std::strcmp(argv[4], "paced") == 0;
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f)
        return 98;
    static char piece[65536];
    std::memset(piece, 'f', sizeof piece);
    for (long long left = std::strtoll(argv[3], nullptr, 10); left > 0;
         left -= static_cast<long long>(sizeof piece)) {
        std::size_t n = static_cast<std::size_t>(std::min<long long>(left, sizeof piece));
        if (std::fwrite(piece, 1, n, f) != n || std::fflush(f) != 0)
            return 98;
        // At most 64 MB/s, about the pace of a gpg that decompresses.
        if (paced)
            sleepMs(1);
    }
    std::puts("filled");
    std::fflush(stdout);
    if (argc > 4 && std::strcmp(argv[4], "hang") == 0)
        sleepMs(600000);
    return std::fclose(f) == 0 ? 0 : 98;
}

void killSelf() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 0xC0000005u);
#else
    raise(SIGKILL);
#endif
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    long number = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    char buffer[4096];
    std::size_t n;

    if (mode == "echo") {
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            std::fwrite(buffer, 1, n, stdout);
    } else if (mode == "both") {
        for (int i = 2; i < argc; ++i) {
            std::FILE* stream = i % 2 == 0 ? stdout : stderr;
            std::fputs(argv[i], stream);
            std::fflush(stream);
        }
    } else if (mode == "exit") {
        return static_cast<int>(number);
    } else if (mode == "readall") {
        std::size_t total = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            total += n;
        std::printf("read %lu\n", static_cast<unsigned long>(total));
    } else if (mode == "sleep") {
        std::printf("pid:%lu\n", processId());
        std::fflush(stdout);
        sleepMs(number);
    } else if (mode == "nul") {
        std::fwrite("a\0b\0\0c", 1, 6, stdout);
    } else if (mode == "big") {
        std::memset(buffer, 'x', sizeof buffer);
        for (long left = number; left > 0; left -= static_cast<long>(sizeof buffer))
            std::fwrite(buffer, 1, std::min<std::size_t>(left, sizeof buffer), stdout);
    } else if (mode == "fill") {
        return fill(argc, argv);
    } else if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
    } else if (mode == "lines") {
        std::fputs("a\nb\n", stdout);
    } else if (mode == "split-crlf") {
        std::fputs("x\r", stdout);
        std::fflush(stdout);
        sleepMs(100);
        std::fputs("\ny\n", stdout);
    } else if (mode == "stdin-hex") {
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            for (std::size_t i = 0; i < n; ++i)
                std::printf("%02x", static_cast<unsigned char>(buffer[i]));
    } else if (mode == "env") {
        for (int i = 2; i < argc; ++i) {
            const char* value = std::getenv(argv[i]);
            if (value)
                std::printf("%s=%s\n", argv[i], value);
            else
                std::printf("%s unset\n", argv[i]);
        }
    } else if (mode == "tty") {
        reportTerminal();
    } else if (mode == "use-handle") {
        std::puts(argc > 2 && useHandle(argv[2]) ? "usable" : "not usable");
    } else if (mode == "fds") {
        reportDescriptors();
    } else if (mode == "whoami") {
        reportOwnPath();
    } else if (mode == "spawn-daemon") {
        return spawnDaemon();
    } else if (mode == "say") {
        return say(argc, argv);
    } else if (mode == "say-fail") {
        // As say, then a failure: exit code 2.
        return say(argc, argv) == 0 ? 2 : 98;
    } else if (mode == "killself") {
        say(argc, argv);
        killSelf();
        return 97; // not reached
    } else if (mode == "hang") {
        if (argc > 2)
            std::fputs(unescaped(argv[2]).c_str(), stdout);
        std::fflush(stdout);
        if (argc > 3 && !writeFile(argv[3], std::to_string(processId()) + "\n"))
            return 98;
        sleepMs(600000);
    } else {
        std::fprintf(stderr, "pm_child: unknown mode '%s'\n", mode.c_str());
        return 99;
    }
    return 0;
}
