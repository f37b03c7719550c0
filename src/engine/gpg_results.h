// What each gpg operation gives back: its verdict (what came of it), how its
// run ended, and what it made. The operations are in gpg.h, the readers that
// fill these in gpg_output.h and gpg_listing.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "engine/message_packets.h"
#include "platform/buffer.h"
#include "platform/process.h"

namespace pellomar {

using platform::RunEnd;

// Size of a line or user id as the operations give it.
inline constexpr std::size_t lineSize = 512;
// The longest passphrase gpg is handed: its line end is added to it.
inline constexpr std::size_t passphraseMax = 509;
// A key id buffer: a key id of up to 79 characters.
inline constexpr std::size_t keyIdSize = 80;
// A fingerprint of up to 64 hex digits and its NUL.
inline constexpr std::size_t keyNameSize = 65;
// gpg's short reason, cut to fit.
inline constexpr std::size_t gpgReasonSize = 160;

// --- listing ---------------------------------------------------------------------

enum class ListVerdict {
    listed, // the listing was read whole (perhaps no key)
    failed, // gpg not run, it failed, or the listing could not be taken whole
};
struct KeyListing {
    ListVerdict verdict = ListVerdict::failed;
    RunEnd end = RunEnd::notRun;
    // Key lines ("keyid, userid\r\n") of every "pub" (or "sec") record.
    HostText keys;
    // A line per key line, in the same order, with the key's fingerprint, or
    // empty where the listing names none (see detectFingerprints).
    HostText fingerprints;
    // The secret listing: a line "keyid, primary key id\r\n" for each secret
    // key and each of its subkeys ("ssb"), so that a key id gpg names (a
    // subkey's, as a rule) leads to the key line.
    HostText subkeys;
};

// --- import ----------------------------------------------------------------------

enum class ImportVerdict {
    imported,       // gpg named at least one key, new or unchanged
    noneImported,   // gpg ended with exit code 0 but says no key was imported
    holdsSecretKey, // refused before gpg ran: the text holds a secret key
    oldKeyVersion,  // refused before gpg ran: a key or subkey of a version below 4
    notPublicKeys,  // refused before gpg ran: no readable block of public keys
    failed,         // gpg not run, or it failed
};
// The most keys an import names; more are counted, not kept.
inline constexpr std::size_t maxImportedKeys = 32;
struct ImportedKey {
    // With status lines the key's fingerprint (40 hex digits for a key of
    // version 4); without them the key id gpg named (8 hex digits from gpg
    // 1.4, 16 from 2.x). Upper case, as gpg writes it.
    char id[keyNameSize] = "";
    bool isFingerprint = false;
    // The reason flags of "[GNUPG:] IMPORT_OK": 0 unchanged, 1 new key, 2 new
    // user ids, 4 new signatures, 8 new subkeys (0 without status lines).
    unsigned reasons = 0;
};
struct ImportResult {
    ImportVerdict verdict = ImportVerdict::failed;
    RunEnd end = RunEnd::notRun;
    ImportedKey keys[maxImportedKeys];
    std::size_t count = 0; // of keys
    std::size_t more = 0;  // keys gpg named beyond maxImportedKeys
    bool fromStatusLines = false;
};

// --- export ----------------------------------------------------------------------

enum class ExportVerdict {
    exported,   // block holds gpg's armored export
    noKeyBlock, // gpg ended well but wrote no key block (it found no such key)
    failed,
};
struct ExportResult {
    ExportVerdict verdict = ExportVerdict::failed;
    RunEnd end = RunEnd::notRun;
    HostText block; // everything gpg wrote, however long: a key cut short is no key
};

// --- encryption ------------------------------------------------------------------

enum class EncryptVerdict {
    encrypted,
    badPassphrase, // signing: the own key's passphrase was wrong (or none was given)
    failed,
};
struct EncryptResult {
    EncryptVerdict verdict = EncryptVerdict::failed;
    RunEnd end = RunEnd::notRun;
    // Signing: gpg said it made the signature (SIG_CREATED).
    bool signedByGpg = false;
    HostText armored;
};

// --- decryption ------------------------------------------------------------------

// What gpg's status lines say of one signature inside a decrypted message.
enum class SignatureState {
    good,             // GOODSIG: the signature is good, the key valid
    expiredSignature, // EXPSIG: good, but the signature has expired
    expiredKey,       // EXPKEYSIG: good, by a key that has expired
    revokedKey,       // REVKEYSIG: good, by a key that has been revoked
    bad,              // BADSIG: the data is not what the key signed
    missingKey,       // ERRSIG with NO_PUBKEY (or its code 9): the keyring lacks the key
    uncheckable,      // ERRSIG for any other reason (an algorithm gpg does not have)
};
struct Signature {
    SignatureState state = SignatureState::uncheckable;
    // The key id the line names (16 hex digits, as gpg writes it).
    KeyIdHex keyId = "";
    // VALIDSIG (good, expired or revoked): the fingerprint of the key that
    // made the signature (a subkey's, as a rule) and of its primary key.
    // ERRSIG of gpg 2.2 and later: signingFingerprint is the one the
    // signature names, primaryFingerprint stays empty. Upper case.
    char signingFingerprint[keyNameSize] = "";
    char primaryFingerprint[keyNameSize] = "";
    // The user id GOODSIG, EXPSIG, EXPKEYSIG, REVKEYSIG or BADSIG names, in
    // the form of the key lists (see utf8UserIdForDisplay); the signer chose it.
    char userId[lineSize] = "";
};
// The signatures of a message that are kept; more are counted.
inline constexpr std::size_t maxSignatures = 4;
struct Signatures {
    Signature list[maxSignatures];
    std::size_t count = 0;
    std::size_t more = 0;
    // Read from status lines: without them (a stored template that asks for
    // none) nothing is known of the signatures, not even whether there are any.
    bool read = false;
    // One bit per state (1 << state) of every signature, kept or counted.
    unsigned states = 0;
    bool any(SignatureState state) const {
        return (states & (1u << static_cast<unsigned>(state))) != 0;
    }
};

enum class DecryptVerdict {
    decrypted,             // the plain text is in plain
    badPassphrase,         // the passphrase was wrong (for a message for a passphrase
                           // alone: any failed attempt)
    noSecretKey,           // none of the message's keys has its secret key here
    notIntegrityProtected, // encrypted data without integrity protection: never shown
    nothingWritten,        // gpg ended with exit code 0 and wrote no plain text (a
                           // packet it skips, such as AEAD data for gpg 1.4)
    tooLarge,              // the plain text is longer than gpgDataLimit
    notEncrypted,          // refused before gpg ran: no encrypted message we can read
    unverifiedSignature,   // gpg stopped at a bad or expired signature before it confirmed
                           // the data's integrity (--batch): the text is never shown
    failed,                // anything else: gpg not run, a damaged message, ...
};
struct DecryptResult {
    DecryptVerdict verdict = DecryptVerdict::failed;
    RunEnd end = RunEnd::notRun;
    // gpg's last message about the encrypted data, without its "gpg: ", in
    // gpg's language and character set (control characters left out); empty
    // when it gave none.
    char reason[gpgReasonSize] = "";
    bool fromStatusLines = false;
    // Decrypted, and gpg could not check (or did not like) the signature inside.
    bool signatureUnchecked = false;
    // The key gpg decrypted the message with, as 16 hex digits: the key id of
    // the fingerprint of "[GNUPG:] DECRYPTION_KEY" (gpg 2.2 and later), else
    // the key whose passphrase gpg asked for last (USERID_HINT); empty when
    // gpg named none or did not decrypt.
    KeyIdHex decryptedWith = "";
    // What gpg's status lines said of the signatures inside, in their order.
    Signatures signatures;
    HostText plain;
};
// Which session keys of the message gpg is handed: all of them, or only
// those for the key id of the message's session key at that index (see
// InspectedMessage::armorFor).
inline constexpr std::size_t allSessionKeys = static_cast<std::size_t>(-1);

// --- detection ---------------------------------------------------------------------

enum class DetectVerdict {
    detected,     // gpg ran and its output was read (it may name no key)
    notEncrypted, // refused before gpg ran: no encrypted message we can read
    failed,       // gpg not run
};
struct Recipients {
    DetectVerdict verdict = DetectVerdict::failed;
    RunEnd end = RunEnd::notRun;
    bool fromStatusLines = false;
    bool forPassphrase = false; // gpg says the message can be decrypted with a passphrase
    // The key ids gpg named, every one, in the order of the message's packets
    // ("[GNUPG:] ENC_TO", 16 hex digits) or, without status lines, of its
    // "encrypted with" lines (8 hex digits from gpg 1.4, 16 from 2.x). A
    // longer id is no key id and is passed over.
    std::size_t count() const { return keyIds.size() / keyIdHexSize; }
    const char* keyId(std::size_t i) const { return keyIds.data() + i * keyIdHexSize; }
    // The first recipient, in that order, for which gpg printed a name: the
    // name in the form of the key lists (USERID_HINT, else the quoted line
    // after its "encrypted with" line; see userIdForDisplay in charset.h),
    // and its key id. Empty when gpg printed none. A caller takes the name
    // from the secret key list first: this is for a key the list lacks.
    char userId[lineSize] = "";
    char userIdKeyId[keyIdSize] = "";
    platform::Buffer keyIds; // count() entries of keyIdHexSize bytes each
};

} // namespace pellomar
