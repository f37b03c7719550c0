// Programs installed on this machine: the places their installers leave them
// (the folder a registry value names, the program folders) and the PATH. One
// implementation file per platform: installed_win32.cpp and
// installed_posix.cpp.
//
// Each function gives the path of a file that exists there, in the ANSI code
// page (Windows: in its short form when the long one holds a character the
// code page lacks, never with a stand-in for it), into dest. False when there
// is no such file (a folder of that name does not count), the place is not
// there, or the path cannot be written in the code page or does not fit
// capacity; dest is then empty.
#pragma once

#include <cstddef>

namespace pellomar::platform {

// The file relative (written with backslashes, such as "bin\\gpg.exe") below
// the folder that the text value `value` of HKEY_LOCAL_MACHINE\key names,
// read in the registry's 32-bit view: the one a 32-bit program sees by
// default on 64-bit Windows, where 32-bit installers write. A value that is
// not a plain text (REG_SZ), is empty, is not a full path (a drive or a
// server share) or is longer than capacity is passed over. POSIX has no
// registry: always false.
bool fileBelowRegistryFolder(const char* key, const char* value, const char* relative, char* dest,
                             std::size_t capacity);

// The program folders a program may be installed below, in the order to
// look: 0, the one this process sees (ProgramFiles: on 64-bit Windows a
// 32-bit process sees "Program Files (x86)"); 1, the 64-bit one that
// ProgramW6432 names, only where it differs from the first. POSIX has none.
inline constexpr int programFolderCount = 2;

// The file relative (as above) below program folder `which`: false also when
// that folder is not there or is not a full path. POSIX: always false.
bool fileBelowProgramFolder(int which, const char* relative, char* dest, std::size_t capacity);

// The first file of the name program in a folder of the PATH, in the PATH's
// order: Windows looks for program.exe, POSIX for program, which must be a
// file that may be run. Only folders named by a full path are looked in: an
// empty or relative entry would name a folder that depends on where the
// messenger was started from, where anybody may have put a program of that
// name; the current folder is never looked in for that reason too.
bool fileOnPath(const char* program, char* dest, std::size_t capacity);

} // namespace pellomar::platform
