// Other OpenPGP programs as the other side of a conversation: OpenPGP.js (run
// with node) and Sequoia's sq, each with an RSA key of its own, made once by
// that program (kept in tests/data/keys) and copied into a fresh home
// directory. They run on the POSIX system
// below the tests (natively the system itself, under wine the Linux system
// that runs wine), through tests/peers/openpgpjs_peer.mjs and sq_peer.sh.
#pragma once

#include <string>
#include <vector>

#include "gpg/gpg_setup.h"

namespace peers {

enum class Peer { openpgpjs, sequoia };

struct Program {
    const char* name;
    Peer peer;
};

// OpenPGP.js and sq.
std::vector<Program> programs();
// False where there is no POSIX system below to run them on (Windows proper).
bool available();

// A peer's own key: RSA (OpenPGP.js 2048 bits, sq 3072, the smallest it
// makes), without a passphrase.
struct PeerKey {
    std::string home;      // the peer's home directory, as this platform names it
    std::string userId;    // "Name <email>"
    std::string publicKey; // armored
    std::string error;     // why the key is not there
};

// Laid out on first use, removed with its home at the end of the program.
const PeerKey& peerKey(Peer peer);
// Lays out the key of every peer that has none yet. Not while another thread
// uses peerKey.
void makePeerKeys();

// What a peer made: an armored message, or the plain bytes of one.
struct Made {
    bool ok = false;
    std::string bytes;
    std::string log; // what the peer program printed, for failure messages
};

// The peer writes text (UTF-8) as a text message to the armored public key
// recipientKey, signed with its own key when sign is set.
Made encrypt(Peer peer, const std::string& recipientKey, const std::string& text,
             bool sign = false);
// The peer decrypts an armored message with its own key: the exact bytes of
// the literal data, whatever they are.
Made decrypt(Peer peer, const std::string& message);
// The same for several texts or messages in one run of the peer program
// (node takes a good part of a second to start): one result each, in order.
std::vector<Made> encryptEach(Peer peer, const std::string& recipientKey,
                              const std::vector<std::string>& texts, bool sign = false);
std::vector<Made> decryptEach(Peer peer, const std::vector<std::string>& messages);
// The peer decrypts a message only when a signature of the armored public key
// signerKey verifies it (its own verification: OpenPGP.js with
// expectSigned, sq with --signer-cert): the plain bytes, or not ok.
Made decryptVerified(Peer peer, const std::string& signerKey, const std::string& message);
// A message signed with the peer's key (by OpenPGP.js, whichever peer's key
// it is) whose literal data was changed after signing, encrypted to
// recipientKey: its signature no longer matches its text, ending in a
// changed last letter.
Made encryptBadlySigned(Peer peer, const std::string& recipientKey, const std::string& text);

// --- the peer's key in a gpg home ------------------------------------------------

// Imports an armored public key into a gpg home; its long key id, or "" with
// the reason in error.
std::string importPublicKey(gpgtest::Kind kind, const std::string& home,
                            const std::string& armoredKey, std::string& error);

} // namespace peers
