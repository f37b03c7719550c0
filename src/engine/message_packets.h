// What a received text holds, looked at once before gpg sees any of it: its
// ASCII armor decoded (armor.h) and its OpenPGP packets walked (packets.h),
// never their contents. gpg is then handed an armor of our own making of
// exactly the packets that were looked at, so that it can never see something
// else than what was checked: text around the block, a second message behind
// it, armor that another reader would decode differently, session keys that
// would steer which passphrase gpg tries.
#pragma once

#include <cstddef>

#include "platform/buffer.h"

namespace pellomar {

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

// A key id as a session key packet names it, as 16 upper-case hex digits and a NUL.
inline constexpr std::size_t keyIdHexSize = 17;
using KeyIdHex = char[keyIdHexSize];

// The first armored message of a received text, looked at once. Move-only:
// it owns the decoded packets. Filled for the kinds encryptedToKey,
// encryptedToPassphrase and notIntegrityProtected; for every other kind it
// holds no packet and names no key.
class InspectedMessage {
  public:
    InspectedMessage() = default;
    InspectedMessage(InspectedMessage&&) noexcept = default;
    InspectedMessage& operator=(InspectedMessage&&) noexcept = default;
    InspectedMessage(const InspectedMessage&) = delete;
    InspectedMessage& operator=(const InspectedMessage&) = delete;

    MessageKind kind() const { return kind_; }
    EncryptedData data() const { return data_; }
    // Whether gpg may be handed it: a message encrypted to a key or to a
    // passphrase, with integrity protection.
    bool encrypted() const {
        return kind_ == MessageKind::encryptedToKey || kind_ == MessageKind::encryptedToPassphrase;
    }

    // The session keys for a public key that name a key id (tag 1, version
    // 3), in packet order: every one the message holds, bounded only by the
    // size of the message. A hidden recipient's (gpg --throw-keyids) names 16
    // zeros.
    std::size_t keyIdCount() const;
    // The key id of session key i (i < keyIdCount()); empty for any other i.
    void keyId(std::size_t i, KeyIdHex& hex) const;
    // Session keys for a public key that name no key id: of another version
    // (a version 6 one names a fingerprint), with a body too short to hold
    // one, or with a partial body length.
    std::size_t withoutKeyId() const { return withoutKeyId_; }
    // Session keys for a passphrase (tag 3).
    std::size_t passphraseKeys() const { return passphraseKeys_; }

    // Our armor of the message for gpg, as a host text the caller frees (null
    // when the memory cannot be had or the message is not encrypted()): every
    // packet looked at, its session keys, marker packets and its encrypted
    // data, in their order.
    char* armor() const;
    // The same with only the session keys for a public key that name the key
    // id of session key i (at least that one; its duplicates too), then the
    // encrypted data: no other session key, none for a passphrase, no marker.
    // gpg can then try no other key and ask for no other passphrase than that
    // key's. Null also when i >= keyIdCount().
    char* armorFor(std::size_t i) const;
    // The same with every session key for a public key and none for a
    // passphrase: what a run that only asks gpg for whom the message is sees,
    // so that it can never decrypt it with a passphrase gpg tries by itself
    // (gpg 1.4 tries the empty one in batch mode).
    char* armorWithoutPassphraseKeys() const;

  private:
    friend InspectedMessage inspectMessage(const char* text);
    MessageKind kind_ = MessageKind::unreadable;
    EncryptedData data_ = EncryptedData::none;
    platform::Buffer bytes_;     // the message's packets, decoded
    platform::Buffer sessions_;  // one record per session key that names a key id, in
                                 // packet order (the implementation's)
    std::size_t dataOffset_ = 0; // the packet of encrypted data in bytes_
    std::size_t dataLength_ = 0;
    std::size_t withoutKeyId_ = 0;
    std::size_t passphraseKeys_ = 0;
};

// Looks at the first armored message of text (whatever armored blocks of
// other kinds, each without its end line perhaps, stand in front of it).
InspectedMessage inspectMessage(const char* text);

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
// For public keys, *canonical (when given) receives one armored public key
// block of all their packets (a host text the caller frees).
KeyBlockKind inspectKeyBlock(const char* text, char** canonical);

} // namespace pellomar
