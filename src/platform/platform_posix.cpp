// POSIX side of the platform layer. It presents the platform as the plugin
// expects Windows to be, because gpg behaves by it.
#include "platform/platform.h"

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
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/cmdline.h"
#include "host/host.h"
#include "ui/ui.h"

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
// variable dropped, LC_ALL=C added.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!startsWith(*entry, "LANGUAGE=") && !startsWith(*entry, "LANG=") &&
            !startsWith(*entry, "LC_"))
            entries.emplace_back(*entry);
    entries.emplace_back("LC_ALL=C");
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The input as a text-mode stream hands it over: every CR LF as LF. A copy is
// made only when there is a CR LF to drop; it may hold a passphrase and is
// zeroed when the run is over.
class ChildInput {
  public:
    ChildInput(const char* input, std::size_t length)
        : data_(input ? input : ""), size_(input ? length : 0) {
        if (size_ < 2 || !std::memchr(data_, '\r', size_ - 1))
            return;
        copy_.reset(new char[size_]);
        std::size_t n = 0;
        for (std::size_t i = 0; i < size_; ++i)
            if (!(data_[i] == '\r' && i + 1 < size_ && data_[i + 1] == '\n'))
                copy_[n++] = data_[i];
        copySize_ = size_;
        data_ = copy_.get();
        size_ = n;
    }
    ChildInput(const ChildInput&) = delete;
    ChildInput& operator=(const ChildInput&) = delete;
    ~ChildInput() {
        if (copy_)
            secureZero(copy_.get(), copySize_);
    }

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    const char* data_;
    std::size_t size_;
    std::unique_ptr<char[]> copy_;
    std::size_t copySize_ = 0;
};

// Turns each LF not preceded by CR into CR LF, from byte start on, in place.
void lineFeedsToTextMode(std::vector<char>& output, std::size_t start) {
    std::size_t lone = 0;
    for (std::size_t i = start; i < output.size(); ++i)
        if (output[i] == '\n' && (i == start || output[i - 1] != '\r'))
            ++lone;
    if (lone == 0)
        return;
    std::size_t from = output.size();
    output.resize(from + lone);
    std::size_t to = output.size();
    while (from > start) {
        char c = output[--from];
        output[--to] = c;
        if (c == '\n' && (from == start || output[from - 1] != '\r'))
            output[--to] = '\r';
    }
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
            exitCode_ = 0;
        else if (WIFEXITED(status))
            exitCode_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            exitCode_ = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
        return true;
    }
    std::uint32_t exitCode() const { return exitCode_; }

  private:
    pid_t pid_;
    bool reaped_ = false;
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

// One read from fd appended to output: bytes read, 0 at the end of the data,
// -1 on an error (EAGAIN when nothing is waiting).
ssize_t readOnce(int fd, std::vector<char>& chunk, std::size_t limit, std::vector<char>* output) {
    ssize_t n;
    do
        n = ::read(fd, chunk.data(), std::min(limit, chunk.size()));
    while (n < 0 && errno == EINTR);
    if (n > 0 && output)
        output->insert(output->end(), chunk.data(), chunk.data() + n);
    return n;
}

} // namespace

