#include "filters/recipient.h"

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

// The first of count key ids (idAt(i) gives the i-th) that names a key and
// leads to a key of the secret key list, its user id into userId (capacity
// bytes); null when none does.
template <class IdAt>
const char* firstOwnKey(std::size_t count, IdAt idAt, char* userId, std::size_t capacity) {
    for (std::size_t i = 0; i < count; ++i) {
        const char* id = idAt(i);
        if (id[0] && !isWildcard(id) && secretKeyUserId(id, userId, capacity))
            return id;
    }
    return nullptr;
}

} // namespace

bool recipientFromPackets(const InspectedMessage& packets, char* userId, std::size_t capacity,
                          KeyIdHex& keyId) {
    keyId[0] = '\0';
    KeyIdHex hex;
    const char* id = firstOwnKey(
        packets.keyIdCount(),
        [&](std::size_t i) {
            packets.keyId(i, hex);
            return hex;
        },
        userId, capacity);
    if (!id) {
        if (capacity > 0)
            userId[0] = '\0';
        return false;
    }
    copyText(keyId, sizeof keyId, id);
    return true;
}

bool recipientFromDetection(const Recipients& recipients, char* userId, std::size_t capacity) {
    const std::size_t count = recipients.count < maxRecipients ? recipients.count : maxRecipients;
    char listed[lineSize];
    if (!firstOwnKey(
            count, [&](std::size_t i) { return recipients.list[i].keyId; }, listed, sizeof listed))
        return false;
    copyText(userId, capacity, listed);
    return true;
}

void keyIdList(const InspectedMessage& packets, char (&list)[keyIdListSize]) {
    list[0] = '\0';
    const std::size_t count = packets.keyIdCount();
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        KeyIdHex id;
        packets.keyId(i, id);
        const std::size_t length = strnlen(id, sizeof id - 1);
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
