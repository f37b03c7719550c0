// Windows side of the platform layer.
#include "platform/platform.h"

#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace pellomar::platform {

// --- process runner ---------------------------------------------------------
//
// The child runs in a hidden console of its own with its standard output and
// standard error on one pipe. Both pipes are named pipes on an unguessable
// name, the parent's end overlapped and not inheritable, the child's end
// synchronous and inheritable. The calling thread sleeps in
// WaitForMultipleObjects over the process, the read under way and the write
// under way. The run ends when the process ends, not at the end of the output
// pipe, because a daemon the child starts (gpg-agent) may hold that pipe open
// for good. The child's C runtime does the text mode of both pipes itself.

namespace {

constexpr DWORD chunkSize = 65536;

// Owns one kernel handle.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) { reset(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_)
            CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

  private:
    HANDLE h_ = nullptr;
};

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

// The caller's environment for the child, with messages in the C locale:
// LC_ALL=C, and no LANG, LANGUAGE or other LC_* variable. Names compare without case, as Windows
// compares them, and the block is sorted by name, as CreateProcess expects it. False when the
// memory for it cannot be had.
bool childEnvironment(Buffer& environment) {
    static const char cLocale[] = "LC_ALL=C";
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
            std::string_view name = entryName(p);
            bool locale = sameName(name, "LANG") || sameName(name, "LANGUAGE") ||
                          (name.size() >= 3 && sameName(name.substr(0, 3), "LC_"));
            if (!locale && !entries.append(&p, sizeof p))
                return false;
        }
    }
    const char* added = cLocale;
    if (!entries.append(&added, sizeof added))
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

} // namespace

RunResult runProcess(const RunRequest& request, Buffer& output, std::uint32_t& exitCode) {
    if (!request.commandLine || !request.commandLine[0])
        return RunResult::spawnFailed;
    // Declared first, so that it outlives any read under way into it.
    Buffer chunkBuffer;
    Buffer environment;
    Buffer commandLine; // CreateProcessA may write into the line it is given
    if (!chunkBuffer.reserve(chunkSize) || !childEnvironment(environment) ||
        !commandLine.append(request.commandLine, std::strlen(request.commandLine) + 1))
        return RunResult::outOfMemory;
    char* const chunk = chunkBuffer.data();
    PipeEnd input;
    Handle inputTheirs;
    if (!makePipe(Direction::toChild, input.pipe(), inputTheirs) || !input.open())
        return RunResult::stdinPipeFailed;
    PipeEnd gathered;
    Handle outputTheirs;
    if (!makePipe(Direction::fromChild, gathered.pipe(), outputTheirs) || !gathered.open())
        return RunResult::stdoutPipeFailed;

    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    // What our own parent left for its C runtime is not the child's business.
    startup.lpReserved = nullptr;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = inputTheirs.get();
    startup.hStdOutput = outputTheirs.get();
    startup.hStdError = outputTheirs.get();

    PROCESS_INFORMATION started{};
    BOOL created =
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                       environment.data(), nullptr, &startup, &started);
    // The child has its own copies now; ours would keep its input open.
    inputTheirs.reset();
    outputTheirs.reset();
    if (!created)
        return RunResult::spawnFailed;
    Handle process(started.hProcess);
    Handle thread(started.hThread);

    const char* pendingInput = request.input;
    std::size_t inputLeft = request.input ? request.inputLength : 0;
    if (inputLeft == 0)
        input.close();

    // Past the limit the child is ended: it has nothing more to say that the
    // plugin could use, and gathering it would only cost memory and time.
    RunResult stopped = RunResult::ok;
    auto gather = [&](DWORD moved) {
        if (!output.append(chunk, moved))
            stopped = RunResult::outOfMemory;
        else if (output.size() > request.outputLimit)
            stopped = RunResult::outputTooLong;
    };
    bool reading = true;
    const ULONGLONG deadline = GetTickCount64() + request.timeoutMs;
    while (stopped == RunResult::ok) {
        if (reading && !gathered.pending() && !gathered.startRead(chunk, chunkSize))
            reading = false; // every writer has closed the pipe
        if (input.open() && !input.pending()) {
            DWORD size = static_cast<DWORD>(std::min<std::size_t>(inputLeft, chunkSize));
            if (!input.startWrite(pendingInput, size))
                input.close(); // the child has closed its input
        }

        HANDLE waits[3] = {process.get()};
        DWORD count = 1, readAt = MAXDWORD, writeAt = MAXDWORD;
        if (gathered.pending()) {
            readAt = count;
            waits[count++] = gathered.event();
        }
        if (input.pending()) {
            writeAt = count;
            waits[count++] = input.event();
        }
        ULONGLONG now = GetTickCount64();
        DWORD left = now >= deadline
                         ? 0
                         : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
        DWORD woke = WaitForMultipleObjects(count, waits, FALSE, left);
        if (woke == WAIT_OBJECT_0)
            break; // the child has ended
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) {
            stopped = RunResult::timedOut; // a wait that cannot be made ends the child as well
            break;
        }
        DWORD index = woke - WAIT_OBJECT_0;
        DWORD moved = 0;
        if (index == readAt) {
            if (gathered.complete(moved, false))
                gather(moved);
            else if (!gathered.pending())
                reading = false;
        } else if (index == writeAt) {
            if (input.complete(moved, false)) {
                pendingInput += moved;
                inputLeft -= std::min<std::size_t>(moved, inputLeft);
                if (inputLeft == 0)
                    input.close(); // all written: the child sees the end of its input
            } else if (!input.pending()) {
                input.close();
            }
        }
    }
    input.close();
    if (stopped != RunResult::ok) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }

    // The final drain: the read under way, then what is waiting in the pipe
    // now and no more (a daemon holding the pipe may never close it), up to
    // just past the limit.
    DWORD moved = gathered.cancel();
    if (stopped == RunResult::ok)
        gather(moved);
    DWORD waiting = 0;
    if (stopped == RunResult::ok && reading &&
        PeekNamedPipe(gathered.pipe().get(), nullptr, 0, nullptr, &waiting, nullptr)) {
        while (stopped == RunResult::ok && waiting > 0 &&
               gathered.startRead(chunk, std::min(waiting, chunkSize)) &&
               gathered.complete(moved, true) && moved > 0) {
            gather(moved);
            waiting -= std::min(moved, waiting);
        }
    }
    gathered.close();

    if (stopped != RunResult::ok)
        return stopped;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        return RunResult::statusLost;
    exitCode = code;
    return RunResult::ok;
}

