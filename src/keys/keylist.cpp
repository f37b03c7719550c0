#include "keys/keylist.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/notice.h"
#include "base/text.h"
#include "engine/gpg.h"
#include "host/host.h"
#include "keys/fingerprint.h"

namespace pellomar {

namespace {

struct KeyList {
    char* lines; // count x keyLineSize bytes from the host, or null
    int count;
    char* fingerprints; // count x keyNameSize bytes, line n's key's at n, or null
    char* subkeys;      // the secret list: "keyid, primary key id" lines (a host text), or null
};

KeyList keyLists[2];

// The options page refreshes the lists on its thread while a received
// message may look up a secret key, or refresh the public list after an
// import, on another: every lookup and copy, and every change of what they
// read, take this lock.
std::mutex listLock;

constexpr const char* lineEnd = "\r\n";

// The number of pieces of listing that a CR LF ends.
int countLines(std::string_view listing) {
    int count = 0;
    for (std::size_t p = listing.find(lineEnd); p != std::string_view::npos;
         p = listing.find(lineEnd, p + 2))
        ++count;
    return count;
}

// Whether the first n characters of a and b are the same, ignoring the case
// of ASCII letters (hex digits of key ids).
bool sameKeyId(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

void showListFailed(KeyListKind kind) {
    showNotice(titleError,
               kind == publicKeyList ? "Could not generate a list of the public Pellomar keys."
                                     : "Could not generate a list of the secret Pellomar keys.",
               settingsHint);
}

// Releases what the list holds and leaves it empty; the caller holds the lock.
void release(KeyList& list) {
    hostFree(list.lines);
    list.lines = nullptr;
    list.count = 0;
    hostFree(list.fingerprints);
    list.fingerprints = nullptr;
    freeText(&list.subkeys);
}

const char* lineOf(const KeyList& list, int n) {
    return list.lines + static_cast<std::size_t>(n) * keyLineSize;
}

const char* fingerprintOf(const KeyList& list, int n) {
    return list.fingerprints ? list.fingerprints + static_cast<std::size_t>(n) * keyNameSize : "";
}

} // namespace

void resetKeyList(KeyListKind kind) {
    std::lock_guard<std::mutex> hold(listLock);
    keyLists[kind].count = 0;
    keyLists[kind].lines = nullptr;
    keyLists[kind].fingerprints = nullptr;
    keyLists[kind].subkeys = nullptr;
}

void freeKeyList(KeyListKind kind) {
    // The list is empty at once: a lookup on another thread must never find
    // the lines that are gone.
    std::lock_guard<std::mutex> hold(listLock);
    release(keyLists[kind]);
}

namespace {

// Refreshes one list, once.
void refreshOnce(KeyListKind kind) {
    // The old lines are gone before gpg runs: a failed refresh leaves the
    // list empty.
    freeKeyList(kind);

    KeyListing listed = kind == publicKeyList ? gpgListPublicKeys() : gpgListSecretKeys();
    if (listed.end == RunEnd::cancelled) {
        logEntry("refreshKeyList", "cancelled at Unload.");
        return;
    }
    if (listed.verdict != ListVerdict::listed) {
        showListFailed(kind);
        return;
    }
    HostText& listing = listed.keys;
    HostText& fingerprintLines = listed.fingerprints;
    // The secret list keeps its subkeys, to lead from a subkey's id to its key.
    HostText subkeys;
    if (kind == secretKeyList)
        subkeys = std::move(listed.subkeys);

    // One block for all lines, sized by a first pass: linear in the listing,
    // and still exactly count x keyLineSize bytes.
    int count = countLines(listing.c_str());
    if (count == 0)
        return;
    auto* lines =
        static_cast<char*>(hostRealloc(nullptr, static_cast<std::size_t>(count) * keyLineSize));
    auto* fingerprints =
        static_cast<char*>(hostRealloc(nullptr, static_cast<std::size_t>(count) * keyNameSize));
    if (!lines || !fingerprints) {
        hostFree(lines);
        hostFree(fingerprints);
        logEntry("refreshKeyList", "out of memory.");
        showListFailed(kind);
        return;
    }
    const char* rest = listing.c_str();
    const char* fingerprintRest = fingerprintLines.c_str();
    for (int n = 0; n < count; ++n) {
        // A line longer than a slot is cut to 511 characters; its key id comes first.
        rest =
            splitAt(lines + static_cast<std::size_t>(n) * keyLineSize, keyLineSize, rest, lineEnd);
        // One fingerprint line per key line; one that is not a fingerprint
        // (or missing) leaves the key without one.
        char* fingerprint = fingerprints + static_cast<std::size_t>(n) * keyNameSize;
        fingerprint[0] = '\0';
        bool cut = false;
        if (fingerprintRest)
            fingerprintRest = splitAt(fingerprint, keyNameSize, fingerprintRest, lineEnd, &cut);
        if (cut || !fingerprintRest)
            fingerprint[0] = '\0';
    }
    std::lock_guard<std::mutex> hold(listLock);
    KeyList& list = keyLists[kind];
    // A refresh on another thread may have filled the list meanwhile: the
    // later one stands.
    release(list);
    list.lines = lines;
    list.count = count;
    list.fingerprints = fingerprints;
    list.subkeys = subkeys.release();
}

// The refreshes of a list: one at a time, and one asked for while another
// runs is one more after it, however many ask meanwhile.
struct Refreshes {
    std::mutex lock;
    std::condition_variable ended;
    bool running = false;
    unsigned long started = 0;
    unsigned long finished = 0;
};
Refreshes refreshes[2];

std::atomic<KeyListsListener> listener{nullptr};

} // namespace

void refreshKeyList(KeyListKind kind) {
    Refreshes& r = refreshes[kind];
    std::unique_lock<std::mutex> hold(r.lock);
    // The first refresh that starts from now on is the one asked for.
    const unsigned long wanted = r.started + 1;
    while (r.finished < wanted) {
        if (r.running) {
            r.ended.wait(hold);
            continue;
        }
        r.running = true;
        ++r.started;
        hold.unlock();
        refreshOnce(kind);
        hold.lock();
        r.running = false;
        ++r.finished;
        r.ended.notify_all();
    }
    KeyListsListener told = listener.load();
    hold.unlock();
    if (told)
        told(kind);
}

void onKeyListRefreshed(KeyListsListener refreshed) {
    listener.store(refreshed);
}

Readiness& keyListsFilled() {
    static Readiness filled;
    return filled;
}

bool copyKeyListLine(KeyListKind kind, int n, char (&line)[keyLineSize]) {
    line[0] = '\0';
    std::lock_guard<std::mutex> hold(listLock);
    const KeyList& list = keyLists[kind];
    if (n < 0 || n >= list.count || !list.lines)
        return false;
    copyText(line, sizeof line, lineOf(list, n));
    return true;
}

bool findListedKey(KeyListKind kind, const char* name, ListedKey& found) {
    return lookUpListedKey(kind, name, found) == KeyMatch::one;
}

KeyMatch lookUpListedKey(KeyListKind kind, const char* name, ListedKey& found) {
    found = ListedKey{};
    if (!name || !name[0])
        return KeyMatch::none;
    const bool fingerprint = isFullFingerprint(name);
    std::lock_guard<std::mutex> hold(listLock);
    const KeyList& list = keyLists[kind];
    int match = -1;
    for (int n = 0; n < list.count; ++n) {
        const char* listed = fingerprintOf(list, n);
        bool same = false;
        if (fingerprint && listed[0]) {
            same = std::strlen(listed) == std::strlen(name) &&
                   sameKeyId(listed, name, std::strlen(name));
        } else {
            char keyId[keyIdSize];
            same = keyIdOf(keyId, lineOf(list, n)) && sameKey(keyId, name);
        }
        if (!same)
            continue;
        if (match >= 0)
            return KeyMatch::several; // two keys answer to the name: it names neither
        match = n;
    }
    if (match < 0)
        return KeyMatch::none;
    copyText(found.line, sizeof found.line, lineOf(list, match));
    copyText(found.fingerprint, sizeof found.fingerprint, fingerprintOf(list, match));
    return KeyMatch::one;
}

bool secretKeyUserId(const char* keyId, char* userId, std::size_t capacity) {
    if (!keyId || !userId || capacity == 0)
        return false;
    const std::size_t idLength = std::strlen(keyId);
    if (idLength < 8)
        return false;
    std::lock_guard<std::mutex> hold(listLock);
    const KeyList& list = keyLists[secretKeyList];
    if (!list.subkeys || !list.lines)
        return false;
    // gpg 1.4 names the short key id, the last 8 digits of the long one.
    char line[keyLineSize];
    char primary[keyLineSize] = "";
    for (const char* rest = list.subkeys; rest && *rest;) {
        rest = splitAt(line, sizeof line, rest, lineEnd);
        const char* comma = std::strstr(line, ", ");
        if (!comma)
            continue;
        const std::size_t length = static_cast<std::size_t>(comma - line);
        if (length >= idLength && sameKeyId(line + length - idLength, keyId, idLength)) {
            copyText(primary, sizeof primary, comma + 2);
            break;
        }
    }
    if (!primary[0])
        return false;
    const std::size_t primaryLength = std::strlen(primary);
    for (int n = 0; n < list.count; ++n) {
        const char* keyLine = lineOf(list, n);
        if (std::strncmp(keyLine, primary, primaryLength) == 0 &&
            std::strncmp(keyLine + primaryLength, ", ", 2) == 0) {
            copyText(userId, capacity, keyLine + primaryLength + 2);
            return true;
        }
    }
    return false;
}

int keyListCount(KeyListKind kind) {
    return keyLists[kind].count;
}

const char* keyListLine(KeyListKind kind, int n) {
    return lineOf(keyLists[kind], n);
}

} // namespace pellomar