RunResult runProcess(const RunRequest& request, std::vector<char>& output,
                     std::uint32_t& exitCode) {
    std::vector<std::string> args = splitCommandLine(request.commandLine);
    if (args.empty())
        return RunResult::spawnFailed;
    std::vector<char*> argv = pointersTo(args);
    std::vector<std::string> environment = childEnvironment();
    std::vector<char*> envp = pointersTo(environment);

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
    if (::posix_spawnp(&pid, argv[0], plan.actions(), plan.attributes(), argv.data(),
                       envp.data()) != 0)
        return RunResult::spawnFailed;
    ChildProcess child(pid);
    inputRead.reset();
    outputWrite.reset();

    // The child's end is seen on its pidfd. A kernel without pidfd_open
    // (before Linux 5.3) gets the child looked at every 10 ms instead.
    Fd childEnd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); // close-on-exec

    ChildInput input(request.input, request.inputLength);
    std::size_t written = 0;
    if (input.size() == 0)
        inputWrite.reset();

    const std::size_t start = output.size();
    std::vector<char> chunk(chunkSize);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMs);
    bool timedOut = false;
    {
        SigpipeGuard sigpipe;
        while (true) {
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
                timedOut = true; // a wait that cannot be made ends the child
                break;
            }
            if (ready > 0) {
                if (outputAt >= 0 && fds[outputAt].revents) {
                    ssize_t n = readOnce(outputRead.get(), chunk, chunk.size(), &output);
                    if (n == 0 || (n < 0 && errno != EAGAIN))
                        outputRead.reset(); // every writer has closed it
                }
                if (terminalAt >= 0 && fds[terminalAt].revents) {
                    ssize_t n = readOnce(terminal.master.get(), chunk, chunk.size(), nullptr);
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
            if (!childEnd && child.reap(WNOHANG))
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                break;
            }
        }
    }
    inputWrite.reset();
    if (timedOut)
        child.kill();
    child.reap(0);

    // The final drain: what is waiting in the pipe now, and no more; a
    // daemon holding the pipe may never close it.
    int waiting = 0;
    if (outputRead && ::ioctl(outputRead.get(), FIONREAD, &waiting) == 0) {
        std::size_t left = static_cast<std::size_t>(waiting);
        while (left > 0) {
            ssize_t n = readOnce(outputRead.get(), chunk, left, &output);
            if (n <= 0)
                break;
            left -= static_cast<std::size_t>(n);
        }
    }
    lineFeedsToTextMode(output, start);
    if (timedOut)
        return RunResult::timedOut;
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
std::string codePageName(unsigned codePage) {
    switch (codePage) {
    case 0: // the ANSI code page of an English Windows
        return "CP1252";
    case 65001:
        return "UTF-8";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    }
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

class Converter {
  public:
    explicit Converter(unsigned codePage)
        : cd_(iconv_open("UTF-16LE", codePageName(codePage).c_str())) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

} // namespace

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
    std::vector<char> out(length * 4 + 4);
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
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
    int count = static_cast<int>((out.size() - outLeft) / 2);
    if (capacity == 0)
        return count;
    if (count > capacity)
        return 0;
    std::memcpy(units, out.data(), static_cast<std::size_t>(count) * 2);
    return count;
}

// --- helper programs -------------------------------------------------------------
//
// The askpass and notice programs stand in for the dialogs a Windows user
// sees. They are started without a shell and waited for; the askpass
// program's standard output is its answer.

namespace {

// Runs argv[0] with the arguments; its standard output (at most capacity - 1
// bytes) goes to output when that is given. The exit status, or -1 when the
// program could not be started.
int runHelper(const char* const* argv, char* output, std::size_t capacity) {
    int pipeEnds[2] = {-1, -1};
    if (output && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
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
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char* helperProgram(const char* variable) {
    const char* program = std::getenv(variable);
    return program && *program ? program : nullptr;
}

} // namespace

// --- passphrase prompt ---------------------------------------------------------

int passphrasePrompt(const char* userId) {
    const char* program = helperProgram("PELLOMAR_ASKPASS");
    if (!program)
        return 2;
    std::string prompt = translate("Enter passphrase for the secret key of user:");
    prompt += ' ';
    prompt += userId ? userId : "";
    const char* argv[] = {program, prompt.c_str(), nullptr};
    char answer[dialogPassphraseSize + 2];
    int status = runHelper(argv, answer, sizeof answer);
    if (status < 0) {
        secureZero(answer, sizeof answer);
        return -1;
    }
    if (status != 0) {
        secureZero(answer, sizeof answer);
        return 2;
    }
    // The first line is the passphrase, cut to the dialog's 255 characters.
    secureZero(dialogPassphrase, sizeof dialogPassphrase);
    std::size_t n = std::strcspn(answer, "\r\n");
    n = std::min(n, sizeof dialogPassphrase - 1);
    std::memcpy(dialogPassphrase, answer, n);
    secureZero(answer, sizeof answer);
    return 1;
}

// --- notice box -------------------------------------------------------------

namespace {
std::mutex noticeLock;
std::vector<Notice> notices;
// Kept notices beyond this many are dropped, oldest first.
constexpr std::size_t keptNotices = 1000;
} // namespace

void noticeBox(const char* caption, const char* text) {
    caption = caption ? caption : "";
    text = text ? text : "";
    if (const char* program = helperProgram("PELLOMAR_NOTICE")) {
        const char* argv[] = {program, caption, text, nullptr};
        runHelper(argv, nullptr, 0);
        return;
    }
    std::lock_guard<std::mutex> hold(noticeLock);
    if (notices.size() >= keptNotices)
        notices.erase(notices.begin());
    notices.push_back({caption, text});
}

std::vector<Notice> takeNotices() {
    std::lock_guard<std::mutex> hold(noticeLock);
    std::vector<Notice> taken;
    taken.swap(notices);
    return taken;
}

} // namespace pellomar::platform
