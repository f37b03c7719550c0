#include "engine/gpg_listing.h"

#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "host/host.h"

namespace pellomar {

namespace {

// Field n (counted from 0) of a colon record, or the empty text when the
// record has fewer fields: a short record of the wanted type still gives a
// key line, with whatever of it is missing left empty.
void recordField(char (&field)[lineSize], const char* record, int n) {
    field[0] = '\0';
    const char* rest = record;
    for (int i = 0; i <= n; ++i) {
        if (!rest) {
            field[0] = '\0';
            return;
        }
        rest = splitAt(field, sizeof field, rest, ":");
    }
}

// The next line of a listing that ends in CR LF, into line; null when there
// is none (the piece after the last CR LF is never examined). A line of more
// than 511 characters is cut, not refused: the key id sits in field 4 near the
// start of a record, so the key stays usable and only the tail of a long user
// id is lost.
const char* nextListingLine(char (&line)[lineSize], const char* position) {
    if (!position)
        return nullptr;
    return splitAt(line, sizeof line, position, "\r\n");
}

// gpg 2.1 and later leave field 9 of "pub" and "sec" records empty and give
// the user id on the "uid" record that follows. Field 9 of the first "uid"
// record after position and before the next "pub" or "sec" record, or the
// empty text.
void followingUserId(char (&userId)[lineSize], const char* position) {
    userId[0] = '\0';
    char line[lineSize];
    char type[lineSize];
    for (const char* next = nextListingLine(line, position); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        if (std::strcmp(type, "pub") == 0 || std::strcmp(type, "sec") == 0)
            return;
        if (std::strcmp(type, "uid") == 0) {
            recordField(userId, line, 9);
            return;
        }
    }
}

// Field 9 of an "fpr" record as a fingerprint: upper-case hex digits, into
// fingerprint; empty when the field is not 32 (version 3), 40 (version 4) or
// 64 (version 5) hex digits.
void fingerprintField(char (&fingerprint)[lineSize], const char* record) {
    recordField(fingerprint, record, 9);
    const std::size_t length = std::strlen(fingerprint);
    bool hex = length == 32 || length == 40 || length == 64;
    for (std::size_t i = 0; hex && i < length; ++i) {
        char& c = fingerprint[i];
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    }
    if (!hex)
        fingerprint[0] = '\0';
}

// The text *result holds made empty (a new host text when it holds none),
// for a listing to be written into; false when the host has no memory.
bool emptyResult(char** result) {
    if (!*result) {
        *result = static_cast<char*>(hostAlloc(1));
        if (!*result)
            return false;
    }
    **result = '\0';
    return true;
}

} // namespace

bool detectKeys(char** result, const char* listing, const char* recordType) {
    if (!result) {
        logEntry("detectKeys", "Illegal function call: ", "aresult==NULL");
        return false;
    }
    if (!emptyResult(result)) {
        logEntry("detectKeys", "out of memory.");
        return false;
    }
    if (!listing || !recordType)
        return true;

    TextBuilder text(result);
    char line[lineSize];
    char type[lineSize];
    char keyId[lineSize];
    char userId[lineSize];
    bool converted = true;
    for (const char* next = nextListingLine(line, listing); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        if (std::strcmp(type, recordType) != 0)
            continue;
        recordField(keyId, line, 4);
        recordField(userId, line, 9);
        if (userId[0] == '\0')
            followingUserId(userId, next);
        // gpg lists user ids in UTF-8; they are shown in the language pack's
        // code page, in which the detection's user id is given too.
        char shown[lineSize];
        if (!userIdForDisplay(shown, sizeof shown, userId))
            converted = false;
        text.append(keyId, std::strlen(keyId));
        text.append(", ", 2);
        text.append(shown, std::strlen(shown));
        text.append("\r\n", 2);
    }
    // gpg writes each colon as \x3a; no other escape below 0x80 is undone.
    replaceAll(*result, text.length() + 1, "\\x3a", ":");
    if (!text.complete())
        logEntry("detectKeys", "out of memory, listing incomplete.");
    else if (!converted)
        logEntry("detectKeys", "a user id could not be converted.");
    return text.complete();
}

bool detectSubkeys(char** result, const char* listing, const char* recordType) {
    if (!result || !recordType)
        return false;
    if (!emptyResult(result))
        return false;
    if (!listing)
        return true;
    const char* subkeyType = std::strcmp(recordType, "sec") == 0 ? "ssb" : "sub";
    TextBuilder text(result);
    char line[lineSize];
    char type[lineSize];
    char keyId[lineSize];
    char primary[lineSize] = "";
    for (const char* next = nextListingLine(line, listing); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        const bool isPrimary = std::strcmp(type, recordType) == 0;
        if (isPrimary) {
            recordField(primary, line, 4);
        } else if (std::strcmp(type, "pub") == 0 || std::strcmp(type, "sec") == 0) {
            primary[0] = '\0'; // a key of the other kind: its subkeys are not ours
            continue;
        } else if (std::strcmp(type, subkeyType) != 0 || primary[0] == '\0') {
            continue;
        }
        recordField(keyId, line, 4);
        text.append(keyId, std::strlen(keyId));
        text.append(", ", 2);
        text.append(primary, std::strlen(primary));
        text.append("\r\n", 2);
    }
    if (!text.complete())
        logEntry("detectSubkeys", "out of memory, listing incomplete.");
    return text.complete();
}

bool detectFingerprints(char** result, const char* listing, const char* recordType) {
    if (!result || !recordType)
        return false;
    if (!emptyResult(result))
        return false;
    if (!listing)
        return true;
    TextBuilder text(result);
    char line[lineSize];
    char type[lineSize];
    char fingerprint[lineSize];
    for (const char* next = nextListingLine(line, listing); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        if (std::strcmp(type, recordType) != 0)
            continue;
        // Only the record right after the key's own: gpg 2.x follows every
        // subkey with its fingerprint too, gpg 1.4 without --with-fingerprint
        // prints none.
        fingerprint[0] = '\0';
        char following[lineSize];
        if (nextListingLine(following, next)) {
            recordField(type, following, 0);
            if (std::strcmp(type, "fpr") == 0)
                fingerprintField(fingerprint, following);
        }
        text.append(fingerprint, std::strlen(fingerprint));
        text.append("\r\n", 2);
    }
    if (!text.complete())
        logEntry("detectFingerprints", "out of memory, listing incomplete.");
    return text.complete();
}

} // namespace pellomar
