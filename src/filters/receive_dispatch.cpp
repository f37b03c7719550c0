// The incoming filter's entry: every received text is classified by its armor
// lines and handed to the handler of its kind (encrypted_message.cpp,
// key_block.cpp); anything else goes on up the chain untouched.
#include <cstring>

#include "base/log.h"
#include "filters/armor_lines.h"
#include "filters/filters.h"
#include "filters/receive_chain.h"

namespace pellomar {

RecvEventType get_recv_event_type(const char* text) {
    if (std::strstr(text, messageBegin) && std::strstr(text, messageEnd)) {
        logEntry("get_recv_event_type", "re_pgpmessage");
        return re_pgpmessage;
    }
    if (std::strstr(text, keyBegin) && std::strstr(text, keyEnd)) {
        logEntry("get_recv_event_type", "re_pgppublickey");
        return re_pgppublickey;
    }
    logEntry("get_recv_event_type", "re_unknown");
    return re_unknown;
}

HostWord PM_CDECL RecvMsgSvc(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    if (!call || !call->payload || !eventOf(call)->text)
        return passOn(chain, callWord);
    ReceivedEvent* event = eventOf(call);
    logEntry("RecvMsgSvc", "mode: ", (event->flags & unicodeFlag) ? "UNICODE" : "ANSI");
    logEntry("RecvMsgSvc", "msg (ANSI part):\n", event->text, "\n--- EOM ---\n");
    switch (get_recv_event_type(event->text)) {
    case re_pgpmessage:
        return parse_pgp_message(chain, callWord);
    case re_pgppublickey:
        return parse_pgp_public_key(chain, callWord);
    default:
        return passOn(chain, callWord);
    }
}

} // namespace pellomar
