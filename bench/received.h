// The receive filter as a protocol calls it, for the benchmarks that time a
// received message: the host's next module keeps the text it got.
#pragma once

#include <string>

#include "filters/filters.h"
#include "host/host.h"
#include "standin/host_standin.h"

namespace bench {

// What the next module got last.
inline std::string delivered;

// The current host's next module keeps what it gets in delivered; the
// language pack's code page is 1252.
inline void keepDeliveredTexts() {
    using pellomar::HostWord;
    standin::Host& host = standin::Host::current();
    host.setService("Proto/ChainRecv", [](HostWord, HostWord l) -> HostWord {
        auto* call = reinterpret_cast<pellomar::ChainCall*>(l);
        auto* event = reinterpret_cast<pellomar::ReceivedEvent*>(call->payload);
        delivered = event->text ? event->text : "";
        return 0;
    });
    host.setService("LangPack/GetCodePage", [](HostWord, HostWord) -> HostWord { return 1252; });
}

// The message as a protocol hands it to the plugin from contact; what the
// next module got.
inline std::string receive(pellomar::ContactHandle contact, const std::string& message) {
    std::string text = message;
    pellomar::ReceivedEvent event{0, 0, text.data()};
    pellomar::ChainCall call{contact, 0, 0, reinterpret_cast<pellomar::HostWord>(&event)};
    delivered.clear();
    pellomar::RecvMsgSvc(0x5A5A, reinterpret_cast<pellomar::HostWord>(&call));
    return delivered;
}

// What the next module of the send chain got last.
inline std::string sent;

// The current host's next module of the send chain keeps what it gets in sent.
inline void keepSentTexts() {
    using pellomar::HostWord;
    standin::Host::current().setService("Proto/ChainSend", [](HostWord, HostWord l) -> HostWord {
        auto* call = reinterpret_cast<pellomar::ChainCall*>(l);
        sent = call->payload ? reinterpret_cast<const char*>(call->payload) : "";
        return 0;
    });
}

// The message as the message window hands it to the plugin for contact;
// what the next module got (empty: nothing was sent).
inline std::string send(pellomar::ContactHandle contact, const std::string& message) {
    std::string text = message;
    pellomar::ChainCall call{contact, 0, 0, reinterpret_cast<pellomar::HostWord>(text.data())};
    sent.clear();
    pellomar::SendMsgSvc(0x5A5A, reinterpret_cast<pellomar::HostWord>(&call));
    return sent;
}

} // namespace bench