const char* pathSeparator() {
    return "\\";
}

// --- files ------------------------------------------------------------------

namespace {

// The user this process runs as, from its token; false when it cannot be had.
bool processUser(Buffer& tokenUser) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    return size > 0 && tokenUser.reserve(size) &&
           GetTokenInformation(token, TokenUser, tokenUser.data(), size, &size);
}

// Security attributes that let the user alone in: one entry, full access for
// the user, which every file and folder made inside inherits. Protected:
// nothing of the parent's own list (Tempdir's, which may let other users in)
// comes down.
class PrivateSecurity {
  public:
    bool make() {
        if (!processUser(tokenUser_))
            return false;
        PSID user = reinterpret_cast<TOKEN_USER*>(tokenUser_.data())->User.Sid;
        DWORD aclSize =
            sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
        if (!acl_.reserve(aclSize))
            return false;
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                   FILE_ALL_ACCESS, user) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
        return true;
    }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    Buffer tokenUser_;
    Buffer acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace

std::FILE* createExclusiveFile(const char* path) {
    // CREATE_NEW fails on any existing name; a reparse point is not followed
    // because nothing of that name may exist.
    // The user's alone, whatever the folder would hand down.
    PrivateSecurity security;
    if (!security.make())
        return nullptr;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        DeleteFileA(path);
    }
    return f;
}

bool makePrivateDirectory(const char* path) {
    PrivateSecurity security;
    return path && *path && security.make() && CreateDirectoryA(path, security.attributes()) != 0;
}

