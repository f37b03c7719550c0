// What differs between Windows and POSIX, behind one interface. Each platform
// has one implementation file: platform_win32.cpp and platform_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/buffer.h"

namespace pellomar::platform {

// --- paths ------------------------------------------------------------------

// The path separator of the platform ("\\" or "/").
const char* pathSeparator();

// --- files ------------------------------------------------------------------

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
// The size of the file path names, looked at without opening it (the program
// writing it keeps it as it opened it). False when there is no such file.
bool fileSize(const char* path, std::uint64_t& size);
// The user's own folder for temporary files, without a trailing separator:
// Windows' temporary path in the ANSI code page (its short form when the long
// one has characters the code page lacks); POSIX: $TMPDIR, or /tmp. False
// when there is none or it does not fit.
bool userTempFolder(char* dest, std::size_t capacity);
// Removes the files in a directory (not its subdirectories), then the
// directory itself. True when the directory is gone.
bool removeDirectory(const char* path);

// --- random names -----------------------------------------------------------

// Fills buffer from the system's secure random source; false when it fails.
bool secureRandom(void* buffer, std::size_t length);

// --- secure zeroing -----------------------------------------------------------

// Overwrites memory with zero bytes in a way the compiler cannot drop.
void secureZero(void* buffer, std::size_t length);

// --- code page conversion ----------------------------------------------------

// Converts the NUL-terminated text from code page codePage to UTF-16, the
// terminator included, as Windows' MultiByteToWideChar with flags 0 and a
// source length of -1 does: with capacity 0 only the number of units needed
// is given; otherwise at most capacity units are written and their number
// given. 0 when the conversion fails or does not fit.
int multiByteToWide(unsigned codePage, const char* text, std::uint16_t* units, int capacity);
// The code page a console program started by the runner writes its text in,
// when it writes in its console's: Windows, the OEM code page of the console
// each child gets; POSIX: 0 (gpg writes in its own character set there).
unsigned consoleCodePage();

// Converts count UTF-16 units to code page codePage, no terminator added.
// Each unit the code page lacks (each half of a surrogate pair, a lone
// surrogate) becomes one '?', never a look-alike of another character. With
// capacity 0 only the number of bytes needed is given; otherwise at most
// capacity bytes are written and their number given. 0 when the conversion
// fails or does not fit (and for count 0).
int wideToMultiByte(unsigned codePage, const std::uint16_t* units, int count, char* bytes,
                    int capacity);

// --- helper programs ----------------------------------------------------------

// A helper program that may be running, so that another thread can end it.
class HelperSlot {
  public:
    void started(long process);
    void ended();
    // Ends the program if one runs (POSIX: SIGTERM); nothing otherwise.
    void end();

  private:
    std::mutex lock_;
    long pid_ = 0;
};

// POSIX: runs argv[0] with the arguments (no shell), its input /dev/null; its
// standard output (at most capacity - 1 bytes, NUL-terminated) goes to output
// when that is given. Returns the exit status, 128 plus the signal's number
// when a signal ended it, or -1 when it could not be started. While it runs,
// running (when given) names it. Windows: not used (the dialogs are real
// windows there); returns -1.
int runHelper(const char* const* argv, char* output, std::size_t capacity, HelperSlot* running);
// The value of an environment variable that names a helper program, or null
// when it is unset or empty.
const char* helperProgram(const char* variable);

// --- notice box -------------------------------------------------------------

// Shows a modal box with one OK button and returns when it is closed. Windows:
// a real message box. POSIX: the program that PELLOMAR_NOTICE names is run
// with the caption and the text as its two arguments and waited for; without
// it the notice is kept for takeNotices().
void noticeBox(const char* caption, const char* text);

struct Notice {
    std::string caption;
    std::string text;
};
// POSIX: the notices shown since the last call. Windows: always empty.
std::vector<Notice> takeNotices();

} // namespace pellomar::platform
