// Received texts as an attacker makes them, delivered through the incoming
// filter with a real gpg: each is the attack itself, and each must end in its
// defined outcome, with nothing shown as decrypted or trusted that was not.
#include <chrono>
#include <string>

#include "engine/text.h"
#include "filters/passphrase_cache.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";

std::string fixture(const char* name) {
    return testutil::readBytes(std::string(PM_SOURCE_DIR) + "/tests/data/" + name);
}

class HostileTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                    protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        contact_ = standin::Host::current().addContact();
    }
    void TearDown() override { tearDownPlugin(); }

    ChainSeen deliver(const std::string& text) {
        Received r(contact_, text);
        char* hostText = r.event.text;
        EXPECT_EQ(receive(r.call), chainResult);
        EXPECT_EQ(r.event.text, hostText) << "the host's text is put back";
        return seen().received.empty() ? ChainSeen{} : seen().received.back();
    }
    void answer(const std::string& passphrase) {
        seen().answers.push_back({PromptAnswer::confirmed, passphrase});
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    // gpg run with the fixture's home, outside the plugin.
    std::string gpg(const std::string& arguments, int* code = nullptr) {
        return gpgtest::runShell(
            gpgtest::gpgCommand(GetParam().kind, homes().own) + " --batch " + arguments, code);
    }

    ContactHandle contact_ = 0;
};

TEST_P(HostileTest, CompressedTextOfAGigabyteGoesOnAsReceivedAtOnce) {
    // No encryption and no key: a literal data packet of 1.2 GB of one byte,
    // compressed to about a kilobyte. gpg --decrypt without an output file
    // would print all of it; it is never run.
    for (const char* name : {"bomb-bzip2.asc", "bomb-zlib.asc"}) {
        SCOPED_TRACE(name);
        const std::string bomb = fixture(name);
        ASSERT_FALSE(bomb.empty()) << name << " not found";
        const auto start = std::chrono::steady_clock::now();
        ChainSeen next = deliver(bomb);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(next.text, bomb) << "as received";
        EXPECT_LT(seconds, 2.0);
        EXPECT_TRUE(seen().prompts.empty());
        EXPECT_TRUE(seen().notices.empty());
        EXPECT_TRUE(logged("--- Pellomar.parse_pgp_message: not encrypted, passed on as "
                           "received.\r\n"));
        EXPECT_FALSE(logged("pxExecute")) << "gpg was run";
    }
}

