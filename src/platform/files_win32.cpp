// Windows side of files and folders.
#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/buffer.h"
#include "platform/handle_win32.h"

namespace pellomar::platform {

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

bool fileSize(const char* path, std::uint64_t& size) {
    if (!path || !*path)
        return false;
    // Opened for its attributes alone, which no sharing mode of the writer's
    // refuses and which keeps nobody from writing, renaming or removing it:
    // the size of the open file, not that of its directory entry, which lags
    // behind while another program writes.
    Handle file(CreateFileA(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER value;
    if (!file || !GetFileSizeEx(file.get(), &value))
        return false;
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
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

} // namespace pellomar::platform
