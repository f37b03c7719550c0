// POSIX side of files and folders.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pellomar::platform {

const char* pathSeparator() {
    return "/";
}

// --- files ------------------------------------------------------------------

std::FILE* createExclusiveFile(const char* path) {
    // O_EXCL lets the open succeed only if it made the file itself, so the unlink after a failed
    // fdopen is aimed at that new file, not at an earlier one.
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
    // stat follows a symbolic link, so the size is its target's; a pipe or device is refused, and
    // size stays untouched on failure.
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
    // Stops at one character so that "/" stays the root instead of becoming empty.
    while (n > 1 && folder[n - 1] == '/')
        --n;
    // The extra one is the NUL: "/var/tmp//" is cut to 8 characters and needs a capacity of 9.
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
            // Without AT_REMOVEDIR a subdirectory is refused; whatever stays behind makes the
            // rmdir below fail.
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    // A directory that was already gone counts as removed.
    return ::rmdir(path) == 0 || errno == ENOENT;
}

} // namespace pellomar::platform
