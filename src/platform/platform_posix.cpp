// POSIX side of the platform layer. It presents the platform as the plugin
// expects Windows to be, because gpg behaves by it.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/cmdline.h"

namespace pellomar::platform {

// --- process runner ---------------------------------------------------------
//
// The child is started the way a Windows console program is: in a session of
// its own whose controlling terminal is a fresh pseudo-terminal (gpg 1.4 will
// not decrypt without a terminal, even when the passphrase comes on its input),
// with standard output and standard error merged in one pipe, and with text
// mode on both pipes (CR LF in the input arrives as LF, a lone LF in the output
// comes back as CR LF). The calling thread sleeps in poll() over the output
// pipe, the terminal, the input pipe and a pidfd of the child; the run ends
// when the child ends, not when the output pipe reaches its end, because a
// daemon the child starts (gpg-agent) may hold that pipe open for good.

namespace {

constexpr std::size_t chunkSize = 65536;

// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Both ends close on exec; the child's ends are duplicated onto its standard
// descriptors, which clears that for them alone.
bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// Moves fd above the standard descriptors (a host may have closed one), so
// that putting the child's ends on 0, 1 and 2 cannot overwrite one of them
// before it is duplicated.
bool liftAboveStandard(Fd& fd) {
    if (fd.get() > 2)
        return true;
    int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0)
        return false;
    fd.reset(lifted);
    return true;
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The child's terminal, which nobody types into. The parent holds the slave
// as well: without that the master reports a hang-up whenever no descriptor of
// the slave is open, and poll() would return at once over and over.
struct Terminal {
    Fd master;
    Fd slave;
    char name[128];
};

bool openTerminal(Terminal& terminal) {
    terminal.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.master || ::grantpt(terminal.master.get()) != 0 ||
        ::unlockpt(terminal.master.get()) != 0)
        return false;
    if (::ptsname_r(terminal.master.get(), terminal.name, sizeof terminal.name) != 0)
        return false;
    terminal.slave.reset(::open(terminal.name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    return terminal.slave && setNonBlocking(terminal.master.get());
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The caller's environment with messages in the C locale: every locale
// variable dropped, LC_ALL=C added. The entries are the process's own; only
// the vector of pointers to them is new. False when it cannot be had.
bool childEnvironment(Buffer& pointers) {
    static char cLocale[] = "LC_ALL=C";
    for (char** entry = environ; entry && *entry; ++entry) {
        if (startsWith(*entry, "LANGUAGE=") || startsWith(*entry, "LANG=") ||
            startsWith(*entry, "LC_"))
            continue;
        if (!pointers.append(entry, sizeof *entry))
            return false;
    }
    char* last[] = {cLocale, nullptr};
    return pointers.append(last, sizeof last);
}

// The input as a text-mode stream hands it over: every CR LF as LF. The copy
// may hold a passphrase: it zeroes itself when it goes.
bool textModeInput(const char* input, std::size_t length, Buffer& copy) {
    if (!input)
        return true;
    if (!copy.reserve(length + 1))
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (!(input[i] == '\r' && i + 1 < length && input[i + 1] == '\n'))
            copy.push(input[i]);
    return true;
}

// Turns each LF not preceded by CR into CR LF, from byte start on, in place.
// False, with output as it was, when the longer text cannot be had.
bool lineFeedsToTextMode(Buffer& output, std::size_t start) {
    char* bytes = output.data();
    std::size_t size = output.size();
    std::size_t lone = 0;
    for (std::size_t i = start; i < size; ++i)
        if (bytes[i] == '\n' && (i == start || bytes[i - 1] != '\r'))
            ++lone;
    if (lone == 0)
        return true;
    if (!output.reserve(size + lone + 1))
        return false;
    bytes = output.data();
    // Grown at its end first (the room is there), then filled from the back.
    for (std::size_t n = 0; n < lone; ++n)
        output.push('\0');
    std::size_t from = size;
    std::size_t to = size + lone;
    while (from > start) {
        char c = bytes[--from];
        bytes[--to] = c;
        if (c == '\n' && (from == start || bytes[from - 1] != '\r'))
            bytes[--to] = '\r';
    }
    return true;
}

// Writing into a pipe whose reader has gone raises SIGPIPE, whose default
// action would end the host process. The plugin leaves the process-wide
// disposition alone (it is the host's), and instead blocks the signal for the
// calling thread while the child's input is written. A SIGPIPE one of our
// writes raised stays pending for this thread and is taken out again before
// the old mask comes back; one that was pending before is left as it was.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    ~SigpipeGuard() {
        if (raised_ && !wasPending_) {
            timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void brokenPipe() { raised_ = true; }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
    bool raised_ = false;
};

// The child: killed and reaped by the destructor if the run leaves early.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (!reaped_) {
            kill();
            reap(0);
        }
    }

