// Every word of gpg's output that the plugin reads, in one table: one row per
// phrase, with the gpg versions seen printing it. The status lines that the
// default templates ask for ("[GNUPG:] KEYWORD ...", --status-fd) read the
// same in every language; gpg's messages are its English ones, as gpg 2.x
// prints them in the C locale the runner gives it. A gpg 1.4 whose installer
// chose another language translates most of its messages whatever the
// locale: the messages are read only where no status lines are there.
#pragma once

#include <cstddef>

namespace pellomar {

enum class GpgPhrase {
    // --- the status lines -------------------------------------------------------
    statusPrefix,      // every status line begins so
    encTo,             // a recipient's key id (the message's packet order)
    userIdHint,        // the key id and user id of the key gpg wants a passphrase for
    beginDecryption,   // the encrypted data begins: what gpg says of it follows
    plaintext,         // the literal data begins
    decryptionInfo,    // the data's integrity method, cipher and AEAD algorithm
    decryptionOkay,    // the data was decrypted
    decryptionFailed,  // it was not
    goodMdc,           // the data was integrity protected and is whole
    badMdc,            // the data was changed on its way
    badPassphrase,     // the passphrase for a key was wrong
    needPassphraseSym, // the message is for a passphrase alone
    noSecretKey,       // no secret key for a recipient's key id
    error,             // a failed step: where, and gpg's error code
    failure,           // the command failed
    endDecryption,     // what gpg says of the encrypted data ends
    signatureNew,      // a signature follows (the signature words below mean the
    signatureGood,     // message was decrypted and only its signature is in question)
    signatureExpired,
    signatureExpiredKey,
    signatureRevokedKey,
    signatureBad,
    signatureError,
    signatureValid,
    signatureNoPublicKey,
    importOk,     // one key of an import, new or unchanged: reason flags, fingerprint
    importResult, // an import's counts
    // --- gpg's messages ---------------------------------------------------------
    messagePrefix,    // every message line of gpg begins so
    encryptedWith,    // a recipient key's line; its user id follows on the next line
    keyIdMark,        // the key id on that line follows this
    failedDecryption, // the messages that a decryption failed, in any way
    forcedToFail,
    manipulated,
    wrongPassphrase,
    invalidPacket,
    noOpenPgpData,
    notIntegrityProtected,
    packetsNotFound,
    outOfMemory,
    secretKeyNotAvailable, // no secret key: 1.4's words
    noSecretKeyWords,      // and 2.x's
    maxOutputExceeded,     // gpg stopped writing the plain file at --max-output
    signatureMade,         // the signature lines of a decryption that worked
    cannotCheckSignature,
    badSignature,
    goodSignature,
    versionLine,      // the --version line with the version
    homeLine,         // the --version line with the home directory
    importKeyLine,    // an import's line about one key ("gpg: key KEYID: ...")
    importNotChanged, // the outcomes of such a line that name a key in the keyring
    importImported,
    importNewParts,
    importTotal,         // an import's summary: the number of keys gpg looked at
    importCountImported, // and the counts that say a key is in the keyring now
    importCountUnchanged,
    importCountNewUserIds,
    importCountNewSubkeys,
    importCountNewSignatures,
    importCountNewRevocations,
};

struct GpgPhraseRow {
    GpgPhrase phrase;
    const char* text;
    const char* versions; // the gpg versions seen printing it
};

// The table, in the order of GpgPhrase.
extern const GpgPhraseRow gpgPhrases[];
extern const std::size_t gpgPhraseCount;

// The text of a phrase.
const char* gpgPhrase(GpgPhrase phrase);

// The error code of gpg's agent and of gpg itself for a wrong passphrase, in
// the low 16 bits of the code of an ERROR status line (the high bits name
// where the error came from: 1.4 prints 11, 2.2 with the agent 67108875).
inline constexpr unsigned long gpgErrorBadPassphrase = 11;

} // namespace pellomar
