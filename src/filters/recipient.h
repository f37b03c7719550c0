// Which of the user's keys a received message was made for: read from the
// message's own session key packets when one of their key ids leads to a key
// of the secret key list (no gpg run needed), else from what a detection run
// of gpg names. Either way the key's line in the secret key list names it, so
// that the passphrase dialog and the cache see the user id the lists show.
#pragma once

#include <cstddef>

#include "engine/gpg.h"
#include "engine/inspect.h"

namespace pellomar {

// The first key id of the message's session keys, in packet order, that leads
// to a key of the secret key list (the key or one of its subkeys): its user
// id into userId and the key id into keyId. A hidden recipient's zeros lead
// to no key. False, userId and keyId empty, when none does.
bool recipientFromPackets(const InspectedMessage& packets, char* userId, std::size_t capacity,
                          KeyIdHex& keyId);

// The first recipient a detection run named whose key id leads to a key of the
// secret key list: its user id into userId. gpg prints its "encrypted with"
// lines in the reverse order of the packets, so the first line of a message
// to [the user, the contact] names the contact. False, userId untouched, when
// none does.
bool recipientFromDetection(const Recipients& recipients, char* userId, std::size_t capacity);

// The key ids of the message's session keys as one text for the log: each
// as the packet gives it (16 hex digits, a hidden recipient's zeros too),
// separated by blanks, as many as the list holds (32); empty when it names
// none.
inline constexpr std::size_t keyIdListSize = 32 * keyIdHexSize + 1;
void keyIdList(const InspectedMessage& packets, char (&list)[keyIdListSize]);

} // namespace pellomar
