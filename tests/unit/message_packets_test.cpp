// What a received text holds, on packets made by hand: the versions of key
// packets, the packet that holds a message's data, the session keys' key ids
// (every one, however many stand in front), and what gpg is handed: our
// armor of every packet looked at, or of one key's session keys and the data
// alone.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/message_packets.h"
#include "standin/test_data.h"
#include "unit/packet_bytes.h"

using namespace pellomar;
using namespace packettest;
using testutil::keyIdsOf;

namespace {

class InspectTest : public HostTextTest {};

const char* const someKey = "0123456789ABCDEF";

// A key id of 16 hex digits made of n.
std::string madeUpKeyId(std::size_t n) {
    char id[keyIdHexSize];
    std::snprintf(id, sizeof id, "%016llX",
                  static_cast<unsigned long long>(n) * 0x0101010101ull + 1);
    return id;
}

// The packets of an armor that the message gives gpg (armor() or armorFor()),
// the host text freed; "not one block" when it is no single message block.
Bytes handedOn(char* armor) {
    HostText text(armor);
    return bytesOfBlock(text.get(), ArmorKind::message);
}

// --- key packets of old versions ---------------------------------------------------

// A piece of a received text: an armored block of bytes, or (other) the
// bytes as text.
struct Piece {
    ArmorKind kind;
    Bytes bytes;
};

std::string textOf(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& p : pieces)
        text += p.kind == ArmorKind::other ? p.bytes : armored(p.bytes, p.kind);
    return text;
}

struct KeyBlockCase {
    const char* name;
    std::vector<Piece> pieces; // armored in the test: the host is bound there
    KeyBlockKind expected;
};

std::ostream& operator<<(std::ostream& out, const KeyBlockCase& c) {
    return out << c.name;
}

Piece publicBlock(const Bytes& bytes) {
    return {ArmorKind::publicKey, bytes};
}

