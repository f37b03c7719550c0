// The lines a decrypted message shows between StartTag and its text: one per
// signature gpg checked, in gpg's order, saying whose key made it, decided by
// fingerprints alone: the primary key fingerprint VALIDSIG names against the
// fingerprint the public key list holds for the contact's KeyUserID, and the
// user's verified mark (keys/verified_key.h). No text of the contact's can
// stand there: the contact's text begins after these lines. Each outcome is
// logged with the fingerprints compared.
#pragma once

#include "engine/gpg_results.h"
#include "host/host_link.h"
#include "keys/assigned_key.h"
#include "keys/verified_key.h"
#include "platform/buffer.h"

namespace pellomar {

// The lines for what gpg said of the signatures, for a message of contact
// whose assigned key and verified mark are given: translated, in the
// language pack's code page, each ended by CR LF, into lines (appended).
// "Not signed" for none; "not checked" where the run gave no status lines.
// False on no memory.
bool appendSignatureLines(const Signatures& signatures, const AssignedKey& assigned,
                          const VerifiedMark& mark, platform::Buffer& lines);

// The same for contact, looked up now: its assigned key in the public key
// list and its mark.
bool signatureLinesFor(const Signatures& signatures, ContactHandle contact,
                       platform::Buffer& lines);

} // namespace pellomar
