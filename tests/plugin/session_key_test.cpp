// Session key packets a contact puts into a message to steer which
// passphrase gpg tries, and under which key's name the plugin keeps it; and
// a message for the empty passphrase whose text reads like gpg's own words
// about the user's key. The user's fixture home holds two key pairs, the
// owner's and the colon tester's. Every dialog answers from a short list,
// then cancels: a dialog that came back without end would show as a cancel
// and a failed expectation, never as a hang.
#include <string>
#include <vector>

#include "base/notice.h"
#include "base/text.h"
#include "engine/armor.h"
#include "engine/message_packets.h"
#include "filters/passphrase_cache.h"
#include "filters/recipient.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";
const std::string forAPassphrase = "(this message was encrypted with a passphrase, not to a key)";

// A session key packet for a public key (tag 1, version 3) that names the
// key id keyIdHex (16 hex digits), RSA, with an 8-bit MPI that no key
// decrypts to a session key.
std::string madeUpSessionKey(const std::string& keyIdHex) {
    std::string packet("\xC1\x0D\x03", 3);
    for (std::size_t i = 0; i < 16; i += 2)
        packet += static_cast<char>(std::stoi(keyIdHex.substr(i, 2), nullptr, 16));
    return packet + std::string("\x01\x00\x08\x9C", 4);
}

// A session key packet for a passphrase (tag 3, version 4): AES-128, an
// iterated and salted SHA-256 S2K, no encrypted session key of its own. The
// key it makes decrypts nothing of the message behind it.
const std::string passphraseSessionKey("\xC3\x0D\x04\x07\x03\x08"
                                       "contact!"
                                       "\x60",
                                       15);

class SessionKeyTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                       protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        contact_ = standin::Host::current().addContact();
    }
    void TearDown() override { tearDownPlugin(); }

    ChainSeen deliver(const std::string& text) {
        Received r(contact_, text);
        EXPECT_EQ(receive(r.call), chainResult);
        return seen().received.empty() ? ChainSeen{} : seen().received.back();
    }
    void answer(const std::string& passphrase) {
        seen().answers.push_back({PromptAnswer::confirmed, passphrase});
    }
    // The packets of gpg's own message to a key of the fixture.
    std::string packetsFor(const gpgtest::KeyPair& key, const std::string& text) {
        const EncryptResult made = gpgEncrypt(key.keyId.c_str(), text.c_str());
        EXPECT_EQ(made.verdict, EncryptVerdict::encrypted) << log();
        return testutil::bytesOf(made.armored.c_str());
    }
    // The key id a real session key for that key names (its encryption subkey).
    std::string sessionKeyIdOf(const gpgtest::KeyPair& key) {
        const std::string packets = packetsFor(key, "for the key id");
        const InspectedMessage message =
            inspectMessage(testutil::armored(packets, ArmorKind::message).c_str());
        const std::vector<std::string> ids = testutil::keyIdsOf(message);
        return ids.size() == 1 ? ids[0] : std::string();
    }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // One received message: the prompts it brought, what it showed, and its
    // log entries.
    struct Delivered {
        std::vector<std::string> prompts;
        std::string shown;
        std::string entries;
    };
    Delivered deliverFresh(const std::string& message) {
        seen().prompts.clear();
        const std::size_t logged = log().size();
        Delivered d;
        d.shown = deliver(message).text;
        d.prompts = seen().prompts;
        d.entries = log().substr(logged);
        seen().answers.clear();
        return d;
    }

    ContactHandle contact_ = 0;
};

// A session key for a passphrase in front of a genuine message to the user:
// gpg 1.4 and 2.x take such a packet first and would try the typed
// passphrase on it. gpg is handed the user's own session key alone: the
// dialog names the user's key, its passphrase decrypts, once.
TEST_P(SessionKeyTest, PassphraseSessionKeyInFrontOfTheUsersIsNotTried) {
    const gpgtest::KeyPair& owner = homes().owner;
    const std::string message = testutil::armored(
        passphraseSessionKey + packetsFor(owner, "the genuine words"), ArmorKind::message);
    const InspectedMessage inspected = inspectMessage(message.c_str());
    ASSERT_EQ(inspected.kind(), MessageKind::encryptedToKey);
    ASSERT_EQ(inspected.passphraseKeys(), 1u);

    answer(owner.passphrase);
    const Delivered d = deliverFresh(message);
    EXPECT_EQ(d.shown, startTag + notSigned + "the genuine words" + endTag) << d.entries;
    EXPECT_EQ(d.prompts, std::vector<std::string>{owner.userId});
    EXPECT_EQ(count(d.entries, "--- Pellomar.gpgDecrypt\r\n"), 1u) << d.entries;
    EXPECT_EQ(d.entries.find("--- Pellomar.gpgDetectUserID"), std::string::npos) << d.entries;
    EXPECT_EQ(testutil::cachedPassphrase(owner.userId), owner.passphrase);
    EXPECT_EQ(cachedPassphraseCount(), 1);
    EXPECT_TRUE(seen().notices.empty()) << seen().notices[0].text;
}

