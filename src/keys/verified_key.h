// The user's mark that a contact's key is verified: the user compared its
// fingerprint with the contact (read out over a call or in person) and said
// so on the contact's details page. The mark is the fingerprint itself,
// stored per contact (VerifiedKey): it belongs to that key, not to the
// contact, and holds only while that key is the one assigned to the contact.
#pragma once

#include "engine/gpg_results.h"
#include "host/host_link.h"
#include "keys/assigned_key.h"
#include "keys/fingerprint.h"

namespace pellomar {

struct VerifiedMark {
    char fingerprint[keyNameSize] = ""; // as stored; empty when there is no mark
    // The stored fingerprint is the full fingerprint of the assigned key.
    bool applies = false;
};

// The mark of contact, compared with its assigned key.
VerifiedMark verifiedMarkOf(ContactHandle contact, const AssignedKey& assigned);

// Marks the assigned key of contact verified: stores its fingerprint. False,
// nothing stored, when the assignment names no key by a full fingerprint.
bool markVerified(ContactHandle contact, const AssignedKey& assigned);
// Takes the mark back.
void takeBackVerified(ContactHandle contact);

} // namespace pellomar
