// The packet walk on any bytes, against a plain reference: the same packets
// (tag, header and body lengths, partial or not) in the same order, the same
// verdict on a header that does not parse; and the inspection of those bytes
// as an armored message or key block gives what a plain reading of the
// packets gives: the kind, the session keys' key ids (every one, however
// many), the packet of the data, the versions of keys; and what it hands gpg
// for one key is that key's session key packets and the data packet, as
// they came.
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/armor.h"
#include "engine/message_packets.h"
#include "engine/packets.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

struct Seen {
    int tag;
    std::size_t header;
    std::size_t body;
    std::size_t at; // where the packet starts
    bool partial;
};

// RFC 4880's packet headers, read the plain way. False when a header does
// not parse or a length runs past the end.
bool referenceWalk(const std::string& b, std::vector<Seen>& out) {
    std::size_t at = 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    while (at < b.size()) {
        unsigned ctb = byte(at);
        if (!(ctb & 0x80))
            return false;
        Seen s{};
        s.at = at;
        std::size_t p = at + 1;
        if (ctb & 0x40) {
            s.tag = static_cast<int>(ctb & 0x3F);
            std::size_t body = 0;
            bool first = true;
            for (;;) {
                if (p >= b.size())
                    return false;
                unsigned o = byte(p);
                std::size_t len, octets;
                bool partial = false;
                if (o < 192) {
                    len = o, octets = 1;
                } else if (o < 224) {
                    if (p + 1 >= b.size())
                        return false;
                    len = ((o - 192) << 8) + byte(p + 1) + 192, octets = 2;
                } else if (o == 255) {
                    if (p + 4 >= b.size())
                        return false;
                    len = (std::size_t(byte(p + 1)) << 24) | (std::size_t(byte(p + 2)) << 16) |
                          (std::size_t(byte(p + 3)) << 8) | byte(p + 4);
                    octets = 5;
                } else {
                    len = std::size_t{1} << (o & 0x1F), octets = 1, partial = true;
                }
                if (first) {
                    s.header = 1 + octets;
                    s.partial = partial;
                } else {
                    body += octets;
                }
                first = false;
                p += octets;
                if (len > b.size() - p)
                    return false;
                p += len;
                body += len;
                if (!partial)
                    break;
            }
            s.body = body;
        } else {
            s.tag = static_cast<int>((ctb >> 2) & 0x0F);
            unsigned type = ctb & 3;
            if (type == 3) {
                s.header = 1;
                s.body = b.size() - at - 1;
            } else {
                std::size_t octets = type == 0 ? 1 : type == 1 ? 2 : 4;
                if (octets > b.size() - p)
                    return false;
                std::size_t len = 0;
                for (std::size_t i = 0; i < octets; ++i)
                    len = (len << 8) | byte(p + i);
                if (len > b.size() - p - octets)
                    return false;
                s.header = 1 + octets;
                s.body = len;
            }
        }
        out.push_back(s);
        at += s.header + s.body;
    }
    return true;
}

// What a plain reading of the packets that parsed makes of them as a
// message: its kind and what its session keys and its data packet say.
struct MessageReading {
    MessageKind kind = MessageKind::unreadable;
    std::vector<std::string> keyIds;
    std::vector<std::string> keyPackets; // beside each key id, its packet as it came
    std::string dataPacket;
    std::size_t withoutKeyId = 0;
    std::size_t passphraseKeys = 0;
    EncryptedData data = EncryptedData::none;
};

// A reading of that kind alone, without session keys or data.
MessageReading only(MessageKind kind) {
    MessageReading r;
    r.kind = kind;
    return r;
}

MessageReading readAsMessage(const std::string& b, const std::vector<Seen>& packets, bool parses) {
    MessageReading r;
    int keyPackets = 0;
    for (const Seen& p : packets) {
        if (r.data != EncryptedData::none)
            return only(MessageKind::unreadable); // nothing behind the data
        const std::string body = b.substr(p.at + p.header, p.body);
        switch (p.tag) {
        case 1:
            ++keyPackets;
            if (p.partial || body.size() < 9 || body[0] != 3) {
                ++r.withoutKeyId;
            } else {
                std::string hex;
                for (int i = 1; i <= 8; ++i) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(body[i]));
                    hex += two;
                }
                r.keyIds.push_back(hex);
                r.keyPackets.push_back(b.substr(p.at, p.header + p.body));
            }
            break;
        case 3:
            ++r.passphraseKeys;
            break;
        case 10:
            break;
        case 9:
            r.data = EncryptedData::unprotected;
            break;
        case 20:
            r.data = EncryptedData::aead;
            break;
        case 18:
            r.data = body.empty()   ? EncryptedData::protectedOther
                     : body[0] == 1 ? EncryptedData::protectedV1
                     : body[0] == 2 ? EncryptedData::protectedV2
                                    : EncryptedData::protectedOther;
            break;
        default:
            return only(MessageKind::notEncrypted);
        }
        if (p.tag == 9 || p.tag == 18 || p.tag == 20)
            r.dataPacket = b.substr(p.at, p.header + p.body);
    }
    if (!parses)
        return only(MessageKind::unreadable);
    if (r.data == EncryptedData::none)
        return only(MessageKind::notEncrypted);
    r.kind = r.data == EncryptedData::unprotected ? MessageKind::notIntegrityProtected
             : keyPackets > 0                     ? MessageKind::encryptedToKey
                                                  : MessageKind::encryptedToPassphrase;
    return r;
}

