// The contact menu's third item, "Use the Pellomar Key <contact> Sent": the
// user confirms one key of the last key block the contact sent (the keys
// stored with it, keys/sent_keys.h), seeing its user id and fingerprint and
// the key assigned now; that key is then assigned to the contact and
// encryption switched on. The confirmation is the plugin's dialog on
// Windows, natively the question of the hosting program's desktop
// (platform/desktop.h): sent_key_win32.cpp and sent_key_posix.cpp.
#pragma once

#include <cstddef>

#include "host/host_link.h"
#include "keys/fingerprint.h"
#include "keys/sent_keys.h"
#include "platform/callconv.h"
#include "platform/desktop.h"

namespace pellomar {

// "PellomarPlugin/UseSentKey": asks the user to confirm one of the keys of
// the contact's stored block that is not the assigned key. Confirmed: the
// key is imported from the block stored when the item was chosen (never one
// that arrives while the user decides) unless the keyring has it, KeyUserID
// becomes its line of the public key list (as the options page stores it),
// UseEncryption is switched on and the open pages show it; the debug log
// says what was assigned and how. Cancelled: nothing changes.
HostWord PM_CDECL UseSentKeySvc(HostWord contact, HostWord);

inline constexpr const char* sentKeyCaption = "Pellomar Plugin - Use the Received Key";
inline constexpr const char* sentKeySender = "%s sent you this key.";
inline constexpr const char* sentKeyNoSender = "Your contact sent you this key.";
inline constexpr const char* sentKeyWarning =
    "A different key is assigned to this contact now. The contact may have made a new key, or "
    "somebody else sent theirs in the contact's name: use this one only when the contact "
    "confirms the change over another channel.";
inline constexpr const char* sentKeyAdvice =
    "Before you use the key, compare its fingerprint with the one your contact reads out to "
    "you over another channel, by phone or in person.";

// What the confirmation shows, every text translated.
struct SentKeyRequest {
    const SentKeys* keys = nullptr; // at least one
    const char* sender = "";        // who sent them (sentKeySender)
    const char* assigned = "";      // the key assigned now, as shown ("<none>")
    bool replaces = false;          // a key is assigned: the warning shows
    std::size_t chosen = 0;         // the key shown first; when confirmed, the one chosen
};

enum class SentKeyAnswer {
    confirmed,   // the user chose request.chosen
    cancelled,   // the user cancelled
    unavailable, // no confirmation could be shown
};

// Asks the user; only a confirmed answer changes request.chosen. A test's
// sink (base/seams.h) is asked in place of the user.
SentKeyAnswer confirmSentKey(SentKeyRequest& request);

// The question as the desktop and a test's sink take it: the request's
// texts, the chooser's lines, and the fingerprint of the key shown first.
struct SentKeyQuestion {
    char lines[maxSentKeys][keyLineSize];
    const char* entries[maxSentKeys];
    char fingerprint[shownFingerprintSize];
    platform::KeyQuestion question{};
};
// Fills question from request, whose keys are at least one.
void makeSentKeyQuestion(const SentKeyRequest& request, SentKeyQuestion& question);

// The user's own answer, on each platform: the dialog (sent_key_win32.cpp),
// the hosting program's desktop (sent_key_posix.cpp).
SentKeyAnswer askUserForSentKey(SentKeyRequest& request);

} // namespace pellomar
