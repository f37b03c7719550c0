// The protocol chain filters: outgoing messages are encrypted for contacts
// with encryption on, received armored messages decrypted, received public
// keys stored and imported.
#pragma once

#include "host/host_link.h"
#include "platform/callconv.h"

namespace pellomar {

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

// Load: received messages are handled. Unload: a receive in progress asks no
// more (the dialog that is open is cancelled) and passes its text on as
// received; nothing more is cached.
void startReceiving();
void stopReceiving();

} // namespace pellomar
