// gpg's colon listing ("--with-colon") read into the plugin's key lines.
#pragma once

namespace pellomar {

// Turns gpg's colon listing into key lines for records of recordType ("pub"
// or "sec"), the user ids converted from UTF-8 to the language pack's code
// page (userIdForDisplay); the text *result held before is replaced. False when the host
// could not give the memory for all of it (the text then holds what fitted).
// Records of every other type ("fpr", "uid", "sub", ...) add nothing.
bool detectKeys(char** result, const char* listing, const char* recordType);

// The subkey lines of a listing (see gpgListSecretKeys) for records of
// recordType ("sec", its subkeys "ssb"; "pub", its subkeys "sub"); the text
// *result held before is replaced. False when the host could not give the
// memory for all of it.
bool detectSubkeys(char** result, const char* listing, const char* recordType);

// The fingerprint of each record of recordType, in the order and number of
// detectKeys' key lines: a line per key, ended by CR LF, holding field 9 of the
// "fpr" record that directly follows the key's record (a later one is a
// subkey's), in upper case; an empty line when none follows, or when its field
// is not 32, 40 or 64 hex digits. The text *result held before is replaced.
// False when the host could not give the memory for all of it.
bool detectFingerprints(char** result, const char* listing, const char* recordType);

} // namespace pellomar
