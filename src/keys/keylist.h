// The in-memory lists of the keyring's keys, the public keys and the secret
// keys. Each is one host block of fixed 512-byte lines, one key line ("keyid,
// user id") per slot, exactly count x 512 bytes after a refresh, and beside
// it the fingerprint of each line's key.
#pragma once

#include <cstddef>

#include "base/readiness.h"
#include "config/settings.h"
#include "engine/gpg.h"

namespace pellomar {

enum KeyListKind {
    publicKeyList, // the keys for a contact: gpg's public keyring
    secretKeyList, // the user's own keys
};

// Sets count 0 and lines null; releases nothing.
void resetKeyList(KeyListKind kind);
// Releases the lines and leaves the list empty (a reset may follow).
void freeKeyList(KeyListKind kind);
// Rebuilds the list from gpg's listing; a failed listing shows one notice and
// leaves the list empty. The lists may be refreshed on any thread (a received
// key refreshes the public one on the thread it came on, the start-up on its
// worker): one refresh of a list runs at a time, and a refresh asked for while
// one runs is one more after it, however many ask meanwhile; it returns when
// a refresh that started after the call has ended.
void refreshKeyList(KeyListKind kind);

// Called after every refresh of a list, on the thread that refreshed it (the
// pages show the lists anew); null for none.
using KeyListsListener = void (*)(KeyListKind refreshed);
void onKeyListRefreshed(KeyListsListener refreshed);

// Settled once the start-up has filled both lists (or found no gpg to fill
// them with): what needs the lists waits for it, bounded.
Readiness& keyListsFilled();
int keyListCount(KeyListKind kind);
// Line n (0 <= n < count); no range check. Only for the thread that alone
// refreshes the list: another refresh frees the line.
const char* keyListLine(KeyListKind kind, int n);
// A copy of line n, taken under the lists' lock; false, with line empty, when
// the list has no line n (a refresh on another thread may have changed it).
bool copyKeyListLine(KeyListKind kind, int n, char (&line)[keyLineSize]);

// A key of a list: its line and the fingerprint kept beside it (empty when
// the listing named none).
struct ListedKey {
    char line[keyLineSize] = "";
    char fingerprint[keyNameSize] = "";
};
// How many keys of a list a name of a key names.
enum class KeyMatch {
    none,
    one,
    several, // a short key id that two keys share: it names neither of them
};
// The key of the list that name (a fingerprint or a key id) names, into
// found when it is exactly one: a fingerprint is compared with a listed
// fingerprint digit for digit, and otherwise (sameKey in keys/fingerprint.h)
// with the line's key id.
KeyMatch lookUpListedKey(KeyListKind kind, const char* name, ListedKey& found);
// The same, true when it names exactly one key.
bool findListedKey(KeyListKind kind, const char* name, ListedKey& found);

// The user id of the secret key list's line for the key that keyId (at
// least 8 hex digits, the long id or its last 8) names: the key itself or one
// of its subkeys. False when the list holds no such key.
bool secretKeyUserId(const char* keyId, char* userId, std::size_t capacity);

} // namespace pellomar