    // The child leads its own session and process group: everything still in
    // that group goes with it.
    void kill() {
        if (::kill(-pid_, SIGKILL) != 0)
            ::kill(pid_, SIGKILL);
    }
    // True once the child has ended and been reaped (options 0 waits for it).
    bool reap(int options) {
        if (reaped_)
            return true;
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(pid_, &status, options);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        reaped_ = true;
        if (r < 0) // ECHILD: the host has children reaped for it; the code is lost
            statusLost_ = true;
        else if (WIFEXITED(status))
            exitCode_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            exitCode_ = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
        return true;
    }
    std::uint32_t exitCode() const { return exitCode_; }
    bool statusLost() const { return statusLost_; }

  private:
    pid_t pid_;
    bool reaped_ = false;
    bool statusLost_ = false;
    std::uint32_t exitCode_ = 0;
};

// The attributes and file actions of one posix_spawn. posix_spawn rather than
// fork: it does not copy the host's page tables, which costs milliseconds in
// a big process, and it reports a failed exec itself.
class SpawnPlan {
  public:
    SpawnPlan() {
        attributesMade_ = posix_spawnattr_init(&attributes_) == 0;
        actionsMade_ = posix_spawn_file_actions_init(&actions_) == 0;
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
    ~SpawnPlan() {
        if (actionsMade_)
            posix_spawn_file_actions_destroy(&actions_);
        if (attributesMade_)
            posix_spawnattr_destroy(&attributes_);
    }

    // The child gets a session of its own with terminal as its controlling
    // terminal, input on 0 and output on 1 and 2, no blocked signals and the
    // default action for SIGPIPE. The session is made before the file
    // actions run, and a session leader without a controlling terminal that
    // opens a terminal without O_NOCTTY takes it as its controlling terminal,
    // as TIOCSCTTY would. The descriptor is closed again: the terminal stays
    // the session's, and the child's standard descriptors stay the pipes.
    bool prepare(int input, int output, const char* terminal) {
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        return attributesMade_ && actionsMade_ &&
               posix_spawnattr_setflags(&attributes_, flags) == 0 &&
               posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &pipe) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, input, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, output, 1) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, output, 2) == 0 &&
               posix_spawn_file_actions_addopen(&actions_, 3, terminal, O_RDWR, 0) == 0 &&
               posix_spawn_file_actions_addclose(&actions_, 3) == 0;
    }
    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
    bool attributesMade_ = false;
    bool actionsMade_ = false;
};

// Milliseconds left until deadline, rounded up, for poll().
int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(
        std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
}

// Why a run stopped before the child ended on its own.
enum class Stop { none, timedOut, outputTooLong, outOfMemory };

// One read from fd: bytes read, 0 at the end of the data, -1 on an error
// (EAGAIN when nothing is waiting). With output, what was read is appended
// to it; a failed append is reported through stop.
ssize_t readOnce(int fd, char* chunk, std::size_t size, Buffer* output, Stop& stop) {
    ssize_t n;
    do
        n = ::read(fd, chunk, size);
    while (n < 0 && errno == EINTR);
    if (n > 0 && output && !output->append(chunk, static_cast<std::size_t>(n)))
        stop = Stop::outOfMemory;
    return n;
}

} // namespace

