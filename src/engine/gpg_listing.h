// gpg's colon listing ("--with-colon") read into the plugin's key lines.
#pragma once

#include "engine/gpg_results.h"
#include "engine/gpg_status.h"

namespace pellomar {

// Reads a listing run's output, in one walk, for records of recordType
// ("pub" or "sec") into listing's three texts (see KeyListing): the key
// lines, the user ids converted from UTF-8 to the language pack's code page
// (userIdForDisplay); the fingerprints; and the subkey lines of the key's
// subkeys ("sub" for "pub", "ssb" for "sec"). Records of other types add
// nothing of their own. Only lines that a CR LF ends are read, each cut to
// 511 characters. False when the host could not give the memory for all of
// it (the texts then hold what fitted).
bool readListing(const GpgOutput& output, const char* recordType, KeyListing& listing);

// The same for a listing's text, each text alone (the text *result held
// before is replaced). detectKeys: the key lines; detectSubkeys: the subkey
// lines; detectFingerprints: a line per key line, ended by CR LF, holding
// field 9 of the "fpr" record that directly follows the key's record (a
// later one is a subkey's), in upper case; an empty line when none follows,
// or when its field is not 32, 40 or 64 hex digits.
bool detectKeys(char** result, const char* listing, const char* recordType);
bool detectSubkeys(char** result, const char* listing, const char* recordType);
bool detectFingerprints(char** result, const char* listing, const char* recordType);

} // namespace pellomar
