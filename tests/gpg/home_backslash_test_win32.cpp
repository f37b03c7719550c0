// A home directory and a Tempdir as a Windows user types them, ending in a
// backslash ("C:\Users\me\gnupg\"). The templates put the home between double
// quotes, and on a Windows command line a backslash before a double quote
// escapes it: "C:\gnupg\" would not end the argument, and gpg would read the
// rest of the line as part of the folder's name. Every operation works with
// each Windows gpg, the home's trailing backslash doubled before the quote.
#include <gtest/gtest.h>

#include <string>

#include "engine/gpg.h"
#include "engine/message_packets.h"
#include "gpg/gpg_test_fixture.h"

using namespace pellomar;
using gpgtest::Configuration;

namespace {

class HomeBackslashTest : public ::testing::TestWithParam<Configuration>,
                          protected gpgtest::EngineFixture {
  protected:
    void SetUp() override {
        setUpEngine();
        const gpgtest::KeyHomes& h = gpgtest::keyHomes(GetParam().kind);
        ASSERT_EQ(h.error, "") << "the fixture's keys could not be made";
        homes_ = &h;
        useGpg(GetParam().kind, h);
        // A home of its own: the import writes it.
        root_ = gpgtest::makeTempDirectory("pmb");
        home_ = root_ + "\\gnupg";
        ASSERT_TRUE(gpgtest::copyHome(h.own, home_));
    }
    void TearDown() override {
        gpgtest::stopAgents(GetParam().kind, home_);
        gpgtest::removeTree(root_);
        tearDownEngine();
    }

    const gpgtest::KeyHomes* homes_ = nullptr;
    std::string root_;
    std::string home_;
};

TEST_P(HomeBackslashTest, EveryOperationWorksWithAHomeAndTempdirEndingInABackslash) {
    const gpgtest::KeyPair& owner = homes_->owner;
    set(PluginSettings.HomeDirectory, home_ + "\\");
    set(PluginSettings.Tempdir, tempdir() + "\\");
    startLog();

    const KeyListing publicKeys = gpgListPublicKeys();
    ASSERT_EQ(publicKeys.verdict, ListVerdict::listed) << log();
    EXPECT_NE(std::string(publicKeys.keys.c_str()).find(owner.keyId + ", " + owner.userId),
              std::string::npos)
        << publicKeys.keys.c_str();
    const KeyListing secretKeys = gpgListSecretKeys();
    ASSERT_EQ(secretKeys.verdict, ListVerdict::listed) << log();
    EXPECT_NE(std::string(secretKeys.keys.c_str()).find(owner.keyId), std::string::npos);

    const std::string carol = gpgtest::armoredBlock(
        testutil::readBytes(gpgtest::testKeyFile("carol.asc")), "PUBLIC KEY BLOCK");
    ASSERT_FALSE(carol.empty());
    EXPECT_EQ(gpgImportPublicKey(carol.c_str()).verdict, ImportVerdict::imported) << log();
    EXPECT_EQ(gpgtest::publicKeyIds(GetParam().kind, home_).size(), 3u) << "imported there";

    const ExportResult exported = gpgExportPublicKey(owner.keyId.c_str());
    ASSERT_EQ(exported.verdict, ExportVerdict::exported) << log();
    EXPECT_EQ(std::string(exported.block.c_str()).rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0),
              0u);

    const EncryptResult encrypted = gpgEncrypt(owner.keyId.c_str(), "behind a backslash");
    ASSERT_EQ(encrypted.verdict, EncryptVerdict::encrypted) << log();
    const InspectedMessage message = inspectMessage(encrypted.armored.c_str());
    const Recipients detected = gpgDetectUserID(message);
    ASSERT_EQ(detected.verdict, DetectVerdict::detected) << log();
    EXPECT_GE(detected.count(), 1u) << log();
    const DecryptResult decrypted = gpgDecrypt(message, owner.passphrase.c_str());
    ASSERT_EQ(decrypted.verdict, DecryptVerdict::decrypted) << log();
    EXPECT_STREQ(decrypted.plain.c_str(), "behind a backslash");

    // The home's backslash doubled before the template's closing quote.
    EXPECT_NE(log().find("--homedir \"" + home_ + "\\\\\" "), std::string::npos) << log();
    EXPECT_TRUE(tempFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Gpg, HomeBackslashTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
