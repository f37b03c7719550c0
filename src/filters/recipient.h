// Which of the user's keys a received message was made for: read from the
// message's own session key packets when one of their key ids leads to a key
// of the secret key list (no gpg run needed), else from what a detection run
// of gpg names. Either way the key's line in the secret key list names it, so
// that the passphrase dialog and the cache see the user id the lists show.
// Every key id the message names is looked up, however many stand in front.
#pragma once

#include <cstddef>

#include "engine/gpg.h"
#include "engine/message_packets.h"
#include "platform/buffer.h"

namespace pellomar {

// One of the user's keys that a message names.
struct OwnRecipient {
    std::size_t sessionKey = 0; // the message's session key that names it
    KeyIdHex keyId = "";
    char userId[lineSize] = "";
};

// The user's keys that the message's session keys name, in packet order:
// each key id that leads to a key of the secret key list (the key or one of
// its subkeys), each key once (its first session key). A hidden recipient's
// zeros lead to no key.
class OwnRecipients {
  public:
    // False on no memory (the keys found until then stay).
    bool find(const InspectedMessage& message);
    std::size_t count() const { return keys_.size() / sizeof(OwnRecipient); }
    const OwnRecipient& operator[](std::size_t i) const {
        return reinterpret_cast<const OwnRecipient*>(keys_.data())[i];
    }

  private:
    platform::Buffer keys_;
};

// The first of them; false, found empty, when there is none.
bool recipientFromPackets(const InspectedMessage& message, OwnRecipient& found);

// The first recipient a detection run named whose key id leads to a key of the
// secret key list: its user id and key id into found. gpg prints its
// "encrypted with" lines in the reverse order of the packets, so the first
// line of a message to [the user, the contact] names the contact. False,
// found untouched, when none does.
bool recipientFromDetection(const Recipients& recipients, OwnRecipient& found);

// The key ids of the message's session keys as one text for the log: the
// first 32 as the packets give them (16 hex digits, a hidden recipient's
// zeros too), separated by blanks, and how many more; empty when it names
// none.
inline constexpr std::size_t keyIdsLogged = 32;
inline constexpr std::size_t keyIdListSize = keyIdsLogged * keyIdHexSize + 32;
void keyIdList(const InspectedMessage& message, char (&list)[keyIdListSize]);

} // namespace pellomar
