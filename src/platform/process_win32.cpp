// Windows side of the child process. The child runs in a console of its own
// that has no window (CREATE_NO_WINDOW: gpg 2.x wants a console to set its
// code page in, and one made with a window, even a hidden one, costs a run
// under wine some 45 ms more), with its standard output and standard error
// on one pipe. Both pipes are named pipes on an unguessable name, the
// parent's end overlapped and not inheritable, the child's end synchronous
// and inheritable. A wait sleeps in WaitForMultipleObjects over the process,
// the read under way and the write under way. The child's C runtime does the
// text mode of both pipes itself.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/buffer.h"
#include "platform/handle_win32.h"
#include "platform/heap_object.h"
#include "platform/secure.h"

namespace pellomar::platform {

namespace {

constexpr DWORD chunkSize = 65536;

// The parent's end of one pipe, with one overlapped read or write under way
// at a time. A transfer under way is cancelled and waited for before the end
// is closed, so no buffer is written after its owner has let it go.
class PipeEnd {
  public:
    PipeEnd() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        overlapped_.hEvent = event_.get();
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { close(); }

    Handle& pipe() { return pipe_; }
    bool open() const { return pipe_ && event_; }
    bool pending() const { return pending_; }
    HANDLE event() const { return event_.get(); }

    // False when the pipe has ended or failed.
    bool startRead(char* buffer, DWORD size) {
        return started(ReadFile(pipe_.get(), buffer, size, nullptr, &overlapped_));
    }
    bool startWrite(const char* data, DWORD size) {
        return started(WriteFile(pipe_.get(), data, size, nullptr, &overlapped_));
    }
    // Ends the transfer under way, waiting for it when wait is set; count is
    // what it moved. False when it failed (the other end has gone) or, without
    // wait, when it is still under way.
    bool complete(DWORD& count, bool wait) {
        count = 0;
        if (!pending_)
            return false;
        if (GetOverlappedResult(pipe_.get(), &overlapped_, &count, wait ? TRUE : FALSE)) {
            pending_ = false;
            return true;
        }
        if (GetLastError() != ERROR_IO_INCOMPLETE)
            pending_ = false;
        return false;
    }
    // Ends the transfer under way now: what it moved before it was cancelled
    // counts.
    DWORD cancel() {
        DWORD count = 0;
        if (pending_ && !complete(count, false) && pending_) {
            CancelIoEx(pipe_.get(), &overlapped_);
            complete(count, true);
            pending_ = false;
        }
        return count;
    }
    void close() {
        cancel();
        pipe_.reset();
    }

  private:
    bool started(BOOL done) {
        if (!done && GetLastError() != ERROR_IO_PENDING)
            return false;
        pending_ = true; // the event is set when it is done, at once or later
        return true;
    }

