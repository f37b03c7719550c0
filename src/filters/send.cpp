// The outgoing filter: a message to a contact with encryption on and a key
// assigned leaves as gpg's armored message, or not at all.
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "filters/filters.h"
#include "filters/mixed_text.h"
#include "keys/assigned_key.h"
#include "host/host.h"

namespace pellomar {

namespace {

enum class Plain { ansi, utf8, failed };

// What is encrypted: the ANSI text as always, as long as it holds the whole
// message and the contact never wrote UTF-8; otherwise the UTF-8 of the
// message (from a Unicode window its UTF-16 part, from an ANSI one the ANSI
// text read in the language pack's code page), so that nothing is lost.
Plain choosePlain(const char* text, bool unicode, ContactHandle contact, platform::Buffer& utf8) {
    std::uint8_t setting = 0;
    const bool contactWritesUtf8 =
        readByteSetting(contact, settingKey::SendUTF8, setting) && setting == 1;
    const unsigned codePage = languageCodePage();
    platform::Buffer wide;
    if (unicode) {
        if (!widePartOf(text, wide))
            return Plain::failed;
        if (!contactWritesUtf8 &&
            roundTripsThroughCodePage(codePage, unitsOf(wide), unitCount(wide)))
            return Plain::ansi;
    } else {
        if (!contactWritesUtf8 || isAscii(text))
            return Plain::ansi;
        if (!ansiToWideUnits(codePage, text, wide))
            return Plain::failed;
    }
    if (!wideToUtf8(unitsOf(wide), unitCount(wide), utf8) || !utf8.terminate())
        return Plain::failed;
    return Plain::utf8;
}

} // namespace

HostWord PM_CDECL SendMsgSvc(HostWord chain, HostWord callWord) {
    auto* call = reinterpret_cast<ChainCall*>(callWord);
    auto passOn = [&] { return callService("Proto/ChainSend", chain, callWord); };
    if (!call) {
        logEntry("SendMsgSvc", "no message record, passed on.");
        return passOn();
    }
    if (!call->payload) {
        logEntry("SendMsgSvc", "no text, passed on.");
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

    // The key is named to gpg by its full fingerprint where the public key
    // list knows it: a short key id may name a look-alike key as well, and a
    // short id that two listed keys share names neither.
    EncryptResult encrypted;
    platform::Buffer utf8;
    const AssignedKey assigned = assignedKeyOf(call->contact);
    const char* recipient = assigned.state == AssignedKey::State::known && assigned.fingerprint[0]
                                ? assigned.fingerprint
                                : assigned.keyId;
    if (assigned.state == AssignedKey::State::ambiguous) {
        logEntry("SendMsgSvc", "the assigned key id names several keys, not encrypted: ",
                 assigned.keyId);
        showNotice(titleError,
                   "The key id assigned to this contact names several keys of your keyring. The "
                   "message wasn't sent. Assign the contact's key again in the options.",
                   settingsHint);
        return 0;
    }
    if (!recipient[0]) {
        logEntry("SendMsgSvc", "key id longer than 79 characters, not encrypted.");
    } else {
        switch (choosePlain(text, unicode, call->contact, utf8)) {
        case Plain::ansi:
            encrypted = gpgEncrypt(recipient, text);
            break;
        case Plain::utf8:
            logEntry("SendMsgSvc", "encoding: UTF-8.");
            encrypted = gpgEncrypt(recipient, utf8.c_str());
            break;
        case Plain::failed:
            logEntry("SendMsgSvc", "the text could not be converted, not encrypted.");
            break;
        }
    }
    if (encrypted.verdict != EncryptVerdict::encrypted) {
        showNotice(titleError, "Could not encrypt the message. It wasn't sent.", settingsHint);
        return 0;
    }

    HostText sent(std::move(encrypted.armored));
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