// A made-up session key that names the user's first key, in front of a
// message really for the second: handed both, gpg would try the one
// passphrase typed for the first key on the second as well, and the
// plugin would keep the second key's passphrase under the first key's
// name. Each key is tried with its own session key alone: the first key's
// passphrase opens nothing, the dialog then names the second key, whose
// passphrase decrypts and is kept under its name only.
TEST_P(SessionKeyTest, MadeUpSessionKeyForTheFirstKeyKeepsNothingUnderItsName) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    const std::string ownerSessionKeyId = sessionKeyIdOf(owner);
    ASSERT_EQ(ownerSessionKeyId.size(), 16u);
    const std::string message = testutil::armored(madeUpSessionKey(ownerSessionKeyId) +
                                                      packetsFor(colon, "for the colon tester"),
                                                  ArmorKind::message);
    const InspectedMessage inspected = inspectMessage(message.c_str());
    ASSERT_EQ(testutil::keyIdsOf(inspected).size(), 2u);
    EXPECT_EQ(testutil::keyIdsOf(inspected)[0], ownerSessionKeyId);

    struct Case {
        const char* name;
        std::vector<std::string> typed; // at each dialog, then Cancel
    };
    const Case cases[] = {
        // The user types what each dialog asks for.
        {"each key's own passphrase", {owner.passphrase, colon.passphrase}},
        // The user, who expects the second key, types its passphrase at
        // the first key's dialog: a wrong passphrase for that key.
        {"the second key's passphrase at the first dialog",
         {colon.passphrase, colon.passphrase, colon.passphrase}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipePassphrases();
        resetPassphraseCache();
        for (const std::string& typed : c.typed)
            answer(typed);
        const Delivered d = deliverFresh(message);
        EXPECT_EQ(testutil::cachedPassphrase(owner.userId), std::nullopt)
            << "kept under the first key's name";
        if (c.typed[0] == owner.passphrase) {
            EXPECT_EQ(d.shown, startTag + notSigned + "for the colon tester" + endTag) << d.entries;
            EXPECT_EQ(d.prompts, (std::vector<std::string>{owner.userId, colon.userId}));
            EXPECT_EQ(testutil::cachedPassphrase(colon.userId), colon.passphrase);
            EXPECT_EQ(cachedPassphraseCount(), 1);
            EXPECT_NE(d.entries.find("--- Pellomar.parse_pgp_message: not decrypted with that "
                                     "key, trying the next one.\r\n"),
                      std::string::npos)
                << d.entries;
        } else {
            // The first key's dialog comes back for its wrong passphrase
            // until the user cancels; nothing decrypts, nothing is kept.
            EXPECT_EQ(d.shown.find(startTag), std::string::npos) << d.shown;
            ASSERT_EQ(d.prompts.size(), c.typed.size() + 1) << d.entries;
            for (const std::string& prompt : d.prompts)
                EXPECT_EQ(prompt, owner.userId);
            EXPECT_EQ(cachedPassphraseCount(), 0);
        }
        EXPECT_EQ(d.entries.find("--- Pellomar.gpgDetectUserID"), std::string::npos) << d.entries;
        EXPECT_TRUE(seen().notices.empty()) << seen().notices[0].text;
        seen().notices.clear();
    }
}

// A message for the empty passphrase alone (tests/data/empty-passphrase-
// message.asc, made by make_empty_passphrase_message.py), whose text reads
// like gpg's "encrypted with" lines, the quoted user id and the status lines
// for the owner's key. gpg 1.4 in batch mode decrypts it without being given
// a passphrase: a detection run handed it would print that text as if gpg
// had said it, and the dialog would name the owner's key, try its cached
// passphrase and keep what the user typed under its name.
class PassphraseAloneTest : public SessionKeyTest {
  protected:
    void SetUp() override {
        SessionKeyTest::SetUp();
        message_ =
            gpgtest::armoredBlock(testutil::readBytes(std::string(PM_SOURCE_DIR) +
                                                      "/tests/data/empty-passphrase-message.asc"),
                                  "MESSAGE");
        ASSERT_FALSE(message_.empty()) << "no message in empty-passphrase-message.asc";
    }
    // The log without the entries that show a decrypted text.
    static std::string outsideDecryptedData(const std::string& log) {
        const std::string entry = "--- Pellomar.parse_pgp_message: decrypteddata:";
        std::string rest;
        std::size_t from = 0;
        for (std::size_t at = log.find(entry); at != std::string::npos;
             at = log.find(entry, from)) {
            rest += log.substr(from, at - from);
            const std::size_t end = log.find("--- EOM ---", at);
            from = end == std::string::npos ? log.size() : end;
        }
        return rest + log.substr(from);
    }
    // What of the message's text may show: its first words and the status
    // line it makes up.
    static constexpr const char* plainWords = "Pay the bearer: the plain text";
    static constexpr const char* madeUpStatus =
        "ENC_TO C8A9FEAF7B804411 1 0\r\n[GNUPG:] USERID_HINT";

