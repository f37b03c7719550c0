// The packet walk on any bytes, against a plain reference: the same packets
// (tag, header and body lengths) in the same order, the same verdict on a
// header that does not parse; and the inspection of those bytes as an armored
// message or key block agrees with what the packets are.
#include <string>
#include <vector>

#include "engine/openpgp.h"
#include "engine/text.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

// Header and body together span the whole packet, so their sum is the distance to the next one.
struct Seen {
    int tag;
    std::size_t header;
    std::size_t body;
};

// RFC 4880's packet headers, read the plain way. False when a header does
// not parse or a length runs past the end.
bool referenceWalk(const std::string& b, std::vector<Seen>& out) {
    std::size_t at = 0;
    // The cast matters because plain char may be signed, and a byte of 0x80 or more would then
    // spoil the length arithmetic below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    while (at < b.size()) {
        unsigned ctb = byte(at);
        if (!(ctb & 0x80))
            return false;
        Seen s{};
        std::size_t p = at + 1;
        // Bit 6 picks the new format, with a six-bit tag and its length in the octets that follow.
        // The old format keeps four tag bits and a two-bit length type in this one byte.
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
                    // Two octets cover 192 to 8383: 192, 0 gives 192, and 223, 255 gives 31 * 256
                    // + 255 + 192 = 8383.
                    len = ((o - 192) << 8) + byte(p + 1) + 192, octets = 2;
                } else if (o == 255) {
                    if (p + 4 >= b.size())
                        return false;
                    len = (std::size_t(byte(p + 1)) << 24) | (std::size_t(byte(p + 2)) << 16) |
                          (std::size_t(byte(p + 3)) << 8) | byte(p + 4);
                    octets = 5;
                } else {
                    // First octets 224 to 254 announce a chunk of a power of two bytes, and
                    // another length must follow it, so input that ends right behind a chunk does
                    // not parse.
                    len = std::size_t{1} << (o & 0x1F), octets = 1, partial = true;
                }
                // Only the first length field belongs to the header; later ones count towards the
                // body. With length octet 225, two bytes, length octet 3 and three bytes, the
                // header is 2 and the body 2 + 1 + 3 = 6.
                if (first)
                    s.header = 1 + octets;
                else
                    body += octets;
                first = false;
                p += octets;
                // Comparing with what is left, instead of adding len to p, cannot overflow; p is
                // at most b.size() here.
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
            // Length type 3 has no length field: the body takes all the remaining bytes, so this
            // packet is the last.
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
                // The check on octets above keeps this subtraction from wrapping.
                if (len > b.size() - p - octets)
                    return false;
                s.header = 1 + octets;
                s.body = len;
            }
        }
        out.push_back(s);
        // The header is at least 1, so the walk moves forward even over empty bodies.
        at += s.header + s.body;
    }
    return true;
}

} // namespace

namespace {

void check(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<Seen> expected;
    const bool parses = referenceWalk(bytes, expected);

    std::vector<Seen> got;
    bool ours = true;
    Packet packet;
    // The step uses the packet just read; both other outcomes leave the loop before it.
    for (std::size_t at = 0;; at += packet.headerLength + packet.bodyLength) {
        PacketWalk walk = readPacket(data, size, at, packet);
        if (walk == PacketWalk::end)
            break;
        if (walk == PacketWalk::malformed) {
            ours = false;
            break;
        }
        FUZZ_CHECK(packet.headerLength > 0 && packet.bodyLength <= size - at - packet.headerLength,
                   "a packet runs past the end");
        got.push_back({packet.tag, packet.headerLength, packet.bodyLength});
    }
    FUZZ_CHECK(ours == parses, std::string("walk ") + (ours ? "parses" : "fails") + ", reference " +
                                   (parses ? "parses" : "fails"));
    // Where the reference fails, only the failure itself has to match, not the packets read before
    // it.
    FUZZ_CHECK(got.size() == expected.size() || !parses, "a different number of packets");
    for (std::size_t i = 0; parses && i < got.size(); ++i)
        FUZZ_CHECK(got[i].tag == expected[i].tag && got[i].header == expected[i].header &&
                       got[i].body == expected[i].body,
                   "packet " + std::to_string(i) + " differs");
    if (size == 0)
        return;

    // The same bytes as a message and as a key block.
    HostText message(armor(data, size, ArmorKind::message));
    HostText canonical;
    MessageKind kind = inspectMessage(message.get(), canonical.variable());
    bool dataPacket = false, onlySessionKeys = true, secret = false, foreign = false;
    for (std::size_t i = 0; parses && i < expected.size(); ++i) {
        int t = expected[i].tag;
        bool last = i + 1 == expected.size();
        // The data packet counts only as the last one, behind nothing but tags 1, 3 and 10. Tags
        // 1, 3, 18 make an encrypted message; 1, 18, 18 do not, as the first 18 clears
        // onlySessionKeys.
        if ((t == 9 || t == 18 || t == 20) && last && onlySessionKeys)
            dataPacket = true;
        else if (t != 1 && t != 3 && t != 10)
            onlySessionKeys = false;
        secret = secret || t == 5 || t == 7;
        foreign = foreign || !(t == 2 || t == 6 || t == 12 || t == 13 || t == 14 || t == 17);
    }
    bool encrypted =
        kind == MessageKind::encryptedToKey || kind == MessageKind::encryptedToPassphrase;
    FUZZ_CHECK(encrypted == (parses && dataPacket), "message verdict disagrees with its packets");
    if (encrypted)
        FUZZ_CHECK(std::string(canonical.get()) == std::string(message.get()),
                   "our armor of our armor differs");

    HostText block(armor(data, size, ArmorKind::publicKey));
    KeyBlockKind keyKind = inspectKeyBlock(block.get(), nullptr);
    if (!parses) {
        // A secret key packet before the first bad header is still seen.
        FUZZ_CHECK(keyKind == KeyBlockKind::unreadable || keyKind == KeyBlockKind::holdsSecretKey,
                   "a block that does not parse was taken");
    } else {
        // Secret is asked first because tags 5 and 7 also set foreign.
        KeyBlockKind want = secret    ? KeyBlockKind::holdsSecretKey
                            : foreign ? KeyBlockKind::notPublicKeys
                                      : KeyBlockKind::publicKeys;
        FUZZ_CHECK(keyKind == want, "key block verdict disagrees with its packets");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The blocks are counted outside check, so its HostText objects are already destroyed when the
    // count is compared.
    const std::size_t before = fuzz::host().liveBlocks();
    check(data, size);
    FUZZ_CHECK(fuzz::host().liveBlocks() == before, "a host block was left");
    return 0;
}
