// A received text as the receive jobs take it, and what they give back: the
// receive service (receive_dispatch.cpp) owns the host's records and the
// mark that Unload waits for, hands each job the text as a value, and
// presents the job's result last.
#pragma once

#include "base/text.h"
#include "host/host_link.h"

namespace pellomar {

struct ReceivedText {
    const char* text;      // the ANSI part of what the host received
    bool unicode;          // the host's text is a MixedText
    ContactHandle contact; // who sent it
};

// What the next module of the chain gets in place of the received text.
struct Shown {
    // The text; null: the received text goes on as it came.
    HostText text;
    // An ANSI notice in place of the text (the Unicode flag cleared), rather
    // than a text of the event's own form.
    bool notice = false;
};

// An encrypted message: decrypted and framed, or the armor with CR LF line
// breaks, each in the event's form (a MixedText for a Unicode event).
Shown parse_pgp_message(const ReceivedText& received);
// A public key block: stored, imported, and a notice between the tags.
Shown parse_pgp_public_key(const ReceivedText& received);

} // namespace pellomar
