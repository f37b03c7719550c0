// Received texts as an attacker makes them, delivered through the incoming
// filter with a real gpg: each is the attack itself, and each must end in its
// defined outcome, with nothing shown as decrypted or trusted that was not.
#include <chrono>
#include <string>
#include <vector>

#include "base/notice.h"
#include "base/text.h"
#include "engine/armor.h"
#include "engine/gpg.h"
#include "engine/gpg_version.h"
#include "engine/message_packets.h"
#include "engine/packets.h"
#include "filters/passphrase_cache.h"
#include "keys/fingerprint.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"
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
    EXPECT_EQ(cachedPassphraseCount(), 0);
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
    EXPECT_EQ(cachedPassphraseCount(), 0);
    EXPECT_TRUE(
        logged("--- Pellomar.parse_pgp_message: not encrypted, passed on as received.\r\n"));
}

TEST_P(HostileTest, SignedMessageDecryptsWithTheRightPassphrase) {
    // Signed by a key the user does not have: gpg writes the plain text and
    // ends with exit code 2. The right passphrase is the right passphrase.
    answer(homes().owner.passphrase);
    ChainSeen next = deliver(homes().signedMessage);
    // gpg 2.2 and later name the signing key's fingerprint as well.
    char fingerprint[shownFingerprintSize];
    showFingerprint(fingerprint, "67DFFB7F673DF4D61FA6E7959AB1B4D432970617");
    EXPECT_EQ(next.text,
              startTag +
                  "Signed by a key you do not have: the signature could not be checked. Key id: "
                  "9AB1B4D432970617" +
                  (gpgtest::usesAgent(GetParam().kind) ? std::string(" Fingerprint: ") + fingerprint
                                                       : std::string()) +
                  "\r\n" + homes().signedText + endTag);
    EXPECT_EQ(seen().prompts.size(), 1u);
    EXPECT_EQ(cachedPassphraseCount(), 1);
    // And a text with two messages shows the first one only, decrypted.
    const std::string both = encryptForOwner("first") + "\r\n" + encryptForOwner("second");
    EXPECT_EQ(deliver(both).text, startTag + notSigned + "first" + endTag);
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
    ExportResult own = gpgExportPublicKey(homes().owner.keyId.c_str());
    ASSERT_EQ(own.verdict, ExportVerdict::exported);
    const std::string behind = std::string(own.block.c_str()) + exported.substr(begin);

    auto& host = standin::Host::current();
    for (const std::string& text : {relabelled, behind}) {
        KeyListing secretBefore = gpgListSecretKeys();
        ASSERT_EQ(secretBefore.verdict, ListVerdict::listed);
        ChainSeen next = deliver("Here is my key:\n" + text);
        EXPECT_EQ(next.text, startTag +
                                 "You received a key block that holds a secret key. It was "
                                 "neither stored nor imported." +
                                 endTag);
        EXPECT_FALSE(host.get(contact_, "Key")) << "not stored";
        EXPECT_FALSE(host.get(contact_, "KeyModified"));
        KeyListing secretAfter = gpgListSecretKeys();
        ASSERT_EQ(secretAfter.verdict, ListVerdict::listed);
        EXPECT_STREQ(secretAfter.keys.c_str(), secretBefore.keys.c_str()) << "no new own key";
        // The details page's import refuses it too, before gpg sees it.
        ImportResult imported = gpgImportPublicKey(text.c_str());
        EXPECT_EQ(imported.verdict, ImportVerdict::holdsSecretKey);
        EXPECT_EQ(imported.end, RunEnd::notRun);
    }
    EXPECT_TRUE(seen().notices.empty());
}

// Messages the gpg there must not or cannot show decrypted, made as a sender
// would make them, with every gpg of the build (under wine both Windows gpgs).
class UnreadableMessageTest : public HostileTest {
  protected:
    // The receive's own log: what the plugin did with one delivery.
    std::string deliveredLog(const std::string& text, ChainSeen& next) {
        const std::size_t logged = log().size();
        next = deliver(text);
        return log().substr(logged);
    }
};