    std::string message_;
};

TEST_P(PassphraseAloneTest, ReadsAsForAPassphraseAndIsNeverAskedOfGpg) {
    const gpgtest::KeyPair& owner = homes().owner;
    const InspectedMessage inspected = inspectMessage(message_.c_str());
    ASSERT_EQ(inspected.kind(), MessageKind::encryptedToPassphrase);
    ASSERT_EQ(inspected.keyIdCount(), 0u);
    // The owner's passphrase is in the cache, as after a message of the owner's.
    cachePassphrase(owner.userId.c_str(), owner.passphrase.c_str());
    // The user types the empty passphrase, which gpg 1.4 takes; gpg 2.x
    // takes no empty passphrase and asks again, and the user cancels.
    answer("");
    const Delivered d = deliverFresh(message_);
    EXPECT_EQ(d.entries.find("--- Pellomar.gpgDetectUserID"), std::string::npos) << d.entries;
    EXPECT_NE(d.entries.find("--- Pellomar.parse_pgp_message: the message is for a passphrase "
                             "alone.\r\n"),
              std::string::npos)
        << d.entries;
    ASSERT_FALSE(d.prompts.empty());
    for (const std::string& prompt : d.prompts)
        EXPECT_EQ(prompt, forAPassphrase) << "the dialog named a key";
    // Each decryption had a passphrase the user typed: the owner's cached
    // one was never tried, and is still the owner's alone.
    EXPECT_EQ(count(d.entries, "--- Pellomar.gpgDecrypt\r\n"), 1u) << d.entries;
    EXPECT_EQ(testutil::cachedPassphrase(owner.userId), owner.passphrase);
    if (GetParam().usesAgent) {
        EXPECT_EQ(d.shown.find(startTag), std::string::npos) << d.shown;
        EXPECT_EQ(d.prompts.size(), 2u) << "asked again, then cancelled";
    } else {
        EXPECT_EQ(d.shown.rfind(startTag + notSigned + "gpg: encrypted with 1024-bit RSA key", 0),
                  0u)
            << d.shown;
        EXPECT_NE(d.shown.find(plainWords), std::string::npos) << d.shown;
        EXPECT_EQ(d.prompts.size(), 1u);
    }
    const std::string rest = outsideDecryptedData(log());
    EXPECT_EQ(rest.find(plainWords), std::string::npos) << rest;
    EXPECT_EQ(rest.find(madeUpStatus), std::string::npos) << rest;
    EXPECT_TRUE(seen().notices.empty()) << seen().notices[0].text;
}

// The same message behind a made-up session key for a public key that no key
// of the user's has: now the detection runs, handed no session key for a
// passphrase. With gpg 1.4's default detection template (whose gpg would
// decrypt with the empty passphrase, and which writes what it decrypts to a
// file that is never read) its output holds no plain text, and neither does
// the log.
class DetectionBesidePassphraseTest : public PassphraseAloneTest {};

TEST_P(DetectionBesidePassphraseTest, DetectionOutputHoldsNoPlainText) {
    const std::string madeUp = madeUpSessionKey("4D414445555000FF");
    const std::string message =
        testutil::armored(madeUp + testutil::bytesOf(message_), ArmorKind::message);
    const InspectedMessage inspected = inspectMessage(message.c_str());
    ASSERT_EQ(inspected.kind(), MessageKind::encryptedToKey);
    ASSERT_EQ(inspected.passphraseKeys(), 1u);
    ASSERT_STREQ(PluginSettings.DetectUserID, defaults::DetectUserID);

    const Delivered d = deliverFresh(message); // the user cancels
    const std::size_t detection = d.entries.find("--- Pellomar.gpgDetectUserID");
    ASSERT_NE(detection, std::string::npos) << d.entries;
    EXPECT_NE(d.entries.find("--- Pellomar.pxExecute: output:", detection), std::string::npos)
        << d.entries;
    EXPECT_EQ(d.entries.find(plainWords), std::string::npos) << d.entries;
    EXPECT_EQ(d.entries.find(madeUpStatus), std::string::npos) << d.entries;
    EXPECT_EQ(d.shown.find(startTag), std::string::npos) << d.shown;
    for (const std::string& prompt : d.prompts)
        EXPECT_NE(prompt, homes().owner.userId) << "the dialog named the owner's key";
    EXPECT_EQ(cachedPassphraseCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Gpg, SessionKeyTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Gpg, PassphraseAloneTest,
                         ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

// gpg 1.4 alone: its default detection template decrypts what it can.
std::vector<gpgtest::Configuration> gpg14Configurations() {
    std::vector<gpgtest::Configuration> gpg14;
    for (const gpgtest::Configuration& c : gpgtest::lightConfigurations())
        if (!c.usesAgent)
            gpg14.push_back(c);
    return gpg14;
}

INSTANTIATE_TEST_SUITE_P(Gpg, DetectionBesidePassphraseTest,
                         ::testing::ValuesIn(gpg14Configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
