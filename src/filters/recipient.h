// Which of the user's keys a received message was made for: read from the
// message's own session key packets when one of their key ids leads to a key
// of the secret key list (no gpg run needed), else from what a detection run
// of gpg names. Either way the key's line in the secret key list names it, so
// that the passphrase dialog and the cache see the user id the lists show.
// Every key id the message names is looked up, however many stand in front.
#pragma once

#include <cstddef>

#include "engine/gpg.h"
#include "engine/inspect.h"

namespace pellomar {

// One of the user's keys that a message names.
struct OwnRecipient {
    std::size_t sessionKey = 0; // the message's session key that names it
    KeyIdHex keyId = "";
    char userId[lineSize] = "";
};

// The first key id of the message's session keys, in packet order, that leads
// to a key of the secret key list (the key or one of its subkeys). A hidden
// recipient's zeros lead to no key. False, found empty, when none does.
bool recipientFromPackets(const InspectedMessage& message, OwnRecipient& found);

// The first recipient a detection run named whose key id leads to a key of the
// secret key list: its user id into userId. gpg prints its "encrypted with"
// lines in the reverse order of the packets, so the first line of a message
// to [the user, the contact] names the contact. False, userId untouched, when
// none does.
bool recipientFromDetection(const Recipients& recipients, char* userId, std::size_t capacity);

// The key ids of the message's session keys as one text for the log: the
// first 32 as the packets give them (16 hex digits, a hidden recipient's
// zeros too), separated by blanks, and how many more; empty when it names
// none.
inline constexpr std::size_t keyIdsLogged = 32;
inline constexpr std::size_t keyIdListSize = keyIdsLogged * keyIdHexSize + 32;
void keyIdList(const InspectedMessage& message, char (&list)[keyIdListSize]);

} // namespace pellomar