bool directoryExists(const char* path) {
    if (!path || !*path)
        return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// A wide path in the ANSI code page, only when every character has its own
// there (no best-fit stand-ins, which could name another folder).
bool ansiPath(const wchar_t* wide, char* dest, std::size_t capacity) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, dest,
                                static_cast<int>(std::min<std::size_t>(capacity, 0x7fffffff)),
                                nullptr, &lossy);
    return n > 0 && !lossy;
}

} // namespace

bool userTempFolder(char* dest, std::size_t capacity) {
    if (!dest || capacity == 0)
        return false;
    wchar_t wide[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, wide);
    if (n == 0 || n > MAX_PATH)
        return false;
    if (!ansiPath(wide, dest, capacity)) {
        wchar_t shortName[MAX_PATH + 1];
        DWORD m = GetShortPathNameW(wide, shortName, MAX_PATH + 1);
        if (m == 0 || m > MAX_PATH || !ansiPath(shortName, dest, capacity)) {
            dest[0] = '\0';
            return false;
        }
    }
    // Without its trailing backslash, unless it is a drive's root.
    std::size_t length = std::strlen(dest);
    if (length > 3 && dest[length - 1] == '\\')
        dest[length - 1] = '\0';
    return true;
}

bool removeDirectory(const char* path) {
    if (!path || !*path)
        return false;
    char pattern[2048];
    int n = std::snprintf(pattern, sizeof pattern, "%s\\*", path);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof pattern) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(pattern, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    continue;
                char file[2048];
                int m = std::snprintf(file, sizeof file, "%s\\%s", path, found.cFileName);
                if (m > 0 && static_cast<std::size_t>(m) < sizeof file)
                    DeleteFileA(file);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    return RemoveDirectoryA(path) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
}

// --- random names -----------------------------------------------------------

bool secureRandom(void* buffer, std::size_t length) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(length),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

// --- secure zeroing -----------------------------------------------------------

void secureZero(void* buffer, std::size_t length) {
    if (buffer && length)
        SecureZeroMemory(buffer, length);
}

// --- code page conversion ----------------------------------------------------

unsigned consoleCodePage() {
    return GetOEMCP();
}

int multiByteToWide(unsigned codePage, const char* text, std::uint16_t* units, int capacity) {
    if (!text || capacity < 0 || (capacity > 0 && !units))
        return 0;
    return MultiByteToWideChar(codePage, 0, text, -1, reinterpret_cast<wchar_t*>(units), capacity);
}

int wideToMultiByte(unsigned codePage, const std::uint16_t* units, int count, char* bytes,
                    int capacity) {
    if (!units || count <= 0 || capacity < 0 || (capacity > 0 && !bytes))
        return 0;
    // No best fit: a character the code page lacks is '?', never a look-alike
    // (a full-width quote must not become a quote). UTF-7 and UTF-8 take
    // neither the flag nor a default character, and lack nothing.
    const bool utf = codePage == CP_UTF7 || codePage == CP_UTF8;
    const auto* wide = reinterpret_cast<const wchar_t*>(units);
    int n = WideCharToMultiByte(codePage, utf ? 0 : WC_NO_BEST_FIT_CHARS, wide, count, bytes,
                                capacity, utf ? nullptr : "?", nullptr);
    // A few stateful code pages (ISO-2022, GB18030) take neither the flag nor
    // a default character: their own replacement stands in.
    if (n == 0 && !utf && GetLastError() == ERROR_INVALID_FLAGS)
        n = WideCharToMultiByte(codePage, 0, wide, count, bytes, capacity, nullptr, nullptr);
    return n;
}

// --- helper programs ----------------------------------------------------------

void HelperSlot::started(long process) {
    std::lock_guard<std::mutex> hold(lock_);
    pid_ = process;
}

void HelperSlot::ended() {
    std::lock_guard<std::mutex> hold(lock_);
    pid_ = 0;
}

void HelperSlot::end() {}

int runHelper(const char* const*, char*, std::size_t, HelperSlot*) {
    return -1;
}

const char* helperProgram(const char*) {
    return nullptr;
}

// --- notice box -------------------------------------------------------------

void noticeBox(const char* caption, const char* text) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

std::vector<Notice> takeNotices() {
    return {};
}

} // namespace pellomar::platform
