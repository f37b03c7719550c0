// What the plugin reads in gpg's output: the status lines the default
// templates ask for ("[GNUPG:] KEYWORD ...", the same in every language) and,
// for a stored template without them, gpg's messages as before. Every phrase
// read is a row of gpg_phrases.h. The output is gpg's standard output and
// standard error as the runner gathers them: lines ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gpg.h"
#include "engine/gpg_output.h"
#include "engine/runner.h"

namespace pellomar {

// True when output holds a status line: a line that begins "[GNUPG:] ".
bool hasStatusLines(const char* output);

// The user id that gpg's output of a detection run names, into userId (cut
// to capacity - 1 characters): of the first line (CR LF separated) after a
// line beginning "gpg: encrypted with " that does not itself begin with
// "gpg:" (gpg's own messages in between are stepped over), when it holds a
// double quote, the text between its first two double quotes, or after its
// only one. Empty when there is none. Lines longer than 511 characters are cut.
// When keyId is given, it receives the key id of the "gpg: encrypted with"
// line that the user id follows: the hex digits after its ", ID " (empty when
// there are none, or more than fit).
void findUserId(char* userId, std::size_t capacity, const char* output,
                char (*keyId)[keyIdSize] = nullptr);

// The recipients a detection run's output names (see Recipients in gpg.h).
// With status lines: a recipient per "[GNUPG:] ENC_TO" before the data
// begins (BEGIN_DECRYPTION or PLAINTEXT), named by its USERID_HINT, else by
// the user id after the "gpg: encrypted with" line whose key id ends its own.
// Without them: a recipient per "gpg: encrypted with" line that a user id
// follows (findUserId's rule), in their order. Names printed by gpg go
// through printedUserIdForDisplay with printedCodePage, USERID_HINT's (UTF-8)
// through utf8UserIdForDisplay.
void readRecipients(const char* output, unsigned printedCodePage, Recipients& recipients);

// What the runner said of a decryption run, and whether the plain file is there.
struct DecryptionFacts {
    ExecStatus exec;
    std::uint32_t exitCode;
    bool plainWritten;
};
// The verdict of a decryption run (see DecryptOutcome in gpg.h).
void readDecryption(const char* output, const DecryptionFacts& facts, DecryptOutcome& outcome);

// The keys an import run's output names and whether gpg imported any (the
// verdict is imported or noneImported; the caller judges the exit code). With
// status lines: each "[GNUPG:] IMPORT_OK reasons fingerprint", none meaning
// none imported. Without them: the key id of each "gpg: key KEYID: ..." line
// whose words after the last double quote say the key is in the keyring
// (imported, not changed, new parts); none imported when gpg's summary says
// it looked at no key, or counts no key imported, unchanged or given new
// parts. A summary gpg did not print (in another language) counts as imported.
void readImport(const char* output, ImportResult& result);

} // namespace pellomar
