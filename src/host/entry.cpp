// The three functions the host looks up in the plugin.
#include <cstdint>

#include "host/host.h"
#include "host/startup.h"
#include "platform/callconv.h"

namespace {

pellomar::PluginInfo pluginInfo = {
    sizeof(pellomar::PluginInfo),
    "Pellomar Plugin (Ansi/Unicode)",
    0x00000103,
    "Encrypts and decrypts instant messages with the outside OpenPGP program gpg.exe.",
    "The Pellomar Plugin team",
    "pellomar@example.invalid",
    "(c) 2026 The Pellomar Plugin team",
    "https://pellomar.example.invalid/",
    0,
    0,
};

} // namespace

// Answers every host version alike: the argument is not read.
extern "C" PM_EXPORT pellomar::PluginInfo* PM_CDECL MirandaPluginInfo(std::uint32_t) {
    return &pluginInfo;
}

extern "C" PM_EXPORT int PM_CDECL Load(pellomar::HostLink* link) {
    return pellomar::pluginLoad(link);
}

extern "C" PM_EXPORT int PM_CDECL Unload() {
    return pellomar::pluginUnload();
}