std::vector<KeyBlockCase> keyBlockCases() {
    const Bytes v4 = keyPacket(4) + userId() + signature() + subkeyPacket(4) + signature();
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

class KeyBlockVersionTest : public HostTextTest,
                            public ::testing::WithParamInterface<KeyBlockCase> {};

TEST_P(KeyBlockVersionTest, OldKeyVersionsAreTold) {
    const KeyBlockCase& c = GetParam();
    const std::string text = textOf(c.pieces);
    HostText canonical;
    EXPECT_EQ(inspectKeyBlock(text.c_str(), canonical.variable()), c.expected);
    // Only public keys of today's versions are handed on.
    EXPECT_EQ(canonical.get() != nullptr, c.expected == KeyBlockKind::publicKeys);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyBlockVersionTest, ::testing::ValuesIn(keyBlockCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the packet of a message's data ---------------------------------------------------

struct MessageCase {
    const char* name;
    Bytes bytes;
    MessageKind kind;
    EncryptedData data;
};

std::ostream& operator<<(std::ostream& out, const MessageCase& c) {
    return out << c.name;
}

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
        // The marker goes to gpg too: every packet looked at does.
        {"ProtectedBehindAMarker", marker() + toKey + protectedData(), MessageKind::encryptedToKey,
         EncryptedData::protectedV1},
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
        {"UnprotectedBehindAMarker", marker() + toKey + unprotectedData(),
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

class MessageDataTest : public HostTextTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageDataTest, KindAndDataPacket) {
    const MessageCase& c = GetParam();
    const std::string text = "chat before\r\n" + armored(c.bytes, ArmorKind::message) + "after";
    const InspectedMessage message = inspectMessage(text.c_str());
    EXPECT_EQ(message.kind(), c.kind);
    EXPECT_EQ(message.data(), c.data);
    const bool encrypted =
        c.kind == MessageKind::encryptedToKey || c.kind == MessageKind::encryptedToPassphrase;
    EXPECT_EQ(message.encrypted(), encrypted);
    // gpg gets only what may be decrypted, all its packets and nothing
    // around them; an unprotected message is not.
    HostText canonical(message.armor());
    EXPECT_EQ(canonical.get() != nullptr, encrypted);
    if (encrypted) {
        EXPECT_EQ(bytesOfBlock(canonical.get(), ArmorKind::message), c.bytes);
    }
    if (c.data == EncryptedData::none) {
        EXPECT_EQ(message.keyIdCount(), 0u);
        EXPECT_EQ(message.passphraseKeys(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageDataTest, ::testing::ValuesIn(messageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the session keys' key ids --------------------------------------------------------

TEST_F(InspectTest, SessionKeysNameTheirKeyIdsInPacketOrder) {
    const Bytes bytes = marker() + sessionKey("a1b2c3d4e5f60718") + sessionKey("0000000000000000") +
                        passphraseSessionKey() + sessionKey("FFEEDDCCBBAA9988") +
                        sessionKey("1111111111111111", 6) + protectedData();
    const InspectedMessage message = inspectMessage(armored(bytes, ArmorKind::message).c_str());
    ASSERT_EQ(message.kind(), MessageKind::encryptedToKey);
    EXPECT_EQ(keyIdsOf(message), (std::vector<std::string>{"A1B2C3D4E5F60718", "0000000000000000",
                                                           "FFEEDDCCBBAA9988"}));
    EXPECT_EQ(message.withoutKeyId(), 1u); // the version 6 one
    EXPECT_EQ(message.passphraseKeys(), 1u);
    EXPECT_EQ(message.data(), EncryptedData::protectedV1);
    // Past the last: nothing.
    KeyIdHex past;
    message.keyId(3, past);
    EXPECT_STREQ(past, "");
}

TEST_F(InspectTest, SessionKeysThatNameNoKeyIdAreCounted) {
    struct Case {
        const char* name;
        Bytes sessionKey;
    };
    const Case cases[] = {
        {"another version", sessionKey(someKey, 6)},
        {"version 2", sessionKey(someKey, 2)},
        {"a body too short for a key id", packet(1, hexBytes("0301020304050607"))},
        {"no body", packet(1, "")},
        {"a partial body", partialPacket(1, sessionKey(someKey).substr(2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.sessionKey + sessionKey("00000000DEADBEEF") + protectedData();
        const InspectedMessage message = inspectMessage(armored(bytes, ArmorKind::message).c_str());
        EXPECT_EQ(message.kind(), MessageKind::encryptedToKey);
        EXPECT_EQ(keyIdsOf(message), std::vector<std::string>{"00000000DEADBEEF"});
        EXPECT_EQ(message.withoutKeyId(), 1u);
        EXPECT_EQ(message.passphraseKeys(), 0u);
    }
}

// However many session keys stand in front, each names its key id: the
// user's key stays found behind any number of made-up ones (those behind the
// 32nd were once counted, their key ids not kept).
TEST_F(InspectTest, EveryKeyIdIsKept) {
    for (std::size_t count : {31, 32, 33, 96, 1000}) {
        SCOPED_TRACE(count);
        Bytes bytes;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i) {
            expected.push_back(madeUpKeyId(i));
            bytes += sessionKey(expected.back().c_str());
        }
        bytes += protectedData();
        const InspectedMessage message = inspectMessage(armored(bytes, ArmorKind::message).c_str());
        ASSERT_EQ(message.kind(), MessageKind::encryptedToKey);
        EXPECT_EQ(keyIdsOf(message), expected);
        EXPECT_EQ(message.withoutKeyId(), 0u);
        EXPECT_EQ(handedOn(message.armor()), bytes);
    }
}

TEST_F(InspectTest, UsersKeyBehindFortyMadeUpSessionKeysIsTheLast) {
    const char* const users = "8899AABBCCDDEEFF";
    Bytes madeUp;
    for (std::size_t i = 0; i < 40; ++i)
        madeUp += sessionKey(madeUpKeyId(i).c_str());
    const Bytes own = sessionKey(users);
    const InspectedMessage message =
        inspectMessage(armored(madeUp + own + protectedData(), ArmorKind::message).c_str());
    ASSERT_EQ(message.keyIdCount(), 41u);
    KeyIdHex last;
    message.keyId(40, last);
    EXPECT_STREQ(last, users);
    // Handed on for that key alone, none of the made-up ones goes with it.
    EXPECT_EQ(handedOn(message.armorFor(40)), own + protectedData());
}

// --- what gpg is handed for one key -----------------------------------------------------

// armorFor(i): the session keys that name key id i, in their order and as
// they came, then the data: no session key for a passphrase, none for another
// key, none that names no key id, no marker.
TEST_F(InspectTest, ArmorForOneKeyHoldsItsSessionKeysAndTheDataAlone) {
    const Bytes a = sessionKey("AAAAAAAA00000001"), b = sessionKey("BBBBBBBB00000002");
    const Bytes hidden = sessionKey("0000000000000000");
    const Bytes oldA = oldPacket(1, a.substr(2)); // the same session key, an old header
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t key;
        Bytes expected;
    };
    const Case cases[] = {
        {"a passphrase's, another key's, then the key's",
         passphraseSessionKey() + b + a + protectedData(), 1, a + protectedData()},
        {"the other key of the same message", passphraseSessionKey() + b + a + protectedData(), 0,
         b + protectedData()},
        {"a marker and one that names a fingerprint",
         marker() + sessionKey("AAAAAAAA00000001", 6) + a + aeadData(), 0, a + aeadData()},
        {"a duplicate, from the first", a + b + a + protectedData(), 0, a + a + protectedData()},
        {"a duplicate, from the second", a + b + a + protectedData(), 2, a + a + protectedData()},
        {"an old header, as it came", oldA + b + protectedData(), 0, oldA + protectedData()},
        {"the same key id under both headers", a + oldA + protectedData(), 1,
         a + oldA + protectedData()},
        // Hidden recipients all name the zeros.
        {"hidden recipients", hidden + a + hidden + protectedData(), 0,
         hidden + hidden + protectedData()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InspectedMessage message =
            inspectMessage(armored(c.bytes, ArmorKind::message).c_str());
        ASSERT_EQ(message.kind(), MessageKind::encryptedToKey);
        HostText forKey(message.armorFor(c.key));
        ASSERT_NE(forKey.get(), nullptr);
        EXPECT_EQ(bytesOfBlock(forKey.get(), ArmorKind::message), c.expected);
        // Read again, it names that key alone and no passphrase.
        KeyIdHex wanted;
        message.keyId(c.key, wanted);
        const InspectedMessage again = inspectMessage(forKey.get());
        EXPECT_EQ(again.kind(), MessageKind::encryptedToKey);
        for (const std::string& id : keyIdsOf(again))
            EXPECT_EQ(id, wanted);
        EXPECT_EQ(again.passphraseKeys(), 0u);
        EXPECT_EQ(again.withoutKeyId(), 0u);
    }
}

TEST_F(InspectTest, ArmorForIsNullWithoutThatKeyIdOrAnEncryptedMessage) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t key;
    };
    const Case cases[] = {
        {"past the last key id", sessionKey(someKey) + protectedData(), 1},
        {"a key id of a message without modification detection",
         sessionKey(someKey) + unprotectedData(), 0},
        {"for a passphrase alone", passphraseSessionKey() + protectedData(), 0},
        {"for a key that names no key id", sessionKey(someKey, 6) + protectedData(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InspectedMessage message =
            inspectMessage(armored(c.bytes, ArmorKind::message).c_str());
        EXPECT_EQ(message.armorFor(c.key), nullptr);
    }
}

TEST_F(InspectTest, RecordIsEmptyWhenThereIsNoEncryptedMessage) {
    const std::string texts[] = {
        "no armor at all",
        armored(sessionKey(someKey) + passphraseSessionKey() + sessionKey(someKey, 6) + literal(),
                ArmorKind::message),
        armored(sessionKey(someKey) + protectedData(), ArmorKind::publicKey),
        "-----BEGIN PGP MESSAGE-----\r\n\r\n!!!\r\n-----END PGP MESSAGE-----\r\n",
    };
    auto expectEmpty = [](const InspectedMessage& message) {
        EXPECT_FALSE(message.encrypted());
        EXPECT_EQ(message.keyIdCount(), 0u);
        EXPECT_EQ(message.withoutKeyId(), 0u);
        EXPECT_EQ(message.passphraseKeys(), 0u);
        EXPECT_EQ(message.data(), EncryptedData::none);
        EXPECT_EQ(message.armor(), nullptr);
        EXPECT_EQ(message.armorFor(0), nullptr);
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        expectEmpty(inspectMessage(text.c_str()));
    }
    const InspectedMessage none = inspectMessage(nullptr);
    EXPECT_EQ(none.kind(), MessageKind::unreadable);
    expectEmpty(none);
}

TEST_F(InspectTest, MovedMessageKeepsWhatItHolds) {
    const Bytes bytes = sessionKey(someKey) + protectedData();
    InspectedMessage message;
    EXPECT_EQ(message.kind(), MessageKind::unreadable);
    message = inspectMessage(armored(bytes, ArmorKind::message).c_str());
    InspectedMessage moved(std::move(message));
    EXPECT_EQ(moved.kind(), MessageKind::encryptedToKey);
    EXPECT_EQ(keyIdsOf(moved), std::vector<std::string>{someKey});
    EXPECT_EQ(handedOn(moved.armor()), bytes);
    EXPECT_EQ(handedOn(moved.armorFor(0)), bytes);
}

TEST_F(InspectTest, MessageIsFoundBehindHeadersOfOtherKinds) {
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
        const InspectedMessage inspected = inspectMessage(text.c_str());
        EXPECT_EQ(inspected.kind(), MessageKind::encryptedToKey);
        EXPECT_EQ(handedOn(inspected.armor()), bytes);
    }
}

} // namespace
