// The armor and packet reader on packets made by hand: the versions of key
// packets, the packet that holds a message's data, the session keys' key
// ids, and the walk over the armor lines of a text in linear time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/openpgp.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

using Bytes = std::string;

// A packet with a new-format header of a definite length.
Bytes packet(int tag, const Bytes& body) {
    // The two top bits mark a new-format header and the low six hold the tag, so tag 6 gives 0xC6
    // and tag 18 gives 0xD2.
    Bytes out(1, static_cast<char>(0xC0 | tag));
    std::size_t n = body.size();
    // The body's size picks the shortest length form: one octet up to 191, two up to 8383, five
    // above that.
    if (n < 192) {
        out += static_cast<char>(n);
    } else if (n < 8384) {
        // Two octets count on from 192 with the high part moved up to 192 and above, which sets
        // them apart from a one-octet length. A body of 1000 leaves 808, or 0x328, written as 0xC3
        // 0x28; the largest, 8383, gives 0xDF 0xFF.
        out += static_cast<char>(((n - 192) >> 8) + 192);
        out += static_cast<char>((n - 192) & 0xFF);
    } else {
        // 0xFF announces a four-octet length, which the loop writes with the highest octet first.
        out += static_cast<char>(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((n >> shift) & 0xFF);
    }
    return out + body;
}

// The same with an old-format header of two length octets, as PGP 2 wrote.
Bytes oldPacket(int tag, const Bytes& body) {
    // The shift binds before the ors, so the tag lands in bits 2 to 5 and the low bits 01 say that
    // two length octets follow. Tag 6 gives 0x99. A tag of 16 or more would run into bit 6, which
    // marks the new format.
    Bytes out(1, static_cast<char>(0x81 | tag << 2));
    // Only the low 16 bits of the size are written, so the body may have at most 65535 bytes.
    out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xFF);
    return out + body;
}

// A new-format packet whose body comes as a partial chunk of two bytes, then
// the rest.
Bytes partialPacket(int tag, const Bytes& body) {
    Bytes out(1, static_cast<char>(0xC0 | tag));
    // A length octet from 224 to 254 announces a partial chunk whose size is a power of two, with
    // the exponent in the low five bits: 0xE1 is 2 to the power 1.
    out += static_cast<char>(0xE1); // a chunk of 2
    out += body.substr(0, 2);
    // The body needs at least two bytes, as substr throws when it is asked to start past the end.
    Bytes rest = body.substr(2);
    // The last chunk's length goes out as a single octet, so the rest must stay below 192. The
    // bodies used here are far shorter: 40 bytes leave a rest of 38.
    out += static_cast<char>(rest.size());
    return out + rest;
}

// A key packet of that version: the version byte, then something that looks
// like the rest of a key (only the version is read).
Bytes keyBody(int version) {
    // The literal holds zero bytes, so its length of 8 is given; without it the string would stop
    // at the first one. The body is 9 bytes in all.
    return Bytes(1, static_cast<char>(version)) + Bytes("\x5f\x00\x00\x00\x01\x00\x08\xAB", 8);
}

// Tag 6 is a public key. Its version is the first byte of the body, which is what the key block
// cases vary.
Bytes keyPacket(int version) {
    return packet(6, keyBody(version));
}
// Tag 14 is a public subkey, built with the same body as a primary key, so that an old version can
// be put in either place.
Bytes subkeyPacket(int version) {
    return packet(14, keyBody(version));
}
Bytes userId() {
    return packet(13, "Mallory <mallory@example.org>");
}
// Tag 2 is a signature. The 20 filler bytes make no real signature, so these blocks suit only
// tests that read the packets' structure.
Bytes signature() {
    return packet(2, Bytes("\x04\x13\x01\x08", 4) + Bytes(20, 'S'));
}

