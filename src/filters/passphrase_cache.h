// Passphrases that worked, kept in memory by user id while the plugin runs.
// Never written anywhere; overwritten with zeros whenever memory holding one
// is released. One lock guards the cache and the switch that allows it:
// receives on several threads, the options page's Apply and Unload may meet.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The process-wide cache (exposed for the tests' inspection; the plugin goes
// through the functions below).
extern PassphraseCache passphraseCache;

// count 0, entries null, and the cache open again (Load); frees nothing.
void resetPassphraseCache();
// Zeroes every passphrase, then frees the block; count 0 and entries null
// afterwards, so that nothing points at the freed block.
void wipePassphrases();
// Unload: wipes the cache and closes it; nothing is cached any more until
// the next Load.
void closePassphraseCache();
// The options page's Apply of "Store Passphrases Temporary": stores the
// switch and, unless it is on (exactly 1), wipes and empties the cache, all
// under the cache's lock, so that a receive on another thread caches nothing
// once caching was switched off.
void applyStorePassphrases(std::uint32_t value);
// The switch, read under the cache's lock.
bool passphrasesStored();

// The stored passphrase of exactly this user id, or null. Valid until the
// next change of the cache: for the tests, which touch it from one thread.
const char* findPassphrase(const char* userId);
// Copies the stored passphrase of exactly this user id into dest (cut to
// capacity - 1 characters); false, with dest empty, when there is none or
// caching is off.
bool copyPassphrase(const char* userId, char* dest, std::size_t capacity);
// Adds the pair unless the user id is there already, caching is off (the
// switch is read at this moment) or the cache is closed; cut to 511 and 255
// characters. A failed allocation keeps the cache as it was.
void cachePassphrase(const char* userId, const char* passphrase);

} // namespace pellomar