    Handle pipe_;
    Handle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
};

enum class Direction { toChild, fromChild };

// Makes a pipe: ours overlapped and private to this process, theirs
// synchronous and inheritable. The name carries 128 random bits and the pipe
// has one instance, which the child's end takes at once: nobody else can
// connect to it, nor have made it beforehand.
bool makePipe(Direction direction, Handle& ours, Handle& theirs) {
    const bool toChild = direction == Direction::toChild;
    const DWORD access = (toChild ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                         FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
    const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
    for (int attempt = 0; attempt < 4; ++attempt) {
        unsigned char random[16];
        if (!secureRandom(random, sizeof random))
            return false;
        char name[80];
        int used = std::snprintf(name, sizeof name, "\\\\.\\pipe\\pellomar-%lu-",
                                 static_cast<unsigned long>(GetCurrentProcessId()));
        if (used < 0 || static_cast<std::size_t>(used) + 2 * sizeof random >= sizeof name)
            return false;
        for (unsigned char b : random) {
            name[used++] = "0123456789abcdef"[b >> 4];
            name[used++] = "0123456789abcdef"[b & 15];
        }
        name[used] = '\0';

        HANDLE h = CreateNamedPipeA(name, access, mode | PIPE_REJECT_REMOTE_CLIENTS, 1, chunkSize,
                                    chunkSize, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
            h = CreateNamedPipeA(name, access, mode, 1, chunkSize, chunkSize, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_ACCESS_DENIED)
                continue; // the name is taken: draw another
            return false;
        }
        ours.reset(h);
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const DWORD theirAccess =
            toChild ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        theirs.reset(CreateFileA(name, theirAccess, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
        return static_cast<bool>(theirs);
    }
    return false;
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The name of an environment entry: up to the first '=' that is not its first
// character ("=C:=C:\dir" is named "=C:").
std::string_view entryName(std::string_view entry) {
    std::size_t equals = entry.find('=', 1);
    return entry.substr(0, equals == std::string_view::npos ? entry.size() : equals);
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiUpper(x) == asciiUpper(y);
           });
}

// True when the entry is one the change removes; names compare without
// case, as Windows compares them.
bool removed(std::string_view name, const EnvironmentChange& change) {
    for (std::size_t i = 0; i < change.removedCount; ++i) {
        std::string_view removedName = change.removed[i];
        if (!removedName.empty() && removedName.back() == '*') {
            removedName.remove_suffix(1);
            if (name.size() >= removedName.size() &&
                sameName(name.substr(0, removedName.size()), removedName))
                return true;
        } else if (sameName(name, removedName)) {
            return true;
        }
    }
    return false;
}

// The caller's environment for the child with the change made, sorted by
// name as CreateProcess expects it. False when the memory for it cannot be
// had.
bool childEnvironment(const EnvironmentChange& change, Buffer& environment) {
    struct Strings {
        char* block = GetEnvironmentStringsA();
        ~Strings() {
            if (block)
                FreeEnvironmentStringsA(block);
        }
    } strings;
    Buffer entries; // pointers into the process's block
    if (strings.block) {
        for (const char* p = strings.block; *p; p += std::strlen(p) + 1) {
            if (!removed(entryName(p), change) && !entries.append(&p, sizeof p))
                return false;
        }
    }
    if (const char* added = change.added; added && !entries.append(&added, sizeof added))
        return false;
    auto* first = reinterpret_cast<const char**>(entries.data());
    std::size_t count = entries.size() / sizeof(const char*);
    std::sort(first, first + count, [](const char* a, const char* b) {
        std::string_view x = entryName(a), y = entryName(b);
        return std::lexicographical_compare(
            x.begin(), x.end(), y.begin(), y.end(),
            [](char p, char q) { return asciiUpper(p) < asciiUpper(q); });
    });
    for (std::size_t i = 0; i < count; ++i)
        if (!environment.append(first[i], std::strlen(first[i]) + 1))
            return false;
    return environment.push('\0');
}

// A process attribute list that names the only handles a child inherits.
class InheritedHandles {
  public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (made_)
            DeleteProcThreadAttributeList(get());
    }

    // The memory for a list of one attribute; false when it cannot be had.
    bool reserve() {
        SIZE_T needed = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &needed);
        return needed > 0 && memory_.extend(needed);
    }
    // handles (size bytes) must stay as they are until the child is made.
    bool make(HANDLE* handles, std::size_t size) {
        SIZE_T capacity = memory_.size();
        if (!InitializeProcThreadAttributeList(get(), 1, 0, &capacity))
            return false;
        made_ = true;
        return UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, size,
                                         nullptr, nullptr) != 0;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
    }

  private:
    Buffer memory_;
    bool made_ = false;
};

} // namespace

struct Child::State {
    // Declared before the pipe ends, so that they outlive any transfer under
    // way into or out of them.
    Buffer received;      // what the read under way fills
    Buffer sending{true}; // what the write under way takes (it may hold a passphrase)
    PipeEnd input;        // ours: the child's input
    PipeEnd output;       // ours: the child's output
    Handle process;
    Handle thread;
    bool reading = true;   // the output has not ended
    bool ready = false;    // a read has finished and waits to be handed back
    DWORD moved = 0;       // ... with that many bytes
    bool draining = false; // the child has ended: reads take only what is there
    DWORD sendingSize = 0; // the bytes of the write under way ...
    DWORD sent = 0;        // ... and how many of them have gone
};

Child::~Child() {
    if (!state_)
        return;
    if (state_->process && WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT)
        kill();
    heapDelete(state_);
}

RunEnd Child::start(const char* commandLine, const EnvironmentChange& environment) {
    if (state_ || !commandLine || !commandLine[0])
        return RunEnd::spawnFailed;
    Buffer block;
    Buffer line; // CreateProcessA may write into the line it is given
    if (!childEnvironment(environment, block) ||
        !line.append(commandLine, std::strlen(commandLine) + 1))
        return RunEnd::outOfMemory;
    state_ = heapNew<State>();
    if (!state_ || !state_->received.extend(chunkSize) || !state_->sending.extend(chunkSize))
        return RunEnd::outOfMemory;
    State& s = *state_;
    Handle inputTheirs;
    if (!makePipe(Direction::toChild, s.input.pipe(), inputTheirs) || !s.input.open())
        return RunEnd::stdinPipeFailed;
    Handle outputTheirs;
    if (!makePipe(Direction::fromChild, s.output.pipe(), outputTheirs) || !s.output.open())
        return RunEnd::stdoutPipeFailed;

    // The child inherits its own two pipe ends and nothing else of ours:
    // whatever the host holds inheritable stays out of gpg and of the agent
    // gpg starts, which may outlive the host.
    HANDLE inherited[] = {inputTheirs.get(), outputTheirs.get()};
    InheritedHandles list;
    if (!list.reserve())
        return RunEnd::outOfMemory;
    if (!list.make(inherited, sizeof inherited))
        return RunEnd::spawnFailed;

    STARTUPINFOEXA startup{};
    GetStartupInfoA(&startup.StartupInfo);
    startup.StartupInfo.cb = sizeof startup;
    // What our own parent left for its C runtime is not the child's business.
    startup.StartupInfo.lpReserved = nullptr;
    startup.StartupInfo.cbReserved2 = 0;
    startup.StartupInfo.lpReserved2 = nullptr;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = inputTheirs.get();
    startup.StartupInfo.hStdOutput = outputTheirs.get();
    startup.StartupInfo.hStdError = outputTheirs.get();
    startup.lpAttributeList = list.get();

    PROCESS_INFORMATION started{};
    BOOL created = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                                  nullptr, &startup.StartupInfo, &started);
    // The child has its own copies now; ours would keep its input open.
    inputTheirs.reset();
    outputTheirs.reset();
    if (!created)
        return RunEnd::spawnFailed;
    s.process.reset(started.hProcess);
    s.thread.reset(started.hThread);
    return RunEnd::ok;
}

