// A received public key block: stored with the contact, imported when the
// user wants it, and replaced in the message window by a short notice between
// the tags. The notice of an import names each key the block brought, by its
// user id and fingerprint, and says so when one of them is not the key the
// user assigned to the contact, or not the key the user verified for it. A
// block that holds a secret key, or a key of a version below 4, is neither
// stored nor imported. The keys gpg named in a stored block, by fingerprint
// and user id, are kept beside it: those its import brought, or, when it is
// not imported, those a listing of it shows. The contact menu offers them
// (keys/sent_keys.h).
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/notice.h"
#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/message_packets.h"
#include "filters/armor_lines.h"
#include "filters/arrival_time.h"
#include "filters/framing.h"
#include "filters/receive.h"
#include "filters/receives_in_progress.h"
#include "host/host.h"
#include "keys/assigned_key.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"
#include "keys/sent_keys.h"
#include "keys/verified_key.h"
#include "platform/buffer.h"

namespace pellomar {

namespace {

constexpr const char* source = "parse_pgp_public_key";
constexpr const char* keyAdded = "You received a public key. It was added to your keyring.";
constexpr const char* notTheAssignedKey =
    "This is not the key you assigned to this contact. Compare its fingerprint with the contact "
    "before you assign it.";
constexpr const char* notTheVerifiedKey =
    "This is not the key you verified for this contact: the fingerprint differs from the one you "
    "compared with the contact.";

// "Import Public Keys Automatically", once per key block: the page may apply
// it meanwhile on another thread.
bool autoImportOn() {
    std::lock_guard<std::mutex> hold(settingsLock());
    return PluginSettings.AutoImportPublicKeys == 1;
}

constexpr const char* assignedMark = "(the key you assigned to this contact)";
constexpr const char* notAssignedMark = "(NOT the key you assigned to this contact)";
constexpr const char* ambiguousAssignment =
    "The key id assigned to this contact is a short one that several keys of your keyring "
    "share: the assignment names none of them. Assign the contact's key again, by its "
    "fingerprint, in the options.";

// One key of the block as the import and the public key list name it.
struct ReceivedKey {
    char fingerprint[keyNameSize] = ""; // full; empty when nobody could tell it
    char longKeyId[keyIdSize] = "";     // of its line in the list
    char userId[keyLineSize] = "";      // from its line in the list
    char shown[shownFingerprintSize] = "";
};

// A key gpg named by its fingerprint (IMPORT_OK), or, where a stored template
// gives no status lines, by a key id: then the public key list, refreshed
// after the import, gives the fingerprint and long key id of the one key of
// that id. A short id that two listed keys share gives neither: the key may
// be either of them. It is shown by the fullest name known: the import's
// fingerprint, the list's, the list's key id, or the key id gpg named.
ReceivedKey receivedKey(const ImportedKey& key) {
    ReceivedKey received;
    ListedKey listed;
    const bool found = findListedKey(publicKeyList, key.id, listed);
    if (key.isFingerprint)
        copyText(received.fingerprint, sizeof received.fingerprint, key.id);
    else if (found)
        copyText(received.fingerprint, sizeof received.fingerprint, listed.fingerprint);
    if (found) {
        keyIdOf(received.longKeyId, listed.line);
        const char* userId = std::strstr(listed.line, ", ");
        copyText(received.userId, sizeof received.userId, userId ? userId + 2 : listed.line);
    }
    showFingerprint(received.shown, received.fingerprint[0] ? received.fingerprint
                                    : received.longKeyId[0] ? received.longKeyId
                                                            : key.id);
    return received;
}

// The lines that name the keys an import brought, after the notice's
// sentence: for each key its user id, from its line in the public key list
// (refreshed after the import), and its fingerprint, each on a line of its
// own (a key the list lacks by its fingerprint or key id alone); with a key
// assigned to the contact, a mark on each: the assigned one, or not. Keys are
// told apart by their full fingerprints only. How many are not the assigned
// key goes to *others, how many are not the verified one to *unverified;
// each key whose full fingerprint is known, to sent.
bool appendKeyLines(platform::Buffer& body, const ImportResult& result, const AssignedKey& assigned,
                    const VerifiedMark& mark, std::size_t* others, std::size_t* unverified,
                    SentKeys& sent) {
    bool fits = true;
    // With a key assigned, the keys are compared with it; a block of several
    // keys marks each (one key alone has the notice's sentence for its mark).
    const bool compared = assigned.state != AssignedKey::State::none &&
                          assigned.state != AssignedKey::State::ambiguous;
    const bool marked = compared && result.count + result.more > 1;
    for (std::size_t i = 0; i < result.count; ++i) {
        const ReceivedKey key = receivedKey(result.keys[i]);
        sent.add(key.fingerprint, key.userId);
        // The verified mark names one key by its full fingerprint: any other
        // key is not that key, whatever its user id.
        if (mark.fingerprint[0] && !sameFullFingerprint(key.fingerprint, mark.fingerprint)) {
            logEntry(source, "not the verified key: ",
                     key.fingerprint[0] ? key.fingerprint : result.keys[i].id);
            ++*unverified;
        }
        if (key.userId[0])
            fits = fits && body.append("\r\n") && body.append(key.userId);
        fits = fits && body.append("\r\n") && body.append(key.shown);
        if (!compared)
            continue;
        const bool isAssigned = isAssignedKey(assigned, key.fingerprint, key.longKeyId);
        logEntry(source, isAssigned ? "the assigned key: " : "not the assigned key: ",
                 key.fingerprint[0] ? key.fingerprint : result.keys[i].id);
        if (!isAssigned)
            ++*others;
        if (marked)
            fits = fits && body.append("\r\n") &&
                   body.append(translate(isAssigned ? assignedMark : notAssignedMark));
    }
    // Keys beyond those gpg's words were kept for are not named: none of them
    // counts as the assigned key.
    if (result.more) {
        fits = fits && body.append("\r\n...");
        if (compared)
            *others += result.more;
        if (mark.fingerprint[0])
            *unverified += result.more;
    }
    return fits;
}

// The notice of a block that gpg imported; the keys it named go to sent.
HostText importedNotice(const ImportResult& result, ContactHandle contact, SentKeys& sent) {
    // The new key is in the options page's key choosers at once; once Unload
    // has begun, the lists it frees are not filled again.
    if (!unloading())
        refreshKeyList(publicKeyList);
    const AssignedKey assigned = assignedKeyOf(contact);
    if (assigned.state == AssignedKey::State::known)
        logEntry(source, "the key assigned to the contact: ",
                 assigned.fingerprint[0] ? assigned.fingerprint : assigned.longKeyId);
    const VerifiedMark mark = verifiedMarkOf(contact, assigned);
    if (mark.fingerprint[0])
        logEntry(source, "the key verified for the contact: ", mark.fingerprint);
    std::size_t others = 0;
    std::size_t unverified = 0;
    platform::Buffer body;
    bool fits = body.append(translate(keyAdded)) &&
                appendKeyLines(body, result, assigned, mark, &others, &unverified, sent);
    // The assignment stays as it is: a received key never changes it.
    const std::size_t keys = result.count + result.more;
    if (assigned.state == AssignedKey::State::ambiguous && keys > 0) {
        logEntry(source, "the assigned key id names several keys: ", assigned.keyId);
        fits = fits && body.append("\r\n") && body.append(translate(ambiguousAssignment));
    } else if (assigned.state != AssignedKey::State::none && keys > 0) {
        logEntry(source, others == 0      ? "the received key is the assigned one."
                         : others == keys ? "the received key is not the assigned one."
                                          : "the received keys are the assigned one and others.");
        if (others > 0)
            fits = fits && body.append("\r\n") && body.append(translate(notTheAssignedKey));
    }
    if (unverified > 0)
        fits = fits && body.append("\r\n") && body.append(translate(notTheVerifiedKey));
    if (!fits || !body.terminate()) {
        logEntry(source, "out of memory, the keys are not named.");
        return HostText(framed(translate(keyAdded)));
    }
    return HostText(framed(body.c_str()));
}

// The keys of a block that is not imported, as a listing of it shows them:
// those with a user id whose self-signature holds (gpg 2.x; gpg 1.4 lists
// every user id), which an import would bring. None when gpg could not list
// it.
SentKeys listedKeys(const char* block) {
    SentKeys sent;
    const KeyListing listed = gpgListKeyBlock(block);
    if (listed.verdict != ListVerdict::listed)
        return sent;
    char line[keyLineSize];
    char fingerprint[keyNameSize];
    const char* lines = listed.keys.c_str();
    const char* fingerprints = listed.fingerprints.c_str();
    while (lines && *lines) {
        lines = splitAt(line, sizeof line, lines, "\r\n");
        fingerprint[0] = '\0';
        bool cut = false;
        if (fingerprints)
            fingerprints = splitAt(fingerprint, sizeof fingerprint, fingerprints, "\r\n", &cut);
        const char* userId = std::strstr(line, ", ");
        if (!cut && userId && userId[2])
            sent.add(fingerprint, userId + 2);
    }
    return sent;
}

// Stores and imports the block and gives the notice that replaces it; null
// when the text goes on as received (Unload, or no memory for the notice).
HostText handleKeyBlock(const char* callerText, ContactHandle contact) {
    if (unloading()) {
        logEntry(source, "unloading, passed on as received.");
        return HostText();
    }
    HostText normalized(normalizeLineBreaks(callerText));
    if (!normalized.get())
        logEntry(source, "CR/LF: ", "FAILED.");
    const char* working = normalized.get() ? normalized.get() : callerText;

    // A contact's block that holds a secret key would make it one of the
    // user's own, with a secret the contact knows; a key of a version below 4
    // can carry anybody's key id and name (its id is part of its modulus).
    // Neither is stored or imported, and the message says so.
    const char* block = std::strstr(working, keyBegin);
    const KeyBlockKind kind = block ? inspectKeyBlock(block, nullptr) : KeyBlockKind::unreadable;
    if (kind == KeyBlockKind::holdsSecretKey) {
        logEntry(source, "the key block holds a secret key, neither stored nor imported.");
        return HostText(
            framed(translate("You received a key block that holds a secret key. It was neither "
                             "stored nor imported.")));
    }
    if (kind == KeyBlockKind::oldKeyVersion) {
        logEntry(source,
                 "the key block holds a key of a version below 4, neither stored nor imported.");
        return HostText(framed(
            translate("You received a key block that holds a key of an old version (PGP 2), "
                      "whose key id anybody can copy. It was neither stored nor imported.")));
    }

    // The notice compares the keys with the assigned one, which the key lists
    // name, and the menu offers the block's keys by them: a block that arrives
    // while the start-up still fills them waits for them.
    if (!keyListsFilled().waitFor(runTimeLimitMs))
        logEntry(source, "the key lists are not there yet, compared as they are.");

    char arrival[arrivalTimeSize];
    arrivalTime(arrival);
    writeTextSetting(contact, settingKey::KeyModified, arrival);

    const bool autoImport = autoImportOn();
    ImportResult result; // failed: not imported
    SentKeys sent;
    if (block) {
        // The keys of the block before go first: a menu opened meanwhile
        // offers none of them beside this block.
        storeSentKeys(contact, sent);
        writeTextSetting(contact, settingKey::Key, block);
        if (autoImport)
            result = gpgImportPublicKey(block);
        else
            sent = listedKeys(block);
    }
    normalized = HostText();

    // Added only when gpg named a key as now in the keyring: a gpg that
    // skipped every key and still ended with exit code 0 added none, and
    // none is offered.
    if (result.verdict == ImportVerdict::imported) {
        HostText notice = importedNotice(result, contact, sent);
        storeSentKeys(contact, sent);
        return notice;
    }
    if (block && !autoImport)
        storeSentKeys(contact, sent);
    if (autoImport)
        return HostText(
            framed({translate("You received a public key."), " ",
                    translate("The import of the key failed."), " ", translate(settingsHint)}));
    return HostText(framed(translate("You received a public key.")));
}

} // namespace

Shown parse_pgp_public_key(const ReceivedText& received) {
    Shown shown;
    shown.text = handleKeyBlock(received.text, received.contact);
    shown.notice = true;
    return shown;
}

} // namespace pellomar
