// What a received text holds, looked at before gpg sees any of it: its
// ASCII armor decoded and the headers of its OpenPGP packets walked (never
// their contents). gpg is then handed an armor of our own making of exactly
// the packets that were looked at, so that it can never see something else
// than what was checked: text around the block, a second message behind it,
// armor that another reader would decode differently.
#pragma once

#include <cstddef>

#include "platform/buffer.h"

namespace pellomar {

// The kinds of armored block, by their header line.
enum class ArmorKind { message, publicKey, privateKey, other };

// One armored block of a text: from the start of its header line to the end
// of its end line (or of the text, when the end line is missing).
struct ArmorBlock {
    const char* begin = nullptr;
    const char* end = nullptr;
    ArmorKind kind = ArmorKind::other;
};

// The first armored block that starts at or after from: its header line
// runs from "-----BEGIN PGP " to "-----" at the end of the line (blanks
// aside), its end line is the first line behind it that reads
// "-----END PGP " with the same label; false when there is none. Nothing
// behind the block is read, so that a walk over every block of a text (from
// the end of one block to the next) reads the text once.
bool findArmorBlock(const char* from, ArmorBlock& block);

enum class Dearmor { ok, malformed, badChecksum, outOfMemory };
// Decodes a block's base64 into bytes: armor headers are passed over, blanks
// at the ends of lines ignored, the checksum line checked when there is one.
// Anything else (a character outside base64, no end line, an end line of
// another kind) is malformed.
Dearmor dearmor(const ArmorBlock& block, platform::Buffer& bytes);

// One OpenPGP packet as its header gives it.
struct Packet {
    int tag = 0;
    std::size_t headerLength = 0;
    std::size_t bodyLength = 0; // the body's bytes, chunks of a partial body included
    bool partial = false;       // a partial body: the length octets of its later chunks
                                // lie within the body
};
enum class PacketWalk { ok, end, malformed };
// The packet that starts at offset in bytes; its header and body must lie
// within size. Partial body lengths are followed to their last chunk; an old
// packet of indeterminate length runs to the end.
PacketWalk readPacket(const unsigned char* bytes, std::size_t size, std::size_t offset,
                      Packet& packet);

// An armor of bytes as a host text: the header line, a blank line, the base64
// in lines of 64 characters, the checksum line and the end line, each ended
// by CR LF. Null when the memory cannot be had.
char* armor(const unsigned char* bytes, std::size_t size, ArmorKind kind);

enum class MessageKind {
    encryptedToKey,        // session keys for public keys, then the encrypted data
    encryptedToPassphrase, // encrypted data for a passphrase alone
    notEncrypted,          // literal, compressed or signed data, or no data
    notIntegrityProtected, // encrypted data without modification detection (tag 9):
                           // whoever carries it can change the text unseen
    unreadable,            // no block that decodes, or packets that do not parse
    outOfMemory,
};
// The packet that holds a message's encrypted data.
enum class EncryptedData {
    none,           // no encrypted message
    unprotected,    // tag 9: no modification detection
    protectedV1,    // tag 18, version 1: modification detection, what gpg 1.4 to 2.4 make
    protectedV2,    // tag 18, version 2: AEAD in the newer form
    aead,           // tag 20: AEAD as gpg 2.3 and later make it to keys that ask for it
    protectedOther, // tag 18 of another version, or with no body
};

// What the packets in front of a message's encrypted data tell before gpg
// sees the message: for whom its session keys are, and which packet holds
// the data. A plain record of a fixed size.
struct MessagePackets {
    static constexpr std::size_t maxKeyIds = 32;
    // The key ids that the session keys for a public key name (tag 1,
    // version 3), in packet order, as 16 upper-case hex digits; a hidden
    // recipient's (gpg --throw-keyids) as 16 zeros.
    char keyIds[maxKeyIds][17] = {};
    std::size_t keyIdCount = 0;
    // Such session keys behind the first maxKeyIds: counted, their key ids
    // not kept.
    std::size_t keyIdsNotKept = 0;
    // Session keys for a public key that name no key id: of another version
    // (a version 6 one names a fingerprint), with a body too short to hold
    // one, or with a partial body length.
    std::size_t withoutKeyId = 0;
    bool forPassphrase = false; // a session key for a passphrase (tag 3)
    EncryptedData data = EncryptedData::none;
};

// Looks at the first armored message of text. For an encrypted one,
// *canonical receives our armor of its packets (a host text the caller frees).
// *packets, when given, is filled for a message of the kinds encryptedToKey,
// encryptedToPassphrase and notIntegrityProtected, and left empty (as a new
// MessagePackets) for every other outcome.
MessageKind inspectMessage(const char* text, char** canonical, MessagePackets* packets = nullptr);

enum class KeyBlockKind {
    publicKeys,     // public keys, user ids and signatures only
    holdsSecretKey, // secret key material anywhere, or a private key block
    oldKeyVersion,  // a key or subkey packet of a version below 4 (PGP 2): its key id
                    // can be made to match anybody's
    notPublicKeys,  // other packets, or no public key block at all
    unreadable,     // a key block that does not decode or parse
    outOfMemory,
};
// Looks at every armored block of text. Public key blocks may hold public
// keys and subkeys, user ids, user attributes, signatures and trust packets;
// a secret key or subkey packet, or a private key block anywhere, makes the
// text one that holds a secret key. Otherwise a key or subkey packet of a
// version below 4 in any public key block makes it oldKeyVersion, before a
// block that does not read (a key packet with no body does not); blocks of
// other kinds are passed over.
// For public keys, *canonical receives one armored public key block of all
// their packets (a host text the caller frees).
KeyBlockKind inspectKeyBlock(const char* text, char** canonical);

} // namespace pellomar
