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

bool fileSize(const char* path, std::uint64_t& size) {
    struct stat info {};
    if (!path || !*path || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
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

namespace {

// Owns one file descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

} // namespace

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
