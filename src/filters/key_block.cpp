// A received public key block: stored with the contact, imported when the
// user wants it, and replaced in the message window by a short notice between
// the tags. The notice of an import names each key the block brought, by its
// user id and fingerprint, and says so when none of them is the key the
// user assigned to the contact. A block that holds a secret key, or a key of
// a version below 4, is neither stored nor imported.
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/inspect.h"
#include "filters/armor_lines.h"
#include "filters/arrival_time.h"
#include "filters/filters.h"
#include "filters/framing.h"
#include "filters/receive_chain.h"
#include "filters/receives_in_progress.h"
#include "host/host.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"
#include "platform/buffer.h"

namespace pellomar {

namespace {

constexpr const char* source = "parse_pgp_public_key";
constexpr const char* keyAdded = "You received a public key. It was added to your keyring.";
constexpr const char* notTheAssignedKey =
    "This is not the key you assigned to this contact. Compare its fingerprint with the contact "
    "before you assign it.";

// "Import Public Keys Automatically", once per key block: the page may apply
// it meanwhile on another thread.
bool autoImportOn() {
    std::lock_guard<std::mutex> hold(settingsLock());
    return PluginSettings.AutoImportPublicKeys == 1;
}

// The key id of the contact's assigned key; empty when none is assigned (or
// its key id is too long to be one).
void assignedKeyId(ContactHandle contact, char (&keyId)[keyIdSize]) {
    char keyLine[keyLineSize];
    readTextSetting(contact, settingKey::KeyUserID, keyLine);
    keyIdOf(keyId, keyLine);
}

// The lines that name the keys an import brought, after the notice's
// sentence: for each key its user id, from its line in the public key list
// (refreshed after the import), and its fingerprint, each on a line of its
// own; a key the list lacks by its fingerprint or key id alone. Whether one
// of them is the assigned key goes to *assignedAmong.
bool appendKeyLines(platform::Buffer& body, const ImportResult& result, const char* assigned,
                    bool* assignedAmong) {
    bool fits = true;
    for (std::size_t i = 0; i < result.count; ++i) {
        const ImportedKey& key = result.keys[i];
        ListedKey listed;
        const bool found = findListedKey(publicKeyList, key.id, listed);
        // The fullest name known of the key: the import's fingerprint, the
        // list's, the list's key id, or the key id gpg named.
        char listedId[keyIdSize] = "";
        if (found)
            keyIdOf(listedId, listed.line);
        const char* name = key.isFingerprint       ? key.id
                           : listed.fingerprint[0] ? listed.fingerprint
                           : listedId[0]           ? listedId
                                                   : key.id;
        if (assigned[0] && sameKey(assigned, name))
            *assignedAmong = true;
        if (found) {
            const char* userId = std::strstr(listed.line, ", ");
            fits = fits && body.append("\r\n") && body.append(userId ? userId + 2 : listed.line);
        }
        char shown[shownFingerprintSize];
        showFingerprint(shown, name);
        fits = fits && body.append("\r\n") && body.append(shown);
    }
    // Keys beyond those gpg's words were kept for are not named.
    if (result.more)
        fits = fits && body.append("\r\n...");
    return fits;
}

// The notice of a block that gpg imported.
HostText importedNotice(const ImportResult& result, ContactHandle contact) {
    // The new key is in the options page's key choosers at once; once Unload
    // has begun, the lists it frees are not filled again.
    if (!unloading())
        refreshKeyList(publicKeyList);
    char assigned[keyIdSize];
    assignedKeyId(contact, assigned);
    bool assignedAmong = false;
    platform::Buffer body;
    bool fits =
        body.append(translate(keyAdded)) && appendKeyLines(body, result, assigned, &assignedAmong);
    // The assignment stays as it is: a received key never changes it.
    if (assigned[0] && result.count + result.more > 0) {
        logEntry(source, assignedAmong ? "the received key is the assigned one."
                                       : "the received key is not the assigned one.");
        if (!assignedAmong)
            fits = fits && body.append("\r\n") && body.append(translate(notTheAssignedKey));
    }
    if (!fits || !body.terminate()) {
        logEntry(source, "out of memory, the keys are not named.");
        return HostText(framed(translate(keyAdded)));
    }
    return HostText(framed(body.c_str()));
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

    char arrival[arrivalTimeSize];
    arrivalTime(arrival);
    writeTextSetting(contact, settingKey::KeyModified, arrival);

    const bool autoImport = autoImportOn();
    GpgStatus imported = gpgBadArgument; // not imported
    ImportResult result;
    if (block) {
        writeTextSetting(contact, settingKey::Key, block);
        if (autoImport)
            imported = gpgImportPublicKey(block, &result);
    }
    normalized = HostText();

    // Added only when gpg named a key as now in the keyring: a gpg that
    // skipped every key and still ended with exit code 0 added none.
    if (imported == gpgOk && result.verdict == ImportVerdict::imported)
        return importedNotice(result, contact);
    if (autoImport)
        return HostText(
            framed({translate("You received a public key."), " ",
                    translate("The import of the key failed."), " ", translate(settingsHint)}));
    return HostText(framed(translate("You received a public key.")));
}

} // namespace

HostWord parse_pgp_public_key(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    ReceivedEvent* event = eventOf(call);
    if (!event->text)
        return passOn(chain, callWord);

    // As for an encrypted message: Unload waits for the plugin's own work
    // (the import and the refresh of the key list are gpg runs), not for the
    // rest of the chain.
    HostText notice;
    {
        ReceiveInProgress inProgress;
        notice = handleKeyBlock(event->text, call->contact);
    }
    return passOnInstead(chain, callWord, notice.get());
}

} // namespace pellomar
