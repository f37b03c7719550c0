#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "standin/test_platform.h"

extern char** environ;

namespace testutil {

void closeNoticeBoxSoon(const char*) {}
bool waitNoticeBoxClosed() {
    return true;
}
bool noticesAreKept() {
    return true;
}

LoadedPlugin loadPlugin(const std::string& path) {
    LoadedPlugin plugin;
    plugin.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin.module) {
        plugin.error = dlerror();
        return plugin;
    }
    plugin.info =
        reinterpret_cast<decltype(plugin.info)>(dlsym(plugin.module, "MirandaPluginInfo"));
    plugin.load = reinterpret_cast<decltype(plugin.load)>(dlsym(plugin.module, "Load"));
    plugin.unload = reinterpret_cast<decltype(plugin.unload)>(dlsym(plugin.module, "Unload"));
    return plugin;
}

void unloadPlugin(LoadedPlugin& plugin) {
    if (plugin.module)
        dlclose(plugin.module);
    plugin = LoadedPlugin{};
}

bool windowsBuild() {
    return false;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool processGone(unsigned long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool killProcess(unsigned long pid) {
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::string unwritableDirectory() {
    return "/proc";
}

bool bareRun(const char* program, const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status;
    return waitpid(pid, &status, 0) == pid;
}

std::string runShell(const std::string& command, int* exitCode) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        status = WEXITSTATUS(status);
    if (exitCode)
        *exitCode = status;
    return output;
}

} // namespace testutil
