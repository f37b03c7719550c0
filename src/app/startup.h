// The composition root: the plugin's life in the host. Load, Unload and the
// start-up that runs once all host modules are loaded wire every part of the
// plugin into the host; nothing else includes all of them.
#pragma once

#include "host/host_link.h"
#include "platform/callconv.h"

namespace pellomar {

int pluginLoad(HostLink* link);
int pluginUnload();

HostWord PM_CDECL ModulesLoadedHook(HostWord, HostWord);
HostWord PM_CDECL ContactAddedHook(HostWord contact, HostWord);

} // namespace pellomar
