// Windows side of finding installed programs: the registry's 32-bit view,
// the program folders and the PATH, all read in UTF-16 and handed back in the
// ANSI code page only where that names the same file.
#include "platform/installed.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/buffer.h"

namespace pellomar::platform {

namespace {

// The units of a folder or file path handled here: more than any path that
// fits a field of the settings in the ANSI code page.
constexpr std::size_t widePathSize = 2048;

using WidePath = wchar_t[widePathSize];

// A path that names the same folder wherever the messenger was started:
// a drive's "X:\" or a share's "\\server\".
bool fullPath(const wchar_t* path, std::size_t length) {
    if (length >= 3 &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'))
        return true;
    return length >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

// folder (length units, not terminated) and relative, an ASCII name with
// backslashes, joined by one backslash into file. False when folder is not
// a full path or the whole does not fit.
bool join(WidePath& file, const wchar_t* folder, std::size_t length, const char* relative) {
    while (length > 3 && (folder[length - 1] == L'\\' || folder[length - 1] == L'/'))
        --length;
    if (!fullPath(folder, length) || length + 1 >= widePathSize)
        return false;
    std::wmemcpy(file, folder, length);
    std::size_t n = length;
    if (file[n - 1] != L'\\' && file[n - 1] != L'/')
        file[n++] = L'\\';
    for (const char* p = relative; *p; ++p) {
        if (n + 1 >= widePathSize)
            return false;
        file[n++] = static_cast<unsigned char>(*p);
    }
    file[n] = L'\0';
    return true;
}

bool isFile(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// How a wide text goes into the ANSI code page.
enum class Ansi { written, lossy, tooLong };

// A wide text in the ANSI code page, only when every character has its own
// there (no best-fit stand-ins, which could name another file) and it fits.
Ansi ansiText(const wchar_t* wide, char* dest, std::size_t capacity) {
    dest[0] = '\0';
    BOOL lossy = FALSE;
    int needed =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lossy);
    if (needed <= 0 || lossy)
        return Ansi::lossy;
    if (static_cast<std::size_t>(needed) > capacity)
        return Ansi::tooLong;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, dest, needed, nullptr,
                            &lossy) != needed ||
        lossy) {
        dest[0] = '\0';
        return Ansi::lossy;
    }
    return Ansi::written;
}

// The file's path in the ANSI code page when it is a file that exists: as it
// is, or its short form when the long one has a character the code page
// lacks (and the volume keeps short names). A long path too long for the
// field is not given, not even by a shorter form.
bool existingFile(const wchar_t* file, char* dest, std::size_t capacity) {
    dest[0] = '\0';
    if (!isFile(file))
        return false;
    const Ansi asIs = ansiText(file, dest, capacity);
    if (asIs != Ansi::lossy)
        return asIs == Ansi::written;
    WidePath shortName;
    DWORD n = GetShortPathNameW(file, shortName, widePathSize);
    return n > 0 && n < widePathSize && ansiText(shortName, dest, capacity) == Ansi::written;
}

// An environment variable of this process into value; false when it is not
// set, empty or longer than a path handled here.
bool environmentPath(const wchar_t* name, WidePath& value) {
    DWORD n = GetEnvironmentVariableW(name, value, widePathSize);
    return n > 0 && n < widePathSize;
}

} // namespace

bool fileBelowRegistryFolder(const char* key, const char* value, const char* relative, char* dest,
                             std::size_t capacity) {
    if (!dest || capacity == 0)
        return false;
    dest[0] = '\0';
    // The key and value names are the plugin's own, in ASCII.
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) !=
        ERROR_SUCCESS)
        return false;
    // Room for a value as long as the field and a terminator that the
    // registry need not have stored.
    WidePath folder;
    DWORD type = 0;
    DWORD bytes =
        static_cast<DWORD>(std::min<std::size_t>(capacity, widePathSize - 1) * sizeof(wchar_t));
    wchar_t valueName[256];
    int named = MultiByteToWideChar(CP_ACP, 0, value, -1, valueName, 256);
    LONG read = named > 0 ? RegQueryValueExW(opened, valueName, nullptr, &type,
                                             reinterpret_cast<BYTE*>(folder), &bytes)
                          : ERROR_INVALID_PARAMETER;
    RegCloseKey(opened);
    if (read != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::size_t length = bytes / sizeof(wchar_t);
    folder[length] = L'\0';
    length = std::wcslen(folder); // without the terminators it holds
    WidePath file;
    return length > 0 && join(file, folder, length, relative) && existingFile(file, dest, capacity);
}

bool fileBelowProgramFolder(int which, const char* relative, char* dest, std::size_t capacity) {
    if (!dest || capacity == 0)
        return false;
    dest[0] = '\0';
    WidePath seen;
    const bool hasSeen = environmentPath(L"ProgramFiles", seen);
    WidePath folder;
    if (which == 0) {
        if (!hasSeen)
            return false;
        std::wmemcpy(folder, seen, widePathSize);
    } else if (which == 1) {
        // Only where it is another folder than the one already looked in.
        if (!environmentPath(L"ProgramW6432", folder) ||
            (hasSeen && CompareStringOrdinal(folder, -1, seen, -1, TRUE) == CSTR_EQUAL))
            return false;
    } else {
        return false;
    }
    WidePath file;
    return join(file, folder, std::wcslen(folder), relative) && existingFile(file, dest, capacity);
}

bool fileOnPath(const char* program, char* dest, std::size_t capacity) {
    if (!dest || capacity == 0 || !program || !*program)
        return false;
    dest[0] = '\0';
    // The PATH may be long: it goes on the C heap.
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    Buffer buffer;
    if (size == 0 || !buffer.reserve(static_cast<std::size_t>(size) * sizeof(wchar_t)))
        return false;
    auto* path = reinterpret_cast<wchar_t*>(buffer.data());
    DWORD n = GetEnvironmentVariableW(L"PATH", path, size);
    if (n == 0 || n >= size)
        return false;
    char name[MAX_PATH];
    if (std::strlen(program) + 5 > sizeof name)
        return false;
    std::strcpy(name, program);
    std::strcat(name, ".exe");
    for (const wchar_t* entry = path; *entry;) {
        const wchar_t* end = std::wcschr(entry, L';');
        std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::wcslen(entry);
        // An entry may stand in double quotes (one that holds a semicolon).
        const wchar_t* folder = entry;
        if (length >= 2 && folder[0] == L'"' && folder[length - 1] == L'"') {
            ++folder;
            length -= 2;
        }
        WidePath file;
        if (length > 0 && join(file, folder, length, name) && existingFile(file, dest, capacity))
            return true;
        if (!end)
            break;
        entry = end + 1;
    }
    dest[0] = '\0';
    return false;
}

} // namespace pellomar::platform
