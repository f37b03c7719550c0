// Passphrases that worked, kept in memory by user id while the plugin runs.
// Never written anywhere; overwritten with zeros whenever memory holding one
// is released. One lock guards the cache and the switch that allows it:
// receives on several threads, the options page's Apply and Unload may meet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "filters/passphrase_source.h"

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

// count 0, entries null, and the cache open again (Load); frees nothing.
void resetPassphraseCache();
// Zeroes every passphrase, then frees the block; count 0 and entries null
// afterwards, so that nothing points at the freed block.
void wipePassphrases();
// Unload: wipes the cache and closes it; nothing is cached any more until
// the next Load.
void closePassphraseCache();
// The options page's Apply of "Store Passphrases Temporary": stores the
// switch (under the cache's lock, so that a receive on another thread caches
// nothing once it is off) and, unless it is on (exactly 1), wipes and empties
// the cache.
void applyStorePassphrases(std::uint32_t value);

// Copies the stored passphrase of exactly this user id into dest (cut to
// capacity - 1 characters); false, with dest empty, when there is none or
// caching is off.
bool copyPassphrase(const char* userId, char* dest, std::size_t capacity);
// Keeps the pair, unless caching is off (the switch is read at this moment)
// or the cache is closed; cut to 511 and 255 characters. A user id that is
// there already gets the new passphrase in place of its old one, which is
// overwritten. A failed allocation keeps the cache as it was.
void cachePassphrase(const char* userId, const char* passphrase);

// The passphrases to try for one received message: the cached one first,
// then, after every failed attempt, the source's. Each is the passphrase as
// typed, without a line end: the decryption run adds that. A typed
// passphrase that works is kept for the user id, in place of a cached one
// that did not.
class PassphraseAttempts {
  public:
    // cacheable: the user id names a key (it was detected), so its entry may
    // be used and kept.
    PassphraseAttempts(PassphraseSource& source, const char* userId, bool cacheable)
        : source_(source), userId_(userId), cacheable_(cacheable) {}
    PassphraseAttempts(const PassphraseAttempts&) = delete;
    PassphraseAttempts& operator=(const PassphraseAttempts&) = delete;

    // The next passphrase to try into tried: confirmed, or how the source's
    // request ended (tried then holds nothing).
    PromptAnswer next(Passphrase& tried);
    // The passphrase next() gave last has decrypted the message.
    void worked(const Passphrase& tried);

  private:
    PassphraseSource& source_;
    const char* userId_;
    bool cacheable_;
    bool cacheAsked_ = false;
    bool lastFromCache_ = false;
};

// For the tests' inspection (see base/seams.h): how many entries the cache
// holds, and whether it holds a block of memory.
int cachedPassphraseCount();
bool passphraseCacheHoldsMemory();

} // namespace pellomar
