// The outgoing filter: a message to a contact with encryption on and a key
// assigned leaves as gpg's armored message, or not at all.
#include <cstring>
#include <utility>

#include "config/log.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/text.h"
#include "filters/filters.h"
#include "filters/mixed_text.h"
#include "host/host.h"

namespace pellomar {

namespace {} // namespace

HostWord PM_CDECL SendMsgSvc(HostWord chain, HostWord callWord) {
    auto* call = reinterpret_cast<ChainCall*>(callWord);
    auto passOn = [&] { return callService("Proto/ChainSend", chain, callWord); };
    if (!call) {
        logEntry("SendMsgSvc", "ccs==NULL, not our case.");
        return passOn();
    }
    if (!call->payload) {
        logEntry("SendMsgSvc", "msg==NULL, not our case.");
        return passOn();
    }
    const bool unicode = (call->flags & unicodeFlag) != 0;
    const HostWord callerText = call->payload;
    const char* text = reinterpret_cast<const char*>(callerText);
    logEntry("SendMsgSvc", "mode: ", unicode ? "UNICODE" : "ANSI");
    logEntry("SendMsgSvc", "msg (ANSI part):\n", text, "\n--- EOM ---\n");

    char keyUserId[keyLineSize];
    readTextSetting(call->contact, settingKey::KeyUserID, keyUserId);
    std::uint8_t useEncryption = 0;
    bool encrypt = readByteSetting(call->contact, settingKey::UseEncryption, useEncryption) &&
                   useEncryption != 0;
    if (!encrypt || keyUserId[0] == '\0') {
        logEntry("SendMsgSvc", "sending: ", "UNENCRYPTED.");
        return passOn();
    }

    char recipient[keyIdSize];
    HostText armored;
    GpgStatus status = gpgRunFailed;
    if (!keyIdOf(recipient, keyUserId))
        logEntry("SendMsgSvc", "key id longer than 79 characters, not encrypted.");
    else
        status = gpgEncrypt(armored.variable(), recipient, text);
    if (status != gpgOk) {
        showNotice(titleError, "Could not encrypt the message. It wasn't sent.", settingsHint);
        return 0;
    }

    HostText sent(std::move(armored));
    if (unicode) {
        if (char* mixed = makeMixedText(sent.get()))
            sent = HostText(mixed);
        else
            logEntry("SendMsgSvc", "MIX: ", "FAILED.");
    }
    logEntry("SendMsgSvc", "Encrypted: \n", sent.get(), "\n--- EOM ---\n");

    // The protocol takes the armored text as ANSI; the flag stays cleared.
    call->flags &= ~unicodeFlag;
    call->payload = reinterpret_cast<HostWord>(sent.get());
    logEntry("SendMsgSvc", "ANSI MODE FORCED: ", "JabberG feature hack.");
    HostWord result = passOn();
    call->payload = callerText;
    return result;
}

} // namespace pellomar
