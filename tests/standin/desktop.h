// What the tests need of the desktop and the loader, per platform.
#pragma once

#include <cstdint>
#include <string>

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

} // namespace testutil
