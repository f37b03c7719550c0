// The packet walk on headers written byte by byte: the lengths of each
// format (one, two and five octets new, one, two and four octets old, none
// for a body to the end), partial bodies followed to their last chunk, and
// every header or body that runs past the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/packets.h"

using namespace pellomar;

namespace {

using Bytes = std::string;

struct Expected {
    PacketTag tag;
    std::size_t offset;
    std::size_t headerLength;
    std::size_t bodyLength;
    bool partial = false;
    bool indeterminate = false;
};

bool operator==(const Expected& e, const Packet& p) {
    return e.tag == p.tag && e.offset == p.offset && e.headerLength == p.headerLength &&
           e.bodyLength == p.bodyLength && e.partial == p.partial &&
           e.indeterminate == p.indeterminate;
}

struct WalkCase {
    const char* name;
    Bytes bytes;
    std::vector<Expected> packets;
    PacketWalk last; // what the walk ends with
};

std::ostream& operator<<(std::ostream& out, const WalkCase& c) {
    return out << c.name;
}

Bytes filled(std::size_t n) {
    return Bytes(n, 'b');
}

std::vector<WalkCase> walkCases() {
    using T = PacketTag;
    const PacketWalk end = PacketWalk::end, malformed = PacketWalk::malformed;
    return {
        {"Nothing", "", {}, end},
        // New-format headers: 0xC0 | tag, then the length.
        {"NewOneLengthOctet", "\xC1\x03" + filled(3), {{T::publicKeySessionKey, 0, 2, 3}}, end},
        {"NewNoBody", Bytes("\xD2\x00", 2), {{T::integrityProtectedData, 0, 2, 0}}, end},
        {"NewTheLargestOneOctetLength",
         "\xCB\xBF" + filled(191),
         {{T::literalData, 0, 2, 191}},
         end},
        {"NewTheSmallestTwoOctetLength",
         Bytes("\xCB\xC0\x00", 3) + filled(192),
         {{T::literalData, 0, 3, 192}},
         end},
        {"NewTheLargestTwoOctetLength",
         "\xCB\xDF\xFF" + filled(8383),
         {{T::literalData, 0, 3, 8383}},
         end},
        {"NewFiveLengthOctets",
         Bytes("\xCB\xFF\x00\x00\x01\x02", 6) + filled(258),
         {{T::literalData, 0, 6, 258}},
         end},
        {"NewTag63", Bytes("\xFF\x00", 2), {{static_cast<T>(63), 0, 2, 0}}, end},
        // Partial chunks of 2 and 1, then 2 bytes: the later length octets
        // count as body.
        {"NewPartialChunks", "\xCB\xE1xx\xE0x\x02xx", {{T::literalData, 0, 2, 7, true}}, end},
        {"NewAPartialChunkThenAnEmptyLastOne",
         "\xCB\xE1xx" + Bytes(1, '\0'),
         {{T::literalData, 0, 2, 3, true}},
         end},
        {"NewAPartialChunkThenATwoOctetLength",
         Bytes("\xCB\xE0x\xC0\x00", 5) + filled(192),
         {{T::literalData, 0, 2, 195, true}},
         end},
        // Old-format headers: 0x80 | tag << 2 | length type.
        {"OldOneLengthOctet", "\x88\x02xx", {{T::signature, 0, 2, 2}}, end},
        {"OldTwoLengthOctets",
         Bytes("\x99\x01\x00", 3) + filled(256),
         {{T::publicKey, 0, 3, 256}},
         end},
        {"OldFourLengthOctets", Bytes("\xB6\x00\x00\x00\x02xx", 7), {{T::userId, 0, 5, 2}}, end},
        {"OldToTheEnd", Bytes("\xAFxyz\xC1\x00", 6), {{T::literalData, 0, 1, 5, false, true}}, end},
        {"OldToTheEndOfNothing", "\xAF", {{T::literalData, 0, 1, 0, false, true}}, end},
        {"PacketsOneBehindTheOther",
         "\xCA\x03PGP\xC1\x01x" + Bytes("\x88\x00", 2) + "\xD2\x01x",
         {{T::marker, 0, 2, 3},
          {T::publicKeySessionKey, 5, 2, 1},
          {T::signature, 8, 2, 0},
          {T::integrityProtectedData, 10, 2, 1}},
         end},
        // What does not parse, first or behind a packet that did.
        {"NoTopBit", "\x41\x00", {}, malformed},
        {"NoTopBitBehindAPacket", "\xC1\x01x\x7F", {{T::publicKeySessionKey, 0, 2, 1}}, malformed},
        {"NewNoLength", "\xC1", {}, malformed},
        {"NewABodyPastTheEnd", "\xC1\x05xx", {}, malformed},
        {"NewTwoLengthOctetsCut", "\xC1\xC0", {}, malformed},
        {"NewFiveLengthOctetsCut", Bytes("\xC1\xFF\x00\x00", 4), {}, malformed},
        {"NewAFiveOctetLengthPastTheEnd", Bytes("\xC1\xFF\x00\x00\x00\x05xx", 8), {}, malformed},
        {"NewAPartialChunkPastTheEnd", "\xC1\xE2x", {}, malformed},
        {"NewNoLengthBehindAPartialChunk", "\xC1\xE1xx", {}, malformed},
        {"NewALastChunkPastTheEnd", "\xC1\xE1xx\x05x", {}, malformed},
        {"OldLengthOctetsCut", Bytes("\x99\x00", 2), {}, malformed},
        {"OldFourLengthOctetsCut", Bytes("\xB6\x00\x00\x00", 4), {}, malformed},
        {"OldABodyPastTheEnd", "\x88\x05x", {}, malformed},
    };
}

class PacketWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PacketWalkTest, PacketsAndTheWalksEnd) {
    const WalkCase& c = GetParam();
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    PacketWalker walker(bytes, c.bytes.size());
    Packet packet;
    std::size_t i = 0;
    PacketWalk walk;
    while ((walk = walker.next(packet)) == PacketWalk::ok) {
        ASSERT_LT(i, c.packets.size()) << "a packet too many, at " << packet.offset;
        EXPECT_TRUE(c.packets[i] == packet)
            << "packet " << i << ": tag " << static_cast<int>(packet.tag) << " at " << packet.offset
            << ", header " << packet.headerLength << ", body " << packet.bodyLength
            << (packet.partial ? ", partial" : "") << (packet.indeterminate ? ", to the end" : "");
        EXPECT_EQ(packet.body, bytes + packet.offset + packet.headerLength);
        ++i;
    }
    EXPECT_EQ(i, c.packets.size());
    EXPECT_EQ(walk, c.last);
    // Nothing is left to use of a walk that ended, and it stays ended.
    EXPECT_EQ(packet.body, nullptr);
    EXPECT_EQ(packet.length(), 0u);
    EXPECT_EQ(walker.next(packet), c.last);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketWalkTest, ::testing::ValuesIn(walkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
