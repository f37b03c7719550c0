#include "keys/verified_key.h"

#include <cctype>
#include <cstring>

#include "config/settings.h"
#include "host/host.h"

namespace pellomar {

namespace {

bool isFullFingerprint(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length != 40 && length != 64)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

} // namespace

bool sameFullFingerprint(const char* a, const char* b) {
    if (!a || !b || !isFullFingerprint(a) || !isFullFingerprint(b))
        return false;
    const std::size_t length = std::strlen(a);
    if (length != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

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
