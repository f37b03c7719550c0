// The outgoing filter: a message to a contact with encryption on and a key
// assigned leaves as gpg's armored message, or not at all. With "Sign my
// messages" on and an own key chosen, the same gpg run signs it with the own
// key, whose passphrase comes from the cache or the passphrase dialog.
#include <cstring>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "filters/filters.h"
#include "filters/mixed_text.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "filters/receives_in_progress.h"
#include "host/host.h"
#include "keys/assigned_key.h"
#include "keys/keylist.h"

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

constexpr const char* source = "SendMsgSvc";

// How a message goes out: signed by the own key, or as before.
struct Signing {
    bool on = false;
    char ownKey[keyNameSize] = ""; // for --local-user: the fingerprint, else the key id
    char userId[keyLineSize] = ""; // whose passphrase: as the secret key list names it
};

// "Sign my messages" and the own key, read once per message. A stored
// Encrypt template with no SignEncrypt stored keeps working as it did: the
// message goes unsigned, and the log says so; so does a SignEncrypt template
// that names no own key.
Signing signingOf() {
    Signing signing;
    bool switchOn = false;
    bool encryptStored = false;
    bool signEncryptStored = false;
    bool namesOwnKey = false;
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        switchOn = PluginSettings.SignMessages == 1;
        encryptStored = settingStored(settingKey::Encrypt);
        signEncryptStored = settingStored(settingKey::SignEncrypt);
        namesOwnKey = std::strstr(PluginSettings.SignEncrypt, "%ownkey%") != nullptr;
    }
    if (!switchOn)
        return signing;
    const AssignedKey own = assignedKeyOf(0);
    if (own.state == AssignedKey::State::none) {
        logEntry(source, "no own key chosen, not signed.");
        return signing;
    }
    if (encryptStored && !signEncryptStored) {
        logEntry(source, "the stored Encrypt template is in use, not signed.");
        return signing;
    }
    if (!namesOwnKey) {
        logEntry(source, "the SignEncrypt template names no %ownkey%, not signed.");
        return signing;
    }
    // Only a key of the secret keyring can sign: its key id names no key of
    // anybody else's.
    copyText(signing.ownKey, sizeof signing.ownKey,
             own.state == AssignedKey::State::known && own.fingerprint[0] ? own.fingerprint
                                                                          : own.keyId);
    if (!secretKeyUserId(own.keyId, signing.userId, sizeof signing.userId)) {
        const char* userId = std::strstr(own.keyLine, ", ");
        copyText(signing.userId, sizeof signing.userId, userId ? userId + 2 : own.keyLine);
    }
    signing.on = signing.ownKey[0] != '\0';
    return signing;
}

// Signs and encrypts in one run with the own key's passphrase: the cached
// one, then the user's, again after every wrong one. Cancel sends nothing.
EncryptResult signAndEncrypt(const Signing& signing, const char* recipient, const char* plain) {
    std::lock_guard<std::recursive_mutex> hold(passphraseRequestLock());
    logEntry(source, "signed with the own key, the passphrase of: ", signing.userId);
    PassphraseAttempts attempts(passphraseSource(), signing.userId, true);
    Passphrase passphrase;
    EncryptResult result;
    // Unload cancels the prompt that is open: nothing is sent then either.
    while (!unloading() && attempts.next(passphrase) == PromptAnswer::confirmed && !unloading()) {
        result = gpgSignEncrypt(recipient, signing.ownKey, plain, passphrase.text);
        if (result.verdict == EncryptVerdict::encrypted)
            attempts.worked(passphrase);
        if (result.verdict != EncryptVerdict::badPassphrase)
            return result;
    }
    logEntry(source, "no passphrase for the own key, not sent.");
    result = EncryptResult();
    result.verdict = EncryptVerdict::badPassphrase;
    if (unloading())
        return result;
    showNotice(titleWarning,
               "The message wasn't sent: it is signed with your key, and no passphrase for it was "
               "given. To send messages unsigned, clear \"Sign my messages\" on the Pellomar "
               "options page.",
               settingsHint);
    return result;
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
        logEntry("SendMsgSvc",
                 "the assigned key id names several keys, not encrypted: ", assigned.keyId);
        showNotice(titleError,
                   "The key id assigned to this contact names several keys of your keyring. The "
                   "message wasn't sent. Assign the contact's key again in the options.",
                   settingsHint);
        return 0;
    }
    if (!recipient[0]) {
        logEntry("SendMsgSvc", "key id longer than 79 characters, not encrypted.");
    } else {
        const Signing signing = signingOf();
        const char* plain = nullptr;
        switch (choosePlain(text, unicode, call->contact, utf8)) {
        case Plain::ansi:
            plain = text;
            break;
        case Plain::utf8:
            logEntry("SendMsgSvc", "encoding: UTF-8.");
            plain = utf8.c_str();
            break;
        case Plain::failed:
            logEntry("SendMsgSvc", "the text could not be converted, not encrypted.");
            break;
        }
        if (plain && signing.on) {
            encrypted = signAndEncrypt(signing, recipient, plain);
            // Cancel was told in its own notice.
            if (encrypted.verdict == EncryptVerdict::badPassphrase)
                return 0;
        } else if (plain) {
            encrypted = gpgEncrypt(recipient, plain);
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
