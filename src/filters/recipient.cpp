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

bool recipientFromPackets(const InspectedMessage& message, OwnRecipient& found) {
    found = OwnRecipient{};
    for (std::size_t i = 0; i < message.keyIdCount(); ++i) {
        KeyIdHex id;
        message.keyId(i, id);
        if (leadsToOwnKey(id, found.userId, sizeof found.userId)) {
            found.sessionKey = i;
            copyText(found.keyId, sizeof found.keyId, id);
            return true;
        }
    }
    found = OwnRecipient{};
    return false;
}

bool recipientFromDetection(const Recipients& recipients, char* userId, std::size_t capacity) {
    char listed[lineSize];
    for (std::size_t i = 0; i < recipients.count(); ++i) {
        if (leadsToOwnKey(recipients.keyId(i), listed, sizeof listed)) {
            copyText(userId, capacity, listed);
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
    if (count > keyIdsLogged)
        std::snprintf(list + used, sizeof list - used, " and %zu more", count - keyIdsLogged);
}

} // namespace pellomar
