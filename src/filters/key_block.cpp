// A received public key block: stored with the contact, imported when the
// user wants it, and replaced in the message window by a short notice between
// the tags. A block that holds a secret key is neither stored nor imported.
#include <cstring>
#include <mutex>

#include "config/log.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/openpgp.h"
#include "engine/text.h"
#include "filters/armor_lines.h"
#include "filters/arrival_time.h"
#include "filters/filters.h"
#include "filters/framing.h"
#include "filters/receive_chain.h"
#include "filters/receives_in_progress.h"
#include "host/host.h"

namespace pellomar {

namespace {

// "Import Public Keys Automatically", once per key block: the page may apply
// it meanwhile on another thread.
bool autoImportOn() {
    std::lock_guard<std::mutex> hold(settingsLock());
    return PluginSettings.AutoImportPublicKeys == 1;
}

// Stores and imports the block and gives the notice that replaces it; null
// when the text goes on as received (Unload, or no memory for the notice).
HostText handleKeyBlock(const char* callerText, ContactHandle contact) {
    if (unloading()) {
        logEntry("parse_pgp_public_key", "unloading, passed on as received.");
        return HostText();
    }
    HostText normalized(normalizeLineBreaks(callerText));
    if (!normalized.get())
        logEntry("parse_pgp_public_key", "CR/LF: ", "FAILED.");
    const char* working = normalized.get() ? normalized.get() : callerText;

    // A contact's block that holds a secret key would make it one of the
    // user's own, with a secret the contact knows: it is neither stored nor
    // imported, and the message says so.
    const char* block = std::strstr(working, keyBegin);
    if (block && inspectKeyBlock(block, nullptr) == KeyBlockKind::holdsSecretKey) {
        logEntry("parse_pgp_public_key",
                 "the key block holds a secret key, neither stored nor imported.");
        return HostText(
            framed(translate("You received a key block that holds a secret key. It was neither "
                             "stored nor imported.")));
    }

    char arrival[arrivalTimeSize];
    arrivalTime(arrival);
    writeTextSetting(contact, settingKey::KeyModified, arrival);

    const bool autoImport = autoImportOn();
    GpgStatus imported = gpgBadArgument; // not imported
    if (block) {
        writeTextSetting(contact, settingKey::Key, block);
        if (autoImport)
            imported = gpgImportPublicKey(block);
    }
    normalized = HostText();

    if (imported == gpgOk)
        return HostText(
            framed(translate("You received a public key. It was added to your keyring.")));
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
    // (the import is a gpg run), not for the rest of the chain.
    HostText notice;
    {
        ReceiveInProgress inProgress;
        notice = handleKeyBlock(event->text, call->contact);
    }
    return passOnInstead(chain, callWord, notice.get());
}

} // namespace pellomar
