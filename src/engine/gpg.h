// The seven gpg operations: listing the public and the secret keys, importing
// and exporting a public key, encrypting, decrypting and finding the user id a
// message was made for. Each runs gpg once, with a command line built from
// Executable and its template in PluginSettings, and passes texts through
// temporary files in Tempdir. Every failure shows in the debug log only.
#pragma once

#include <cstddef>

#include "config/settings.h"

namespace pellomar {

enum GpgStatus {
    gpgOk = 0,
    gpgBadArgument = 1,     // no result variable
    gpgTempWriteFailed = 2, // the input file could not be written
    gpgReadBackFailed = 3,  // gpg's result file could not be read
    gpgRunFailed = 4,       // gpg not run, or a nonzero exit code where it counts
    gpgTooLarge = 5,        // gpg's result is longer than the plugin takes in (gpgDataLimit)
};

// Size of the command line buffer: a line of more than 2047 characters is refused.
inline constexpr std::size_t commandLineSize = 2048;
// Size of the line and field buffers of detectKeys and gpgDetectUserID.
inline constexpr std::size_t lineSize = 512;
// Size of the input text of gpgDecrypt: a passphrase of up to 509 characters
// and its CR LF.
inline constexpr std::size_t passphraseInputSize = 512;
// A key id buffer: a key id of up to 79 characters.
inline constexpr std::size_t keyIdSize = 80;
// The key id of a key line ("keyid, user id"): the text before its first
// ", ", or the whole line when it has none. False, with keyId empty, when the
// key id is longer than 79 characters: a cut key id may name another key.
bool keyIdOf(char (&keyId)[keyIdSize], const char* keyLine);

// Key lines ("keyid, userid\r\n") of every "pub" record of the keyring, as a
// host text in *result. On failure *result is not touched; a listing the host
// has no memory for is a failure (gpgReadBackFailed). When fingerprints is
// given, it receives a host text too: a line per key line, in the same order,
// with the key's fingerprint, or empty where the listing names none (see
// detectFingerprints).
GpgStatus gpgListPublicKeys(char** result, char** fingerprints = nullptr);
// The same for the "sec" records of the secret keyring. When subkeys is given,
// it receives a host text too: a line "keyid, primary key id\r\n" for each
// secret key and each of its subkeys ("ssb"), so that a key id gpg names while
// detecting (a subkey's, as a rule) leads to the key line.
GpgStatus gpgListSecretKeys(char** result, char** subkeys = nullptr, char** fingerprints = nullptr);

// What an import did: which keys gpg names as now in the keyring, or why none.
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
// A fingerprint of up to 64 hex digits and its NUL.
inline constexpr std::size_t keyNameSize = 65;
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
    ImportedKey keys[maxImportedKeys];
    std::size_t count = 0; // of keys
    std::size_t more = 0;  // keys gpg named beyond maxImportedKeys
    bool fromStatusLines = false;
};

// Imports the public keys of the armored key blocks in keyText. gpg is handed
// an armor of our own making of their packets, and only when they are public
// keys alone: a text that holds a secret key or a key of a version below 4,
// other packets or a block that does not read is refused (gpgRunFailed,
// logged) and gpg never sees it. An import that gpg ends with exit code 0 but
// in which it says no key was imported (a key it skipped) fails too. The key
// file is removed on every path. When result is given, it receives the
// verdict and the keys gpg named.
GpgStatus gpgImportPublicKey(const char* keyText, ImportResult* result = nullptr);

// Exports the key userId: *result receives everything gpg wrote, however long
// (a host text, null when the run failed).
GpgStatus gpgExportPublicKey(char** result, const char* userId);

// Encrypts plainText to userId; *result receives the armored message.
GpgStatus gpgEncrypt(char** result, const char* userId, const char* plainText);

// What a decryption came to.
enum class DecryptVerdict {
    decrypted,             // the plain text is in *result
    badPassphrase,         // the passphrase was wrong (for a message for a passphrase
                           // alone: any failed attempt)
    noSecretKey,           // none of the message's keys has its secret key here
    notIntegrityProtected, // encrypted data without integrity protection: never shown
    nothingWritten,        // gpg ended with exit code 0 and wrote no plain text (a
                           // packet it skips, such as AEAD data for gpg 1.4)
    tooLarge,              // the plain text is longer than gpgDataLimit
    failed,                // anything else: gpg not run, a damaged message, ...
};
// gpg's short reason, cut to fit.
inline constexpr std::size_t gpgReasonSize = 160;
struct DecryptOutcome {
    DecryptVerdict verdict = DecryptVerdict::failed;
    // gpg's last message about the encrypted data, without its "gpg: ", in
    // gpg's language and character set (control characters left out); empty
    // when it gave none.
    char reason[gpgReasonSize] = "";
    bool fromStatusLines = false;
    // Decrypted, and gpg could not check (or did not like) the signature inside.
    bool signatureUnchecked = false;
};

// Decrypts the armored message in cipherText; passphrase reaches gpg only
// through its standard input. *result receives the plain text. With status
// lines (the default templates) it counts as decrypted when gpg says
// DECRYPTION_OKAY, wrote the plain file and ended with exit code 0 or only
// because of the signature inside; without them (a stored template), when gpg
// ends with exit code 0, or when it wrote the plain text and ended otherwise
// only because it could not check or did not like the signature inside.
// Never for data without integrity protection. A plain text longer than
// gpgDataLimit (gpg stopped at --max-output, or the runner ended gpg for the
// file it writes) is not read: gpgTooLarge, the partial file removed. When
// outcome is given, it receives the verdict and gpg's reason.
GpgStatus gpgDecrypt(char** result, const char* cipherText, const char* passphrase,
                     DecryptOutcome* outcome = nullptr);

// The keys a message was made for, as a detection run names them.
inline constexpr std::size_t maxRecipients = 32;
struct Recipient {
    // Hex digits: 16 from a status line ("[GNUPG:] ENC_TO"); from gpg's
    // messages 8 (gpg 1.4) or 16 (2.x). Empty when gpg named none.
    char keyId[keyIdSize] = "";
    // The name gpg printed for the key (USERID_HINT, else the quoted line
    // after its "encrypted with" line), in the form of the key lists (see
    // userIdForDisplay in charset.h); empty when it printed none. A caller
    // takes the name from the secret key list first: this is for a key the
    // list lacks.
    char userId[lineSize] = "";
};
struct Recipients {
    Recipient list[maxRecipients];
    std::size_t count = 0;
    std::size_t more = 0; // recipients beyond maxRecipients, not in the list
    bool fromStatusLines = false;
    bool forPassphrase = false; // gpg says the message can be decrypted with a passphrase
};

// The user id gpg names for the key cipherText was made for, or an empty text
// when it names none. gpgOk also when none was found. It is given as the key
// lists give it (see userIdForDisplay in charset.h), whatever character set
// gpg printed it in.
// When keyId is given, it receives the key id gpg named with the user id (hex
// digits, at most keyIdSize - 1; empty when it named none). userId and keyId
// are the first recipient of the list that has a name.
// When recipients is given, it receives every recipient: with status lines in
// the order of the message's packets ("[GNUPG:] ENC_TO"), without them in the
// order of gpg's "encrypted with" lines.
GpgStatus gpgDetectUserID(char* userId, std::size_t capacity, const char* cipherText,
                          char (*keyId)[keyIdSize] = nullptr, Recipients* recipients = nullptr);

} // namespace pellomar
