// The in-memory lists of the keyring's keys: index 0 the public keys, index 1
// the secret keys. Each is one host block of fixed 512-byte lines, one key line
// ("keyid, user id") per slot, exactly count x 512 bytes after a refresh.
#pragma once

#include <cstddef>

#include "config/settings.h"

namespace pellomar {

inline constexpr int publicKeyList = 0;
inline constexpr int secretKeyList = 1;

// Sets count 0 and lines null; releases nothing.
void resetKeyList(int index);
// Releases the lines and leaves the list empty (a reset may follow).
void freeKeyList(int index);
// Rebuilds the list from gpg's listing; a failed listing shows one notice and
// leaves the list empty.
void refreshKeyList(int index);
int keyListCount(int index);
// Line n (0 <= n < count); no range check.
const char* keyListLine(int index, int n);
// The user id of the secret key list's line for the key that keyId (at
// least 8 hex digits, the long id or its last 8) names: the key itself or one
// of its subkeys. False when the list holds no such key.
bool secretKeyUserId(const char* keyId, char* userId, std::size_t capacity);

} // namespace pellomar
