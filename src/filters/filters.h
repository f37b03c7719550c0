// The protocol chain filters: outgoing messages are encrypted for contacts
// with encryption on, received armored messages decrypted, received public
// keys stored and imported.
#pragma once

#include "host/host_link.h"
#include "platform/callconv.h"

namespace pellomar {

// The contact setting (a byte, 1 when on) that a contact's message was read
// as UTF-8: from then on the plugin writes to that contact in UTF-8 too.
inline constexpr const char* sendUtf8Setting = "SendUTF8";

// Handler of "PellomarPlugin/SendMsg" and "/SendMsgW".
HostWord PM_CDECL SendMsgSvc(HostWord chain, HostWord call);
// Handler of "PellomarPlugin/RecvMessage" and "/RecvMessageW".
HostWord PM_CDECL RecvMsgSvc(HostWord chain, HostWord call);

enum RecvEventType {
    re_pgpmessage = 1,
    re_pgppublickey = 2,
    re_unknown = 3,
};
RecvEventType get_recv_event_type(const char* text);

HostWord parse_pgp_message(HostWord chain, HostWord call);
HostWord parse_pgp_public_key(HostWord chain, HostWord call);

// Asks the user for the passphrase of userId. 1: confirmed, the text is in
// dialogPassphrase; 2: cancelled; anything else: the dialog could not be shown.
using PassphrasePrompter = int (*)(const char* userId);
// Tests answer the prompt themselves; null restores the platform's dialog.
void setPassphrasePrompter(PassphrasePrompter prompter);

// Load: received messages are handled. Unload: a receive in progress asks no
// more (the dialog that is open is cancelled) and passes its text on as
// received; nothing more is cached.
void startReceiving();
void stopReceiving();

} // namespace pellomar
