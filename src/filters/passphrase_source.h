// Where a received message's passphrase comes from: the filters ask a source
// for the passphrase of one user id's secret key and get the typed text back
// in a secret that zeroes itself. The dialog (src/ui) is the product's source,
// installed by the start-up; the tests put a user of their own in its place.
#pragma once

#include <cstddef>
#include <mutex>

#include "base/text.h"

namespace pellomar {

// A typed passphrase: at most 255 characters and the NUL.
inline constexpr std::size_t passphraseSize = 256;
using Passphrase = SecretText<passphraseSize>;

// How a request for a passphrase ended.
enum class PromptAnswer {
    confirmed,   // the user typed a passphrase (perhaps an empty one) and confirmed it
    cancelled,   // the user cancelled, or the request was ended by cancel()
    unavailable, // no prompt could be shown
};

class PassphraseSource {
  public:
    // Asks for the passphrase of the secret key of userId (the text shown to
    // the user). Confirmed: typed holds the text, cut to 255 characters,
    // zeros behind it. Otherwise typed is left as it was.
    virtual PromptAnswer ask(const char* userId, Passphrase& typed) = 0;
    // Ends the request that is open, as Cancel would; nothing when none is.
    // Called from another thread than the one that asks (Unload).
    virtual void cancel() = 0;

  protected:
    ~PassphraseSource() = default;
};

// From the cache lookup to the cache update one request for a passphrase at a
// time, for a received message or a message sent: the cache and the prompt
// are shared, and a passphrase must reach only the request it was typed for.
// Recursive, because a modal dialog pumps messages and the host may deliver
// another one on the same thread.
std::recursive_mutex& passphraseRequestLock();

// The source received messages ask. Null (and until one is installed): every
// request is unavailable, which ends it as Cancel does.
void usePassphraseSource(PassphraseSource* source);
PassphraseSource& passphraseSource();

} // namespace pellomar