// Two digits make one byte, so "0301" gives 0x03 0x01. The loop looks at both characters of a pair
// before it takes them, so an odd last digit is dropped and nothing is read past the terminator.
// stoi throws if a pair does not begin with a hex digit.
Bytes hexBytes(const char* hex) {
    Bytes out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// A session key for a public key of that version naming that key id.
Bytes sessionKey(const char* keyIdHex, int version = 3) {
    // With a key id of 16 digits the body is 13 bytes: the version, 8 for the id, one for the
    // algorithm and 3 for a number of 8 bits. Its header is therefore two bytes long, which a test
    // below relies on when it cuts the header off. The version byte changes nothing else in the
    // layout.
    return packet(1, Bytes(1, static_cast<char>(version)) + hexBytes(keyIdHex) + "\x01" +
                         Bytes("\x00\x08\x9C", 3));
}
// Tag 3 is a session key for a passphrase. It names no key id and shows up in the record as
// forPassphrase.
Bytes passphraseSessionKey() {
    return packet(3, Bytes("\x04\x09\x03\x08", 4) + Bytes(8, 's') + "\x60");
}
// Tag 18 is integrity-protected data, whose first byte is the version that tells protectedV1,
// protectedV2 and protectedOther apart.
Bytes protectedData(int version = 1) {
    return packet(18, Bytes(1, static_cast<char>(version)) + Bytes(40, 'e'));
}
// Tag 9 is the older encrypted data packet. It has no version byte, so the body is ciphertext from
// its first byte on.
Bytes unprotectedData() {
    return packet(9, Bytes(40, 'e'));
}
Bytes aeadData() {
    return packet(20, Bytes("\x01\x09\x02\x10", 4) + Bytes(40, 'e'));
}
// The 11 bytes are the format letter, an empty file name's length, four bytes of date and the five
// letters of the text. The length is given because of the zero bytes.
Bytes literal() {
    return packet(11, Bytes("b\x00\x00\x00\x00\x00hello", 11));
}

// The host must be bound before this is called, so it belongs in a test's body and not in the
// functions that build the case tables.
std::string armored(const Bytes& bytes, ArmorKind kind) {
    HostText text(armor(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kind));
    // The returned string is built before the local host text is destroyed, so nothing points into
    // the host's memory afterwards.
    return text.c_str();
}

// Gives each test a fresh host, and fails any test that leaves a host block allocated. The
// fixtures with parameters below derive from it and get the same check.
class OpenPgpTest : public ::testing::Test {
  protected:
    void SetUp() override { standin::Host::fresh().bindPlugin(); }
    void TearDown() override {
        EXPECT_EQ(standin::Host::current().liveBlocks(), 0u) << "a host text was not freed";
    }
};

// --- key packets of old versions ---------------------------------------------------

// A piece of a received text: an armored block of bytes, or (other) the
// bytes as text.
struct Piece {
    // With the kind other the bytes go into the text as they are, which is how chat lines and
    // damaged armor get in.
    ArmorKind kind;
    Bytes bytes;
};

std::string textOf(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& p : pieces)
        text += p.kind == ArmorKind::other ? p.bytes : armored(p.bytes, p.kind);
    return text;
}

// One received text and the verdict expected for it as a whole, however many blocks it has.
struct KeyBlockCase {
    const char* name;
    std::vector<Piece> pieces; // armored in the test: the host is bound there
    KeyBlockKind expected;
};

// Lets a failing case be printed by its name in place of a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const KeyBlockCase& c) {
    return out << c.name;
}

Piece publicBlock(const Bytes& bytes) {
    return {ArmorKind::publicKey, bytes};
}

