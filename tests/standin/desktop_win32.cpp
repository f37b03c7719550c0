/*
 * A second thread polls for a message box by its caption and dismisses it, so a test whose own
 * thread is blocked in that box can go on. The two notice functions share one thread and one flag;
 * the rest loads the plugin through LoadLibrary.
 */
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "standin/desktop.h"

namespace testutil {

namespace {
std::thread closer;
std::atomic<bool> closed{false};
} // namespace

void closeNoticeBoxSoon(const char* caption) {
    closed = false;
    // The caption is copied, so the caller's pointer need not outlive this call. Assigning to a
    // thread that is still joinable ends the process, so waitNoticeBoxClosed() has to come between
    // two calls.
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

} // namespace testutil
