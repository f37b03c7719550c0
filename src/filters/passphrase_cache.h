// Passphrases that worked, kept in memory by user id while the plugin runs.
// Never written anywhere; overwritten with zeros whenever memory holding one
// is released.
#pragma once

#include <cstddef>

namespace pellomar {

struct PassphraseEntry {
    char userId[512];
    char passphrase[256];
};
static_assert(sizeof(PassphraseEntry) == 768);

struct PassphraseCache {
    int count;
    PassphraseEntry* entries; // one host block of count entries, or null
};

// The process-wide cache (exposed for the tests' inspection).
extern PassphraseCache passphraseCache;

// count 0, entries null; frees nothing.
void resetPassphraseCache();
// Zeroes every passphrase, then frees the block; count and entries stay, so a
// reset must follow if the cache is used again.
void wipePassphrases();
// The stored passphrase of exactly this user id, or null. Valid until the
// next cachePassphrase or wipePassphrases.
const char* findPassphrase(const char* userId);
// Adds the pair unless the user id is there already; cut to 511 and 255
// characters. A failed allocation keeps the cache as it was.
void cachePassphrase(const char* userId, const char* passphrase);

} // namespace pellomar