// The table shows which finding wins when a text holds several: a secret key before an old
// version, an old version before an unreadable block, and publicKeys only when none of these is
// there. It is evaluated when the suite's parameters are generated, outside the fixture's SetUp,
// so the pieces stay unarmored here.
std::vector<KeyBlockCase> keyBlockCases() {
    const Bytes v4 = keyPacket(4) + userId() + signature() + subkeyPacket(4) + signature();
    // The exclamation marks are not base64, so the armor lines are found but the body between them
    // cannot be decoded. The kind other keeps textOf from armoring it a second time.
    const Piece unreadableBlock{ArmorKind::other, "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\n!!"
                                                  "\r\n-----END PGP PUBLIC KEY BLOCK-----\r\n"};
    return {
        {"VersionFourKeyAndSubkey", {publicBlock(v4)}, KeyBlockKind::publicKeys},
        {"VersionFiveAndSixKeys",
         {publicBlock(keyPacket(5) + userId() + keyPacket(6) + userId())},
         KeyBlockKind::publicKeys},
        {"VersionThreeKey",
         {publicBlock(keyPacket(3) + userId() + signature())},
         KeyBlockKind::oldKeyVersion},
        {"VersionTwoKey", {publicBlock(keyPacket(2) + userId())}, KeyBlockKind::oldKeyVersion},
        {"VersionZeroKey", {publicBlock(keyPacket(0) + userId())}, KeyBlockKind::oldKeyVersion},
        {"OldFormatHeaderAsPgp2WroteIt",
         {publicBlock(oldPacket(6, keyBody(3)) + oldPacket(13, "Mallory") + signature())},
         KeyBlockKind::oldKeyVersion},
        {"VersionFourKeyWithVersionThreeSubkey",
         {publicBlock(v4 + subkeyPacket(3) + signature())},
         KeyBlockKind::oldKeyVersion},
        {"VersionThreeKeyInTheSecondBlock",
         {publicBlock(v4), {ArmorKind::other, "chat\r\n"}, publicBlock(keyPacket(3) + userId())},
         KeyBlockKind::oldKeyVersion},
        {"VersionThreeKeyWithAPartialBody",
         {publicBlock(partialPacket(6, keyBody(3)) + userId())},
         KeyBlockKind::oldKeyVersion},
        {"KeyPacketWithoutABody",
         {publicBlock(packet(6, "") + userId())},
         KeyBlockKind::unreadable},
        {"SubkeyPacketWithoutABody", {publicBlock(v4 + packet(14, ""))}, KeyBlockKind::unreadable},
        // What comes first of a block that does not read is still seen.
        {"VersionThreeKeyBeforeABadHeader",
         {publicBlock(keyPacket(3) + userId() + "\x01\x02")},
         KeyBlockKind::oldKeyVersion},
        {"VersionThreeKeyAndAnUnreadableBlock",
         {publicBlock(keyPacket(3)), unreadableBlock},
         KeyBlockKind::oldKeyVersion},
        {"UnreadableBlockBesideAGoodOne",
         {publicBlock(v4), unreadableBlock},
         KeyBlockKind::unreadable},
        // A secret key wins wherever it is.
        {"VersionThreeKeyThenASecretSubkey",
         {publicBlock(keyPacket(3) + userId() + packet(7, keyBody(4)))},
         KeyBlockKind::holdsSecretKey},
        {"VersionThreeKeyThenAPrivateKeyBlock",
         {publicBlock(keyPacket(3)), {ArmorKind::privateKey, packet(5, keyBody(4))}},
         KeyBlockKind::holdsSecretKey},
        // Only public key blocks are looked at for keys.
        {"VersionThreeKeyInAMessageBlockBesideAGoodBlock",
         {{ArmorKind::message, keyPacket(3)}, publicBlock(v4)},
         KeyBlockKind::publicKeys},
    };
}

// Joins the host set-up of OpenPgpTest with the case parameter, as a class derived from
// TestWithParam would bring a second Test base.
class KeyBlockVersionTest : public OpenPgpTest,
                            public ::testing::WithParamInterface<KeyBlockCase> {};

