// Every English word of gpg's messages that the plugin reads, in one table:
// one row per phrase, with the gpg versions seen printing it and when it is
// read. The status lines (gpg_status.h) say most things in every language;
// a phrase is read only where no status line says the same: for a stored
// template that asks for no status lines, or where gpg has no status line
// for it at all (its --version, the name it prints for a key, the limit of
// --max-output). gpg's messages are its English ones, as gpg 2.x prints
// them in the C locale the runner gives it; a gpg 1.4 whose installer chose
// another language translates most of them whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace pellomar {

enum class GpgPhrase {
    encryptedWith,     // a recipient key's line; its user id follows on the next line
    keyIdMark,         // the key id on that line follows this
    maxOutputExceeded, // gpg stopped writing the plain file at --max-output
    notIntegrityProtected,
    forcedToFail,
    failedDecryption, // the messages that a decryption failed, in any way
    manipulated,
    wrongPassphrase,
    invalidPacket,
    noOpenPgpData,
    packetsNotFound,
    outOfMemory,
    secretKeyNotAvailable, // no secret key: 1.4's words
    noSecretKeyWords,      // and 2.x's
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

// When a phrase is read.
enum class PhraseUse {
    noStatusLine,       // gpg has no status line that says it: read with every template
    withoutStatusLines, // only for a stored template that asks for no status lines
};

struct GpgPhraseRow {
    GpgPhrase phrase;
    const char* text;
    PhraseUse use;
    bool anyCase;         // gpg spells it with a capital at one version, not at another
    const char* versions; // the gpg versions seen printing it
};

// The table, in the order of GpgPhrase.
extern const GpgPhraseRow gpgPhrases[];
extern const std::size_t gpgPhraseCount;

// The text of a phrase.
const char* gpgPhrase(GpgPhrase phrase);

// Whether text holds the phrase (regardless of the case of its letters
// where the row says so).
bool holdsPhrase(std::string_view text, GpgPhrase phrase);
// Whether text ends with the phrase, perhaps followed by "!": gpg's own
// words end a message line, never a user id it quotes in the middle.
bool endsWithPhrase(std::string_view text, GpgPhrase phrase);
// Whether text begins with the phrase.
bool beginsWithPhrase(std::string_view text, GpgPhrase phrase);

// The error code of gpg's agent and of gpg itself for a wrong passphrase, in
// the low 16 bits of the code of an ERROR status line (the high bits name
// where the error came from: 1.4 prints 11, 2.2 with the agent 67108875).
inline constexpr unsigned long gpgErrorBadPassphrase = 11;
// And for no passphrase at all (an empty one typed, with gpg 2.x's loopback
// pinentry: 67109041): the user is asked again, as for a wrong one.
inline constexpr unsigned long gpgErrorNoPassphrase = 177;

} // namespace pellomar
