/*
 * Loads the plugin library through dlopen for the tests and gives fixed answers about notice
 * boxes, since none is shown here.
 */
#include <dlfcn.h>

#include "standin/desktop.h"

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
    // RTLD_NOW makes an unresolved function fail here, where dlerror() can explain it, and not at
    // the first call into the plugin.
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

} // namespace testutil