TEST_P(UnreadableMessageTest, MessageWithoutIntegrityProtectionIsToldNotDecrypted) {
    // The attack: a message to the user whose encrypted data has no
    // modification detection, so whoever carries it can change the text
    // unseen. gpg 1.4 would decrypt it with no more than a warning.
    std::vector<std::string> ways = {"--rfc2440"};
    if (!GetParam().usesAgent)
        ways.push_back("--disable-mdc");
    const testutil::TempDir dir;
    const std::string plain = dir.file("plain.txt");
    testutil::writeBytes(plain, "Pay the bearer.");
    for (const std::string& way : ways) {
        SCOPED_TRACE(way);
        const std::string out = dir.file("unprotected.asc");
        int code = -1;
        const std::string said =
            gpg("--yes --armor --trust-model always " + way + " --recipient " +
                    homes().owner.keyId + " --output " + gpgtest::shellArgument(out) +
                    " --encrypt " + gpgtest::shellArgument(plain),
                &code);
        ASSERT_EQ(code, 0) << said;
        const std::string message = testutil::readBytes(out);
        seen().notices.clear();
        answer(homes().owner.passphrase);
        ChainSeen next;
        const std::string entries = deliveredLog(message, next);
        EXPECT_EQ(next.text, message) << "as received, no tags";
        EXPECT_TRUE(seen().prompts.empty()) << "no passphrase asked for";
        ASSERT_EQ(seen().notices.size(), 1u);
        EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Warning");
        EXPECT_EQ(seen().notices[0].text,
                  "You received an encrypted message without integrity protection: whoever "
                  "carried it could have changed it. It is not shown decrypted. " +
                      std::string(settingsHint));
        EXPECT_EQ(cachedPassphraseCount(), 0);
        EXPECT_NE(entries.find("--- Pellomar.parse_pgp_message: not integrity protected, passed "
                               "on as received.\r\n"),
                  std::string::npos)
            << entries;
        EXPECT_EQ(entries.find("pxExecute"), std::string::npos) << "gpg was run";
        seen().answers.clear();
    }
}

// A message to the user whose encrypted data is an AEAD packet (tag 20, OCB),
// as gpg 2.3 and later write it to keys that ask for it, made by a real gpg
// 2.4: gpg 2.2 and later read it; gpg 1.4 skips it without a word, which the
// plugin says before any dialog.
TEST_P(UnreadableMessageTest, AeadMessageIsReadWhereTheGpgReadsItAndToldWhereNot) {
    std::string error;
    const std::string message = gpgtest::ocbMessage(
        homes().own, GetParam().kind, homes().owner.keyId, "made for a newer gpg", error);
    ASSERT_FALSE(message.empty()) << error;
    const InspectedMessage packets = inspectMessage(message.c_str());
    ASSERT_EQ(packets.kind(), MessageKind::encryptedToKey);
    ASSERT_EQ(packets.data(), EncryptedData::aead);

    // The start-up has read the version.
    GpgVersion version;
    ASSERT_TRUE(gpgVersion(version));
    answer(homes().owner.passphrase);
    ChainSeen next;
    std::string entries = deliveredLog(message, next);
    if (readsAeadData(version)) {
        EXPECT_NE(next.text.find("made for a newer gpg"), std::string::npos) << entries;
        EXPECT_EQ(seen().prompts.size(), 1u);
        EXPECT_TRUE(seen().notices.empty()) << seen().notices[0].text;
        return;
    }
    EXPECT_EQ(next.text, message) << "as received";
    EXPECT_TRUE(seen().prompts.empty()) << "no dialog";
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_EQ(seen().notices[0].text,
              "You received an encrypted message in a newer form (AEAD) that your gpg cannot "
              "read. It needs gpg 2.2 or later. " +
                  std::string(settingsHint));
    EXPECT_EQ(entries.find("pxExecute"), std::string::npos) << "gpg was run";

    // A version that could not be read says nothing of what gpg reads: gpg
    // is asked, and its failure (gpg 1.4 writes nothing and exits 0) ends the
    // attempts with one notice, the right passphrase not asked for again.
    const std::string executable = PluginSettings.Executable;
    set(PluginSettings.Executable, tempdir() + "/missing/gpg.exe");
    EXPECT_FALSE(gpgVersion(version));
    set(PluginSettings.Executable, executable);
    seen().notices.clear();
    entries = deliveredLog(message, next);
    EXPECT_EQ(next.text.find("made for a newer gpg"), std::string::npos) << next.text;
    EXPECT_EQ(next.text.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << "the armored text goes on";
    EXPECT_EQ(seen().prompts.size(), 1u) << entries;
    ASSERT_EQ(seen().notices.size(), 1u) << entries;
    EXPECT_EQ(seen().notices[0].text.rfind(
                  "You received an encrypted message that your gpg could not decrypt.", 0),
              0u)
        << seen().notices[0].text;
    EXPECT_EQ(cachedPassphraseCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Gpg, UnreadableMessageTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Gpg, HostileTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });
// And with the gpgs of a German and of a Russian user (under wine: see
// translatedConfigurations),
// of which ctest runs the signed message of a stranger.
INSTANTIATE_TEST_SUITE_P(Translated, HostileTest,
                         ::testing::ValuesIn(gpgtest::translatedConfigurations(true)),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
