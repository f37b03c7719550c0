/*
 * Hands a received event to the next module, lending it a replacement text for that call only.
 */
#include "filters/receive_chain.h"

#include <cstdint>

namespace pellomar {

HostWord passOn(HostWord chain, HostWord callWord) {
    return callService("Proto/ChainRecv", chain, callWord);
}

HostWord passOnWith(HostWord chain, HostWord callWord, char* text) {
    ReceivedEvent* event = eventOf(chainCallOf(callWord));
    char* const callerText = event->text;
    if (text)
        event->text = text;
    HostWord result = passOn(chain, callWord);
    // Without this the event would keep pointing at a text its caller may free.
    event->text = callerText;
    return result;
}

HostWord passOnInstead(HostWord chain, HostWord callWord, char* notice) {
    if (!notice)
        return passOn(chain, callWord);
    // Unlike the text pointer, the flag is not restored afterwards.
    eventOf(chainCallOf(callWord))->flags &= ~static_cast<std::uint32_t>(unicodeFlag);
    return passOnWith(chain, callWord, notice);
}

} // namespace pellomar
