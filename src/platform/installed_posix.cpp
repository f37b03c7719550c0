// POSIX side of finding installed programs: no registry and no program
// folders, only the PATH.
#include "platform/installed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pellomar::platform {

bool fileBelowRegistryFolder(const char*, const char*, const char*, char* dest,
                             std::size_t capacity) {
    if (dest && capacity)
        dest[0] = '\0';
    return false;
}

bool fileBelowProgramFolder(int, const char*, char* dest, std::size_t capacity) {
    if (dest && capacity)
        dest[0] = '\0';
    return false;
}

bool fileOnPath(const char* program, char* dest, std::size_t capacity) {
    if (!dest || capacity == 0)
        return false;
    dest[0] = '\0';
    const char* path = std::getenv("PATH");
    if (!program || !*program || std::strchr(program, '/') || !path)
        return false;
    const std::size_t programLength = std::strlen(program);
    for (const char* entry = path; *entry;) {
        const char* end = std::strchr(entry, ':');
        std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        while (length > 1 && entry[length - 1] == '/')
            --length;
        // A full path only; and none that the command line would split (a
        // blank, a tab or a double quote in it).
        bool usable = length > 0 && entry[0] == '/' && length + 1 + programLength < capacity;
        for (std::size_t i = 0; usable && i < length; ++i)
            usable = entry[i] != ' ' && entry[i] != '\t' && entry[i] != '"';
        if (usable) {
            std::memcpy(dest, entry, length);
            std::size_t n = length;
            if (dest[n - 1] != '/')
                dest[n++] = '/';
            std::memcpy(dest + n, program, programLength + 1);
            struct stat info;
            if (::stat(dest, &info) == 0 && S_ISREG(info.st_mode) && ::access(dest, X_OK) == 0)
                return true;
            dest[0] = '\0';
        }
        if (!end)
            break;
        entry = end + 1;
    }
    return false;
}

} // namespace pellomar::platform
