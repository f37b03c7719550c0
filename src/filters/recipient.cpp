#include "filters/recipient.h"

#include <cstring>

#include "engine/text.h"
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

} // namespace

bool recipientFromPackets(const MessagePackets& packets, char* userId, std::size_t capacity,
                          char (&keyId)[17]) {
    keyId[0] = '\0';
    if (capacity > 0)
        userId[0] = '\0';
    const std::size_t count = packets.keyIdCount < MessagePackets::maxKeyIds
                                  ? packets.keyIdCount
                                  : MessagePackets::maxKeyIds;
    for (std::size_t i = 0; i < count; ++i) {
        const char* id = packets.keyIds[i];
        if (!id[0] || isWildcard(id))
            continue;
        if (secretKeyUserId(id, userId, capacity)) {
            copyText(keyId, sizeof keyId, id);
            return true;
        }
    }
    if (capacity > 0)
        userId[0] = '\0';
    return false;
}

bool recipientFromDetection(const Recipients& recipients, char* userId, std::size_t capacity) {
    const std::size_t count = recipients.count < maxRecipients ? recipients.count : maxRecipients;
    char listed[lineSize];
    for (std::size_t i = 0; i < count; ++i) {
        const char* id = recipients.list[i].keyId;
        if (!id[0] || isWildcard(id))
            continue;
        if (secretKeyUserId(id, listed, sizeof listed)) {
            copyText(userId, capacity, listed);
            return true;
        }
    }
    return false;
}

void keyIdList(const MessagePackets& packets, char (&list)[keyIdListSize]) {
    list[0] = '\0';
    const std::size_t count = packets.keyIdCount < MessagePackets::maxKeyIds
                                  ? packets.keyIdCount
                                  : MessagePackets::maxKeyIds;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char* id = packets.keyIds[i];
        const std::size_t length = strnlen(id, sizeof packets.keyIds[i] - 1);
        if (used + (used ? 1 : 0) + length + 1 > sizeof list)
            break;
        if (used)
            list[used++] = ' ';
        std::memcpy(list + used, id, length);
        used += length;
        list[used] = '\0';
    }
}

} // namespace pellomar