TEST_P(HostileTest, EncryptedTextThatDecryptsPastTheLimitIsRefusedWithANotice) {
    // 6 MB of zeros, encrypted to the user: a few kilobytes on the wire.
    const std::string message = encryptForOwner(std::string(6 << 20, '0'));
    ASSERT_LT(message.size(), 100000u);
    answer(homes().owner.passphrase);
    ChainSeen next = deliver(message);
    EXPECT_EQ(next.text.find(startTag), std::string::npos) << "nothing framed";
    EXPECT_EQ(next.text.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << "the armored text goes on";
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Warning");
    EXPECT_EQ(seen().notices[0].text.rfind("You received an encrypted message whose text is "
                                           "longer than 4 MB. It is not shown.",
                                           0),
              0u);
    EXPECT_EQ(seen().prompts.size(), 1u) << "the right passphrase is not asked for again";
    EXPECT_EQ(passphraseCache.count, 0);
}

TEST_P(HostileTest, TextThatWasNeverEncryptedIsNotShownAsDecrypted) {
    // gpg --store of a text whose first line names the user's own key: it
    // used to bring up the dialog for that key, take any passphrase, cache it
    // under the user's real user id and frame the text as if decrypted.
    const testutil::TempDir dirFolder;
    const std::string dir = dirFolder.str();
    const std::string plain = dir + "/plain.txt";
    const std::string stored = dir + "/stored.asc";
    testutil::writeBytes(plain, "x \"" + homes().owner.userId + "\"\r\nPay the bearer.\r\n");
    gpg("--yes --armor --output " + gpgtest::shellArgument(stored) + " --store " +
        gpgtest::shellArgument(plain));
    const std::string message = testutil::readBytes(stored);
    ASSERT_NE(message.find("-----BEGIN PGP MESSAGE-----"), std::string::npos);

    answer("anything");
    ChainSeen next = deliver(message);
    EXPECT_EQ(next.text, message) << "as received, no tags";
    EXPECT_TRUE(seen().prompts.empty());
    EXPECT_EQ(passphraseCache.count, 0);
    EXPECT_TRUE(
        logged("--- Pellomar.parse_pgp_message: not encrypted, passed on as received.\r\n"));
}

TEST_P(HostileTest, SignedMessageDecryptsWithTheRightPassphrase) {
    // Signed by a key the user does not have: gpg writes the plain text and
    // ends with exit code 2. The right passphrase is the right passphrase.
    answer(homes().owner.passphrase);
    ChainSeen next = deliver(homes().signedMessage);
    EXPECT_EQ(next.text, startTag + homes().signedText + endTag);
    EXPECT_EQ(seen().prompts.size(), 1u);
    EXPECT_EQ(passphraseCache.count, 1);
    // And a text with two messages shows the first one only, decrypted.
    const std::string both = encryptForOwner("first") + "\r\n" + encryptForOwner("second");
    EXPECT_EQ(deliver(both).text, startTag + "first" + endTag);
    EXPECT_EQ(seen().prompts.size(), 1u) << "the cached passphrase did it";
}

TEST_P(HostileTest, KeyBlockThatPlantsASecretKeyIsNeitherStoredNorImported) {
    // An unprotected secret key with the user's own user id, its armor lines
    // saying PUBLIC KEY BLOCK: imported, it would be a second own key whose
    // secret the contact holds.
    const testutil::TempDir homeFolder;
    const std::string home = homeFolder.str();
    gpgtest::KeyPair planted;
    std::string error;
    ASSERT_TRUE(gpgtest::makeKeyPairHome(GetParam().kind, home + "/h", "Test Key",
                                         "test@example.org", planted, error))
        << error;
    const std::string exported =
        gpgtest::runShell(gpgtest::gpgCommand(GetParam().kind, home + "/h") +
                          " --batch --armor --export-secret-keys " + planted.keyId);
    gpgtest::stopAgents(GetParam().kind, home + "/h");
    const std::size_t begin = exported.find("-----BEGIN PGP PRIVATE KEY BLOCK-----");
    ASSERT_NE(begin, std::string::npos) << exported;
    std::string relabelled = exported.substr(begin);
    for (const char* line : {"-----BEGIN PGP ", "-----END PGP "}) {
        std::size_t at = relabelled.find(std::string(line) + "PRIVATE KEY BLOCK-----");
        ASSERT_NE(at, std::string::npos);
        relabelled.replace(at + std::string(line).size(), 7, "PUBLIC");
    }
    // The real public key, then the secret one behind it: the same.
    HostText own;
    ASSERT_EQ(gpgExportPublicKey(own.variable(), homes().owner.keyId.c_str()), gpgOk);
    const std::string behind = std::string(own.c_str()) + exported.substr(begin);

    auto& host = standin::Host::current();
    for (const std::string& text : {relabelled, behind}) {
        HostText secretBefore;
        ASSERT_EQ(gpgListSecretKeys(secretBefore.variable()), gpgOk);
        ChainSeen next = deliver("Here is my key:\n" + text);
        EXPECT_EQ(next.text, startTag +
                                 "You received a key block that holds a secret key. It was "
                                 "neither stored nor imported." +
                                 endTag);
        EXPECT_FALSE(host.get(contact_, "Key")) << "not stored";
        EXPECT_FALSE(host.get(contact_, "KeyModified"));
        HostText secretAfter;
        ASSERT_EQ(gpgListSecretKeys(secretAfter.variable()), gpgOk);
        EXPECT_STREQ(secretAfter.c_str(), secretBefore.c_str()) << "no new own key";
        // The details page's import refuses it too.
        EXPECT_EQ(gpgImportPublicKey(text.c_str()), gpgRunFailed);
    }
    EXPECT_TRUE(seen().notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Gpg, HostileTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });
// And with the gpgs of a German user (under wine: see translatedConfigurations),
// of which ctest runs the signed message of a stranger.
INSTANTIATE_TEST_SUITE_P(Translated, HostileTest,
                         ::testing::ValuesIn(gpgtest::translatedConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
