// The three contact menu items and the services of the first two (the
// third's, which asks the user, is in ui/sent_key.h).
#pragma once

#include <cstddef>

#include "host/host_link.h"
#include "platform/callconv.h"

namespace pellomar {

extern HostWord useEncryptionItem;
extern HostWord sendKeyItem;
extern HostWord useSentKeyItem;

// The third item's words: with the contact's display name, and where the
// host names none.
inline constexpr const char* useSentKeyName = "Use the Pellomar Key %s Sent";
inline constexpr const char* useReceivedKeyName = "Use the Received Pellomar Key";

// The contact's display name as the plugin shows it: control characters
// left out, cut to 64 bytes; in a menu each '&' doubled, so that a name of
// the contact's choosing cannot make an access key. Empty when the host
// names none.
inline constexpr std::size_t shownNameBytes = 64;
inline constexpr std::size_t shownNameSize = 2 * shownNameBytes + 1;
void shownContactName(HostWord contact, char (&name)[shownNameSize], bool inMenu);

// The third item's name for a contact: useSentKeyName with the contact's
// name (shownContactName), or useReceivedKeyName. Translated.
void useSentKeyLabel(HostWord contact, char* label, std::size_t capacity);

// "CList/PreBuildContactMenu": hides, shows and ticks the items for a
// contact. The third is shown, with the contact's name, when the last key
// block the contact sent holds a key that is not the one assigned
// (offersSentKey): decided without gpg.
HostWord PM_CDECL PreBuildMenuHook(HostWord contact, HostWord);
// "PellomarPlugin/UseEncryption": switches the contact's UseEncryption.
HostWord PM_CDECL UseEncryptionSvc(HostWord contact, HostWord);
// "PellomarPlugin/SendPublicKey": sends the own public key to the contact.
HostWord PM_CDECL SendPublicKeySvc(HostWord contact, HostWord);

} // namespace pellomar
