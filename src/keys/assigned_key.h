// The key assigned to a contact (or, for contact 0, the user's own key), as
// the key lists know it: told apart from every other key by its full
// fingerprint alone, never by a user id or a short key id. A KeyUserID that
// holds a short key id (stored by an older version, or typed) which two
// listed keys share assigns neither of them.
#pragma once

#include "config/settings.h"
#include "engine/gpg_results.h"
#include "host/host_link.h"

namespace pellomar {

struct AssignedKey {
    enum class State {
        none,      // no key assigned (KeyUserID empty or "<none>"-stored)
        known,     // one listed key: its fingerprint (or, where the listing prints
                   // none, its long key id) is known
        ambiguous, // its key id names several listed keys: the assignment names none
        notListed, // the list holds no key of that id, or none with a fingerprint
    };
    State state = State::none;
    char keyLine[keyLineSize] = "";     // KeyUserID as stored
    char keyId[keyIdSize] = "";         // its key id
    char fingerprint[keyNameSize] = ""; // known: the listed key's fingerprint, or empty
    char longKeyId[keyIdSize] = "";     // known: the key id of the listed key's line
};

// The key KeyUserID of contact assigns, looked up in the public key list (a
// contact) or the secret key list (contact 0, the own key).
AssignedKey assignedKeyOf(ContactHandle contact);

// Whether a key is the known assigned key: by its full fingerprint (40 or
// 64 hex digits, any case) where both are known; where a stored listing
// template prints no fingerprints, by the long key id (16 hex digits) of each,
// which nobody can make another key match. Never by a short key id.
bool isAssignedKey(const AssignedKey& assigned, const char* fingerprint, const char* longKeyId);

} // namespace pellomar
