// Natively the hosting program's desktop asks (platform/desktop.h), with the
// texts the dialog shows.
#include "platform/desktop.h"
#include "ui/sent_key.h"

namespace pellomar {

SentKeyAnswer askUserForSentKey(SentKeyRequest& request) {
    SentKeyQuestion asked;
    makeSentKeyQuestion(request, asked);
    std::size_t chosen = asked.question.shown;
    if (platform::chooseKey(asked.question, chosen) != 1)
        return SentKeyAnswer::cancelled;
    request.chosen = chosen;
    return SentKeyAnswer::confirmed;
}

} // namespace pellomar
