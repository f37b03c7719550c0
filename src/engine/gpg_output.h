// The readers of gpg's output, one per operation that reads more than its
// exit code: each walks the lines of one run (gpg_status.h), read once, and
// sets its operation's result. The status lines the default templates ask
// for are read first; gpg's messages (gpg_phrases.h) only where no status
// line says the same.
#pragma once

#include <cstdint>

#include "engine/gpg_results.h"
#include "engine/gpg_status.h"

namespace pellomar {

// The recipients a detection run's output names (see Recipients in gpg.h).
// With status lines: a recipient per "[GNUPG:] ENC_TO" before the data
// begins (BEGIN_DECRYPTION or PLAINTEXT), named by its USERID_HINT, else by
// the user id after the "gpg: encrypted with" line whose key id ends its own.
// Without them: a recipient per "gpg: encrypted with" line that a user id
// follows (the line after it that is not one of gpg's messages, holding a
// double quote: the text between the first two, or after the only one), in
// their order. Names printed by gpg go through printedUserIdForDisplay with
// printedCodePage, USERID_HINT's (UTF-8) through utf8UserIdForDisplay. The
// verdict and the run's end are the caller's. False on no memory for the
// key ids.
bool readRecipients(const GpgOutput& output, unsigned printedCodePage, Recipients& recipients);

// What a decryption run left besides its output.
struct DecryptionFacts {
    RunEnd end = RunEnd::notRun;
    std::uint32_t exitCode = 0;
    bool plainWritten = false;  // the plain file is there
    bool forPassphrase = false; // the message is for a passphrase alone
    // The data is AEAD (tag 20), protected by its own check: gpg 2.2 writes 0
    // for it in both integrity fields of DECRYPTION_INFO.
    bool aead = false;
};
// The verdict of a decryption run, with gpg's reason and what it said of the
// signature inside (see DecryptResult in gpg.h); plain is not touched. For a
// message for a passphrase alone, a failed attempt is a wrong passphrase,
// whatever words gpg found for it.
void readDecryption(const GpgOutput& output, const DecryptionFacts& facts, DecryptResult& result);

// What a signing run's output says (see gpgSignEncrypt in gpg.h): whether
// gpg made the signature (SIG_CREATED) and whether it failed for the own
// key's passphrase (BAD_PASSPHRASE, or the error code of a wrong or missing
// passphrase in ERROR or FAILURE). The verdict is the caller's.
struct SigningWords {
    bool signatureMade = false;
    bool badPassphrase = false;
};
SigningWords readSigning(const GpgOutput& output);

// The keys an import run's output names and whether gpg imported any (the
// verdict is imported or noneImported; the caller judges the exit code). With
// status lines: each "[GNUPG:] IMPORT_OK reasons fingerprint", none meaning
// none imported. Without them: the key id of each "gpg: key KEYID: ..." line
// whose words after the last double quote say the key is in the keyring
// (imported, not changed, new parts); none imported when gpg's summary says
// it looked at no key, or counts no key imported, unchanged or given new
// parts. A summary gpg did not print (in another language) counts as imported.
void readImport(const GpgOutput& output, ImportResult& result);

} // namespace pellomar
