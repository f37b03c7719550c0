// A received encrypted message: looked at before gpg sees it, decrypted with
// the passphrase of the key it was made for (the cached one, then the user's,
// again after every failed attempt until one works or the user cancels), and
// passed on framed by the tags; otherwise the armored text goes on.
#include <mutex>
#include <utility>

#include "config/log.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "engine/openpgp.h"
#include "engine/text.h"
#include "filters/filters.h"
#include "filters/framing.h"
#include "filters/mixed_text.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "filters/receive_chain.h"
#include "filters/receives_in_progress.h"
#include "host/host.h"
#include "keys/keylist.h"

namespace pellomar {

namespace {

// From the cache lookup to the cache update one received message at a time:
// the cache and the prompt are shared, and a passphrase must reach only the
// request it was typed for. Recursive, because a modal dialog pumps messages
// and the host may deliver another one on the same thread.
std::recursive_mutex passphraseLock;

// The plain text of one received message, or why there is none.
struct Decryption {
    HostText plain;
    bool tooLarge = false;
};

// Finds out whose passphrase the message needs, takes it from the cache or
// asks the user (again after every failed attempt, until one works or the
// user cancels) and decrypts. From the cache lookup to the cache update one
// received message at a time.
Decryption decryptWithPassphrase(const char* message) {
    Decryption result;
    char userId[lineSize] = {};
    char keyId[keyIdSize] = "";
    const GpgStatus detected = gpgDetectUserID(userId, sizeof userId, message, &keyId);
    // The key's line in the secret key list names it exactly as the lists
    // show it; without one, the user id as gpg printed it, converted by rule.
    char listed[lineSize];
    if (detected == gpgOk && keyId[0] && secretKeyUserId(keyId, listed, sizeof listed))
        copyText(userId, sizeof userId, listed);

    std::lock_guard<std::recursive_mutex> hold(passphraseLock);
    if (detected != gpgOk) {
        showNotice(titleWarning,
                   "You received an encrypted message. Could not detect the user id of the "
                   "public key, used to encrypt it.",
                   settingsHint);
        copyText(userId, sizeof userId, "Unknown User ID");
    }
    logEntry("parse_pgp_message", "keyuserid: ", userId);

    // A user id that was not detected names no key: nothing of the cache.
    CachedPassphrases passphrases(passphraseSource(), userId, detected == gpgOk);
    TriedPassphrase passphrase;
    GpgStatus status = gpgBadArgument; // not decrypted
    // A prompt that cannot be shown ends the loop as Cancel does; so does
    // Unload, which cancels the prompt that is open.
    while (!unloading() && passphrases.next(passphrase) == PromptAnswer::confirmed &&
           !unloading()) {
        freeText(result.plain.variable());
        status = gpgDecrypt(result.plain.variable(), message, passphrase.text);
        if (status == gpgOk || status == gpgTooLarge)
            break;
    }
    if (status == gpgOk)
        passphrases.worked(passphrase);
    if (status == gpgTooLarge) {
        result.tooLarge = true;
        showNotice(titleWarning,
                   "You received an encrypted message whose text is longer than 4 MB. It is not "
                   "shown.",
                   settingsHint);
    }
    if (status != gpgOk)
        freeText(result.plain.variable());
    return result;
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
    HostText message;
    if (const char* why = notDecryptable(inspectMessage(working, message.variable()))) {
        logEntry("parse_pgp_message", why);
        return HostText();
    }

    Decryption decryption = decryptWithPassphrase(message.get());
    if (unloading()) {
        logEntry("parse_pgp_message", "unloading, passed on as received.");
        return HostText();
    }

    // A text that is well-formed UTF-8 with a character beyond ASCII was
    // written in UTF-8 (an ANSI text practically never is); any other is ANSI.
    HostText shown;
    bool mixed = false;
    if (decryption.plain.get() && isMultiByteUtf8(decryption.plain.get())) {
        if (char* text = framedFromUtf8(decryption.plain.get(), unicode)) {
            logEntry("parse_pgp_message", "read as UTF-8.");
            logEntry("parse_pgp_message", "decrypteddata:\n", text, "\n--- EOM ---\n");
            writeInUtf8To(contact);
            shown = HostText(text);
            mixed = unicode;
            decryption.plain = HostText();
        } else {
            logEntry("parse_pgp_message", "UTF-8: ", "FAILED.");
        }
    }
    if (shown.get()) {
        // read as UTF-8 above
    } else if (decryption.plain.get()) {
        if (char* text = framed(decryption.plain.get()))
            decryption.plain = HostText(text);
        logEntry("parse_pgp_message", "decrypteddata:\n", decryption.plain.get(),
                 "\n--- EOM ---\n");
        shown = std::move(decryption.plain);
    } else {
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
