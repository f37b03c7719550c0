// What the tests and benchmarks need that differs between Windows and POSIX:
// the desktop, the loader, processes and the shell. One implementation file
// per platform: test_platform_win32.cpp and test_platform_posix.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_link.h"

namespace testutil {

// Windows: closes the message box with this caption once it appears (from a
// second thread). POSIX: nothing to do, notices are kept for the test.
void closeNoticeBoxSoon(const char* caption);
// Waits for that thread; true when a box was found and closed (always true on POSIX).
bool waitNoticeBoxClosed();
// True where notices are kept for takeNotices() instead of shown.
bool noticesAreKept();

// The plugin library, loaded as the host loads it.
struct LoadedPlugin {
    void* module = nullptr;
    pellomar::PluginInfo*(PM_CDECL* info)(std::uint32_t) = nullptr;
    int(PM_CDECL* load)(pellomar::HostLink*) = nullptr;
    int(PM_CDECL* unload)() = nullptr;
    std::string error;
};
LoadedPlugin loadPlugin(const std::string& path);
void unloadPlugin(LoadedPlugin& plugin);

// True in the Windows build (the tests then run under wine).
bool windowsBuild();

// CPU time, user and system, the calling process has used so far.
double processCpuSeconds();
// True when no process of that id runs (natively: none, not even a zombie
// left unreaped).
bool processGone(unsigned long pid);
// Ends the process of that id at once, as a crash or the task manager would.
bool killProcess(unsigned long pid);

// A directory that exists but in which no file can be created, or "" when
// there is none: POSIX /proc (not even root creates files there); Windows,
// the system directory, or under wine /proc on the Z: drive.
std::string unwritableDirectory();

// Starts program in a console of its own and waits for it, nothing else: no
// pipes, no terminal, no output. False when it could not be started.
bool bareRun(const char* program, const std::vector<std::string>& arguments);

// Runs a command through the system's shell; its standard output and error,
// and its exit code in *exitCode (-1 when the shell could not be started).
std::string runShell(const std::string& command, int* exitCode = nullptr);

} // namespace testutil
