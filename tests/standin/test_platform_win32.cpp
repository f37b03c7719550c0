#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "standin/test_platform.h"

namespace testutil {

namespace {
std::thread closer;
std::atomic<bool> closed{false};
} // namespace

void closeNoticeBoxSoon(const char* caption) {
    closed = false;
    closer = std::thread([title = std::string(caption)] {
        for (int i = 0; i < 400; ++i) { // up to 20 s
            if (HWND box = FindWindowA(nullptr, title.c_str())) {
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                closed = true;
                return;
            }
            Sleep(50);
        }
    });
}

bool waitNoticeBoxClosed() {
    if (closer.joinable())
        closer.join();
    return closed;
}

bool noticesAreKept() {
    return false;
}

LoadedPlugin loadPlugin(const std::string& path) {
    LoadedPlugin plugin;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        plugin.error = "LoadLibrary failed with " + std::to_string(GetLastError());
        return plugin;
    }
    plugin.module = module;
    plugin.info = reinterpret_cast<decltype(plugin.info)>(
        reinterpret_cast<void*>(GetProcAddress(module, "MirandaPluginInfo")));
    plugin.load = reinterpret_cast<decltype(plugin.load)>(
        reinterpret_cast<void*>(GetProcAddress(module, "Load")));
    plugin.unload = reinterpret_cast<decltype(plugin.unload)>(
        reinterpret_cast<void*>(GetProcAddress(module, "Unload")));
    return plugin;
}

void unloadPlugin(LoadedPlugin& plugin) {
    if (plugin.module)
        FreeLibrary(static_cast<HMODULE>(plugin.module));
    plugin = LoadedPlugin{};
}

bool windowsBuild() {
    return true;
}

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

bool processGone(unsigned long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool killProcess(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    bool killed = TerminateProcess(process, 0xC0000005u) != 0;
    CloseHandle(process);
    return killed;
}

std::string unwritableDirectory() {
    if (GetFileAttributesA("Z:\\proc\\self") != INVALID_FILE_ATTRIBUTES)
        return "Z:\\proc";
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, sizeof system);
    return n > 0 && n < sizeof system ? std::string(system, n) : std::string();
}

bool bareRun(const char* program, const std::vector<std::string>& arguments) {
    std::string commandLine = std::string("\"") + program + "\"";
    for (const std::string& argument : arguments)
        commandLine += " " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &started))
        return false;
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

std::string runShell(const std::string& command, int* exitCode) {
    // cmd.exe drops the first and the last quote of a line that begins with
    // one: a pair around the whole line keeps the line's own quotes.
    std::string output;
    std::FILE* pipe = _popen(("\"" + command + " 2>&1\"").c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    int status = _pclose(pipe);
    if (exitCode)
        *exitCode = status;
    return output;
}

} // namespace testutil
