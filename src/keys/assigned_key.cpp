/*
 * Turns a contact's stored key line into the one listed key it stands for, and tests other keys
 * against it. The stored text supplies only a key id for the lookup; the identity used for
 * comparing comes from the list entry found. An assignment that did not resolve to exactly one
 * entry matches nothing.
 */
#include "keys/assigned_key.h"

#include <cctype>
#include <cstring>

#include "base/text.h"
#include "engine/gpg.h"
#include "host/host.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"

namespace pellomar {

AssignedKey assignedKeyOf(ContactHandle contact) {
    AssignedKey assigned;
    readTextSetting(contact, settingKey::KeyUserID, assigned.keyLine);
    // State none stays in place when the stored line is empty or yields no key id, and the key
    // list is not searched.
    if (!assigned.keyLine[0] || !keyIdOf(assigned.keyId, assigned.keyLine) || !assigned.keyId[0])
        return assigned;
    ListedKey listed;
    switch (lookUpListedKey(contact == 0 ? secretKeyList : publicKeyList, assigned.keyId, listed)) {
    case KeyMatch::one:
        copyText(assigned.fingerprint, sizeof assigned.fingerprint, listed.fingerprint);
        // Taken from the listed line, not the stored one, so a short stored id does not limit the
        // later comparison.
        keyIdOf(assigned.longKeyId, listed.line);
        assigned.state = AssignedKey::State::known;
        break;
    case KeyMatch::several:
        assigned.state = AssignedKey::State::ambiguous;
        break;
    case KeyMatch::none:
        assigned.state = AssignedKey::State::notListed;
        break;
    }
    return assigned;
}

namespace {

bool sameHex(const char* a, const char* b) {
    const std::size_t length = std::strlen(a);
    if (length != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

bool isAssignedKey(const AssignedKey& assigned, const char* fingerprint, const char* longKeyId) {
    if (assigned.state != AssignedKey::State::known)
        return false;
    fingerprint = fingerprint ? fingerprint : "";
    longKeyId = longKeyId ? longKeyId : "";
    // Two full fingerprints settle the question: if they differ, the key ids are not consulted.
    if (isFullFingerprint(fingerprint) && isFullFingerprint(assigned.fingerprint))
        return sameFullFingerprint(fingerprint, assigned.fingerprint);
    // A version 4 fingerprint's key id is its last 16 digits.
    char fromFingerprint[keyIdSize] = "";
    if (!longKeyId[0] && std::strlen(fingerprint) == 40)
        copyText(fromFingerprint, sizeof fromFingerprint, fingerprint + 24);
    const char* id = longKeyId[0] ? longKeyId : fromFingerprint;
    // The length test on both sides keeps an 8-digit id from matching, and two empty ids from
    // counting as equal.
    return std::strlen(id) == 16 && std::strlen(assigned.longKeyId) == 16 &&
           sameHex(id, assigned.longKeyId);
}

} // namespace pellomar
