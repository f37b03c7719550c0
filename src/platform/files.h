// Files and folders: what the temporary files, the run's private folder and
// the settings' folders need of the file system. One implementation file per
// platform: files_win32.cpp and files_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pellomar::platform {

// The path separator of the platform ("\\" or "/").
const char* pathSeparator();

// Creates path exclusively for writing (fails when any file of that name is
// there, links included), readable only by the user. Null on failure.
std::FILE* createExclusiveFile(const char* path);

// Makes a directory that only the user can enter and read: mode 0700, or on
// Windows a protected access list with one entry, full access for the user,
// that every file and folder made inside inherits. Fails when anything of
// that name exists.
bool makePrivateDirectory(const char* path);
// True when path names a directory that exists.
bool directoryExists(const char* path);
// The size the file path names has now, also while another program writes
// it, looked at without reading it or keeping that program from anything.
// False when there is no such file (or it is a directory).
bool fileSize(const char* path, std::uint64_t& size);
// The user's own folder for temporary files, without a trailing separator:
// Windows' temporary path in the ANSI code page (its short form when the long
// one has characters the code page lacks); POSIX: $TMPDIR, or /tmp. False
// when there is none or it does not fit.
bool userTempFolder(char* dest, std::size_t capacity);
// Removes the files in a directory (not its subdirectories), then the
// directory itself. True when the directory is gone.
bool removeDirectory(const char* path);

} // namespace pellomar::platform
