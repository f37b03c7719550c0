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
// has no memory for is a failure (gpgReadBackFailed).
GpgStatus gpgListPublicKeys(char** result);
// The same for the "sec" records of the secret keyring. When subkeys is given,
// it receives a host text too: a line "keyid, primary key id\r\n" for each
// secret key and each of its subkeys ("ssb"), so that a key id gpg names while
// detecting (a subkey's, as a rule) leads to the key line.
GpgStatus gpgListSecretKeys(char** result, char** subkeys = nullptr);

// Imports the public keys of the armored key blocks in keyText. gpg is handed
// an armor of our own making of their packets, and only when they are public
// keys alone: a text that holds a secret key, other packets or a block that
// does not read is refused (gpgRunFailed, logged) and gpg never sees it. The
// key file is removed on every path.
GpgStatus gpgImportPublicKey(const char* keyText);

// Exports the key userId: *result receives everything gpg wrote, however long
// (a host text, null when the run failed).
GpgStatus gpgExportPublicKey(char** result, const char* userId);

// Encrypts plainText to userId; *result receives the armored message.
GpgStatus gpgEncrypt(char** result, const char* userId, const char* plainText);

// Decrypts the armored message in cipherText; passphrase reaches gpg only
// through its standard input. *result receives the plain text. It counts as
// decrypted when gpg ends with exit code 0, or when it wrote the plain text
// and ended otherwise only because it could not check or did not like the
// signature inside (see gpg.cpp). A plain text longer than gpgDataLimit is
// not read: gpgTooLarge.
GpgStatus gpgDecrypt(char** result, const char* cipherText, const char* passphrase);

// The user id gpg names for the key cipherText was made for, or an empty text
// when it names none. gpgOk also when none was found. It is given as the key
// lists give it (see userIdForDisplay in charset.h), whatever character set
// gpg printed it in.
// When keyId is given, it receives the key id gpg named with the user id (hex
// digits, at most keyIdSize - 1; empty when it named none).
GpgStatus gpgDetectUserID(char* userId, std::size_t capacity, const char* cipherText,
                          char (*keyId)[keyIdSize] = nullptr);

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

// The subkey lines of a listing (see gpgListSecretKeys) for records of
// recordType ("sec", its subkeys "ssb"; "pub", its subkeys "sub"); the text
// *result held before is replaced. False when the host could not give the
// memory for all of it.
bool detectSubkeys(char** result, const char* listing, const char* recordType);

// Turns gpg's colon listing into key lines for records of recordType ("pub"
// or "sec"), the user ids converted from UTF-8 to the language pack's code
// page (userIdForDisplay); the text *result held before is replaced. False when the host
// could not give the memory for all of it (the text then holds what fitted).
bool detectKeys(char** result, const char* listing, const char* recordType);

// The version of the gpg in use, from its "gpg (GnuPG) X.Y.Z" line (gpg 2.x
// started without a console may print other lines first).
struct GpgVersion {
    int major = 0;
    int minor = 0;
};
// Finds the version line in gpg's --version output. False when there is none
// or its numbers do not read.
bool parseGpgVersion(const char* output, GpgVersion& version);
// Runs Executable --version once (logged like every run). False when it does
// not run, fails or names no version.
bool gpgVersion(GpgVersion& version);
// The default templates that suit a gpg version: those for 2.1 and later from
// 2.1 on, the gpg 1.4 ones for anything older or unread.
TemplateSet templateSetFor(const GpgVersion* version);

} // namespace pellomar
