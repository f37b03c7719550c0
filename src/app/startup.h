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

// Waits, at most timeoutMs, until the start-up's gpg runs on the plugin's own
// worker have ended (the version check, the key lists, the missing-gpg
// warning); true when they have. Unload does the same; the tests ask before
// they look at what the start-up made.
bool waitForStartupRuns(unsigned timeoutMs);
HostWord PM_CDECL ContactAddedHook(HostWord contact, HostWord);

} // namespace pellomar
