#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "child/answer_wire_posix.h"
#include "standin/test_platform.h"

extern char** environ;

namespace testutil {

void closeNoticeBoxSoon(const char*) {}
bool waitNoticeBoxClosed() {
    return true;
}
bool noticesAreKept() {
    return true;
}

LoadedPlugin loadPlugin(const std::string& path) {
    LoadedPlugin plugin;
    plugin.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin.module) {
        plugin.error = dlerror();
        return plugin;
    }
    plugin.info =
        reinterpret_cast<decltype(plugin.info)>(dlsym(plugin.module, "MirandaPluginInfo"));
    plugin.load = reinterpret_cast<decltype(plugin.load)>(dlsym(plugin.module, "Load"));
    plugin.unload = reinterpret_cast<decltype(plugin.unload)>(dlsym(plugin.module, "Unload"));
    return plugin;
}

void unloadPlugin(LoadedPlugin& plugin) {
    if (plugin.module)
        dlclose(plugin.module);
    plugin = LoadedPlugin{};
}

bool windowsBuild() {
    return false;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool processGone(unsigned long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool killProcess(unsigned long pid) {
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

InheritableHandle::InheritableHandle() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_ = ends[0];
    object_ = static_cast<std::uintptr_t>(ends[1]);
    ::fcntl(ends[1], F_SETFD, 0); // inherited by whatever this process starts
}

InheritableHandle::~InheritableHandle() {
    if (readEnd_ >= 0) {
        ::close(readEnd_);
        ::close(static_cast<int>(object_));
    }
}

bool InheritableHandle::valid() const {
    return readEnd_ >= 0;
}

unsigned long long InheritableHandle::value() const {
    return object_;
}

bool InheritableHandle::used() const {
    char byte;
    return readEnd_ >= 0 && ::read(readEnd_, &byte, 1) == 1;
}

std::string unwritableDirectory() {
    return "/proc";
}

bool isPrivateToUser(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

bool bareRun(const char* program, const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status;
    return waitpid(pid, &status, 0) == pid;
}

std::string runShell(const std::string& command, int* exitCode) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        status = WEXITSTATUS(status);
    if (exitCode)
        *exitCode = status;
    return output;
}

unsigned long currentThreadId() {
    return static_cast<unsigned long>(gettid());
}

// --- the POSIX system below ---------------------------------------------------------

std::string posixPath(const std::string& path) {
    return path;
}

std::string runPosixScript(const std::string& script, int* exitCode, int timeoutSeconds) {
    if (exitCode)
        *exitCode = -1;
    std::string pattern = (std::filesystem::temp_directory_path() / "pmscriptXXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return "runPosixScript: no file for the script: " + std::string(std::strerror(errno));
    bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    ::close(fd);
    std::string output;
    if (written) {
        // timeout ends the script's whole process group, whatever it started.
        int code = -1;
        output = runShell("timeout -k 5 " + std::to_string(timeoutSeconds) + " /bin/sh " +
                              posixQuoted(name.data()) + " </dev/null",
                          &code);
        // 124: ended after the time; 137: killed when it would not end.
        if (code == 124 || code == 137)
            output += "\nrunPosixScript: ended after " + std::to_string(timeoutSeconds) + " s";
        else if (exitCode)
            *exitCode = code;
    } else {
        output = "runPosixScript: the script could not be written";
    }
    ::unlink(name.data());
    return output;
}

// --- code pages -----------------------------------------------------------------

namespace {

std::string iconvName(unsigned codePage) {
    return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
}

// Converts with iconv; on a sequence the target cannot take, writes
// replacement and skips `skip` input bytes.
std::string convert(const std::string& from, const std::string& to, const std::string& input,
                    const std::string& replacement, std::size_t skip) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string output;
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        output.append(chunk, sizeof chunk - outLeft);
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        output += replacement;
        std::size_t n = std::min(skip, inLeft);
        in += n;
        inLeft -= n;
    }
    iconv_close(cd);
    return output;
}

} // namespace

std::u16string codePageToUtf16(unsigned codePage, const std::string& text) {
    std::string bytes = convert(iconvName(codePage), "UTF-16LE", text, "\xFD\xFF", 1);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    return units;
}

std::string utf16ToCodePage(unsigned codePage, const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return convert("UTF-16LE", iconvName(codePage), bytes, "?", 2);
}

// --- dialogs ------------------------------------------------------------------------

void translateWindowTexts(std::uintptr_t, const std::function<std::string(const std::string&)>&) {}

namespace {

// The helper program talks to us over a Unix socket in a private directory:
// it sends its arguments (a count, then each as a length and the bytes), we
// answer with one status byte (0 OK, 1 Cancel) and a text (length, bytes).
struct Answerer {
    std::mutex lock;
    DialogHandlers handlers;
    std::string directory;
    std::string socketPath;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
};
Answerer answerer;

using answerwire::readAll;
using answerwire::writeAll;

void serveOne(int client) {
    std::uint32_t count = 0;
    if (!readAll(client, &count, sizeof count) || count == 0 || count > 8)
        return;
    std::vector<std::string> arguments;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string argument;
        if (!answerwire::readText(client, argument, 1u << 20))
            return;
        arguments.push_back(std::move(argument));
    }
    // The helper's parent is this process; which thread started it, the system
    // does not tell: the host attributes it to the call in progress.
    std::uint8_t status = 1;
    std::string answer;
    if (arguments.size() == 1) {
        if (answerer.handlers.passphrase) {
            std::optional<std::string> typed =
                answerer.handlers.passphrase({0, arguments[0], std::string()});
            if (typed) {
                status = 0;
                answer = *typed;
            }
        }
    } else {
        if (answerer.handlers.notice)
            answerer.handlers.notice({0, arguments[0], arguments[1]});
        status = 0;
    }
    writeAll(client, &status, 1) && answerwire::writeText(client, answer);
    std::fill(answer.begin(), answer.end(), '\0');
}

void serve() {
    for (;;) {
        pollfd fds[2] = {{answerer.listener, POLLIN, 0}, {answerer.wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(answerer.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serveOne(client);
        ::close(client);
    }
}

} // namespace

bool startAnsweringDialogs(DialogHandlers handlers, const std::string& helperProgram) {
    stopAnsweringDialogs();
    std::lock_guard<std::mutex> hold(answerer.lock);
    answerer.handlers = std::move(handlers);
    char directory[] = "/tmp/pmans-XXXXXX";
    if (!::mkdtemp(directory))
        return false;
    answerer.directory = directory;
    answerer.socketPath = answerer.directory + "/answer";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (answerer.socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, answerer.socketPath.c_str(), answerer.socketPath.size() + 1);
    answerer.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (answerer.listener < 0 ||
        ::bind(answerer.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(answerer.listener, 4) != 0 || ::pipe2(answerer.wake, O_CLOEXEC) != 0)
        return false;
    ::setenv("PM_ANSWER_SOCKET", answerer.socketPath.c_str(), 1);
    ::setenv("PELLOMAR_ASKPASS", helperProgram.c_str(), 1);
    ::setenv("PELLOMAR_NOTICE", helperProgram.c_str(), 1);
    answerer.thread = std::thread(serve);
    return true;
}

void stopAnsweringDialogs() {
    std::lock_guard<std::mutex> hold(answerer.lock);
    if (answerer.thread.joinable()) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(answerer.wake[1], &byte, 1);
        answerer.thread.join();
    }
    ::unsetenv("PELLOMAR_ASKPASS");
    ::unsetenv("PELLOMAR_NOTICE");
    ::unsetenv("PM_ANSWER_SOCKET");
    for (int* fd : {&answerer.listener, &answerer.wake[0], &answerer.wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!answerer.socketPath.empty())
        ::unlink(answerer.socketPath.c_str());
    if (!answerer.directory.empty())
        ::rmdir(answerer.directory.c_str());
    answerer.socketPath.clear();
    answerer.directory.clear();
    answerer.handlers = {};
}

UserTempFolder::UserTempFolder(const std::string& path) {
    const char* old = std::getenv("TMPDIR");
    saved_.push_back({"TMPDIR", old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv("TMPDIR", path.c_str(), 1);
}

UserTempFolder::~UserTempFolder() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

} // namespace testutil
