// A received encrypted message: looked at once before gpg sees it, decrypted
// with the passphrase of the key it was made for (the cached one, then the
// user's, again after every attempt with a wrong passphrase until one works
// or the user cancels), and shown framed by the tags; otherwise the armored
// text goes on, with a notice when it cannot be decrypted at all.
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/notice.h"
#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "engine/gpg_version.h"
#include "engine/message_packets.h"
#include "filters/framing.h"
#include "filters/mixed_text.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "filters/receive.h"
#include "filters/receives_in_progress.h"
#include "filters/recipient.h"
#include "filters/signature_lines.h"
#include "host/host.h"
#include "keys/keylist.h"

namespace pellomar {

namespace {

constexpr const char* source = "parse_pgp_message";

// Whether a failed attempt may have failed for its passphrase alone, so that
// the dialog comes back: gpg said the passphrase was wrong (for a message for
// a passphrase alone, any failed attempt). A decryption read without status
// lines (a template stored without them) and in words gpg printed keeps the
// reading of such templates: a failure not otherwise told asks again. Any
// other failure ends the attempts: another passphrase would not change it.
bool worthAnotherAttempt(const DecryptResult& result) {
    switch (result.verdict) {
    case DecryptVerdict::badPassphrase:
        return true;
    case DecryptVerdict::failed:
        return !result.fromStatusLines && result.reason[0] != '\0';
    default:
        return false;
    }
}

constexpr const char* notProtectedNotice =
    "You received an encrypted message without integrity protection: whoever carried it could "
    "have changed it. It is not shown decrypted.";

// Tells the user why the attempts ended without a text.
void tellFailure(const DecryptResult& result) {
    switch (result.verdict) {
    case DecryptVerdict::tooLarge:
        showNotice(titleWarning,
                   "You received an encrypted message whose text is longer than 4 MB. It is not "
                   "shown.",
                   settingsHint);
        return;
    case DecryptVerdict::notIntegrityProtected:
        showNotice(titleWarning, notProtectedNotice, settingsHint);
        return;
    case DecryptVerdict::unverifiedSignature:
        // A stored Decrypt template with --batch: gpg stopped before it
        // checked that nobody changed the message on its way.
        showNotice(titleWarning,
                   "You received an encrypted message whose signature is BAD or expired, and your "
                   "gpg stopped before it checked that the message was not changed on its way. "
                   "It is not shown. Reset on the Pellomar Advanced page puts back the Decrypt "
                   "template that lets gpg check it.",
                   settingsHint);
        return;
    default:
        showNotice(titleWarning,
                   "You received an encrypted message that your gpg could not decrypt.",
                   settingsHint, result.reason);
        return;
    }
}

// Whose passphrase an attempt needs, and which of the message's session keys
// gpg is handed.
struct Recipient {
    char userId[lineSize] = "";
    // The passphrase may come from the cache and is kept there: it is for a
    // key of the secret key list, which the message names.
    bool cacheable = false;
    bool named = false; // a key (or the message's passphrase) was named at all
    std::size_t sessionKey = allSessionKeys;
    // Where gpg is handed all session keys for a key of the user's that a
    // detection named: its key id. Its passphrase is kept only when gpg says
    // that key decrypted the message.
    KeyIdHex keyId = "";
};

// Whether the key gpg says decrypted the message is the one named: the same
// key id (its last 16 digits, or gpg 1.4's 8), or a key of the secret key list
// of that user id (the key itself or one of its subkeys).
bool decryptedWithKeyOf(const DecryptResult& result, const char* keyId, const char* userId) {
    const std::size_t n = std::strlen(keyId), m = std::strlen(result.decryptedWith);
    bool same = n >= 8 && m >= n;
    for (std::size_t i = 0; same && i < n; ++i)
        same =
            std::toupper(static_cast<unsigned char>(keyId[i])) == result.decryptedWith[m - n + i];
    char listed[lineSize];
    return same || (m > 0 && secretKeyUserId(result.decryptedWith, listed, sizeof listed) &&
                    std::strcmp(listed, userId) == 0);
}

// The keys of the user's that the message's session keys name, in packet
// order: each is tried with its own passphrase, handed to gpg with its own
// session key alone, so that no other packet in front of it can have gpg try
// another key or passphrase, or have the passphrase of one key cached under
// another's name.
bool recipientsFromPackets(const InspectedMessage& message, OwnRecipients& own) {
    own.find(message);
    for (std::size_t i = 0; i < own.count(); ++i)
        logEntry(source, "recipient from the message, key id ", own[i].keyId);
    return own.count() > 0;
}

// Without a key of the user's in the packets: the one a detection run of gpg
// names. A message for a passphrase alone needs none: the packets say so.
Recipient recipientFromGpg(const InspectedMessage& message) {
    Recipient recipient;
    if (message.keyIdCount() == 0 && message.withoutKeyId() == 0) {
        logEntry(source, "the message is for a passphrase alone.");
        copyText(recipient.userId, sizeof recipient.userId,
                 translate("(this message was encrypted with a passphrase, not to a key)"));
        recipient.named = recipient.cacheable = true;
        return recipient;
    }
    char keyIds[keyIdListSize];
    keyIdList(message, keyIds);
    if (keyIds[0])
        logEntry(source, "no key id of the message in the secret key list, asking gpg: ", keyIds);
    else
        logEntry(source, "the message names no key id, asking gpg.");

    const Recipients detected = gpgDetectUserID(message);
    if (detected.verdict != DetectVerdict::detected)
        return recipient;
    recipient.named = true;
    // The key's line in the secret key list names it exactly as the lists
    // show it, and only such a key's passphrase is cached; without one, the
    // user id as gpg printed it, converted by rule, only for the dialog.
    copyText(recipient.userId, sizeof recipient.userId, detected.userId);
    copyText(recipient.keyId, sizeof recipient.keyId, detected.userIdKeyId);
    OwnRecipient own;
    if (recipientFromDetection(detected, own)) {
        copyText(recipient.userId, sizeof recipient.userId, own.userId);
        copyText(recipient.keyId, sizeof recipient.keyId, own.keyId);
    }
    // A key gpg named (by its key id) may have its passphrase kept: under
    // that name, once gpg says that key decrypted the message.
    recipient.cacheable = recipient.keyId[0] != '\0';
    return recipient;
}

// How the attempts for one key ended.
enum class Attempts {
    decrypted,
    stopped, // cancelled, no prompt, or Unload
    ended,   // a failure another passphrase would not mend
};

// Takes the key's passphrase from the cache or asks the user (again after
// every attempt that failed for a wrong passphrase, until one works or the
// user cancels) and decrypts with it.
Attempts decryptFor(const InspectedMessage& message, const Recipient& recipient,
                    DecryptResult& result) {
    logEntry(source, "the passphrase of: ", recipient.userId);
    PassphraseAttempts attempts(passphraseSource(), recipient.userId, recipient.cacheable);
    Passphrase passphrase;
    // A prompt that cannot be shown ends the loop as Cancel does; so does
    // Unload, which cancels the prompt that is open.
    while (!unloading() && attempts.next(passphrase) == PromptAnswer::confirmed && !unloading()) {
        result = gpgDecrypt(message, passphrase.text, recipient.sessionKey);
        if (result.verdict == DecryptVerdict::decrypted) {
            // Handed all its session keys, gpg may have decrypted with
            // another key than the one named: the passphrase is kept only
            // under the key that decrypted.
            if (!recipient.keyId[0] ||
                decryptedWithKeyOf(result, recipient.keyId, recipient.userId))
                attempts.worked(passphrase);
            else
                logEntry(source, "decrypted with another key than the one named, the "
                                 "passphrase is not kept.");
            return Attempts::decrypted;
        }
        if (!worthAnotherAttempt(result))
            return Attempts::ended;
    }
    return Attempts::stopped;
}

// Finds out whose passphrase the message needs and decrypts with it: each key
// of the user's that the message names in turn, while an attempt with one
// ends in a failure that is not its passphrase's; else the key gpg names.
// Any failure that ends the attempts is told in one notice. From the cache
// lookup to the cache update one received message at a time. Gives the
// decryption: decrypted, with the plain text, or not.
DecryptResult decryptWithPassphrase(const InspectedMessage& message) {
    // Whose key it is comes from the secret key list: a message that arrives
    // while the start-up still fills it waits for it.
    if (!keyListsFilled().waitFor(runTimeLimitMs))
        logEntry(source, "the key lists are not there yet, looked up as they are.");
    OwnRecipients own;
    const bool fromPackets = recipientsFromPackets(message, own);
    Recipient fromGpg;
    if (!fromPackets)
        fromGpg = recipientFromGpg(message);

    std::lock_guard<std::recursive_mutex> hold(passphraseRequestLock());
    DecryptResult result;
    Attempts came = Attempts::stopped;
    if (fromPackets) {
        for (std::size_t i = 0; i < own.count(); ++i) {
            Recipient recipient;
            copyText(recipient.userId, sizeof recipient.userId, own[i].userId);
            recipient.cacheable = recipient.named = true;
            recipient.sessionKey = own[i].sessionKey;
            came = decryptFor(message, recipient, result);
            if (came != Attempts::ended)
                break;
            if (i + 1 < own.count())
                logEntry(source, "not decrypted with that key, trying the next one.");
        }
    } else {
        if (!fromGpg.named) {
            showNotice(titleWarning,
                       "You received an encrypted message. Could not detect the user id of the "
                       "public key, used to encrypt it.",
                       settingsHint);
            copyText(fromGpg.userId, sizeof fromGpg.userId, "Unknown User ID");
        }
        came = decryptFor(message, fromGpg, result);
    }
    if (came == Attempts::decrypted)
        return result;
    if (came == Attempts::ended && !unloading())
        tellFailure(result);
    return DecryptResult();
}

// A contact whose message was read as UTF-8 is written to in UTF-8 from now on.
void writeInUtf8To(ContactHandle contact) {
    std::uint8_t already = 0;
    if (readByteSetting(contact, settingKey::SendUTF8, already) && already == 1)
        return;
    writeByteSetting(contact, settingKey::SendUTF8, 1);
    logEntry(source, "the contact writes UTF-8, messages to it go in UTF-8 from now on.");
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

// Data in a packet that the gpg there does not read (gpg 1.4 skips AEAD data
// without a word and exits 0): said before anyone is asked for a passphrase
// that could not help. Data of a form gpg may or may not read (version 2 of
// tag 18) is left to gpg, which says so itself.
bool readableByTheGpgThere(const InspectedMessage& message) {
    GpgVersion version;
    return message.data() != EncryptedData::aead || !gpgVersionInUse(version) ||
           readsAeadData(version);
}

// A text in the form of a Unicode event; null on no memory.
HostText asMixedText(HostText text) {
    if (!text.get())
        return text;
    if (char* mixed = makeMixedText(text.get()))
        return HostText(mixed);
    logEntry(source, "MIX: ", "FAILED.");
    return HostText();
}

// The plain text as the next module takes it: read as UTF-8 when it is
// well-formed UTF-8 with a character beyond ASCII (an ANSI text practically
// never is), else as ANSI; framed by the tags, the lines about its
// signatures first; for a Unicode event as a MixedText. Null on no memory.
// A contact whose text was UTF-8 is written to in UTF-8 from then on.
HostText present(HostText plain, const char* lines, const ReceivedText& received) {
    if (isMultiByteUtf8(plain.get())) {
        if (char* text = framedFromUtf8(lines, plain.get(), received.unicode)) {
            logEntry(source, "read as UTF-8.");
            logEntry(source, "decrypteddata:\n", text, "\n--- EOM ---\n");
            writeInUtf8To(received.contact);
            return HostText(text);
        }
        logEntry(source, "UTF-8: ", "FAILED.");
    }
    // Without the memory for the frame the text is not shown: never without
    // the lines above it.
    char* text = framed({lines, plain.get()});
    if (!text) {
        logEntry(source, "out of memory, the text not framed.");
        return HostText();
    }
    plain = HostText(text);
    logEntry(source, "decrypteddata:\n", plain.get(), "\n--- EOM ---\n");
    return received.unicode ? asMixedText(std::move(plain)) : std::move(plain);
}

} // namespace

Shown parse_pgp_message(const ReceivedText& received) {
    Shown shown;
    if (unloading()) {
        logEntry(source, "unloading, passed on as received.");
        return shown;
    }
    HostText normalized(normalizeLineBreaks(received.text));
    if (!normalized.get())
        logEntry(source, "CR/LF: ", "FAILED.");

    // What the text holds, looked at once before gpg sees any of it: only an
    // encrypted message is decrypted and framed. Literal, compressed or
    // signed data was never encrypted to anyone, and the tags must not say
    // it was.
    const InspectedMessage message =
        inspectMessage(normalized.get() ? normalized.get() : received.text);
    if (const char* why = notDecryptable(message.kind())) {
        logEntry(source, why);
        // Data whoever carried it could have changed: gpg 1.4 would decrypt
        // it with no more than a warning. Told, never shown decrypted.
        if (message.kind() == MessageKind::notIntegrityProtected)
            showNotice(titleWarning, notProtectedNotice, settingsHint);
        return shown;
    }
    if (!readableByTheGpgThere(message)) {
        logEntry(source, "AEAD encrypted data that needs gpg 2.2 or later, passed on as received.");
        showNotice(titleWarning,
                   "You received an encrypted message in a newer form (AEAD) that your gpg cannot "
                   "read. It needs gpg 2.2 or later.",
                   settingsHint);
        return shown;
    }

    DecryptResult decrypted = decryptWithPassphrase(message);
    if (unloading()) {
        logEntry(source, "unloading, passed on as received.");
        return shown;
    }
    // What gpg said of the signatures stands above the text, where no text
    // of the contact's can stand. Without the memory for those lines the
    // text is not shown: it must not stand without them.
    platform::Buffer lines;
    if (decrypted.plain.get() &&
        (!signatureLinesFor(decrypted.signatures, received.contact, lines) || !lines.terminate())) {
        logEntry(source, "out of memory, the signature lines not made.");
        decrypted.plain = HostText();
    }
    // Not decrypted: the armored text with CR LF line breaks goes on.
    shown.text = decrypted.plain.get()
                     ? present(std::move(decrypted.plain), lines.c_str(), received)
                 : received.unicode ? asMixedText(std::move(normalized))
                                    : std::move(normalized);
    return shown;
}

} // namespace pellomar
