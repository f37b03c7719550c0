// The keys of the last key block a contact sent (the stored Key), as gpg
// named them when the block came: each by its full fingerprint and user id,
// kept with the contact in KeyBlockKeys. The contact menu offers to use one
// of them, and decides whether to while the menu opens, without gpg: by the
// stored keys and the key lists in memory.
#pragma once

#include <cstddef>

#include "config/settings.h"
#include "engine/gpg_results.h"
#include "host/host_link.h"
#include "keys/assigned_key.h"

namespace pellomar {

// The most keys of a block that are kept; the rest are not offered.
inline constexpr std::size_t maxSentKeys = 16;

struct SentKey {
    char fingerprint[keyNameSize] = ""; // 40 or 64 hex digits, upper case
    char userId[keyLineSize] = "";      // as the key lists show it; may be empty
};

struct SentKeys {
    SentKey keys[maxSentKeys];
    std::size_t count = 0;

    // Adds a key named by its full fingerprint (40 or 64 hex digits, any
    // case); a control character of its user id becomes '?', so that one key
    // is one line. False, with nothing added, for any other name, a key
    // already there, or when maxSentKeys are.
    bool add(const char* fingerprint, const char* userId);
};

// The keys stored for the contact; a line that does not name a key by its
// full fingerprint is passed over.
SentKeys sentKeysOf(ContactHandle contact);
// Stores the keys for the contact: the empty text when there are none.
void storeSentKeys(ContactHandle contact, const SentKeys& keys);

// The keys that are not the assigned one (isAssignedKey: by their full
// fingerprints), in their order: with no key assigned, or one the key lists
// cannot tell, every key.
SentKeys keysNotAssigned(const SentKeys& keys, const AssignedKey& assigned);

// Whether the contact's stored block holds a key that is not the one
// assigned to the contact: the menu item is shown then. Never while the
// start-up still fills the key lists (the assigned key cannot be told yet).
// Runs no gpg.
bool offersSentKey(ContactHandle contact);

// A key's line as the confirmation's chooser shows it: "keyid, user id",
// the key id taken from the fingerprint, as the key lists write theirs.
void sentKeyLine(char (&line)[keyLineSize], const SentKey& key);

} // namespace pellomar
