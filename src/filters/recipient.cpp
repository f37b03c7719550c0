/*
 * Matches the key ids of a message, or of a gpg detection run, against the secret key list. Both
 * routes look ids up through leadsToOwnKey, so empty and all-zero ids are dropped alike. The
 * packet route collects its matches in OwnRecipients and takes the first; the detection route
 * stops at its first match. keyIdList only writes ids out for the log.
 */
#include "filters/recipient.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "keys/keylist.h"

namespace pellomar {

namespace {

// A hidden recipient (gpg --throw-keyids): the packet names no key.
bool isWildcard(const char* keyId) {
    for (const char* c = keyId; *c; ++c)
        if (*c != '0')
            return false;
    return true;
}

bool leadsToOwnKey(const char* keyId, char* userId, std::size_t capacity) {
    return keyId[0] && !isWildcard(keyId) && secretKeyUserId(keyId, userId, capacity);
}

} // namespace

bool OwnRecipients::find(const InspectedMessage& message) {
    keys_.truncate(0);
    for (std::size_t i = 0; i < message.keyIdCount(); ++i) {
        OwnRecipient own;
        message.keyId(i, own.keyId);
        if (!leadsToOwnKey(own.keyId, own.userId, sizeof own.userId))
            continue;
        own.sessionKey = i;
        bool known = false;
        for (std::size_t k = 0; k < count() && !known; ++k)
            known = std::strcmp((*this)[k].userId, own.userId) == 0;
        // Entries are compared by user id: a later key id leading to the same one is skipped, and
        // the entry keeps the earlier sessionKey.
        if (!known && !keys_.append(&own, sizeof own))
            return false;
    }
    return true;
}

bool recipientFromPackets(const InspectedMessage& message, OwnRecipient& found) {
    found = OwnRecipient{};
    OwnRecipients own;
    // The result can be ignored: keys found before memory ran out stay, and only the first is
    // used.
    own.find(message);
    if (own.count() == 0)
        return false;
    found = own[0];
    return true;
}

bool recipientFromDetection(const Recipients& recipients, OwnRecipient& found) {
    char listed[lineSize];
    for (std::size_t i = 0; i < recipients.count(); ++i) {
        // found is written only after a match; its sessionKey is left as the caller had it.
        if (leadsToOwnKey(recipients.keyId(i), listed, sizeof listed)) {
            copyText(found.userId, sizeof found.userId, listed);
            copyText(found.keyId, sizeof found.keyId, recipients.keyId(i));
            return true;
        }
    }
    return false;
}

void keyIdList(const InspectedMessage& message, char (&list)[keyIdListSize]) {
    list[0] = '\0';
    const std::size_t count = message.keyIdCount();
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && i < keyIdsLogged; ++i) {
        KeyIdHex id;
        message.keyId(i, id);
        const std::size_t length = std::strlen(id);
        if (used)
            list[used++] = ' ';
        std::memcpy(list + used, id, length);
        used += length;
        list[used] = '\0';
    }
    // With 40 key ids, 32 are listed and " and 8 more" follows.
    if (count > keyIdsLogged)
        std::snprintf(list + used, sizeof list - used, " and %zu more", count - keyIdsLogged);
}

} // namespace pellomar
