// The three functions the host looks up in the plugin.
#include <cstdint>

#include "app/startup.h"
#include "app/version.h"
#include "host/host.h"
#include "platform/callconv.h"

namespace {

static_assert(PELLOMAR_VERSION_MAJOR <= 0xFF && PELLOMAR_VERSION_MINOR <= 0xFF &&
                  PELLOMAR_VERSION_PATCH <= 0xFF && PELLOMAR_VERSION_BUILD <= 0xFF,
              "each part of the version takes one byte of the version word");

pellomar::PluginInfo pluginInfo = {
    sizeof(pellomar::PluginInfo),
    PELLOMAR_SHORT_NAME,
    PELLOMAR_VERSION_WORD,
    PELLOMAR_DESCRIPTION,
    PELLOMAR_AUTHOR,
    PELLOMAR_AUTHOR_EMAIL,
    PELLOMAR_COPYRIGHT,
    PELLOMAR_HOMEPAGE,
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