// The same as a key block: a secret key anywhere wins, then a key of an old
// version, then a packet that does not read (or a key without a body), then
// packets that belong to no public key.
KeyBlockKind readAsKeyBlock(const std::string& b, const std::vector<Seen>& packets, bool parses) {
    bool old = false, unreadable = !parses, foreign = false;
    for (const Seen& p : packets) {
        switch (p.tag) {
        case 5:
        case 7:
            return KeyBlockKind::holdsSecretKey;
        case 6:
        case 14:
            if (p.body == 0)
                unreadable = true;
            else if (static_cast<unsigned char>(b[p.at + p.header]) < 4)
                old = true;
            break;
        case 2:
        case 12:
        case 13:
        case 17:
            break;
        default:
            foreign = true;
        }
    }
    return old          ? KeyBlockKind::oldKeyVersion
           : unreadable ? KeyBlockKind::unreadable
           : foreign    ? KeyBlockKind::notPublicKeys
                        : KeyBlockKind::publicKeys;
}

void check(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<Seen> expected;
    const bool parses = referenceWalk(bytes, expected);

    std::vector<Seen> got;
    bool ours = true;
    Packet packet;
    PacketWalker walker(data, size);
    for (std::size_t at = 0;; at += packet.length()) {
        PacketWalk walk = walker.next(packet);
        if (walk == PacketWalk::end)
            break;
        if (walk == PacketWalk::malformed) {
            ours = false;
            break;
        }
        FUZZ_CHECK(packet.offset == at && packet.body == data + at + packet.headerLength,
                   "a packet is not where the one before it ends");
        FUZZ_CHECK(packet.headerLength > 0 && packet.bodyLength <= size - at - packet.headerLength,
                   "a packet runs past the end");
        got.push_back({static_cast<int>(packet.tag), packet.headerLength, packet.bodyLength, at,
                       packet.partial});
    }
    FUZZ_CHECK(ours == parses, std::string("walk ") + (ours ? "parses" : "fails") + ", reference " +
                                   (parses ? "parses" : "fails"));
    FUZZ_CHECK(got.size() == expected.size() || !parses, "a different number of packets");
    for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i)
        FUZZ_CHECK(got[i].tag == expected[i].tag && got[i].header == expected[i].header &&
                       got[i].body == expected[i].body && got[i].partial == expected[i].partial,
                   "packet " + std::to_string(i) + " differs");
    if (size == 0)
        return;

    // The same bytes as a message and as a key block.
    HostText message(armor(data, size, ArmorKind::message));
    const InspectedMessage seen = inspectMessage(message.get());
    const MessageKind kind = seen.kind();
    HostText canonical(seen.armor());
    const MessageReading want = readAsMessage(bytes, expected, parses);
    FUZZ_CHECK(kind == want.kind, "message verdict " + std::to_string(static_cast<int>(kind)) +
                                      ", reference " + std::to_string(static_cast<int>(want.kind)));
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < seen.keyIdCount(); ++i) {
        KeyIdHex id;
        seen.keyId(i, id);
        ids.push_back(id);
    }
    FUZZ_CHECK(ids == want.keyIds && seen.withoutKeyId() == want.withoutKeyId &&
                   seen.passphraseKeys() == want.passphraseKeys && seen.data() == want.data,
               "the session keys or the data packet differ from the reference");
    bool encrypted =
        kind == MessageKind::encryptedToKey || kind == MessageKind::encryptedToPassphrase;
    FUZZ_CHECK(encrypted == (canonical.get() != nullptr), "a canonical text only for a message");
    if (encrypted)
        FUZZ_CHECK(std::string(canonical.get()) == std::string(message.get()),
                   "our armor of our armor differs");

    // For one key: its session keys (duplicates of its key id too) and the
    // data, nothing else. Each of the first 64 key ids, and the last.
    const std::size_t count = seen.keyIdCount();
    for (std::size_t i = 0; i < count; i = (i + 1 < 64 || i + 1 == count) ? i + 1 : count - 1) {
        HostText forKey(seen.armorFor(i));
        if (!encrypted) {
            FUZZ_CHECK(forKey.get() == nullptr, "a text for one key of a message not handed on");
            continue;
        }
        FUZZ_CHECK(forKey.get() != nullptr, "no text for key " + std::to_string(i));
        std::string expected;
        for (std::size_t k = 0; k < count; ++k)
            if (want.keyIds[k] == want.keyIds[i])
                expected += want.keyPackets[k];
        expected += want.dataPacket;
        ArmorBlock forKeyBlock;
        platform::Buffer handed;
        FUZZ_CHECK(findArmorBlock(forKey.get(), forKeyBlock) &&
                       dearmor(forKeyBlock, handed) == Dearmor::ok,
                   "our armor for one key does not read back");
        const std::string got = handed.data() ? std::string(handed.data(), handed.size()) : "";
        FUZZ_CHECK(got == expected,
                   "for key " + std::to_string(i) + ": " + fuzz::expectedGot(expected, got));
    }
    FUZZ_CHECK(HostText(seen.armorFor(count)).get() == nullptr, "a text past the last key id");

    HostText block(armor(data, size, ArmorKind::publicKey));
    KeyBlockKind keyKind = inspectKeyBlock(block.get(), nullptr);
    KeyBlockKind wantKeys = readAsKeyBlock(bytes, expected, parses);
    FUZZ_CHECK(keyKind == wantKeys, "key block verdict " +
                                        std::to_string(static_cast<int>(keyKind)) + ", reference " +
                                        std::to_string(static_cast<int>(wantKeys)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::HostBlocksBack blocksBack;
    check(data, size);
    return 0;
}
