#include "filters/passphrase_cache.h"

#include <cstring>
#include <mutex>

#include "base/text.h"
#include "config/settings.h"
#include "host/host.h"
#include "platform/secure.h"

namespace pellomar {

namespace {

PassphraseCache passphraseCache;

std::mutex cacheLock;
bool closed = false;

// Copies source into a field of width bytes, zero-padded, the last byte NUL.
void fillField(char* field, std::size_t width, const char* source) {
    std::memset(field, 0, width);
    copyText(field, width, source);
}

// The helpers below run under cacheLock.
char* find(const char* userId) {
    if (!userId)
        return nullptr;
    char* found = nullptr;
    for (int i = 0; i < passphraseCache.count; ++i) {
        if (std::strcmp(passphraseCache.entries[i].userId, userId) == 0)
            found = passphraseCache.entries[i].passphrase;
    }
    return found;
}

void wipe() {
    for (int i = 0; i < passphraseCache.count && passphraseCache.entries; ++i)
        platform::secureZero(passphraseCache.entries[i].passphrase,
                             sizeof passphraseCache.entries[i].passphrase);
    hostFree(passphraseCache.entries);
    passphraseCache.count = 0;
    passphraseCache.entries = nullptr;
}

} // namespace

void resetPassphraseCache() {
    std::lock_guard<std::mutex> hold(cacheLock);
    passphraseCache.count = 0;
    passphraseCache.entries = nullptr;
    closed = false;
}

void wipePassphrases() {
    std::lock_guard<std::mutex> hold(cacheLock);
    wipe();
}

void closePassphraseCache() {
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        closed = true; // nothing is added from here on
    }
    wipePassphrases();
}

void applyStorePassphrases(std::uint32_t value) {
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        PluginSettings.StorePassphrases = value; // nothing is added once it is off
    }
    if (value != 1)
        wipePassphrases();
}

int cachedPassphraseCount() {
    std::lock_guard<std::mutex> hold(cacheLock);
    return passphraseCache.count;
}

bool passphraseCacheHoldsMemory() {
    std::lock_guard<std::mutex> hold(cacheLock);
    return passphraseCache.entries != nullptr;
}

bool copyPassphrase(const char* userId, char* dest, std::size_t capacity) {
    if (!dest || capacity == 0)
        return false;
    dest[0] = '\0';
    std::lock_guard<std::mutex> hold(cacheLock);
    const char* found = PluginSettings.StorePassphrases == 1 ? find(userId) : nullptr;
    if (!found)
        return false;
    copyText(dest, capacity, found);
    return true;
}

void cachePassphrase(const char* userId, const char* passphrase) {
    if (!userId || !passphrase)
        return;
    // Compared as the stored, cut form: a user id is never cut in practice
    // (the caller's buffer holds 511 characters), but two long ones must not
    // end up as two entries of the same stored id.
    char stored[sizeof(PassphraseEntry::userId)];
    fillField(stored, sizeof stored, userId);
    std::lock_guard<std::mutex> hold(cacheLock);
    if (closed || PluginSettings.StorePassphrases != 1)
        return;
    if (char* kept = find(stored)) {
        // The passphrase that works now takes the place of one that did not;
        // the field is zero-padded, so nothing of the old one is left.
        fillField(kept, sizeof(PassphraseEntry::passphrase), passphrase);
        return;
    }
    int count = passphraseCache.count + 1;
    auto* grown = static_cast<PassphraseEntry*>(
        hostAlloc(static_cast<std::size_t>(count) * sizeof(PassphraseEntry)));
    if (!grown)
        return;
    PassphraseEntry* old = passphraseCache.entries;
    if (old && passphraseCache.count > 0) {
        std::size_t oldSize =
            static_cast<std::size_t>(passphraseCache.count) * sizeof(PassphraseEntry);
        std::memcpy(grown, old, oldSize);
        platform::secureZero(old, oldSize);
        hostFree(old);
    }
    PassphraseEntry& entry = grown[count - 1];
    std::memcpy(entry.userId, stored, sizeof entry.userId);
    fillField(entry.passphrase, sizeof entry.passphrase, passphrase);
    passphraseCache.entries = grown;
    passphraseCache.count = count;
}

PromptAnswer PassphraseAttempts::next(Passphrase& tried) {
    tried.wipe();
    lastFromCache_ = false;
    if (cacheable_ && !cacheAsked_) {
        cacheAsked_ = true;
        if (copyPassphrase(userId_, tried.text, sizeof tried.text)) {
            lastFromCache_ = true;
            return PromptAnswer::confirmed;
        }
    }
    return source_.ask(userId_, tried);
}

void PassphraseAttempts::worked(const Passphrase& tried) {
    // Whether to keep it is asked now: the user may have switched caching off
    // while the dialog was open.
    if (cacheable_ && !lastFromCache_)
        cachePassphrase(userId_, tried.text);
}

} // namespace pellomar