RunResult runProcess(const RunRequest& request, Buffer& output, std::uint32_t& exitCode) {
    Arguments args;
    if (!args.split(request.commandLine))
        return RunResult::outOfMemory;
    if (args.count() == 0)
        return RunResult::spawnFailed;
    Buffer environment;
    Buffer input(true);
    Buffer chunkBuffer;
    if (!childEnvironment(environment) ||
        !textModeInput(request.input, request.inputLength, input) ||
        !chunkBuffer.reserve(chunkSize))
        return RunResult::outOfMemory;
    char* const chunk = chunkBuffer.data();

    Fd inputRead, inputWrite;
    if (!makePipe(inputRead, inputWrite) || !liftAboveStandard(inputRead) ||
        !setNonBlocking(inputWrite.get()))
        return RunResult::stdinPipeFailed;
    Fd outputRead, outputWrite;
    if (!makePipe(outputRead, outputWrite) || !liftAboveStandard(outputWrite) ||
        !setNonBlocking(outputRead.get()))
        return RunResult::stdoutPipeFailed;
    Terminal terminal;
    SpawnPlan plan;
    if (!openTerminal(terminal) || !plan.prepare(inputRead.get(), outputWrite.get(), terminal.name))
        return RunResult::spawnFailed;

    // No shell: argv[0] is looked up on PATH as execvp does.
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], plan.actions(), plan.attributes(), args.argv(),
                       reinterpret_cast<char* const*>(environment.data())) != 0)
        return RunResult::spawnFailed;
    ChildProcess child(pid);
    inputRead.reset();
    outputWrite.reset();

    // The child's end is seen on its pidfd. A kernel without pidfd_open
    // (before Linux 5.3) gets the child looked at every 10 ms instead.
    Fd childEnd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); // close-on-exec

    std::size_t written = 0;
    if (input.size() == 0)
        inputWrite.reset();

    const std::size_t start = output.size();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMs);
    // Past the limit the child is ended: it has nothing more to say that the
    // plugin could use, and gathering it would only cost memory and time.
    auto tooLong = [&] { return output.size() - start > request.outputLimit; };
    Stop stop = Stop::none;
    {
        SigpipeGuard sigpipe;
        while (stop == Stop::none) {
            pollfd fds[4];
            nfds_t count = 0;
            int outputAt = -1, terminalAt = -1, inputAt = -1, endAt = -1;
            if (outputRead) {
                outputAt = static_cast<int>(count);
                fds[count++] = {outputRead.get(), POLLIN, 0};
            }
            if (terminal.master) {
                terminalAt = static_cast<int>(count);
                fds[count++] = {terminal.master.get(), POLLIN, 0};
            }
            if (inputWrite) {
                inputAt = static_cast<int>(count);
                fds[count++] = {inputWrite.get(), POLLOUT, 0};
            }
            if (childEnd) {
                endAt = static_cast<int>(count);
                fds[count++] = {childEnd.get(), POLLIN, 0};
            }
            int wait = millisecondsLeft(deadline);
            if (!childEnd)
                wait = std::min(wait, 10);
            int ready = ::poll(fds, count, wait);
            if (ready < 0 && errno != EINTR && errno != EAGAIN) {
                stop = Stop::timedOut; // a wait that cannot be made ends the child
                break;
            }
            if (ready > 0) {
                if (outputAt >= 0 && fds[outputAt].revents) {
                    ssize_t n = readOnce(outputRead.get(), chunk, chunkSize, &output, stop);
                    if (n == 0 || (n < 0 && errno != EAGAIN))
                        outputRead.reset(); // every writer has closed it
                    if (stop == Stop::none && tooLong())
                        stop = Stop::outputTooLong;
                }
                if (terminalAt >= 0 && fds[terminalAt].revents) {
                    ssize_t n = readOnce(terminal.master.get(), chunk, chunkSize, nullptr, stop);
                    if (n == 0 || (n < 0 && errno != EAGAIN))
                        terminal.master.reset();
                }
                if (inputAt >= 0 && fds[inputAt].revents) {
                    ssize_t n = ::write(inputWrite.get(), input.data() + written,
                                        std::min(input.size() - written, chunkSize));
                    if (n > 0)
                        written += static_cast<std::size_t>(n);
                    else if (n < 0 && errno == EPIPE)
                        sigpipe.brokenPipe();
                    if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
                        inputWrite.reset(); // all written, or the child closed its input
                }
                if (endAt >= 0 && (fds[endAt].revents & POLLIN))
                    break;
            }
            if (stop != Stop::none)
                break;
            if (!childEnd && child.reap(WNOHANG))
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                stop = Stop::timedOut;
        }
    }
    inputWrite.reset();
    if (stop != Stop::none)
        child.kill();
    child.reap(0);

    // The final drain: what is waiting in the pipe now, and no more (a daemon
    // holding the pipe may never close it), up to just past the limit.
    int waiting = 0;
    if (stop == Stop::none && outputRead && ::ioctl(outputRead.get(), FIONREAD, &waiting) == 0) {
        std::size_t left = static_cast<std::size_t>(waiting);
        while (left > 0 && stop == Stop::none) {
            ssize_t n = readOnce(outputRead.get(), chunk, std::min(left, chunkSize), &output, stop);
            if (n <= 0)
                break;
            left -= static_cast<std::size_t>(n);
            if (stop == Stop::none && tooLong())
                stop = Stop::outputTooLong;
        }
    }
    // What a child said before it was ended after the time limit is kept.
    if ((stop == Stop::none || stop == Stop::timedOut) && !lineFeedsToTextMode(output, start))
        stop = Stop::outOfMemory;
    switch (stop) {
    case Stop::timedOut:
        return RunResult::timedOut;
    case Stop::outputTooLong:
        return RunResult::outputTooLong;
    case Stop::outOfMemory:
        return RunResult::outOfMemory;
    case Stop::none:
        break;
    }
    if (child.statusLost())
        return RunResult::statusLost;
    exitCode = child.exitCode();
    return RunResult::ok;
}

