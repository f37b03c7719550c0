// The plugin's dialogs: both options pages, the contact details page and the
// passphrase dialog. The dialogs themselves exist in the Windows build only;
// the hooks are there in both.
#pragma once

#include "host/host_link.h"
#include "platform/callconv.h"

namespace pellomar {

// "Opt/Initialise": adds the two options pages.
HostWord PM_CDECL OptInitialiseHook(HostWord w, HostWord);
// "UserInfo/Initialise": adds the contact details page.
HostWord PM_CDECL UserInfoInitialiseHook(HostWord w, HostWord contact);

// Has the host's language pack translate a dialog's caption and controls.
void translateDialog(void* window);

} // namespace pellomar
