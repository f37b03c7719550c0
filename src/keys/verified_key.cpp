/*
 * Stores the fingerprint of a contact's assigned key as the mark that it was verified, and
 * compares that mark with the current assignment on each reading, so assigning another key ends
 * its effect without any write.
 */
#include "keys/verified_key.h"

#include "config/settings.h"
#include "host/host.h"

namespace pellomar {

VerifiedMark verifiedMarkOf(ContactHandle contact, const AssignedKey& assigned) {
    VerifiedMark mark;
    bool cut = false;
    if (!readTextSetting(contact, settingKey::VerifiedKey, mark.fingerprint,
                         sizeof mark.fingerprint, &cut) ||
        cut) {
        // A stored text too long for a fingerprint is none.
        mark.fingerprint[0] = '\0';
        return mark;
    }
    // The fingerprint stays filled when applies is false, so a caller can tell a mark for another
    // key from none.
    mark.applies = assigned.state == AssignedKey::State::known &&
                   sameFullFingerprint(mark.fingerprint, assigned.fingerprint);
    return mark;
}

bool markVerified(ContactHandle contact, const AssignedKey& assigned) {
    if (assigned.state != AssignedKey::State::known || !isFullFingerprint(assigned.fingerprint))
        return false;
    writeTextSetting(contact, settingKey::VerifiedKey, assigned.fingerprint);
    return true;
}

void takeBackVerified(ContactHandle contact) {
    writeTextSetting(contact, settingKey::VerifiedKey, "");
}

} // namespace pellomar