const char* pathSeparator() {
    return "/";
}

// --- files ------------------------------------------------------------------

std::FILE* createExclusiveFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        ::unlink(path);
    }
    return f;
}

bool makePrivateDirectory(const char* path) {
    return path && *path && ::mkdir(path, 0700) == 0;
}

bool directoryExists(const char* path) {
    struct stat info {};
    return path && *path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool userTempFolder(char* dest, std::size_t capacity) {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    std::size_t n = std::strlen(folder);
    while (n > 1 && folder[n - 1] == '/')
        --n;
    if (!dest || n + 1 > capacity)
        return false;
    std::memcpy(dest, folder, n);
    dest[n] = '\0';
    return true;
}

bool removeDirectory(const char* path) {
    if (!path || !*path)
        return false;
    if (DIR* dir = ::opendir(path)) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    return ::rmdir(path) == 0 || errno == ENOENT;
}

// --- random names -----------------------------------------------------------

bool secureRandom(void* buffer, std::size_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t n = ::getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// --- secure zeroing -----------------------------------------------------------

void secureZero(void* buffer, std::size_t length) {
    if (buffer && length)
        ::explicit_bzero(buffer, length);
}

// --- code page conversion ----------------------------------------------------

namespace {

// The iconv name of a Windows code page.
void codePageName(unsigned codePage, char (&name)[32]) {
    const char* known = nullptr;
    switch (codePage) {
    case 0: // the ANSI code page of an English Windows
        known = "CP1252";
        break;
    case 65001:
        known = "UTF-8";
        break;
    case 20127:
        known = "ASCII";
        break;
    case 20866:
        known = "KOI8-R";
        break;
    case 21866:
        known = "KOI8-U";
        break;
    }
    if (known)
        std::snprintf(name, sizeof name, "%s", known);
    else if (codePage >= 28591 && codePage <= 28606)
        std::snprintf(name, sizeof name, "ISO-8859-%u", codePage - 28590);
    else
        std::snprintf(name, sizeof name, "CP%u", codePage);
}

class Converter {
  public:
    explicit Converter(unsigned codePage, bool toWide = true) {
        char name[32];
        codePageName(codePage, name);
        cd_ = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

} // namespace

unsigned consoleCodePage() {
    return 0;
}

int multiByteToWide(unsigned codePage, const char* text, std::uint16_t* units, int capacity) {
    if (!text || capacity < 0 || (capacity > 0 && !units))
        return 0;
    Converter converter(codePage);
    if (!converter.ok())
        return 0;
    // Converted in one go into a buffer of the worst case (one unit pair per
    // byte); a byte the code page does not map becomes U+FFFD, as the system's
    // default character stands in for it on Windows.
    std::size_t length = std::strlen(text) + 1;
    if (length > (static_cast<std::size_t>(-1) - 4) / 4)
        return 0;
    const std::size_t outSize = length * 4 + 4;
    Buffer out;
    if (!out.reserve(outSize))
        return 0;
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char* outPtr = out.data();
    std::size_t outLeft = outSize;
    while (inLeft > 0) {
        if (iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            break;
        if ((errno != EILSEQ && errno != EINVAL) || outLeft < 2)
            return 0;
        *outPtr++ = static_cast<char>(0xFD);
        *outPtr++ = static_cast<char>(0xFF);
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    std::size_t converted = (outSize - outLeft) / 2;
    if (converted > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    int count = static_cast<int>(converted);
    if (capacity == 0)
        return count;
    if (count > capacity)
        return 0;
    std::memcpy(units, out.data(), static_cast<std::size_t>(count) * 2);
    return count;
}

int wideToMultiByte(unsigned codePage, const std::uint16_t* units, int count, char* bytes,
                    int capacity) {
    if (!units || count <= 0 || capacity < 0 || (capacity > 0 && !bytes))
        return 0;
    Converter converter(codePage, false);
    if (!converter.ok())
        return 0;
    // One unit at a time, or a surrogate pair together: what the code page
    // lacks becomes '?' per unit, as on Windows. A code page needs at most
    // four bytes per unit here (UTF-8 the most).
    int written = 0;
    for (int i = 0; i < count;) {
        int take = 1;
        if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            take = 2;
        unsigned char in[4];
        for (int k = 0; k < take; ++k) {
            in[2 * k] = static_cast<unsigned char>(units[i + k] & 0xFF);
            in[2 * k + 1] = static_cast<unsigned char>(units[i + k] >> 8);
        }
        char out[16];
        char* inPtr = reinterpret_cast<char*>(in);
        std::size_t inLeft = static_cast<std::size_t>(take) * 2;
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        std::size_t done = iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr); // back to the initial state
        std::size_t produced = sizeof out - outLeft;
        if (done == static_cast<std::size_t>(-1) || inLeft != 0) {
            produced = static_cast<std::size_t>(take);
            std::memset(out, '?', produced);
        }
        if (capacity > 0) {
            if (static_cast<std::size_t>(capacity - written) < produced)
                return 0;
            std::memcpy(bytes + written, out, produced);
        }
        written += static_cast<int>(produced);
        i += take;
    }
    return written;
}

// --- helper programs -------------------------------------------------------------
//
// The askpass and notice programs stand in for the dialogs a Windows user
// sees. They are started without a shell and waited for; the askpass
// program's standard output is its answer.

int runHelper(const char* const* argv, char* output, std::size_t capacity, HelperSlot* running) {
    int pipeEnds[2] = {-1, -1};
    if (output && (capacity == 0 || ::pipe2(pipeEnds, O_CLOEXEC) != 0))
        return -1;
    Fd readEnd(pipeEnds[0]);
    Fd writeEnd(pipeEnds[1]);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    pid_t pid = -1;
    int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (spawned != 0)
        return -1;
    if (running)
        running->started(pid);
    std::size_t used = 0;
    if (output) {
        char chunk[512];
        for (;;) {
            ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            std::size_t take = std::min(static_cast<std::size_t>(n), capacity - 1 - used);
            std::memcpy(output + used, chunk, take);
            used += take;
        }
        secureZero(chunk, sizeof chunk);
        output[used] = 0;
    }
    // Waited for without reaping first: while the slot names the process, its
    // id cannot go to another one, so ending it from another thread never
    // hits a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    if (running)
        running->ended();
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void HelperSlot::started(long pid) {
    std::lock_guard<std::mutex> hold(lock_);
    pid_ = pid;
}

void HelperSlot::ended() {
    std::lock_guard<std::mutex> hold(lock_);
    pid_ = 0;
}

void HelperSlot::end() {
    std::lock_guard<std::mutex> hold(lock_);
    if (pid_ > 0)
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

const char* helperProgram(const char* variable) {
    const char* program = std::getenv(variable);
    return program && *program ? program : nullptr;
}

// --- notice box -------------------------------------------------------------

namespace {
// The notices kept for takeNotices: caption and text, each with its NUL, in
// one block from the C heap. Kept notices beyond the table's size are
// dropped, oldest first; a notice there is no memory for is dropped too, as
// a box that cannot be shown would be.
std::mutex noticeLock;
constexpr std::size_t keptNotices = 1000;
char* notices[keptNotices] = {};
std::size_t noticeCount = 0;
} // namespace

void noticeBox(const char* caption, const char* text) {
    caption = caption ? caption : "";
    text = text ? text : "";
    if (const char* program = helperProgram("PELLOMAR_NOTICE")) {
        const char* argv[] = {program, caption, text, nullptr};
        runHelper(argv, nullptr, 0, nullptr);
        return;
    }
    std::size_t captionSize = std::strlen(caption) + 1;
    std::size_t textSize = std::strlen(text) + 1;
    if (textSize > static_cast<std::size_t>(-1) - captionSize)
        return;
    auto* block = static_cast<char*>(heapAllocate(captionSize + textSize));
    if (!block)
        return;
    std::memcpy(block, caption, captionSize);
    std::memcpy(block + captionSize, text, textSize);
    std::lock_guard<std::mutex> hold(noticeLock);
    if (noticeCount == keptNotices) {
        std::free(notices[0]);
        std::memmove(notices, notices + 1, (keptNotices - 1) * sizeof notices[0]);
        --noticeCount;
    }
    notices[noticeCount++] = block;
}

// For the tests' inspection only; the plugin never calls it.
std::vector<Notice> takeNotices() {
    std::vector<Notice> taken;
    std::lock_guard<std::mutex> hold(noticeLock);
    for (std::size_t i = 0; i < noticeCount; ++i) {
        taken.push_back({notices[i], notices[i] + std::strlen(notices[i]) + 1});
        std::free(notices[i]);
        notices[i] = nullptr;
    }
    noticeCount = 0;
    return taken;
}

} // namespace pellomar::platform
