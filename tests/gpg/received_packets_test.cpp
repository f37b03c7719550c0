// What the packet reader tells of texts that real gpg programs make and read:
// a planted version 3 key made as an attacker would (tests/data/make_v3_key.py),
// a message without modification detection, the session keys of messages to
// one, two and hidden recipients. Natively gpg 1.4, 2.2 and 2.4, under wine
// the Windows gpg.exe 1.4, 2.2 and 2.4.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/armor.h"
#include "engine/gpg.h"
#include "engine/message_packets.h"
#include "engine/packets.h"
#include "gpg/gpg_test_fixture.h"
#include "gpg/planted_key.h"
#include "standin/test_data.h"

using namespace pellomar;
using gpgtest::Configuration;
using gpgtest::KeyPair;

namespace {

using testutil::armored;
using testutil::bytesOf;
using testutil::keyIdsOf;

class ReceivedPacketsTest : public ::testing::TestWithParam<Configuration>,
                            protected gpgtest::EngineFixture {
  protected:
    void SetUp() override {
        setUpEngine();
        const gpgtest::KeyHomes& h = gpgtest::keyHomes(GetParam().kind);
        ASSERT_EQ(h.error, "") << "the fixture's keys could not be made";
        homes_ = &h;
        useGpg(GetParam().kind, h);
    }
    void TearDown() override {
        for (const std::string& home : freshHomes_) {
            gpgtest::stopAgents(GetParam().kind, home);
            gpgtest::removeTree(home);
        }
        tearDownEngine();
    }

    const KeyPair& owner() const { return homes_->owner; }
    const KeyPair& colon() const { return homes_->colon; }
    std::string gpg(const std::string& home) const {
        return gpgtest::gpgCommand(GetParam().kind, home);
    }
    // A new, empty home, removed after the test.
    std::string freshHome() {
        freshHomes_.push_back(gpgtest::makeTempDirectory("pmp"));
        return freshHomes_.back();
    }
    std::string passphraseOptions(const std::string& passphrase) const {
        return std::string(GetParam().usesAgent ? " --pinentry-mode loopback" : "") +
               " --passphrase " + gpgtest::shellArgument(passphrase);
    }

    // The id of the subkey that gpg encrypts to for a key.
    std::string encryptionSubkeyOf(const KeyPair& key) const {
        std::stringstream listing(gpgtest::runShell(
            gpg(homes_->own) + " --batch --with-colons --list-keys " + key.keyId));
        for (std::string line; std::getline(listing, line);) {
            if (line.rfind("sub:", 0) != 0)
                continue;
            std::stringstream fields(line);
            std::string field;
            for (int i = 0; i <= 4; ++i)
                std::getline(fields, field, ':');
            return field;
        }
        return {};
    }

    // gpg's own armored message of a text, with these options before
    // --encrypt (recipients among them).
    std::string encryptedByGpg(const std::string& options) {
        const std::string plain = folder_.file("plain.txt"), cipher = folder_.file("cipher.asc");
        testutil::writeBytes(plain, "the text of the message");
        int code = 0;
        std::string said =
            gpgtest::runShell(gpg(homes_->own) + " --batch --yes --armor --trust-model always " +
                                  options + " --output " + gpgtest::shellArgument(cipher) +
                                  " --encrypt " + gpgtest::shellArgument(plain),
                              &code);
        EXPECT_EQ(code, 0) << said;
        return testutil::readBytes(cipher);
    }

    // gpg's own decryption of a message with the owner's passphrase: its exit
    // code, and what it wrote.
    std::string decryptedByGpg(const std::string& message, int& code, std::string& said) {
        const std::string cipher = folder_.file("in.asc"), plain = folder_.file("out.txt");
        testutil::writeBytes(cipher, message);
        said = gpgtest::runShell(gpg(homes_->own) + " --batch --yes" +
                                     passphraseOptions(owner().passphrase) + " --output " +
                                     gpgtest::shellArgument(plain) + " --decrypt " +
                                     gpgtest::shellArgument(cipher),
                                 &code);
        return testutil::readBytes(plain);
    }

    const gpgtest::KeyHomes* homes_ = nullptr;
    const testutil::TempDir folder_;
    std::vector<std::string> freshHomes_;
};

TEST_P(ReceivedPacketsTest, PlantedVersionThreeKeyIsToldAndNotImported) {
    std::string said;
    const std::string planted = gpgtest::plantedKey(owner().keyId, owner().userId, said);
    ASSERT_FALSE(planted.empty()) << "the generator failed:\n" << said;

    // The attack, shown on gpg alone: gpg 1.4 takes the planted key for the
    // owner's, under the owner's key id and name; gpg 2.2 skips it, yet ends
    // with exit code 0.
    const std::string victim = freshHome();
    testutil::writeBytes(folder_.file("planted.asc"), planted);
    int code = -1;
    said = gpgtest::runShell(gpg(victim) + " --batch --import " +
                                 gpgtest::shellArgument(folder_.file("planted.asc")),
                             &code);
    EXPECT_EQ(code, 0) << said;
    const std::vector<std::string> listed = gpgtest::publicKeyIds(GetParam().kind, victim);
    if (GetParam().usesAgent) {
        EXPECT_TRUE(listed.empty()) << said;
    } else {
        EXPECT_EQ(listed, std::vector<std::string>{owner().keyId}) << said;
        EXPECT_NE(gpgtest::runShell(gpg(victim) + " --batch --list-keys").find(owner().userId),
                  std::string::npos);
    }

    // The reader tells it, and the engine hands gpg nothing of it.
    HostText canonical;
    EXPECT_EQ(inspectKeyBlock(planted.c_str(), canonical.variable()), KeyBlockKind::oldKeyVersion);
    EXPECT_EQ(canonical.get(), nullptr);
    const std::string home = freshHome();
    set(PluginSettings.HomeDirectory, home);
    const ImportResult result = gpgImportPublicKey(planted.c_str());
    EXPECT_EQ(result.verdict, ImportVerdict::oldKeyVersion);
    EXPECT_EQ(result.end, RunEnd::notRun);
    EXPECT_TRUE(gpgtest::publicKeyIds(GetParam().kind, home).empty());
}

TEST_P(ReceivedPacketsTest, KeyWithAPlantedVersionThreeSubkeyIsTold) {
    const std::string exported =
        gpgtest::runShell(gpg(homes_->own) + " --batch --armor --export " + owner().keyId);
    const std::string key = bytesOf(exported);
    ASSERT_FALSE(key.empty()) << exported;
    // gpg's own export is what it always was.
    HostText canonical;
    EXPECT_EQ(inspectKeyBlock(exported.c_str(), canonical.variable()), KeyBlockKind::publicKeys);
    EXPECT_STREQ(canonical.c_str(), armored(key, ArmorKind::publicKey).c_str());

    // The planted key's packet made a subkey (tag 14, its old-format header
    // otherwise kept) behind the owner's real key.
    std::string said;
    const std::string planted = bytesOf(gpgtest::plantedKey(owner().keyId, owner().userId, said));
    Packet first;
    ASSERT_EQ(PacketWalker(reinterpret_cast<const unsigned char*>(planted.data()), planted.size())
                  .next(first),
              PacketWalk::ok)
        << said;
    ASSERT_EQ(first.tag, PacketTag::publicKey);
    std::string subkey = planted.substr(0, first.headerLength + first.bodyLength);
    ASSERT_EQ(subkey[0] & 0xC0, 0x80) << "an old-format header";
    subkey[0] = static_cast<char>((subkey[0] & 0xC3) | 14 << 2);
    const std::string block = armored(key + subkey, ArmorKind::publicKey);

    HostText none;
    EXPECT_EQ(inspectKeyBlock(block.c_str(), none.variable()), KeyBlockKind::oldKeyVersion);
    EXPECT_EQ(none.get(), nullptr);
    set(PluginSettings.HomeDirectory, freshHome());
    const ImportResult result = gpgImportPublicKey(block.c_str());
    EXPECT_EQ(result.verdict, ImportVerdict::oldKeyVersion);
    EXPECT_EQ(result.end, RunEnd::notRun);
}

TEST_P(ReceivedPacketsTest, MessageWithoutModificationDetectionIsTold) {
    // --rfc2440 makes gpg 1.4 and 2.2 alike write the encrypted data without
    // modification detection (tag 9).
    const std::string message = encryptedByGpg("--rfc2440 --recipient " + owner().keyId);
    ASSERT_FALSE(message.empty());

    // The attack's half on gpg alone: gpg 1.4 decrypts it with a warning and
    // exit code 0; gpg 2.2 refuses it.
    int code = -1;
    std::string said;
    const std::string written = decryptedByGpg(message, code, said);
    EXPECT_NE(said.find("not integrity protected"), std::string::npos) << said;
    if (GetParam().usesAgent) {
        EXPECT_NE(code, 0) << said;
    } else {
        EXPECT_EQ(code, 0) << said;
        EXPECT_EQ(written, "the text of the message");
    }

    const InspectedMessage packets = inspectMessage(message.c_str());
    EXPECT_EQ(packets.kind(), MessageKind::notIntegrityProtected);
    HostText canonical(packets.armor());
    EXPECT_EQ(canonical.get(), nullptr);
    EXPECT_EQ(packets.data(), EncryptedData::unprotected);
    EXPECT_EQ(keyIdsOf(packets), std::vector<std::string>{encryptionSubkeyOf(owner())});
    // The engine does not run gpg on it.
    const DecryptResult plain = gpgDecrypt(packets, owner().passphrase.c_str());
    EXPECT_EQ(plain.verdict, DecryptVerdict::notIntegrityProtected);
    EXPECT_EQ(plain.end, RunEnd::notRun);
    EXPECT_EQ(plain.plain.get(), nullptr);
}

TEST_P(ReceivedPacketsTest, SessionKeysNameTheRecipientsInTheOrderGpgWritesThem) {
    const std::string ownerId = encryptionSubkeyOf(owner()), colonId = encryptionSubkeyOf(colon());
    ASSERT_FALSE(ownerId.empty());
    ASSERT_FALSE(colonId.empty());
    const std::string zeros(16, '0');
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::string> keyIds;
        bool forPassphrase;
    };
    // gpg writes a session key for each recipient in the order of its
    // command line.
    const Case cases[] = {
        {"one recipient", "--recipient " + owner().keyId, {ownerId}, false},
        {"the owner, then the colon key",
         "--recipient " + owner().keyId + " --recipient " + colon().keyId,
         {ownerId, colonId},
         false},
        {"the colon key, then the owner",
         "--recipient " + colon().keyId + " --recipient " + owner().keyId,
         {colonId, ownerId},
         false},
        {"a hidden recipient", "--throw-keyids --recipient " + owner().keyId, {zeros}, false},
        {"one recipient named, one hidden",
         "--recipient " + owner().keyId + " --hidden-recipient " + colon().keyId,
         {ownerId, zeros},
         false},
        {"a recipient and a passphrase",
         "--symmetric" + passphraseOptions("shared words") + " --recipient " + owner().keyId,
         {ownerId},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = encryptedByGpg(c.options);
        const InspectedMessage packets = inspectMessage(message.c_str());
        EXPECT_EQ(packets.kind(), MessageKind::encryptedToKey);
        EXPECT_EQ(keyIdsOf(packets), c.keyIds);
        EXPECT_EQ(packets.withoutKeyId(), 0u);
        EXPECT_EQ(packets.passphraseKeys() > 0, c.forPassphrase);
        EXPECT_EQ(packets.data(), EncryptedData::protectedV1);
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, ReceivedPacketsTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
