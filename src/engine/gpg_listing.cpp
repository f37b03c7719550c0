#include "engine/gpg_listing.h"

#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "engine/charset.h"
#include "engine/gpg_results.h"
#include "engine/gpg_status.h"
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

// A line of the listing as a text, cut to 511 characters: the key id sits
// in field 4 near the start of a record, so the key stays usable and only
// the tail of a long user id is lost.
void lineText(char (&line)[lineSize], const GpgLine& from) {
    copyText(line, sizeof line, from.text.data(), from.text.size());
}

// The lines a CR LF ends: the piece after the last one is never examined.
std::size_t endedLines(const GpgOutput& output) {
    return output.count() > 0 ? output.count() - 1 : 0;
}

bool isKeyRecord(const char* type) {
    return std::strcmp(type, "pub") == 0 || std::strcmp(type, "sec") == 0;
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

} // namespace

bool readListing(const GpgOutput& output, const char* recordType, KeyListing& listing) {
    const bool secret = std::strcmp(recordType, "sec") == 0;
    const char* subkeyType = secret ? "ssb" : "sub";
    char* keys = static_cast<char*>(hostAlloc(1));
    char* fingerprints = static_cast<char*>(hostAlloc(1));
    char* subkeys = static_cast<char*>(hostAlloc(1));
    listing.keys = HostText(keys);
    listing.fingerprints = HostText(fingerprints);
    listing.subkeys = HostText(subkeys);
    if (!keys || !fingerprints || !subkeys) {
        logEntry("detectKeys", "out of memory.");
        return false;
    }
    keys[0] = fingerprints[0] = subkeys[0] = '\0';
    TextBuilder keyText(listing.keys.variable());
    TextBuilder fingerprintText(listing.fingerprints.variable());
    TextBuilder subkeyText(listing.subkeys.variable());
    char line[lineSize];
    char type[lineSize];
    char keyId[lineSize];
    char userId[lineSize];
    char primary[lineSize] = "";
    bool converted = true;
    const std::size_t lines = endedLines(output);
    for (std::size_t i = 0; i < lines; ++i) {
        lineText(line, output.line(i));
        recordField(type, line, 0);
        const bool isRecord = std::strcmp(type, recordType) == 0;
        if (isRecord) {
            recordField(keyId, line, 4);
            recordField(primary, line, 4);
            recordField(userId, line, 9);
            // gpg 2.1 and later leave field 9 of "pub" and "sec" records empty
            // and give the user id on the "uid" record that follows, before
            // the next key.
            char following[lineSize];
            for (std::size_t j = i + 1; userId[0] == '\0' && j < lines; ++j) {
                lineText(following, output.line(j));
                recordField(type, following, 0);
                if (isKeyRecord(type))
                    break;
                if (std::strcmp(type, "uid") == 0) {
                    recordField(userId, following, 9);
                    break;
                }
            }
            // gpg lists user ids in UTF-8; they are shown in the language
            // pack's code page, in which the detection's user id is given too.
            char shown[lineSize];
            if (!userIdForDisplay(shown, sizeof shown, userId))
                converted = false;
            keyText.append(keyId, std::strlen(keyId));
            keyText.append(", ", 2);
            keyText.append(shown, std::strlen(shown));
            keyText.append("\r\n", 2);
            // The fingerprint is the record right after the key's own: gpg 2.x
            // follows every subkey with its fingerprint too, gpg 1.4 without
            // --with-fingerprint prints none.
            char fingerprint[lineSize] = "";
            if (i + 1 < lines) {
                lineText(following, output.line(i + 1));
                recordField(type, following, 0);
                if (std::strcmp(type, "fpr") == 0)
                    fingerprintField(fingerprint, following);
            }
            fingerprintText.append(fingerprint, std::strlen(fingerprint));
            fingerprintText.append("\r\n", 2);
        } else if (isKeyRecord(type)) {
            primary[0] = '\0'; // a key of the other kind: its subkeys are not ours
            continue;
        } else if (std::strcmp(type, subkeyType) != 0 || primary[0] == '\0') {
            continue;
        }
        recordField(keyId, line, 4);
        subkeyText.append(keyId, std::strlen(keyId));
        subkeyText.append(", ", 2);
        subkeyText.append(primary, std::strlen(primary));
        subkeyText.append("\r\n", 2);
    }
    // The escapes gpg writes into a user id (a colon, a backslash, bytes
    // beyond ASCII) were undone with its conversion: the name reads as its
    // owner wrote it.
    const bool complete = keyText.complete() && fingerprintText.complete() && subkeyText.complete();
    if (!complete)
        logEntry("detectKeys", "out of memory, listing incomplete.");
    else if (!converted)
        logEntry("detectKeys", "a user id could not be converted.");
    return complete;
}

namespace {

// One text of a listing's: the text *result held is replaced.
bool detectOne(char** result, const char* listing, const char* recordType,
               HostText KeyListing::*part) {
    if (!result || !recordType)
        return false;
    GpgOutput output;
    const char* text = listing ? listing : "";
    KeyListing read;
    if (!output.read(text, std::strlen(text))) {
        logEntry("detectKeys", "out of memory.");
        return false;
    }
    const bool complete = readListing(output, recordType, read);
    if (!(read.*part).get())
        return false;
    freeText(result);
    *result = (read.*part).release();
    return complete;
}

} // namespace

bool detectKeys(char** result, const char* listing, const char* recordType) {
    if (!result) {
        logEntry("detectKeys", "no result variable given.");
        return false;
    }
    return detectOne(result, listing, recordType, &KeyListing::keys);
}

bool detectSubkeys(char** result, const char* listing, const char* recordType) {
    return detectOne(result, listing, recordType, &KeyListing::subkeys);
}

bool detectFingerprints(char** result, const char* listing, const char* recordType) {
    return detectOne(result, listing, recordType, &KeyListing::fingerprints);
}

} // namespace pellomar
