#include "keys/keylist.h"

#include <cstring>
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
};

KeyList keyLists[2];

constexpr const char* lineEnd = "\r\n";

// The number of pieces of listing that a CR LF ends.
int countLines(std::string_view listing) {
    int count = 0;
    for (std::size_t p = listing.find(lineEnd); p != std::string_view::npos;
         p = listing.find(lineEnd, p + 2))
        ++count;
    return count;
}

void showListFailed(int index) {
    showNotice(titleError,
               index == publicKeyList ? "Could not generate a list of the public Pellomar keys."
                                      : "Could not generate a list of the secret Pellomar keys.",
               settingsHint);
}

} // namespace

void resetKeyList(int index) {
    keyLists[index].count = 0;
    keyLists[index].lines = nullptr;
}

void freeKeyList(int index) {
    hostFree(keyLists[index].lines);
}

void refreshKeyList(int index) {
    KeyList& list = keyLists[index];
    freeKeyList(index);
    resetKeyList(index);

    HostText listing;
    GpgStatus status = index == publicKeyList ? gpgListPublicKeys(listing.variable())
                                              : gpgListSecretKeys(listing.variable());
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
    list.lines = lines;
    list.count = count;
}

int keyListCount(int index) {
    return keyLists[index].count;
}

const char* keyListLine(int index, int n) {
    return keyLists[index].lines + static_cast<std::size_t>(n) * keyLineSize;
}

} // namespace pellomar