TEST_P(KeyBlockVersionTest, OldKeyVersionsAreTold) {
    const KeyBlockCase& c = GetParam();
    const std::string text = textOf(c.pieces);
    // Receives the canonical armor and frees it at the end of the test, before TearDown counts the
    // live blocks.
    HostText canonical;
    EXPECT_EQ(inspectKeyBlock(text.c_str(), canonical.variable()), c.expected);
    // Only public keys of today's versions are handed on.
    EXPECT_EQ(canonical.get() != nullptr, c.expected == KeyBlockKind::publicKeys);
}

// The case name becomes part of the test's name, so names in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, KeyBlockVersionTest, ::testing::ValuesIn(keyBlockCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the packet of a message's data ---------------------------------------------------

struct MessageCase {
    const char* name;
    Bytes bytes;
    // What inspectMessage returns; data below is what it writes into the record. They are checked
    // apart because several data packets share one kind: versions 1 and 2 both give
    // encryptedToKey.
    MessageKind kind;
    EncryptedData data;
};

std::ostream& operator<<(std::ostream& out, const MessageCase& c) {
    return out << c.name;
}

// 16 digits for the 8 bytes of a key id.
const char* const someKey = "0123456789ABCDEF";

// The data packet decides between encrypted and not integrity protected; the session keys before
// it decide between a key and a passphrase. When the packets do not form one whole encrypted
// message, the data is none, even if an encrypted data packet was among them.
std::vector<MessageCase> messageCases() {
    const Bytes toKey = sessionKey(someKey);
    return {
        {"ProtectedVersionOne", toKey + protectedData(1), MessageKind::encryptedToKey,
         EncryptedData::protectedV1},
        {"ProtectedVersionTwo", toKey + protectedData(2), MessageKind::encryptedToKey,
         EncryptedData::protectedV2},
        {"ProtectedOfAnotherVersion", toKey + protectedData(3), MessageKind::encryptedToKey,
         EncryptedData::protectedOther},
        {"ProtectedWithoutABody", toKey + packet(18, ""), MessageKind::encryptedToKey,
         EncryptedData::protectedOther},
        {"Aead", toKey + aeadData(), MessageKind::encryptedToKey, EncryptedData::aead},
        {"AeadForAPassphrase", passphraseSessionKey() + aeadData(),
         MessageKind::encryptedToPassphrase, EncryptedData::aead},
        // Without modification detection, whatever session keys come first.
        {"UnprotectedToAKey", toKey + unprotectedData(), MessageKind::notIntegrityProtected,
         EncryptedData::unprotected},
        {"UnprotectedToTwoKeys", toKey + sessionKey("FEDCBA9876543210") + unprotectedData(),
         MessageKind::notIntegrityProtected, EncryptedData::unprotected},
        {"UnprotectedForAPassphrase", passphraseSessionKey() + unprotectedData(),
         MessageKind::notIntegrityProtected, EncryptedData::unprotected},
        {"UnprotectedBehindAMarker", packet(10, "PGP") + toKey + unprotectedData(),
         MessageKind::notIntegrityProtected, EncryptedData::unprotected},
        {"UnprotectedAlone", unprotectedData(), MessageKind::notIntegrityProtected,
         EncryptedData::unprotected},
        {"UnprotectedInPartialChunks", toKey + partialPacket(9, Bytes(40, 'e')),
         MessageKind::notIntegrityProtected, EncryptedData::unprotected},
        {"UnprotectedOldFormat", toKey + oldPacket(9, Bytes(40, 'e')),
         MessageKind::notIntegrityProtected, EncryptedData::unprotected},
        // Nothing may follow the data, and data there must be.
        {"UnprotectedWithPacketsBehind", toKey + unprotectedData() + literal(),
         MessageKind::unreadable, EncryptedData::none},
        {"ProtectedWithPacketsBehind", toKey + protectedData() + protectedData(),
         MessageKind::unreadable, EncryptedData::none},
        {"LiteralBeforeUnprotected", literal() + unprotectedData(), MessageKind::notEncrypted,
         EncryptedData::none},
        {"SessionKeyWithoutData", toKey, MessageKind::notEncrypted, EncryptedData::none},
        {"BadHeader", toKey + "\x01\x02", MessageKind::unreadable, EncryptedData::none},
    };
}

