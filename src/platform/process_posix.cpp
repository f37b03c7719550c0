// POSIX side of the child process. It presents the child as the plugin
// expects Windows to start it, because gpg behaves by it: in a session of its
// own whose controlling terminal is a fresh pseudo-terminal (gpg 1.4 will not
// decrypt without a terminal, even when the passphrase comes on its input),
// with standard output and standard error merged in one pipe, and with text
// mode on both pipes (CR LF in the input arrives as LF, a lone LF in the
// output comes back as CR LF). A wait sleeps in poll() over the output pipe,
// the terminal, the input pipe and a pidfd of the child.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/buffer.h"
#include "platform/cmdline.h"
#include "platform/heap_object.h"

namespace pellomar::platform {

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

// True when the entry NAME=value is one the change removes.
bool removed(const char* entry, const EnvironmentChange& change) {
    for (std::size_t i = 0; i < change.removedCount; ++i) {
        const char* name = change.removed[i];
        std::size_t n = std::strlen(name);
        if (n > 0 && name[n - 1] == '*') {
            if (std::strncmp(entry, name, n - 1) == 0)
                return true;
        } else if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') {
            return true;
        }
    }
    return false;
}

// The caller's environment with the change made. The entries are the
// process's own; only the vector of pointers to them is new. False when it
// cannot be had.
bool childEnvironment(const EnvironmentChange& change, Buffer& pointers) {
    for (char** entry = environ; entry && *entry; ++entry) {
        if (removed(*entry, change))
            continue;
        if (!pointers.append(entry, sizeof *entry))
            return false;
    }
    if (change.added) {
        char* added = const_cast<char*>(change.added); // exec does not write to it
        if (!pointers.append(&added, sizeof added))
            return false;
    }
    char* last = nullptr;
    return pointers.append(&last, sizeof last);
}

// One unit of the input as a text-mode stream hands it over: a CR LF is one
// LF, anything else one byte. Gives the unit's length in the input.
std::size_t inputUnit(const char* data, std::size_t at, std::size_t size) {
    return data[at] == '\r' && at + 1 < size && data[at + 1] == '\n' ? 2 : 1;
}

// Writing into a pipe whose reader has gone raises SIGPIPE, whose default
// action would end the host process. The plugin leaves the process-wide
// disposition alone (it is the host's), and instead blocks the signal for the
// calling thread while the child's input is open. A SIGPIPE one of our
// writes raised stays pending for this thread and is taken out again before
// the old mask comes back; one that was pending before is left as it was.
class SigpipeGuard {
  public:
    void begin() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        active_ = true;
    }
    void end() {
        if (!active_)
            return;
        if (raised_ && !wasPending_) {
            timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        active_ = false;
    }
    void brokenPipe() { raised_ = true; }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool active_ = false;
    bool wasPending_ = false;
    bool raised_ = false;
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
    // Every other descriptor is closed in the child as well: what the host
    // holds without close-on-exec stays out of gpg and of the agent gpg
    // starts, which may outlive the host.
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
               posix_spawn_file_actions_addclose(&actions_, 3) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    }
    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
    bool attributesMade_ = false;
    bool actionsMade_ = false;
};

} // namespace

struct Child::State {
    Buffer received;         // the piece read() hands back, with room for its CRs
    Buffer converted{true};  // the input in text mode on its way (it may hold a passphrase)
    Fd inputWrite;           // ours: the child's input
    Fd outputRead;           // ours: the child's output
    Terminal terminal;       // the child's console
    Fd childEnd;             // a pidfd of the child: readable once it has ended
    SigpipeGuard sigpipe;    // while the input is open
    pid_t pid = 0;           // once spawned
    bool reaped = false;     // the child has ended and been waited for
    bool statusLost = false; // ... but its exit code could not be had
    std::uint32_t code = 0;  // its exit code, once reaped
    bool lastWasCr = false;  // the output's last byte so far was a CR

    // True once the child has ended and been reaped (options 0 waits for it).
    bool reap(int options) {
        if (reaped)
            return true;
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(pid, &status, options);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        reaped = true;
        if (r < 0) // ECHILD: the host has children reaped for it; the code is lost
            statusLost = true;
        else if (WIFEXITED(status))
            code = static_cast<std::uint32_t>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
        return true;
    }

    // Turns each LF of the n bytes at the start of received that no CR goes
    // before (the last byte of the piece before counts) into CR LF, in place;
    // the buffer has room for twice chunkSize. Gives the new length.
    std::size_t toTextMode(std::size_t n) {
        char* bytes = received.data();
        std::size_t lone = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (bytes[i] == '\n' && (i == 0 ? !lastWasCr : bytes[i - 1] != '\r'))
                ++lone;
        const bool endsInCr = n > 0 && bytes[n - 1] == '\r';
        // Filled from the back, so that every byte is read before it is overwritten.
        std::size_t from = n;
        std::size_t to = n + lone;
        while (from > 0 && to > from) {
            char c = bytes[--from];
            bytes[--to] = c;
            if (c == '\n' && (from == 0 ? !lastWasCr : bytes[from - 1] != '\r'))
                bytes[--to] = '\r';
        }
        lastWasCr = endsInCr;
        return n + lone;
    }
};

Child::~Child() {
    if (!state_)
        return;
    kill();
    state_->sigpipe.end();
    heapDelete(state_);
}

