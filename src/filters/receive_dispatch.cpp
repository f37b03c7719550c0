// The incoming filter's entry: every received text is classified by its armor
// lines and handed, as a value, to the job of its kind (encrypted_message.cpp,
// key_block.cpp); anything else goes on up the chain untouched. This service
// alone touches the host's records: it marks the receive in progress for
// Unload around the job, and presents the job's result to the next module.
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "filters/armor_lines.h"
#include "filters/filters.h"
#include "filters/receive.h"
#include "filters/receive_chain.h"
#include "filters/receives_in_progress.h"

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
    const bool unicode = (event->flags & unicodeFlag) != 0;
    logEntry("RecvMsgSvc", "mode: ", unicode ? "UNICODE" : "ANSI");
    logEntry("RecvMsgSvc", "msg (ANSI part):\n", event->text, "\n--- EOM ---\n");
    const RecvEventType type = get_recv_event_type(event->text);
    if (type == re_unknown)
        return passOn(chain, callWord);

    // The plugin's own work ends before the next module is called: Unload
    // waits for it, not for the rest of the chain.
    Shown shown;
    {
        ReceiveInProgress inProgress;
        const ReceivedText received{event->text, unicode, call->contact};
        shown =
            type == re_pgpmessage ? parse_pgp_message(received) : parse_pgp_public_key(received);
    }
    return shown.notice ? passOnInstead(chain, callWord, shown.text.get())
                        : passOnWith(chain, callWord, shown.text.get());
}

} // namespace pellomar