class MessageDataTest : public OpenPgpTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageDataTest, KindAndDataPacket) {
    const MessageCase& c = GetParam();
    // The text around the block shows that the armor is found within chat and that none of the
    // chat gets into the canonical form.
    const std::string text = "chat before\r\n" + armored(c.bytes, ArmorKind::message) + "after";
    HostText canonical;
    MessagePackets packets;
    packets.keyIdCount = 7; // what was there before goes
    packets.forPassphrase = true;
    EXPECT_EQ(inspectMessage(text.c_str(), canonical.variable(), &packets), c.kind);
    EXPECT_EQ(packets.data, c.data);
    const bool encrypted =
        c.kind == MessageKind::encryptedToKey || c.kind == MessageKind::encryptedToPassphrase;
    // gpg gets only what may be decrypted; an unprotected message is not.
    EXPECT_EQ(canonical.get() != nullptr, encrypted);
    if (encrypted) {
        // The canonical text is the armor of the same packets alone, equal to the block before
        // "chat before" and "after" were put around it.
        EXPECT_EQ(canonical.c_str(), armored(c.bytes, ArmorKind::message));
    }
    // Session keys that were read before the failure must not stay in the record.
    // SessionKeyWithoutData, for one, has a good key id in its only packet and still expects a
    // count of 0.
    if (c.data == EncryptedData::none) {
        EXPECT_EQ(packets.keyIdCount, 0u);
        EXPECT_FALSE(packets.forPassphrase);
    }
    // Without the record, the same kind.
    EXPECT_EQ(inspectMessage(text.c_str(), nullptr), c.kind);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageDataTest, ::testing::ValuesIn(messageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the session keys' key ids --------------------------------------------------------

std::vector<std::string> keyIdsOf(const MessagePackets& packets) {
    std::vector<std::string> ids;
    // Only the first keyIdCount entries are filled, so the array must not be read beyond them.
    for (std::size_t i = 0; i < packets.keyIdCount; ++i)
        ids.push_back(packets.keyIds[i]);
    return ids;
}

// Mixes in packets that give no key id, to show that they leave no gap in the list and do not
// disturb its order.
TEST_F(OpenPgpTest, SessionKeysNameTheirKeyIdsInPacketOrder) {
    const Bytes bytes = packet(10, "PGP") + sessionKey("a1b2c3d4e5f60718") +
                        sessionKey("0000000000000000") + passphraseSessionKey() +
                        sessionKey("FFEEDDCCBBAA9988") + sessionKey("1111111111111111", 6) +
                        protectedData();
    MessagePackets packets;
    ASSERT_EQ(inspectMessage(armored(bytes, ArmorKind::message).c_str(), nullptr, &packets),
              MessageKind::encryptedToKey);
    // The ids come out in capitals although the first was built from small letters. The id of
    // zeros is kept like the others, and the passphrase packet and the version 6 one add none.
    EXPECT_EQ(keyIdsOf(packets), (std::vector<std::string>{"A1B2C3D4E5F60718", "0000000000000000",
                                                           "FFEEDDCCBBAA9988"}));
    EXPECT_EQ(packets.keyIdsNotKept, 0u);
    EXPECT_EQ(packets.withoutKeyId, 1u); // the version 6 one
    EXPECT_TRUE(packets.forPassphrase);
    EXPECT_EQ(packets.data, EncryptedData::protectedV1);
}

// A session key whose id cannot be read is counted and does not make the message unreadable.
TEST_F(OpenPgpTest, SessionKeysThatNameNoKeyIdAreCounted) {
    struct Case {
        const char* name;
        Bytes sessionKey;
    };
    // A version 3 body needs 9 bytes to hold its version and key id; the short one here has 8. For
    // the partial body, substr(2) takes the two header bytes off the finished packet, and
    // partialPacket puts its own header before the same 13 bytes.
    const Case cases[] = {
        {"another version", sessionKey(someKey, 6)},
        {"version 2", sessionKey(someKey, 2)},
        {"a body too short for a key id", packet(1, hexBytes("0301020304050607"))},
        {"no body", packet(1, "")},
        {"a partial body", partialPacket(1, sessionKey(someKey).substr(2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessagePackets packets;
        // A good session key follows the odd one, so the test also sees that the walk goes on
        // behind it and that the good id takes the first place in the list.
        const Bytes bytes = c.sessionKey + sessionKey("00000000DEADBEEF") + protectedData();
        EXPECT_EQ(inspectMessage(armored(bytes, ArmorKind::message).c_str(), nullptr, &packets),
                  MessageKind::encryptedToKey);
        EXPECT_EQ(keyIdsOf(packets), std::vector<std::string>{"00000000DEADBEEF"});
        EXPECT_EQ(packets.withoutKeyId, 1u);
        EXPECT_FALSE(packets.forPassphrase);
    }
}

// The message stays encryptedToKey however many session keys it has; ids past the bound only raise
// a count.
TEST_F(OpenPgpTest, KeyIdsBeyondTheBoundAreCountedNotKept) {
    const std::size_t bound = MessagePackets::maxKeyIds;
    // One below the bound, the bound itself and one above it catch a comparison that is off by
    // one; three times the bound shows that the count goes on.
    for (std::size_t count : {bound - 1, bound, bound + 1, 3 * bound}) {
        SCOPED_TRACE(count);
        Bytes bytes;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i) {
            // 16 digits and the terminator.
            char id[17];
            // Each i gives a different id, so a lost or swapped entry shows up in the comparison:
            // 0 gives 0000000000000001 and 1 gives 0000000101010102.
            std::snprintf(id, sizeof id, "%016llX",
                          static_cast<unsigned long long>(i) * 0x0101010101ull + 1);
            bytes += sessionKey(id);
            if (i < bound)
                expected.push_back(id);
        }
        bytes += protectedData();
        MessagePackets packets;
        ASSERT_EQ(inspectMessage(armored(bytes, ArmorKind::message).c_str(), nullptr, &packets),
                  MessageKind::encryptedToKey);
        EXPECT_EQ(keyIdsOf(packets), expected);
        // The sizes are unsigned, so the subtraction is made only above the bound; for bound - 1
        // it would wrap around to a huge number.
        EXPECT_EQ(packets.keyIdsNotKept, count > bound ? count - bound : 0);
        EXPECT_EQ(packets.withoutKeyId, 0u);
    }
}

TEST_F(OpenPgpTest, RecordIsEmptyWhenThereIsNoEncryptedMessage) {
    // Four ways to have no encrypted message: no armor, a session key followed by data that is not
    // encrypted, the right packets in a block of the wrong kind, and a body that is not base64.
    const std::string texts[] = {
        "no armor at all",
        armored(sessionKey(someKey) + literal(), ArmorKind::message),
        armored(sessionKey(someKey) + protectedData(), ArmorKind::publicKey),
        "-----BEGIN PGP MESSAGE-----\r\n\r\n!!!\r\n-----END PGP MESSAGE-----\r\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        MessagePackets packets;
        // Filled beforehand, so that the checks fail if inspectMessage returns without clearing
        // the record.
        packets.keyIdCount = 3;
        packets.withoutKeyId = 2;
        packets.data = EncryptedData::aead;
        // The returned kind is not looked at, since these texts do not all fail in the same way;
        // the record must be empty for each of them.
        inspectMessage(text.c_str(), nullptr, &packets);
        EXPECT_EQ(packets.keyIdCount, 0u);
        EXPECT_EQ(packets.withoutKeyId, 0u);
        EXPECT_EQ(packets.data, EncryptedData::none);
    }
    MessagePackets packets;
    // A null text is accepted and counts as unreadable.
    EXPECT_EQ(inspectMessage(nullptr, nullptr, &packets), MessageKind::unreadable);
    EXPECT_EQ(packets.data, EncryptedData::none);
}

// --- the armor lines ---------------------------------------------------------------------

// Each block of a text, as its text and kind, walked from the end of one to
// the next.
std::vector<std::pair<std::string, ArmorKind>> blocksOf(const std::string& text) {
    std::vector<std::pair<std::string, ArmorKind>> found;
    ArmorBlock block;
    // A block's end points just behind it and is where the next search starts, so blocks never
    // overlap. A block that runs to the end of the text leaves an empty string to search, and the
    // loop stops.
    for (const char* from = text.c_str(); findArmorBlock(from, block); from = block.end)
        found.emplace_back(std::string(block.begin, block.end), block.kind);
    return found;
}

// A block begins at its header, even in the middle of a line, and ends behind the line break of
// its end line. Without an end line that matches its label it runs to the end of the text and
// takes in any header on the way.
TEST_F(OpenPgpTest, ArmorBlocksAreFoundWhereTheirLinesAre) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, ArmorKind>> expected;
    };
    const std::string m = "-----BEGIN PGP MESSAGE-----";
    const std::string e = "-----END PGP MESSAGE-----";
    // Has no line break behind its end line, so the case with two blocks also covers an end line
    // closed by the end of the text.
    const std::string k =
        "-----BEGIN PGP PUBLIC KEY BLOCK-----\n-----END PGP PUBLIC KEY BLOCK-----";
    const ArmorKind message = ArmorKind::message;
    const Case cases[] = {
        {"a block within chat",
         "hi\n" + m + "\nxx\n" + e + "\nbye",
         {{m + "\nxx\n" + e + "\n", message}}},
        {"blanks and CR behind the lines",
         m + " \t\r\nxx\n" + e + "\r\n",
         {{m + " \t\r\nxx\n" + e + "\r\n", message}}},
        {"a header behind other text on its line",
         "say: " + m + "\n" + e,
         {{m + "\n" + e, message}}},
        {"an end line behind other text is none",
         m + "\nx " + e + "\n",
         {{m + "\nx " + e + "\n", message}}},
        {"an end line of another label is none",
         m + "\n-----END PGP SIGNATURE-----\n" + e,
         {{m + "\n-----END PGP SIGNATURE-----\n" + e, message}}},
        {"text behind the dashes is no header",
         m + "x\n" + m + "\n" + e,
         {{m + "\n" + e, message}}},
        {"of two prefixes on one line the first",
         "-----BEGIN PGP -----BEGIN PGP MESSAGE-----\n" + e,
         {{"-----BEGIN PGP -----BEGIN PGP MESSAGE-----\n" + e, ArmorKind::other}}},
        {"a header of another kind without its end",
         "-----BEGIN PGP SIGNATURE-----\n" + m,
         {{"-----BEGIN PGP SIGNATURE-----\n" + m, ArmorKind::other}}},
        {"two blocks one behind the other",
         m + "\n" + e + "\n" + k,
         {{m + "\n" + e + "\n", message}, {k, ArmorKind::publicKey}}},
        {"no label", "-----BEGIN PGP -----\n", {}},
        {"no header", "-----BEGIN PGP MESSAGE----\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blocksOf(c.text), c.expected);
    }
}

// The block walk alone would give one signature block that swallows the message, as the case of a
// header without its end shows above. inspectMessage has to find the message inside such a block
// all the same.
TEST_F(OpenPgpTest, MessageIsFoundBehindHeadersOfOtherKinds) {
    const Bytes bytes = sessionKey(someKey) + protectedData();
    const std::string message = armored(bytes, ArmorKind::message);
    const std::string texts[] = {
        "-----BEGIN PGP SIGNATURE-----\r\n-----BEGIN PGP SIGNATURE-----\r\n" + message,
        // The message's header after another on its line, and a signature
        // block whose end line comes behind the message.
        "-----BEGIN PGP SIGNATURE----- " + message + "-----END PGP SIGNATURE-----\r\n",
        "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n" + message +
            "-----END PGP PUBLIC KEY BLOCK-----\r\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Declared within the loop, so each pass starts with an empty one and frees its text
        // before the next.
        HostText canonical;
        EXPECT_EQ(inspectMessage(text.c_str(), canonical.variable()), MessageKind::encryptedToKey);
        // The headers around the message are left out, and the signature's end line behind it is
        // not taken for part of it.
        EXPECT_EQ(canonical.c_str(), message);
    }
}

// --- linear time ------------------------------------------------------------------------

// Texts of 4 MB in the shapes that made the walk quadratic: each must be read
// in a small part of a second, even under the sanitizers (a walk that
// restarts behind each header took 77 s for the first one, optimised).
TEST_F(OpenPgpTest, WalkOverMegabytesOfArmorLinesTakesLinearTime) {
    // 4 << 20 is 4194304 bytes. The message or key block comes on top of that.
    constexpr std::size_t size = 4 << 20;
    const std::string message = armored(sessionKey(someKey) + protectedData(), ArmorKind::message);
    const std::string key = armored(keyPacket(4) + userId() + signature(), ArmorKind::publicKey);
    // Appends whole pieces until the size is reached, so the text never stops in the middle of an
    // armor line and may run over by less than one piece. The reserve leaves room for that, which
    // spares a reallocation.
    auto repeated = [](const std::string& piece) {
        std::string text;
        text.reserve(size + piece.size());
        while (text.size() < size)
            text += piece;
        return text;
    };
    // Each text goes through both readers, so a case carries a verdict for each of them, including
    // the one that finds no block of its kind.
    struct Case {
        const char* name;
        std::string text;
        MessageKind message;
        KeyBlockKind keys;
    };
    // The block that matters comes last in the first three texts, so a reader must get through all
    // the repeated lines to reach it. In the last two the repeated pieces are complete blocks,
    // which tests the step from one block to the next.
    const Case cases[] = {
        {"signature headers on every line, then a message",
         repeated("-----BEGIN PGP SIGNATURE-----\r\n") + message, MessageKind::encryptedToKey,
         KeyBlockKind::notPublicKeys},
        {"headers of other kinds on one line, then a message",
         repeated("-----BEGIN PGP SIGNATURE----- ") + "\r\n" + message, MessageKind::encryptedToKey,
         KeyBlockKind::notPublicKeys},
        {"prefixes of headers on one line, then a key block",
         repeated("-----BEGIN PGP ") + "\r\n" + key, MessageKind::unreadable,
         KeyBlockKind::publicKeys},
        {"empty key blocks, then a message",
         repeated(
             "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n-----END PGP PUBLIC KEY BLOCK-----\r\n") +
             message,
         MessageKind::encryptedToKey, KeyBlockKind::unreadable},
        {"key blocks, then a message", repeated(key) + message, MessageKind::encryptedToKey,
         KeyBlockKind::publicKeys},
    };
    using Clock = std::chrono::steady_clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The texts are already built when the clock starts, so only the walks are timed.
        const auto start = Clock::now();
        EXPECT_EQ(inspectMessage(c.text.c_str(), nullptr), c.message);
        EXPECT_EQ(inspectKeyBlock(c.text.c_str(), nullptr), c.keys);
        ArmorBlock block;
        // The body is empty because the walk itself is what is measured: the search moves from
        // block to block until none is left.
        for (const char* from = c.text.c_str(); findArmorBlock(from, block); from = block.end) {
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The limit covers both readers and the bare walk together. It is wide enough for a slow
        // build, yet far below what a walk in quadratic time needs at this size.
        EXPECT_LT(seconds, 3.0) << "4 MB took " << seconds << " s";
    }
}

} // namespace
