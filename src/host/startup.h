// The plugin's life in the host: what Load and Unload do, and the start-up
// that runs once all host modules are loaded.
#pragma once

#include "host/host_link.h"
#include "platform/callconv.h"

namespace pellomar {

int pluginLoad(HostLink* link);
int pluginUnload();

HostWord PM_CDECL ModulesLoadedHook(HostWord, HostWord);
HostWord PM_CDECL ContactAddedHook(HostWord contact, HostWord);

} // namespace pellomar
