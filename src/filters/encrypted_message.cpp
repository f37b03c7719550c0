// A received encrypted message: looked at before gpg sees it, decrypted with
// the passphrase of the key it was made for (the cached one, then the user's,
// again after every attempt with a wrong passphrase until one works or the
// user cancels), and passed on framed by the tags; otherwise the armored text
// goes on, with a notice when it cannot be decrypted at all.
#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "engine/gpg_version.h"
#include "engine/inspect.h"
#include "filters/filters.h"
#include "filters/framing.h"
#include "filters/mixed_text.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "filters/receive_chain.h"
#include "filters/receives_in_progress.h"
#include "filters/recipient.h"
#include "host/host.h"

namespace pellomar {

namespace {

// From the cache lookup to the cache update one received message at a time:
// the cache and the prompt are shared, and a passphrase must reach only the
// request it was typed for. Recursive, because a modal dialog pumps messages
// and the host may deliver another one on the same thread.
std::recursive_mutex passphraseLock;

// Whether a failed attempt may have failed for its passphrase alone, so that
// the dialog comes back: gpg said the passphrase was wrong (for a message for
// a passphrase alone, any failed attempt). A decryption read without status
// lines (a template stored without them) and in words gpg printed keeps the
// reading of such templates: a failure not otherwise told asks again. Any
// other failure ends the attempts: another passphrase would not change it.
bool worthAnotherAttempt(const DecryptOutcome& outcome) {
    switch (outcome.verdict) {
    case DecryptVerdict::badPassphrase:
        return true;
    case DecryptVerdict::failed:
        return !outcome.fromStatusLines && outcome.reason[0] != '\0';
    default:
        return false;
    }
}

constexpr const char* notProtectedNotice =
    "You received an encrypted message without integrity protection: whoever carried it could "
    "have changed it. It is not shown decrypted.";

// Tells the user why the attempts ended without a text.
void tellFailure(const DecryptOutcome& outcome) {
    switch (outcome.verdict) {
    case DecryptVerdict::tooLarge:
        showNotice(titleWarning,
                   "You received an encrypted message whose text is longer than 4 MB. It is not "
                   "shown.",
                   settingsHint);
        return;
    case DecryptVerdict::notIntegrityProtected:
        showNotice(titleWarning, notProtectedNotice, settingsHint);
        return;
    default:
        showNotice(titleWarning,
                   "You received an encrypted message that your gpg could not decrypt.",
                   settingsHint, outcome.reason);
        return;
    }
}

// Finds out whose passphrase the message needs: the key its session keys
// name, when the secret key list holds it; otherwise the one a detection run
// of gpg names. userId receives the name for the dialog and the cache;
// false when it names no key (the detection could not run).
bool findRecipient(const char* message, const InspectedMessage& packets, char (&userId)[lineSize]) {
    KeyIdHex keyId;
    if (recipientFromPackets(packets, userId, sizeof userId, keyId)) {
        logEntry("parse_pgp_message", "recipient from the message, key id ", keyId);
        return true;
    }
    char keyIds[keyIdListSize];
    keyIdList(packets, keyIds);
    if (keyIds[0])
        logEntry("parse_pgp_message",
                 "no key id of the message in the secret key list, asking gpg: ", keyIds);
    else
        logEntry("parse_pgp_message", "the message names no key id, asking gpg.");

    Recipients recipients;
    const GpgStatus detected =
        gpgDetectUserID(userId, sizeof userId, message, nullptr, &recipients);
    if (detected != gpgOk)
        return false;
    // The key's line in the secret key list names it exactly as the lists
    // show it; without one, the user id as gpg printed it, converted by rule.
    recipientFromDetection(recipients, userId, sizeof userId);
    return true;
}

// Finds out whose passphrase the message needs, takes it from the cache or
// asks the user (again after every attempt that failed for a wrong
// passphrase, until one works or the user cancels) and decrypts. Any other
// failure ends the attempts with a notice that says it. From the cache
// lookup to the cache update one received message at a time. Gives the plain
// text; null when there is none.
HostText decryptWithPassphrase(const char* message, const InspectedMessage& packets) {
    HostText plain;
    char userId[lineSize] = {};
    const bool detected = findRecipient(message, packets, userId);

    std::lock_guard<std::recursive_mutex> hold(passphraseLock);
    if (!detected) {
        showNotice(titleWarning,
                   "You received an encrypted message. Could not detect the user id of the "
                   "public key, used to encrypt it.",
                   settingsHint);
        copyText(userId, sizeof userId, "Unknown User ID");
    }
    logEntry("parse_pgp_message", "keyuserid: ", userId);

    // A user id that was not detected names no key: nothing of the cache.
    CachedPassphrases passphrases(passphraseSource(), userId, detected);
    TriedPassphrase passphrase;
    GpgStatus status = gpgBadArgument; // not decrypted
    DecryptOutcome outcome;
    bool ended = false; // by a failure that another passphrase would not mend
    // A prompt that cannot be shown ends the loop as Cancel does; so does
    // Unload, which cancels the prompt that is open.
    while (!unloading() && passphrases.next(passphrase) == PromptAnswer::confirmed &&
           !unloading()) {
        freeText(plain.variable());
        status = gpgDecrypt(plain.variable(), message, passphrase.text, &outcome);
        if (status == gpgOk)
            break;
        if (!worthAnotherAttempt(outcome)) {
            ended = true;
            break;
        }
    }
    if (status == gpgOk)
        passphrases.worked(passphrase);
    else if (ended && !unloading())
        tellFailure(outcome);
    if (status != gpgOk)
        freeText(plain.variable());
    return plain;
}

// A contact whose message was read as UTF-8 is written to in UTF-8 from now on.
void writeInUtf8To(ContactHandle contact) {
    std::uint8_t already = 0;
    if (readByteSetting(contact, settingKey::SendUTF8, already) && already == 1)
        return;
    writeByteSetting(contact, settingKey::SendUTF8, 1);
    logEntry("parse_pgp_message",
             "the contact writes UTF-8, messages to it go in UTF-8 from now on.");
}

// Why a text that has the armor lines of a message is not decrypted.
const char* notDecryptable(MessageKind kind) {
    switch (kind) {
    case MessageKind::notEncrypted:
        return "not encrypted, passed on as received.";
    case MessageKind::notIntegrityProtected:
        return "not integrity protected, passed on as received.";
    case MessageKind::unreadable:
        return "no readable encrypted message, passed on as received.";
    case MessageKind::outOfMemory:
        return "out of memory, passed on as received.";
    default:
        return nullptr;
    }
}

// What the next module gets in place of the caller's text: the framed plain
// text, or the armored text with CR LF line breaks (each as a MixedText for
// a Unicode message); null when the caller's own text goes on as received.
// A contact whose text was UTF-8 is written to in UTF-8 from then on.
HostText textToShow(const char* callerText, bool unicode, ContactHandle contact) {
    if (unloading()) {
        logEntry("parse_pgp_message", "unloading, passed on as received.");
        return HostText();
    }
    HostText normalized(normalizeLineBreaks(callerText));
    if (!normalized.get())
        logEntry("parse_pgp_message", "CR/LF: ", "FAILED.");
    const char* working = normalized.get() ? normalized.get() : callerText;

    // What the text holds, before gpg sees any of it: only an encrypted
    // message is decrypted and framed. Literal, compressed or signed data
    // was never encrypted to anyone, and the tags must not say it was.
    const InspectedMessage packets = inspectMessage(working);
    MessageKind kind = packets.kind();
    HostText message;
    if (packets.encrypted()) {
        message = HostText(packets.armor());
        if (!message.get())
            kind = MessageKind::outOfMemory;
    }
    if (const char* why = notDecryptable(kind)) {
        logEntry("parse_pgp_message", why);
        // Data whoever carried it could have changed: gpg 1.4 would decrypt
        // it with no more than a warning. Told, never shown decrypted.
        if (kind == MessageKind::notIntegrityProtected)
            showNotice(titleWarning, notProtectedNotice, settingsHint);
        return HostText();
    }
    // Data in a packet that the gpg there does not read (gpg 1.4 skips AEAD
    // data without a word and exits 0): said before anyone is asked for a
    // passphrase that could not help.
    GpgVersion version;
    if ((packets.data() == EncryptedData::aead || packets.data() == EncryptedData::protectedV2) &&
        gpgVersionInUse(version) && !readsNewerEncryptedData(version)) {
        logEntry("parse_pgp_message",
                 "encrypted data that needs gpg 2.3 or later, passed on as received.");
        showNotice(titleWarning,
                   "You received an encrypted message in a newer form that your gpg cannot "
                   "read. It needs gpg 2.3 or later.",
                   settingsHint);
        return HostText();
    }

    // The plain text; null when there is none.
    HostText plain = decryptWithPassphrase(message.get(), packets);
    if (unloading()) {
        logEntry("parse_pgp_message", "unloading, passed on as received.");
        return HostText();
    }

    // A text that is well-formed UTF-8 with a character beyond ASCII was
    // written in UTF-8 (an ANSI text practically never is); any other is ANSI.
    HostText shown;
    bool mixed = false;
    if (plain.get() && isMultiByteUtf8(plain.get())) {
        if (char* text = framedFromUtf8(plain.get(), unicode)) {
            logEntry("parse_pgp_message", "read as UTF-8.");
            logEntry("parse_pgp_message", "decrypteddata:\n", text, "\n--- EOM ---\n");
            writeInUtf8To(contact);
            shown = HostText(text);
            mixed = unicode;
            plain = HostText();
        } else {
            logEntry("parse_pgp_message", "UTF-8: ", "FAILED.");
        }
    }
    if (!shown.get() && plain.get()) {
        if (char* text = framed(plain.get()))
            plain = HostText(text);
        logEntry("parse_pgp_message", "decrypteddata:\n", plain.get(), "\n--- EOM ---\n");
        shown = std::move(plain);
    } else if (!shown.get()) {
        shown = std::move(normalized);
    }
    if (unicode && shown.get() && !mixed) {
        if (char* mixed = makeMixedText(shown.get())) {
            shown = HostText(mixed);
        } else {
            logEntry("parse_pgp_message", "MIX: ", "FAILED.");
            shown = HostText();
        }
    }
    return shown;
}

} // namespace

HostWord parse_pgp_message(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    ReceivedEvent* event = eventOf(call);
    if (!event->text)
        return passOn(chain, callWord);
    const bool unicode = (event->flags & unicodeFlag) != 0;

    // The plugin's own work ends before the next module is called: Unload
    // waits for it, not for the rest of the chain.
    HostText shown;
    {
        ReceiveInProgress inProgress;
        shown = textToShow(event->text, unicode, call->contact);
    }
    return passOnWith(chain, callWord, shown.get());
}

} // namespace pellomar
