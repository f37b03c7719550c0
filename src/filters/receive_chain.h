// A received message on its way up the protocol chain: the host's records as
// the receive handlers take them, and handing the event on to the next module.
#pragma once

#include "host/host.h"
#include "host/host_link.h"

namespace pellomar {

inline ChainCall* chainCallOf(HostWord callWord) {
    return reinterpret_cast<ChainCall*>(callWord);
}

inline ReceivedEvent* eventOf(ChainCall* call) {
    return reinterpret_cast<ReceivedEvent*>(call->payload);
}

// Calls the next module with the event as it is now.
HostWord passOn(HostWord chain, HostWord callWord);

// Passes text on in place of the received text, then puts the host's text
// back; the flags stay as they are. Without a text the message goes on as
// it came.
HostWord passOnWith(HostWord chain, HostWord callWord, char* text);

// Passes an ANSI notice on in place of the received text, then puts the
// host's text back (the Unicode flag stays cleared). Without a notice (no
// memory for it) the message goes on as it came.
HostWord passOnInstead(HostWord chain, HostWord callWord, char* notice);

} // namespace pellomar
