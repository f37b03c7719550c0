#include "keys/keylist.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "config/log.h"
#include "engine/gpg.h"
#include "engine/text.h"
#include "host/host.h"

namespace pellomar {

namespace {

struct KeyList {
    char* lines; // count x keyLineSize bytes from the host, or null
    int count;
    char* subkeys; // the secret list: "keyid, primary key id" lines (a host text), or null
};

KeyList keyLists[2];

// The options page refreshes the lists on its thread while a received
// message may look up a secret key on another: the lookup, and every change
// of what it reads, take this lock.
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

void showListFailed(int index) {
    showNotice(titleError,
               index == publicKeyList ? "Could not generate a list of the public Pellomar keys."
                                      : "Could not generate a list of the secret Pellomar keys.",
               settingsHint);
}

} // namespace

void resetKeyList(int index) {
    std::lock_guard<std::mutex> hold(listLock);
    keyLists[index].count = 0;
    keyLists[index].lines = nullptr;
    keyLists[index].subkeys = nullptr;
}

void freeKeyList(int index) {
    // The list is empty at once: a lookup on another thread must never find
    // the lines that are gone.
    std::lock_guard<std::mutex> hold(listLock);
    hostFree(keyLists[index].lines);
    keyLists[index].lines = nullptr;
    keyLists[index].count = 0;
    freeText(&keyLists[index].subkeys);
}

void refreshKeyList(int index) {
    KeyList& list = keyLists[index];
    freeKeyList(index);
    resetKeyList(index);

    HostText listing;
    HostText subkeys;
    GpgStatus status = index == publicKeyList
                           ? gpgListPublicKeys(listing.variable())
                           : gpgListSecretKeys(listing.variable(), subkeys.variable());
    if (status != gpgOk) {
        showListFailed(index);
        return;
    }

    // One block for all lines, sized by a first pass: linear in the listing,
    // and still exactly count x keyLineSize bytes.
    int count = countLines(listing.c_str());
    if (count == 0)
        return;
    auto* lines =
        static_cast<char*>(hostRealloc(nullptr, static_cast<std::size_t>(count) * keyLineSize));
    if (!lines) {
        logEntry("refreshKeyList", "out of memory.");
        showListFailed(index);
        return;
    }
    const char* rest = listing.c_str();
    for (int n = 0; n < count; ++n) {
        // A line longer than a slot is cut to 511 characters; its key id comes first.
        rest =
            splitAt(lines + static_cast<std::size_t>(n) * keyLineSize, keyLineSize, rest, lineEnd);
    }
    std::lock_guard<std::mutex> hold(listLock);
    list.lines = lines;
    list.count = count;
    list.subkeys = subkeys.release();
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
        const char* keyLine = list.lines + static_cast<std::size_t>(n) * keyLineSize;
        if (std::strncmp(keyLine, primary, primaryLength) == 0 &&
            std::strncmp(keyLine + primaryLength, ", ", 2) == 0) {
            copyText(userId, capacity, keyLine + primaryLength + 2);
            return true;
        }
    }
    return false;
}

int keyListCount(int index) {
    return keyLists[index].count;
}

const char* keyListLine(int index, int n) {
    return keyLists[index].lines + static_cast<std::size_t>(n) * keyLineSize;
}

} // namespace pellomar
