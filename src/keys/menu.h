// The two contact menu items and the services they call.
#pragma once

#include "host/host_link.h"
#include "platform/callconv.h"

namespace pellomar {

extern HostWord useEncryptionItem;
extern HostWord sendKeyItem;

// "CList/PreBuildContactMenu": hides, shows and ticks both items for a contact.
HostWord PM_CDECL PreBuildMenuHook(HostWord contact, HostWord);
// "PellomarPlugin/UseEncryption": switches the contact's UseEncryption.
HostWord PM_CDECL UseEncryptionSvc(HostWord contact, HostWord);
// "PellomarPlugin/SendPublicKey": sends the own public key to the contact.
HostWord PM_CDECL SendPublicKeySvc(HostWord contact, HostWord);

} // namespace pellomar