RunEnd Child::start(const char* commandLine, const EnvironmentChange& environment) {
    if (state_)
        return RunEnd::spawnFailed;
    Arguments args;
    if (!args.split(commandLine))
        return RunEnd::outOfMemory;
    if (args.count() == 0)
        return RunEnd::spawnFailed;
    Buffer pointers;
    if (!childEnvironment(environment, pointers))
        return RunEnd::outOfMemory;
    state_ = heapNew<State>();
    if (!state_ || !state_->received.extend(2 * chunkSize) || !state_->converted.extend(chunkSize))
        return RunEnd::outOfMemory;
    State& s = *state_;

    Fd inputRead;
    if (!makePipe(inputRead, s.inputWrite) || !liftAboveStandard(inputRead) ||
        !setNonBlocking(s.inputWrite.get()))
        return RunEnd::stdinPipeFailed;
    Fd outputWrite;
    if (!makePipe(s.outputRead, outputWrite) || !liftAboveStandard(outputWrite) ||
        !setNonBlocking(s.outputRead.get()))
        return RunEnd::stdoutPipeFailed;
    SpawnPlan plan;
    if (!openTerminal(s.terminal) ||
        !plan.prepare(inputRead.get(), outputWrite.get(), s.terminal.name))
        return RunEnd::spawnFailed;

    // No shell: argv[0] is looked up on PATH as execvp does.
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], plan.actions(), plan.attributes(), args.argv(),
                       reinterpret_cast<char* const*>(pointers.data())) != 0)
        return RunEnd::spawnFailed;
    s.pid = pid;
    // The child's end is seen on its pidfd. A kernel without pidfd_open
    // (before Linux 5.3) gets the child looked at every 10 ms instead.
    s.childEnd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); // close-on-exec
    s.sigpipe.begin();
    return RunEnd::ok;
}

ChildEvents Child::wait(unsigned timeoutMs) {
    State& s = *state_;
    ChildEvents events;
    pollfd fds[4];
    nfds_t count = 0;
    int outputAt = -1, terminalAt = -1, inputAt = -1, endAt = -1;
    if (s.outputRead) {
        outputAt = static_cast<int>(count);
        fds[count++] = {s.outputRead.get(), POLLIN, 0};
    }
    if (s.terminal.master) {
        terminalAt = static_cast<int>(count);
        fds[count++] = {s.terminal.master.get(), POLLIN, 0};
    }
    if (s.inputWrite) {
        inputAt = static_cast<int>(count);
        fds[count++] = {s.inputWrite.get(), POLLOUT, 0};
    }
    if (s.childEnd) {
        endAt = static_cast<int>(count);
        fds[count++] = {s.childEnd.get(), POLLIN, 0};
    }
    int timeout = static_cast<int>(std::min<unsigned>(timeoutMs, INT_MAX));
    if (!s.childEnd)
        timeout = std::min(timeout, 10);
    int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
        events.failed = errno != EINTR && errno != EAGAIN;
        return events;
    }
    if (ready > 0) {
        events.output = outputAt >= 0 && fds[outputAt].revents;
        events.input = inputAt >= 0 && fds[inputAt].revents;
        events.exited = endAt >= 0 && (fds[endAt].revents & POLLIN);
        if (terminalAt >= 0 && fds[terminalAt].revents) {
            // What the child writes to its console is nobody's business.
            char discarded[4096];
            ssize_t n;
            do
                n = ::read(s.terminal.master.get(), discarded, sizeof discarded);
            while (n < 0 && errno == EINTR);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                s.terminal.master.reset();
        }
    }
    if (!s.childEnd && s.reap(WNOHANG))
        events.exited = true;
    return events;
}

OutputPiece Child::read(std::size_t most) {
    State& s = *state_;
    OutputPiece piece;
    if (!s.outputRead || most == 0)
        return piece;
    ssize_t n;
    do
        n = ::read(s.outputRead.get(), s.received.data(), std::min(most, chunkSize));
    while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN))
        s.outputRead.reset(); // every writer has closed it
    if (n <= 0)
        return piece;
    piece.taken = static_cast<std::size_t>(n);
    piece.size = s.toTextMode(piece.taken);
    piece.data = s.received.data();
    return piece;
}

std::size_t Child::waiting() {
    int waiting = 0;
    if (!state_->outputRead || ::ioctl(state_->outputRead.get(), FIONREAD, &waiting) != 0)
        return 0;
    return static_cast<std::size_t>(std::max(waiting, 0));
}

std::size_t Child::write(const char* data, std::size_t size) {
    State& s = *state_;
    if (!s.inputWrite || !data || size == 0)
        return 0;
    // Up to a chunk of the input as the child reads it.
    char* out = s.converted.data();
    std::size_t produced = 0;
    for (std::size_t at = 0; at < size && produced < chunkSize;) {
        std::size_t unit = inputUnit(data, at, size);
        out[produced++] = data[at + unit - 1];
        at += unit;
    }
    ssize_t n = ::write(s.inputWrite.get(), out, produced);
    if (n < 0) {
        if (errno == EPIPE)
            s.sigpipe.brokenPipe();
        if (errno != EAGAIN && errno != EINTR)
            closeInput(); // the child has closed its input
        return 0;
    }
    // Each byte written stands for one unit of the input.
    std::size_t taken = 0;
    for (ssize_t k = 0; k < n; ++k)
        taken += inputUnit(data, taken, size);
    return taken;
}

void Child::closeInput() {
    if (!state_)
        return;
    state_->inputWrite.reset();
    state_->sigpipe.end();
}

// The child leads its own session and process group: everything still in
// that group goes with it.
void Child::kill() {
    State& s = *state_;
    if (s.pid <= 0 || s.reaped)
        return;
    if (::kill(-s.pid, SIGKILL) != 0)
        ::kill(s.pid, SIGKILL);
    s.reap(0);
}

bool Child::exitCode(std::uint32_t& code) {
    State& s = *state_;
    if (s.pid <= 0)
        return false;
    s.reap(0);
    if (s.statusLost)
        return false;
    code = s.code;
    return true;
}

std::size_t closingQuoteEscapes(const char*) {
    return 0;
}

} // namespace pellomar::platform
