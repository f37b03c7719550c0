#include "ui/sent_key.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/notice.h"
#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "host/host.h"
#include "keys/assigned_key.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"
#include "keys/menu.h"
#include "ui/pages.h"

namespace pellomar {

namespace {

constexpr const char* source = "UseSentKeySvc";
constexpr const char* notInKeyring =
    "The key you chose is not in your keyring after its import. Nothing was assigned.";

// The key assigned to the contact now, as the confirmation names it: by its
// fingerprint where the key lists know it.
void shownAssignedKey(char (&shown)[keyLineSize], const AssignedKey& assigned) {
    switch (assigned.state) {
    case AssignedKey::State::none:
        copyText(shown, sizeof shown, translate("<none>"));
        return;
    case AssignedKey::State::known:
        if (assigned.fingerprint[0]) {
            char fingerprint[shownFingerprintSize];
            showFingerprint(fingerprint, assigned.fingerprint);
            copyText(shown, sizeof shown, fingerprint);
        } else {
            copyText(shown, sizeof shown, assigned.longKeyId);
        }
        return;
    case AssignedKey::State::ambiguous:
        copyText(shown, sizeof shown,
                 translate("Ambiguous: several keys have this key id. Assign the key again."));
        return;
    case AssignedKey::State::notListed:
        copyText(shown, sizeof shown, assigned.keyLine);
        return;
    }
}

// "<name> sent you this key.", or without a name the words for any contact.
void senderLine(char (&line)[2 * keyLineSize], ContactHandle contact) {
    char name[shownNameSize];
    shownContactName(contact, name, false);
    if (!name[0] || !copyText(line, sizeof line, translate(sentKeySender)) ||
        !std::strstr(line, "%s") || !replaceAll(line, sizeof line, "%s", name))
        copyText(line, sizeof line, translate(sentKeyNoSender));
}

// The line of the public key list for the key of that fingerprint, into
// listed; true when the list holds exactly that key.
bool listedByFingerprint(const char* fingerprint, ListedKey& listed) {
    return lookUpListedKey(publicKeyList, fingerprint, listed) == KeyMatch::one;
}

// Imports the stored block and finds the key in the refreshed list. False,
// with a notice, when the key is not there afterwards.
bool importFromBlock(ContactHandle contact, const char* block, const SentKey& key,
                     ListedKey& listed) {
    const ImportResult result = gpgImportPublicKey(block);
    if (result.verdict != ImportVerdict::imported) {
        // A block gpg looked at and took no key from offers none any more
        // (gpg 1.4 ends with exit code 2 then, gpg 2.x with 0); one that gpg
        // could not be run for still does, once it can.
        if (result.verdict != ImportVerdict::failed || result.end == RunEnd::ok) {
            logEntry(source, "the import found no key in the stored block, none offered.");
            storeSentKeys(contact, SentKeys{});
        }
        logEntry(source, "not imported, nothing assigned: ", key.fingerprint);
        showNotice(titleError, "The import of the key failed.", settingsHint);
        return false;
    }
    refreshKeyList(publicKeyList);
    if (!listedByFingerprint(key.fingerprint, listed)) {
        logEntry(source,
                 "imported, but not in the public key list, nothing assigned: ", key.fingerprint);
        showNotice(titleError, notInKeyring, settingsHint);
        return false;
    }
    logEntry(source, "imported from the stored key block: ", key.fingerprint);
    return true;
}

} // namespace

void makeSentKeyQuestion(const SentKeyRequest& request, SentKeyQuestion& asked) {
    const SentKeys& keys = *request.keys;
    const std::size_t shown = request.chosen < keys.count ? request.chosen : 0;
    for (std::size_t i = 0; i < keys.count; ++i) {
        sentKeyLine(asked.lines[i], keys.keys[i]);
        asked.entries[i] = asked.lines[i];
    }
    showFingerprint(asked.fingerprint, keys.keys[shown].fingerprint);
    platform::KeyQuestion& question = asked.question;
    question.caption = translate(sentKeyCaption);
    question.sender = request.sender;
    question.keys = asked.entries;
    question.count = keys.count;
    question.shown = shown;
    question.userId = keys.keys[shown].userId;
    question.fingerprint = asked.fingerprint;
    question.assigned = request.assigned;
    question.warning = request.replaces ? translate(sentKeyWarning) : "";
    question.advice = translate(sentKeyAdvice);
}

SentKeyAnswer confirmSentKey(SentKeyRequest& request) {
    if (!request.keys || request.keys->count == 0)
        return SentKeyAnswer::unavailable;
    KeyQuestionSink sink = keyQuestionSink();
    if (!sink)
        return askUserForSentKey(request);
    SentKeyQuestion asked;
    makeSentKeyQuestion(request, asked);
    std::size_t chosen = asked.question.shown;
    if (sink(asked.question, chosen) != 1 || chosen >= request.keys->count)
        return SentKeyAnswer::cancelled;
    request.chosen = chosen;
    return SentKeyAnswer::confirmed;
}

HostWord PM_CDECL UseSentKeySvc(HostWord contact, HostWord) {
    logStart(source);
    // One confirmation at a time: the menu stays usable while it is open.
    static std::atomic<bool> asking{false};
    if (asking.exchange(true)) {
        logEntry(source, "a confirmation is open already.");
        return 0;
    }
    struct Done {
        ~Done() { asking = false; }
    } done;
    const AssignedKey assigned = assignedKeyOf(contact);
    const SentKeys offered = keysNotAssigned(sentKeysOf(contact), assigned);
    if (offered.count == 0) {
        logEntry(source, "the last key block of the contact holds no key that is not assigned.");
        return 0;
    }
    // The block as it is stored now: the key confirmed is imported from it,
    // never from a block that arrives while the user decides.
    HostText block(readWholeTextSetting(contact, settingKey::Key));

    char sender[2 * keyLineSize];
    senderLine(sender, contact);
    char shownAssigned[keyLineSize];
    shownAssignedKey(shownAssigned, assigned);
    SentKeyRequest request;
    request.keys = &offered;
    request.sender = sender;
    request.assigned = shownAssigned;
    request.replaces = assigned.state != AssignedKey::State::none;
    if (request.replaces)
        logEntry(source, "the key assigned now: ", assigned.keyLine);
    if (confirmSentKey(request) != SentKeyAnswer::confirmed || request.chosen >= offered.count) {
        logEntry(source, "not confirmed, nothing changed.");
        return 0;
    }
    const SentKey& key = offered.keys[request.chosen];
    logEntry(source, "confirmed by the user: ", key.fingerprint);

    ListedKey listed;
    if (listedByFingerprint(key.fingerprint, listed))
        logEntry(source, "in the keyring already: ", key.fingerprint);
    else if (!importFromBlock(contact, block.c_str(), key, listed))
        return 0;

    // The key list's line, as the options page stores the key it offers.
    writeTextSetting(contact, settingKey::KeyUserID, listed.line);
    writeByteSetting(contact, settingKey::UseEncryption, 1);
    keyAssigned(contact);
    char keyId[keyIdSize];
    keyIdOf(keyId, listed.line);
    char assignedLine[keyIdSize + keyNameSize + 32];
    std::snprintf(assignedLine, sizeof assignedLine, "key id %s, fingerprint %s", keyId,
                  key.fingerprint);
    logEntry(source, "assigned through the contact menu, encryption on: ", assignedLine);
    return 0;
}

} // namespace pellomar
