#include "engine/message_packets.h"

#include <cstring>

#include "engine/armor.h"
#include "engine/packets.h"

namespace pellomar {

namespace {

constexpr std::size_t keyIdLength = 8;

// A session key for a public key that names a key id: where its packet lies
// in the message's bytes, and the key id.
struct KeyIdRecord {
    std::size_t offset;
    std::size_t length;
    unsigned char keyId[keyIdLength];
};

std::size_t recordCount(const platform::Buffer& records) {
    return records.size() / sizeof(KeyIdRecord);
}

KeyIdRecord recordAt(const platform::Buffer& records, std::size_t i) {
    KeyIdRecord record;
    std::memcpy(&record, records.data() + i * sizeof record, sizeof record);
    return record;
}

EncryptedData dataOf(const Packet& packet) {
    switch (packet.tag) {
    case PacketTag::symmetricallyEncryptedData:
        return EncryptedData::unprotected;
    case PacketTag::aeadEncryptedData:
        return EncryptedData::aead;
    default:
        if (packet.bodyLength == 0)
            return EncryptedData::protectedOther;
        return packet.body[0] == 1   ? EncryptedData::protectedV1
               : packet.body[0] == 2 ? EncryptedData::protectedV2
                                     : EncryptedData::protectedOther;
    }
}

// Whether a session key for a public key names a key id: version 3, a whole
// body (not in partial chunks) that holds one.
bool namesKeyId(const Packet& packet) {
    return !packet.partial && packet.bodyLength >= 1 + keyIdLength && packet.body[0] == 3;
}

} // namespace

std::size_t InspectedMessage::keyIdCount() const {
    return recordCount(sessions_);
}

void InspectedMessage::keyId(std::size_t i, KeyIdHex& hex) const {
    hex[0] = '\0';
    if (i >= keyIdCount())
        return;
    const KeyIdRecord record = recordAt(sessions_, i);
    for (std::size_t k = 0; k < keyIdLength; ++k) {
        hex[2 * k] = "0123456789ABCDEF"[record.keyId[k] >> 4];
        hex[2 * k + 1] = "0123456789ABCDEF"[record.keyId[k] & 15];
    }
    hex[2 * keyIdLength] = '\0';
}

char* InspectedMessage::armor() const {
    if (!encrypted())
        return nullptr;
    return pellomar::armor(reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size(),
                           ArmorKind::message);
}

char* InspectedMessage::armorFor(std::size_t i) const {
    const std::size_t count = keyIdCount();
    if (!encrypted() || i >= count)
        return nullptr;
    const KeyIdRecord wanted = recordAt(sessions_, i);
    platform::Buffer picked;
    for (std::size_t k = 0; k < count; ++k) {
        const KeyIdRecord record = recordAt(sessions_, k);
        if (std::memcmp(record.keyId, wanted.keyId, keyIdLength) == 0 &&
            !picked.append(bytes_.data() + record.offset, record.length))
            return nullptr;
    }
    if (!picked.append(bytes_.data() + dataOffset_, dataLength_))
        return nullptr;
    return pellomar::armor(reinterpret_cast<const unsigned char*>(picked.data()), picked.size(),
                           ArmorKind::message);
}

char* InspectedMessage::armorWithoutPassphraseKeys() const {
    if (!encrypted())
        return nullptr;
    platform::Buffer picked;
    PacketWalker walker(reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size());
    Packet packet;
    while (walker.next(packet) == PacketWalk::ok) {
        if (packet.tag == PacketTag::symmetricKeySessionKey || packet.tag == PacketTag::marker)
            continue;
        if (!picked.append(bytes_.data() + packet.offset, packet.length()))
            return nullptr;
    }
    return pellomar::armor(reinterpret_cast<const unsigned char*>(picked.data()), picked.size(),
                           ArmorKind::message);
}

InspectedMessage inspectMessage(const char* text) {
    // What every outcome but an encrypted message gives: its kind alone.
    auto only = [](MessageKind kind) {
        InspectedMessage none;
        none.kind_ = kind;
        return none;
    };
    ArmorBlock block;
    if (!findArmorBlock(text, ArmorKind::message, block))
        return only(MessageKind::unreadable);
    InspectedMessage seen;
    const Dearmor decoded = dearmor(block, seen.bytes_);
    if (decoded == Dearmor::outOfMemory)
        return only(MessageKind::outOfMemory);
    if (decoded != Dearmor::ok)
        return only(MessageKind::unreadable);

    // Session keys (and marker packets) first, then exactly one packet of
    // encrypted data, and nothing behind it.
    std::size_t keyPackets = 0;
    PacketWalker walker(reinterpret_cast<const unsigned char*>(seen.bytes_.data()),
                        seen.bytes_.size());
    Packet packet;
    for (;;) {
        const PacketWalk walk = walker.next(packet);
        if (walk == PacketWalk::end)
            break;
        if (walk == PacketWalk::malformed || seen.data_ != EncryptedData::none)
            return only(MessageKind::unreadable);
        switch (packet.tag) {
        case PacketTag::publicKeySessionKey:
            ++keyPackets;
            if (!namesKeyId(packet)) {
                ++seen.withoutKeyId_;
            } else {
                KeyIdRecord record{packet.offset, packet.length(), {}};
                std::memcpy(record.keyId, packet.body + 1, keyIdLength);
                if (!seen.sessions_.append(&record, sizeof record))
                    return only(MessageKind::outOfMemory);
            }
            break;
        case PacketTag::symmetricKeySessionKey:
            ++seen.passphraseKeys_;
            break;
        case PacketTag::marker:
            break;
        case PacketTag::symmetricallyEncryptedData:
        case PacketTag::integrityProtectedData:
        case PacketTag::aeadEncryptedData:
            seen.data_ = dataOf(packet);
            seen.dataOffset_ = packet.offset;
            seen.dataLength_ = packet.length();
            break;
        default: // literal, compressed, signed or other data
            return only(MessageKind::notEncrypted);
        }
    }
    if (seen.data_ == EncryptedData::none)
        return only(MessageKind::notEncrypted);
    // Whoever carries a message without modification detection can change
    // its text unseen: gpg 1.4 decrypts it with no more than a warning. What
    // it names is told; it is not handed on (armor() gives nothing).
    seen.kind_ = seen.data_ == EncryptedData::unprotected ? MessageKind::notIntegrityProtected
                 : keyPackets > 0                         ? MessageKind::encryptedToKey
                                                          : MessageKind::encryptedToPassphrase;
    return seen;
}

KeyBlockKind inspectKeyBlock(const char* text, char** canonical) {
    if (canonical)
        *canonical = nullptr;
    platform::Buffer keys; // the packets of every public key block, in order
    bool anyPublic = false;
    bool unreadable = false;
    bool foreign = false;
    bool oldVersion = false;
    ArmorBlock block;
    for (const char* from = text; findArmorBlock(from, block); from = block.end) {
        if (block.kind == ArmorKind::privateKey)
            return KeyBlockKind::holdsSecretKey;
        if (block.kind != ArmorKind::publicKey)
            continue;
        anyPublic = true;
        platform::Buffer bytes;
        const Dearmor decoded = dearmor(block, bytes);
        if (decoded == Dearmor::outOfMemory)
            return KeyBlockKind::outOfMemory;
        if (decoded != Dearmor::ok) {
            unreadable = true;
            continue;
        }
        PacketWalker walker(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        Packet packet;
        for (PacketWalk walk; (walk = walker.next(packet)) != PacketWalk::end;) {
            if (walk == PacketWalk::malformed) {
                unreadable = true;
                break;
            }
            switch (packet.tag) {
            case PacketTag::secretKey:
            case PacketTag::secretSubkey:
                return KeyBlockKind::holdsSecretKey;
            case PacketTag::publicKey:
            case PacketTag::publicSubkey:
                // The version is the first byte of the body. Below 4 (PGP 2)
                // the key id is the low 64 bits of the modulus, which anyone
                // can give a key of their own: gpg 1.4 takes such a key for
                // the one whose id it copies.
                if (packet.bodyLength == 0)
                    unreadable = true;
                else if (packet.body[0] < 4)
                    oldVersion = true;
                break;
            case PacketTag::signature:
            case PacketTag::trust:
            case PacketTag::userId:
            case PacketTag::userAttribute:
                break;
            default:
                foreign = true;
            }
        }
        if (!keys.append(bytes.data(), bytes.size()))
            return KeyBlockKind::outOfMemory;
    }
    if (oldVersion)
        return KeyBlockKind::oldKeyVersion;
    if (unreadable)
        return KeyBlockKind::unreadable;
    if (!anyPublic || foreign || keys.empty())
        return KeyBlockKind::notPublicKeys;
    if (canonical) {
        *canonical = armor(reinterpret_cast<const unsigned char*>(keys.data()), keys.size(),
                           ArmorKind::publicKey);
        if (!*canonical)
            return KeyBlockKind::outOfMemory;
    }
    return KeyBlockKind::publicKeys;
}

} // namespace pellomar
