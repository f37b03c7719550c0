// The nine gpg operations and the version check (gpg_version.h): listing
// the public and the secret keys, importing and exporting a public key,
// listing the keys of a key block, encrypting (signed by the own key or
// not), decrypting and finding the keys a message was made for. Each
// runs gpg at most once, with a command line built from Executable and its
// template in PluginSettings, passes texts through temporary files in
// Tempdir, and gives one result (gpg_results.h): a verdict, how the run
// ended, and what it made. Every failure shows in the debug log as well.
#pragma once

#include <cstddef>

#include "engine/gpg_results.h"
#include "engine/message_packets.h"

namespace pellomar {

// The key id of a key line ("keyid, user id"): the text before its first
// ", ", or the whole line when it has none. False, with keyId empty, when the
// key id is longer than 79 characters: a cut key id may name another key.
bool keyIdOf(char (&keyId)[keyIdSize], const char* keyLine);

KeyListing gpgListPublicKeys();
KeyListing gpgListSecretKeys();

// Imports the public keys of the armored key blocks in keyText. gpg is handed
// an armor of our own making of their packets, and only when they are public
// keys alone: a text that holds a secret key or a key of a version below 4,
// other packets or a block that does not read is refused (logged) and gpg
// never sees it. An import that gpg ends with exit code 0 but in which it
// says no key was imported (a key it skipped) is noneImported. The key file
// is removed on every path.
ImportResult gpgImportPublicKey(const char* keyText);

ExportResult gpgExportPublicKey(const char* userId);

// Lists the public keys of the armored key blocks in keyText without
// importing them: a key line and a fingerprint for each key, as the public
// key listing gives them. gpg sees our armor of the packets only when they
// are public keys alone, as for an import; any other text is refused
// (logged) and the listing failed.
KeyListing gpgListKeyBlock(const char* keyText);

// Encrypts plainText to userId: the armored message.
EncryptResult gpgEncrypt(const char* userId, const char* plainText);

// Signs plainText with the own key ownKey (its fingerprint, or its key id)
// and encrypts it to userId in one run (the SignEncrypt template).
// passphrase (as typed, at most passphraseMax characters) reaches gpg only
// through its standard input, with the line end added here. Encrypted when
// gpg ended with exit code 0 and wrote the message; signedByGpg where gpg
// said it made the signature (a stored template may not sign: the message
// is then unsigned, logged); badPassphrase when gpg said the passphrase was
// wrong or none was given.
EncryptResult gpgSignEncrypt(const char* userId, const char* ownKey, const char* plainText,
                             const char* passphrase);

// Decrypts the message, looked at before; passphrase (as typed, without a
// line end, at most passphraseMax characters) reaches gpg only through its
// standard input, with the line end added here. With status lines (the
// default templates) it counts as decrypted when gpg says DECRYPTION_OKAY,
// wrote the plain file and ended with exit code 0 or only because of the
// signature inside; without them (a stored template), when gpg ends with
// exit code 0, or when it wrote the plain text and ended otherwise only
// because it could not check or did not like the signature inside. Never
// for data without integrity protection. A plain text longer than
// gpgDataLimit (gpg stopped at --max-output, or the runner ended gpg for the
// file it writes) is not read: tooLarge, the partial file removed.
DecryptResult gpgDecrypt(const InspectedMessage& message, const char* passphrase,
                         std::size_t sessionKey = allSessionKeys);

// Asks gpg which keys the message, looked at before, was made for.
Recipients gpgDetectUserID(const InspectedMessage& message);

} // namespace pellomar