ChildEvents Child::wait(unsigned timeoutMs) {
    State& s = *state_;
    ChildEvents events;
    if (s.reading && !s.ready && !s.output.pending() &&
        !s.output.startRead(s.received.data(), chunkSize))
        s.reading = false; // every writer has closed the pipe
    events.output = s.ready;
    events.input = s.input.open() && !s.input.pending();
    if (events.output || events.input)
        return events;

    HANDLE waits[3] = {s.process.get()};
    DWORD count = 1, readAt = MAXDWORD, writeAt = MAXDWORD;
    if (s.output.pending()) {
        readAt = count;
        waits[count++] = s.output.event();
    }
    if (s.input.pending()) {
        writeAt = count;
        waits[count++] = s.input.event();
    }
    DWORD woke =
        WaitForMultipleObjects(count, waits, FALSE, std::min<DWORD>(timeoutMs, INFINITE - 1));
    if (woke == WAIT_OBJECT_0) {
        events.exited = true;
        return events;
    }
    if (woke == WAIT_FAILED) {
        events.failed = true;
        return events;
    }
    DWORD index = woke - WAIT_OBJECT_0;
    DWORD moved = 0;
    if (index == readAt) {
        if (s.output.complete(moved, false)) {
            s.ready = true;
            s.moved = moved;
            events.output = true;
        } else if (!s.output.pending()) {
            s.reading = false;
        }
    } else if (index == writeAt) {
        if (!s.input.complete(moved, false)) {
            if (!s.input.pending())
                s.input.close(); // the child has closed its input
        } else if ((s.sent += moved) < s.sendingSize) {
            if (!s.input.startWrite(s.sending.data() + s.sent, s.sendingSize - s.sent))
                s.input.close();
        } else {
            events.input = true;
        }
    }
    return events;
}

OutputPiece Child::read(std::size_t most) {
    State& s = *state_;
    OutputPiece piece;
    if (s.ready) {
        s.ready = false;
        piece.data = s.received.data();
        piece.size = piece.taken = s.moved;
        return piece;
    }
    // Once the child has ended, what PeekNamedPipe saw is there: the read
    // finishes at once.
    DWORD moved = 0;
    if (!s.draining || !s.reading || most == 0 ||
        !s.output.startRead(s.received.data(),
                            static_cast<DWORD>(std::min<std::size_t>(most, chunkSize))) ||
        !s.output.complete(moved, true))
        return piece;
    piece.data = s.received.data();
    piece.size = piece.taken = moved;
    return piece;
}

std::size_t Child::waiting() {
    State& s = *state_;
    s.draining = true;
    if (!s.ready && s.output.pending()) {
        // What the read under way moved before it was cancelled counts.
        DWORD moved = s.output.cancel();
        s.ready = moved > 0;
        s.moved = moved;
    }
    std::size_t total = s.ready ? s.moved : 0;
    DWORD peeked = 0;
    if (s.reading && PeekNamedPipe(s.output.pipe().get(), nullptr, 0, nullptr, &peeked, nullptr))
        total += peeked;
    return total;
}

std::size_t Child::write(const char* data, std::size_t size) {
    State& s = *state_;
    if (!s.input.open() || s.input.pending() || !data || size == 0)
        return 0;
    // Copied, so that the write under way owns what it takes.
    s.sendingSize = static_cast<DWORD>(std::min<std::size_t>(size, chunkSize));
    s.sent = 0;
    std::memcpy(s.sending.data(), data, s.sendingSize);
    if (!s.input.startWrite(s.sending.data(), s.sendingSize)) {
        s.input.close(); // the child has closed its input
        return 0;
    }
    return s.sendingSize;
}

void Child::closeInput() {
    if (state_)
        state_->input.close();
}

void Child::kill() {
    State& s = *state_;
    if (!s.process)
        return;
    TerminateProcess(s.process.get(), 1);
    WaitForSingleObject(s.process.get(), 5000);
}

bool Child::exitCode(std::uint32_t& code) {
    State& s = *state_;
    DWORD value = 0;
    if (!s.process || WaitForSingleObject(s.process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(s.process.get(), &value))
        return false;
    code = value;
    return true;
}

std::size_t closingQuoteEscapes(const char* value) {
    std::size_t trailing = 0;
    for (std::size_t n = value ? std::strlen(value) : 0; n > 0 && value[n - 1] == '\\'; --n)
        ++trailing;
    return trailing;
}

} // namespace pellomar::platform
