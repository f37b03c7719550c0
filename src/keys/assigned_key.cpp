#include "keys/assigned_key.h"

#include <cctype>
#include <cstring>

#include "base/text.h"
#include "engine/gpg.h"
#include "host/host.h"
#include "keys/keylist.h"

namespace pellomar {

AssignedKey assignedKeyOf(ContactHandle contact) {
    AssignedKey assigned;
    readTextSetting(contact, settingKey::KeyUserID, assigned.keyLine);
    if (!assigned.keyLine[0] || !keyIdOf(assigned.keyId, assigned.keyLine) || !assigned.keyId[0])
        return assigned;
    ListedKey listed;
    switch (lookUpListedKey(contact == 0 ? secretKeyList : publicKeyList, assigned.keyId, listed)) {
    case KeyMatch::one:
        if (listed.fingerprint[0]) {
            copyText(assigned.fingerprint, sizeof assigned.fingerprint, listed.fingerprint);
            assigned.state = AssignedKey::State::known;
        } else {
            assigned.state = AssignedKey::State::notListed;
        }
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

bool isAssignedKey(const AssignedKey& assigned, const char* fingerprint) {
    if (assigned.state != AssignedKey::State::known || !fingerprint)
        return false;
    const std::size_t length = std::strlen(fingerprint);
    if ((length != 40 && length != 64) || length != std::strlen(assigned.fingerprint))
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(fingerprint[i])) !=
            std::toupper(static_cast<unsigned char>(assigned.fingerprint[i])))
            return false;
    return true;
}

} // namespace pellomar
