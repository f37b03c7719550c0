// The incoming filter with a real gpg: classification, decryption with the
// cache and the passphrase dialog, and received public keys.
#include <cstdio>

#include "base/notice.h"
#include "base/text.h"
#include "engine/armor.h"
#include "engine/message_packets.h"
#include "engine/packets.h"
#include "filters/passphrase_cache.h"
#include "filters/recipient.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";

TEST(RecvEventType, ArmorLinesDecide) {
    standin::Host::fresh().bindPlugin();
    const std::string message =
        "-----BEGIN PGP MESSAGE-----\r\n\r\nabc\r\n-----END PGP MESSAGE-----\r\n";
    const std::string key = "-----BEGIN PGP PUBLIC KEY BLOCK-----\nabc\n-----END PGP PUBLIC "
                            "KEY BLOCK-----\n";
    struct Case {
        std::string text;
        RecvEventType type;
    };
    const Case cases[] = {
        {"Hello", re_unknown},
        {"", re_unknown},
        {message, re_pgpmessage},
        {"chat before " + message + " and after", re_pgpmessage},
        {"-----END PGP MESSAGE----- then -----BEGIN PGP MESSAGE-----", re_pgpmessage},
        {"-----BEGIN PGP MESSAGE-----\r\ncut off", re_unknown},
        {key, re_pgppublickey},
        {key + message, re_pgpmessage},
        {"-----begin pgp message-----\n-----end pgp message-----", re_unknown},
        {"-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----", re_unknown},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nabc\n-----END PGP PRIVATE KEY BLOCK-----",
         re_unknown},
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----", re_unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_recv_event_type(c.text.c_str()), c.type) << c.text;
}

class ReceiveTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                    protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        contact_ = standin::Host::current().addContact();
    }
    void TearDown() override { tearDownPlugin(); }

    // Delivers text and returns what the next module got.
    ChainSeen deliver(const std::string& text, bool unicode = false) {
        Received r(contact_, text, unicode);
        char* hostText = r.event.text;
        EXPECT_EQ(receive(r.call), chainResult);
        EXPECT_EQ(r.event.text, hostText) << "the host's text is put back";
        EXPECT_EQ(std::string(hostText), text) << "the host's text is not changed";
        if (!seen().received.empty()) {
            EXPECT_EQ(seen().received.back().call, reinterpret_cast<HostWord>(&r.call));
            EXPECT_EQ(seen().received.back().chain, chainWord);
        }
        lastFlags_ = r.event.flags;
        return seen().received.empty() ? ChainSeen{} : seen().received.back();
    }
    void answer(PromptAnswer what, const std::string& passphrase = "") {
        seen().answers.push_back({what, passphrase});
    }
    const std::string& passphrase() const { return homes().owner.passphrase; }
    std::string ownerMessage(const std::string& text) {
        // As a protocol delivers it: LF line breaks.
        std::string armored = encryptForOwner(text);
        std::string lf;
        for (char c : armored)
            if (c != '\r')
                lf += c;
        return lf;
    }
    static std::string crlf(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }

    ContactHandle contact_ = 0;
    std::uint32_t lastFlags_ = 0;
};

TEST_P(ReceiveTest, PlainMessagePassesUnchanged) {
    ChainSeen next = deliver("Hello there");
    EXPECT_EQ(next.text, "Hello there");
    std::string l = log();
    EXPECT_NE(l.find("--- Pellomar.RecvMsgSvc: mode: ANSI\r\n"), std::string::npos);
    EXPECT_NE(l.find("--- Pellomar.get_recv_event_type: re_unknown\r\n"), std::string::npos);
    // A missing record or text goes on without a log entry.
    std::size_t logged = l.size();
    ChainCall empty{};
    EXPECT_EQ(receive(empty), chainResult);
    ReceivedEvent noText{};
    ChainCall call{contact_, 0, 0, reinterpret_cast<HostWord>(&noText)};
    EXPECT_EQ(receive(call), chainResult);
    EXPECT_EQ(log().size(), logged);
}

TEST_P(ReceiveTest, AskedOnceThenTheCacheDecrypts) {
    std::string message = ownerMessage("Hello");
    answer(PromptAnswer::confirmed, passphrase());
    EXPECT_EQ(deliver(message).text, startTag + notSigned + "Hello" + endTag);
    ASSERT_EQ(seen().prompts.size(), 1u);
    EXPECT_EQ(seen().prompts[0], homes().owner.userId);
    EXPECT_EQ(cachedPassphraseCount(), 1);

    EXPECT_EQ(deliver(ownerMessage("Second")).text, startTag + notSigned + "Second" + endTag);
    EXPECT_EQ(seen().prompts.size(), 1u) << "no dialog for the second message";
    std::string l = log();
    EXPECT_EQ(l.find(passphrase()), std::string::npos) << "a passphrase in the log";
    EXPECT_NE(l.find("parse_pgp_message: the passphrase of: " + homes().owner.userId),
              std::string::npos);
}

TEST_P(ReceiveTest, WrongPassphraseAsksAgainAndCancelPassesTheArmorOn) {
    std::string message = ownerMessage("Hello");
    answer(PromptAnswer::confirmed, "wrong");
    answer(PromptAnswer::confirmed, passphrase());
    EXPECT_EQ(deliver(message).text, startTag + notSigned + "Hello" + endTag);
    EXPECT_EQ(seen().prompts.size(), 2u);

    // The cache keeps what worked; with it wiped, Cancel on the first dialog.
    wipePassphrases();
    resetPassphraseCache();
    seen().prompts.clear();
    answer(PromptAnswer::cancelled);
    ChainSeen next = deliver(message);
    EXPECT_EQ(next.text, crlf(message)) << "armored, CR LF, no tags";
    EXPECT_EQ(seen().prompts.size(), 1u);
    EXPECT_EQ(cachedPassphraseCount(), 0);

    // A dialog that cannot be shown ends the loop as Cancel does.
    answer(PromptAnswer::unavailable);
    EXPECT_EQ(deliver(message).text, crlf(message));
}

// A cached passphrase that no longer works (the key's passphrase changed
// while the messenger runs) is tried once; the one the user types then
// replaces it, so the next messages decrypt without a dialog.
TEST_P(ReceiveTest, StaleCachedPassphraseIsReplacedByTheOneThatWorks) {
    cachePassphrase(homes().owner.userId.c_str(), "stale");
    answer(PromptAnswer::confirmed, passphrase());
    for (const char* text : {"first", "second", "third"})
        EXPECT_EQ(deliver(ownerMessage(text)).text, startTag + notSigned + text + endTag);
    ASSERT_EQ(seen().prompts.size(), 1u) << "one dialog, then none";
    EXPECT_EQ(seen().prompts[0], homes().owner.userId);
    EXPECT_EQ(cachedPassphraseCount(), 1);
    EXPECT_EQ(testutil::cachedPassphrase(homes().owner.userId), passphrase()) << "as typed";
}

TEST_P(ReceiveTest, WithoutStoringEveryMessageAsks) {
    PluginSettings.StorePassphrases = 2; // on only when exactly 1
    std::string message = ownerMessage("Hello");
    answer(PromptAnswer::confirmed, passphrase());
    answer(PromptAnswer::confirmed, passphrase());
    deliver(message);
    deliver(message);
    EXPECT_EQ(seen().prompts.size(), 2u);
    EXPECT_EQ(cachedPassphraseCount(), 0);
}

TEST_P(ReceiveTest, TagsAndUnicode) {
    std::string message = ownerMessage("Hello");
    PluginSettings.StartTag[0] = '\0';
    PluginSettings.EndTag[0] = '\0';
    answer(PromptAnswer::confirmed, passphrase());
    // Without tags the line about the signature still comes first.
    const std::string shown = notSigned + "Hello";
    EXPECT_EQ(deliver(message).text, shown);

    ChainSeen next = deliver(message, true);
    EXPECT_EQ(next.text, shown);
    EXPECT_EQ(next.flags, unicodeFlag) << "the flag stays set";
    EXPECT_EQ(lastFlags_, unicodeFlag);
    std::string utf16;
    for (char c : shown + '\0')
        utf16 += std::string{c, '\0'};
    EXPECT_EQ(next.bytes.substr(shown.size() + 1, utf16.size()), utf16);

    // Not decrypted, Unicode: the MixedText of the armored text.
    wipePassphrases();
    resetPassphraseCache();
    answer(PromptAnswer::cancelled);
    next = deliver(message, true);
    EXPECT_EQ(next.text, crlf(message));
    EXPECT_EQ(next.bytes[next.text.size() + 1], '-');
}

TEST_P(ReceiveTest, UserIdNotFoundOrNotDetected) {
    const std::string couldNotDecrypt =
        "You received an encrypted message that your gpg could not decrypt.";
    // A message for a key that is not in the keyring: gpg names no user id,
    // which counts as found, and the dialog shows the empty text. gpg then
    // says it has no secret key: one notice with its reason, no second dialog.
    const std::string stranger = testutil::minimalEncryptedMessage;
    answer(PromptAnswer::confirmed, "anything");
    answer(PromptAnswer::confirmed, "anything");
    EXPECT_EQ(deliver(stranger).text, crlf(stranger));
    ASSERT_EQ(seen().prompts.size(), 1u) << "asked once, then told";
    EXPECT_EQ(seen().prompts[0], "");
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Warning");
    EXPECT_EQ(seen().notices[0].text.rfind(couldNotDecrypt + " (gpg: ", 0), 0u)
        << seen().notices[0].text;
    EXPECT_NE(log().find("not decrypted: no secret key"), std::string::npos) << log();
    EXPECT_EQ(cachedPassphraseCount(), 0);
    seen().answers.clear();

    // Armor that does not decode: nothing to ask for; it goes on as received.
    std::string garbage = "-----BEGIN PGP MESSAGE-----\n\nhQEMA1234567890\n=abcd\n-----END PGP "
                          "MESSAGE-----\n";
    seen().prompts.clear();
    seen().notices.clear();
    EXPECT_EQ(deliver(garbage).text, garbage);
    EXPECT_TRUE(seen().prompts.empty());
    EXPECT_TRUE(seen().notices.empty());

    // Detection that cannot run at all (no temporary directory, and a key
    // the secret key list does not hold): the warning, "Unknown User ID" in
    // the dialog, and nothing cached. The decryption cannot run either: it
    // is told, and not asked again.
    std::string message = ownerMessage("Hello");
    freeKeyList(secretKeyList);
    set(PluginSettings.Tempdir, tempdir() + "/missing");
    answer(PromptAnswer::confirmed, passphrase());
    answer(PromptAnswer::confirmed, passphrase());
    EXPECT_EQ(deliver(message).text, crlf(message));
    ASSERT_EQ(seen().prompts.size(), 1u);
    EXPECT_EQ(seen().prompts[0], "Unknown User ID");
    ASSERT_EQ(seen().notices.size(), 2u);
    EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Warning");
    EXPECT_EQ(seen().notices[0].text.rfind("You received an encrypted message. Could not detect "
                                           "the user id of the public key, used to encrypt it.",
                                           0),
              0u);
    EXPECT_EQ(seen().notices[1].text, couldNotDecrypt + " " + settingsHint)
        << "gpg did not run: nothing of its own to add";
    EXPECT_EQ(cachedPassphraseCount(), 0);
    set(PluginSettings.Tempdir, tempdir());
}

TEST_P(ReceiveTest, PublicKeyIsStoredImportedAndAnnounced) {
    auto& host = standin::Host::current();
    // The owner's exported key goes into the other home, which lacks it.
    ExportResult exported = gpgExportPublicKey(homes().owner.keyId.c_str());
    ASSERT_EQ(exported.verdict, ExportVerdict::exported);
    std::string block = strstr(exported.block.c_str(), "-----BEGIN PGP PUBLIC KEY BLOCK-----");
    const testutil::TempDir homeFolder;
    const std::string home = homeFolder.str();
    set(PluginSettings.HomeDirectory, home);

    std::string lfBlock;
    for (char c : block)
        if (c != '\r')
            lfBlock += c;
    ChainSeen next = deliver("Here is my key:\n" + lfBlock + "thanks", true);
    EXPECT_EQ(next.text,
              startTag + "You received a public key. It was added to your keyring.\r\n" +
                  homes().owner.userId + "\r\n" +
                  gpgtest::printedFingerprint(GetParam().kind, homes().own, homes().owner.keyId) +
                  endTag);
    EXPECT_EQ(next.flags, 0);
    EXPECT_EQ(lastFlags_, 0u) << "the flag stays cleared";
    auto key = host.get(contact_, "Key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, crlf(lfBlock) + "thanks");
    auto modified = host.get(contact_, "KeyModified");
    ASSERT_TRUE(modified);
    EXPECT_EQ(modified->text.size(), 24u) << modified->text;
    EXPECT_EQ(modified->text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(modified->text[3], ' ');
    EXPECT_EQ(modified->text[13], ':');
    KeyListing listing = gpgListPublicKeys();
    ASSERT_EQ(listing.verdict, ListVerdict::listed);
    EXPECT_NE(std::string(listing.keys.c_str()).find(homes().owner.keyId), std::string::npos);

    // Without automatic import: stored, not imported, the short notice.
    const testutil::TempDir otherFolder;
    const std::string other = otherFolder.str();
    set(PluginSettings.HomeDirectory, other);
    PluginSettings.AutoImportPublicKeys = 0;
    EXPECT_EQ(deliver(block).text, startTag + "You received a public key." + endTag);
    listing = gpgListPublicKeys();
    ASSERT_EQ(listing.verdict, ListVerdict::listed);
    EXPECT_EQ(std::string(listing.keys.c_str()).find(homes().owner.keyId), std::string::npos);

    // A block gpg rejects: stored all the same, the failure told.
    PluginSettings.AutoImportPublicKeys = 1;
    host.setTranslation("The import of the key failed.", "Import fehlgeschlagen.");
    std::string broken = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nnot a key\n-----END PGP PUBLIC "
                         "KEY BLOCK-----\n";
    EXPECT_EQ(deliver(broken).text,
              startTag +
                  "You received a public key. Import fehlgeschlagen. Please verify your settings "
                  "in M->Options->Plugins->Pellomar and Pellomar Advanced." +
                  endTag);
    EXPECT_EQ(host.get(contact_, "Key")->text, crlf(broken));
}

TEST_P(ReceiveTest, NoMemoryForTheKeyNoticePassesTheMessageOn) {
    auto& host = standin::Host::current();
    PluginSettings.AutoImportPublicKeys = 0;
    std::string block =
        "-----BEGIN PGP PUBLIC KEY BLOCK-----\nabc\n-----END PGP PUBLIC KEY BLOCK-----\n";
    // The notice is allocated right after its sentence is translated: that
    // allocation fails.
    host.setService("LangPack/TranslateString", [](HostWord, HostWord l) -> HostWord {
        if (std::strcmp(reinterpret_cast<const char*>(l), "You received a public key.") == 0)
            standin::Host::current().failAllocations(1);
        return l;
    });
    ChainSeen next = deliver(block, true);
    EXPECT_EQ(next.text, block);
    EXPECT_EQ(next.flags, unicodeFlag) << "flags as they came";
    EXPECT_TRUE(host.get(contact_, "Key"));
}

TEST_P(ReceiveTest, HostileArmorGoesOnAsItCame) {
    // A NUL inside the armor ends the host's text there: what is left is a
    // cut-off message, which goes on untouched.
    std::string withNul("-----BEGIN PGP MESSAGE-----\n\nhQEM\0AAAA\n-----END PGP MESSAGE-----\n",
                        64);
    {
        Received r(contact_, withNul);
        receive(r.call);
        ASSERT_EQ(seen().received.size(), 1u);
        EXPECT_EQ(seen().received[0].text, "-----BEGIN PGP MESSAGE-----\n\nhQEM");
    }
    EXPECT_TRUE(seen().prompts.empty());

    // A megabyte of armor that is no message: nothing to ask a passphrase
    // for; it goes on as received, and gpg never sees it.
    std::string big = "-----BEGIN PGP MESSAGE-----\n\n";
    const std::string line(64, 'Q');
    while (big.size() < (1u << 20))
        big += line + "\n";
    big += "=AAAA\n-----END PGP MESSAGE-----\n";
    ChainSeen next = deliver(big);
    EXPECT_EQ(next.text, big);
    EXPECT_TRUE(seen().prompts.empty());
    EXPECT_NE(log().find("--- Pellomar.parse_pgp_message: no readable encrypted message, passed "
                         "on as received.\r\n"),
              std::string::npos);
    EXPECT_EQ(log().find("pxExecute"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Gpg, ReceiveTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });
// And with the gpgs of a German and of a Russian user (under wine: see
// translatedConfigurations).
INSTANTIATE_TEST_SUITE_P(Translated, ReceiveTest,
                         ::testing::ValuesIn(gpgtest::translatedConfigurations(true)),
                         [](const auto& info) { return std::string(info.param.name); });

// gpg 2's agent keeps a passphrase for ten minutes unless told otherwise. With
// the passphrase in its cache the detection still only names the key: its
// output, and with it the log up to the decryption, never holds the plain text.
class CachingAgentTest : public ReceiveTest {
  protected:
    void SetUp() override {
        ReceiveTest::SetUp();
        root_ = gpgtest::makeTempDirectory("pmc");
        home_ = root_ + "/gnupg";
        ASSERT_TRUE(gpgtest::copyHome(homes().own, home_));
        // The agent's defaults: it caches what it is given.
        testutil::writeBytes(home_ + "/gpg-agent.conf", "allow-loopback-pinentry\n");
        set(PluginSettings.HomeDirectory, home_);
    }
    void TearDown() override {
        gpgtest::stopAgents(GetParam().kind, home_);
        gpgtest::removeTree(root_);
        ReceiveTest::TearDown();
    }
    std::string root_;
    std::string home_;
};

TEST_P(CachingAgentTest, DetectionNeverShowsThePlainText) {
    // The plugin keeps nothing itself: every message asks, naming the key
    // that the detection found. The secret key list does not hold the key
    // (made since its last refresh), so the detection runs.
    freeKeyList(secretKeyList);
    PluginSettings.StorePassphrases = 0;
    answer(PromptAnswer::confirmed, passphrase());
    EXPECT_EQ(deliver(ownerMessage("first words")).text,
              startTag + notSigned + "first words" + endTag);

    const std::string secret = "the second, secret words";
    const std::string message = ownerMessage(secret);
    const std::size_t logged = log().size();
    answer(PromptAnswer::confirmed, passphrase());
    EXPECT_EQ(deliver(message).text, startTag + notSigned + secret + endTag);
    ASSERT_EQ(seen().prompts.size(), 2u);
    EXPECT_EQ(seen().prompts[1], homes().owner.userId) << "the detection named the key";
    const std::string entries = log().substr(logged);
    const std::size_t decryption = entries.find("--- Pellomar.gpgDecrypt");
    ASSERT_NE(decryption, std::string::npos) << entries;
    const std::string detection = entries.substr(0, decryption);
    EXPECT_NE(detection.find("--- Pellomar.gpgDetectUserID"), std::string::npos) << entries;
    EXPECT_EQ(detection.find(secret), std::string::npos) << detection;
}

INSTANTIATE_TEST_SUITE_P(Gpg, CachingAgentTest, ::testing::ValuesIn(gpgtest::agentConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest passphrases the dialog takes (passphraseSize - 1 characters,
// and one less) on a key of their own: typed, each decrypts; kept exactly
// as typed, it decrypts the next message from the cache, with no second
// dialog. The line end gpg needs is added once, by the decryption run: a
// passphrase kept with a line end of its own and cut to its field would be
// another passphrase.
class LongestPassphraseTest : public ReceiveTest {
  protected:
    void SetUp() override {
        ReceiveTest::SetUp();
        root_ = gpgtest::makeTempDirectory("pml");
    }
    void TearDown() override {
        for (const std::string& home : homes_)
            gpgtest::stopAgents(GetParam().kind, home);
        gpgtest::removeTree(root_);
        ReceiveTest::TearDown();
    }
    // A passphrase of length characters whose every position shows: a
    // character cut off or added at either end makes it another.
    static std::string passphraseOf(std::size_t length) {
        const std::string alphabet =
            "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string passphrase;
        for (std::size_t i = 0; i < length; ++i)
            passphrase += alphabet[(i * 7 + length) % alphabet.size()];
        return passphrase;
    }

    std::string root_;
    std::vector<std::string> homes_;
};

TEST_P(LongestPassphraseTest, DecryptsTypedAndFromTheCache) {
    for (std::size_t length : {passphraseSize - 2, passphraseSize - 1}) {
        SCOPED_TRACE(length);
        const std::string home = root_ + "/" + std::to_string(length);
        gpgtest::KeyPair key;
        key.passphrase = passphraseOf(length);
        ASSERT_EQ(key.passphrase.size(), length);
        std::string error;
        ASSERT_TRUE(gpgtest::makeKeyPairHome(GetParam().kind, home, "Long Words",
                                             "long" + std::to_string(length) + "@example.org", key,
                                             error))
            << error;
        homes_.push_back(home);
        set(PluginSettings.HomeDirectory, home);
        refreshKeyList(secretKeyList);
        ASSERT_EQ(keyListCount(secretKeyList), 1);
        wipePassphrases();
        resetPassphraseCache();
        seen().prompts.clear();

        answer(PromptAnswer::confirmed, key.passphrase);
        for (const char* text : {"typed", "from the cache", "and again"}) {
            SCOPED_TRACE(text);
            const EncryptResult message = gpgEncrypt(key.keyId.c_str(), text);
            ASSERT_EQ(message.verdict, EncryptVerdict::encrypted) << log();
            EXPECT_EQ(deliver(message.armored.c_str()).text, startTag + notSigned + text + endTag)
                << log();
            EXPECT_EQ(seen().prompts, std::vector<std::string>{key.userId})
                << "one dialog, then the cache";
            EXPECT_EQ(testutil::cachedPassphrase(key.userId), key.passphrase) << "as typed";
        }
        EXPECT_TRUE(seen().notices.empty());
        EXPECT_EQ(log().find(key.passphrase), std::string::npos) << "a passphrase in the log";
        seen().answers.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, LongestPassphraseTest,
                         ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Whose passphrase a received message needs, with the contact's public key in
// the user's keyring: read from the message's session keys when the secret
// key list holds their key (no detection run), else from gpg's detection.
class RecipientTest : public ReceiveTest {
  protected:
    void SetUp() override {
        ReceiveTest::SetUp();
        root_ = gpgtest::makeTempDirectory("pmr");
        home_ = root_ + "/own";
        ASSERT_TRUE(gpgtest::copyHome(homes().own, home_));
        std::string error;
        ASSERT_TRUE(gpgtest::makeKeyPairHome(GetParam().kind, root_ + "/contact", "Carol Contact",
                                             "carol@example.org", contact_key_, error))
            << error;
        ASSERT_TRUE(gpgtest::importPublicKey(GetParam().kind, root_ + "/contact", home_,
                                             contact_key_.keyId, error))
            << error;
        set(PluginSettings.HomeDirectory, home_);
        refreshKeyList(secretKeyList);
        ASSERT_EQ(keyListCount(secretKeyList), 2);
    }
    void TearDown() override {
        for (const char* home : {"/own", "/contact"})
            gpgtest::stopAgents(GetParam().kind, root_ + home);
        gpgtest::removeTree(root_);
        ReceiveTest::TearDown();
    }
    // gpg's own armored message, with these options before its last one
    // (--encrypt or --symmetric), as a protocol delivers it.
    std::string made(const std::string& options) {
        const testutil::TempDir dir;
        const std::string plain = dir.file("plain.txt"), out = dir.file("made.asc");
        testutil::writeBytes(plain, "for whom it may be");
        int code = -1;
        const std::string said = gpgtest::runShell(
            gpgtest::gpgCommand(GetParam().kind, home_) +
                " --batch --yes --armor --trust-model always --output " +
                gpgtest::shellArgument(out) + " " + options + " " + gpgtest::shellArgument(plain),
            &code);
        EXPECT_EQ(code, 0) << said;
        std::string lf;
        for (char c : testutil::readBytes(out))
            if (c != '\r')
                lf += c;
        return lf;
    }
    // The long key id of the owner's encryption subkey, as the session key
    // packet names it.
    std::string ownerSubkey() {
        const std::string listing =
            gpgtest::runShell(gpgtest::gpgCommand(GetParam().kind, home_) +
                              " --batch --with-colons --list-keys " + homes().owner.keyId);
        const std::size_t sub = listing.find("\nsub:");
        if (sub == std::string::npos)
            return {};
        std::size_t field = sub + 1;
        for (int i = 0; i < 4; ++i)
            field = listing.find(':', field) + 1;
        return listing.substr(field, listing.find(':', field) - field);
    }
    static std::size_t runs(const std::string& entries) {
        std::size_t count = 0;
        for (std::size_t at = entries.find("--- Pellomar.pxExecute: commandline:");
             at != std::string::npos;
             at = entries.find("--- Pellomar.pxExecute: commandline:", at + 1))
            ++count;
        return count;
    }

    std::string root_;
    std::string home_;
    gpgtest::KeyPair contact_key_;
};

TEST_P(RecipientTest, TheMessageNamesTheKeyAndTheDetectionRunsOnlyWithoutIt) {
    const std::string owner = homes().owner.keyId, contact = contact_key_.keyId;
    const std::string subkey = ownerSubkey();
    ASSERT_EQ(subkey.size(), 16u);
    const std::string loopback = GetParam().usesAgent ? "--pinentry-mode loopback " : "";
    struct Case {
        const char* name;
        std::string options;
        bool listedBefore; // the secret key list was refreshed before the key came
        std::string way;   // the log entry that names the way taken
        std::string prompt;
        std::string passphrase;
        bool kept = true; // the passphrase is kept for the next message
    };
    const Case cases[] = {
        {"to the contact, then the user",
         "--recipient " + contact + " --recipient " + owner + " --encrypt", true,
         "recipient from the message, key id " + subkey, homes().owner.userId,
         homes().owner.passphrase},
        {"to the user, then the contact",
         "--recipient " + owner + " --recipient " + contact + " --encrypt", true,
         "recipient from the message, key id " + subkey, homes().owner.userId,
         homes().owner.passphrase},
        // gpg 1.4 names the key it tries for an anonymous recipient: the
        // dialog names that key, and its passphrase is kept under it. gpg 2.x
        // names none before it decrypts: the dialog names nobody, and
        // nothing is kept that could be another key's.
        {"to a hidden recipient", "--hidden-recipient " + owner + " --encrypt", true,
         "no key id of the message in the secret key list, asking gpg: 0000000000000000",
         GetParam().usesAgent ? std::string() : homes().owner.userId, homes().owner.passphrase,
         !GetParam().usesAgent},
        {"to a key made since the last refresh", "--recipient " + owner + " --encrypt", false,
         "no key id of the message in the secret key list, asking gpg: " + subkey,
         homes().owner.userId, homes().owner.passphrase},
        // The packets say it: no detection run.
        {"for a passphrase alone",
         loopback + "--passphrase " + gpgtest::shellArgument("only words") + " --symmetric", true,
         "the message is for a passphrase alone.",
         "(this message was encrypted with a passphrase, not to a key)", "only words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = made(c.options);
        if (!c.listedBefore)
            freeKeyList(secretKeyList);
        const bool fromMessage = c.way.rfind("recipient from the message", 0) == 0 ||
                                 c.way == "the message is for a passphrase alone.";
        wipePassphrases();
        resetPassphraseCache();
        seen().prompts.clear();
        answer(PromptAnswer::confirmed, c.passphrase);
        std::size_t logged = log().size();
        EXPECT_EQ(deliver(message).text, startTag + notSigned + "for whom it may be" + endTag);
        std::string entries = log().substr(logged);
        EXPECT_NE(entries.find("--- Pellomar.parse_pgp_message: " + c.way + "\r\n"),
                  std::string::npos)
            << entries;
        EXPECT_EQ(entries.find("--- Pellomar.gpgDetectUserID") != std::string::npos, !fromMessage)
            << entries;
        EXPECT_EQ(runs(entries), fromMessage ? 1u : 2u) << entries;
        ASSERT_EQ(seen().prompts.size(), 1u);
        EXPECT_EQ(seen().prompts[0], c.prompt);
        EXPECT_EQ(cachedPassphraseCount(), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(testutil::cachedPassphrase(c.prompt), c.passphrase)
                << "cached under the name the dialog showed, as typed";
        }

        // The next message for the same key: the cached passphrase, and with
        // the key named by the message, gpg runs exactly once.
        if (!c.kept)
            answer(PromptAnswer::confirmed, c.passphrase);
        logged = log().size();
        EXPECT_EQ(deliver(message).text, startTag + notSigned + "for whom it may be" + endTag);
        entries = log().substr(logged);
        EXPECT_EQ(seen().prompts.size(), c.kept ? 1u : 2u) << "the cache did it";
        EXPECT_EQ(runs(entries), fromMessage ? 1u : 2u) << entries;
        refreshKeyList(secretKeyList);
    }
}

// A message of gpg's own to the user behind 40 session keys that a sender
// made up, each naming a key id of nobody's: the user's key id, the 41st, is
// still read from the message and leads to the user's key. So it does when
// the contact's own real session key (the contact encrypts to itself too)
// stands first, before the made-up ones. Either way the dialog names the
// user's key and its passphrase is kept under that name.
TEST_P(RecipientTest, UsersKeyBehindFortyMadeUpSessionKeysIsFound) {
    const std::string subkey = ownerSubkey();
    ASSERT_EQ(subkey.size(), 16u);
    std::string madeUp;
    for (unsigned i = 0; i < 40; ++i) {
        // Version 3, the key id "MADEUP" and i, RSA, an MPI of 8 bits.
        madeUp += std::string("\xC1\x0D\x03MADEUP", 9) + static_cast<char>(i >> 8) +
                  static_cast<char>(i) + std::string("\x01\x00\x08\x9C", 4);
    }
    // gpg's message to the contact and the user, split into the contact's
    // session key, the user's and the rest.
    const std::string both =
        testutil::bytesOf(made("--recipient " + contact_key_.keyId + " --recipient " +
                               homes().owner.keyId + " --encrypt"));
    std::string contactsKey, usersKey, rest;
    {
        const auto* data = reinterpret_cast<const unsigned char*>(both.data());
        PacketWalker walker(data, both.size());
        Packet packet;
        while (walker.next(packet) == PacketWalk::ok) {
            const std::string bytes = both.substr(packet.offset, packet.length());
            // The key id: the 8 bytes after the version.
            std::string keyId;
            for (std::size_t i = 1; i < 9 && i < packet.bodyLength; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", packet.body[i]);
                keyId += hex;
            }
            if (packet.tag != PacketTag::publicKeySessionKey)
                rest += bytes;
            else if (keyId == subkey)
                usersKey = bytes;
            else
                contactsKey = bytes;
        }
    }
    ASSERT_FALSE(contactsKey.empty());
    ASSERT_FALSE(usersKey.empty());
    struct Case {
        const char* name;
        std::string packets;
        std::size_t usersSessionKey; // which session key is the user's
    };
    const Case cases[] = {
        {"forty made up, then the user's", madeUp + usersKey + rest, 40},
        {"the contact's, forty made up, then the user's", contactsKey + madeUp + usersKey + rest,
         41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = testutil::armored(c.packets, ArmorKind::message);
        const InspectedMessage inspected = inspectMessage(message.c_str());
        ASSERT_EQ(inspected.kind(), MessageKind::encryptedToKey);
        ASSERT_EQ(inspected.keyIdCount(), c.usersSessionKey + 1);
        KeyIdHex last;
        inspected.keyId(c.usersSessionKey, last);
        EXPECT_EQ(last, subkey);
        OwnRecipient found;
        ASSERT_TRUE(recipientFromPackets(inspected, found));
        EXPECT_EQ(found.sessionKey, c.usersSessionKey);
        EXPECT_EQ(std::string(found.keyId), subkey);
        EXPECT_EQ(std::string(found.userId), homes().owner.userId);

        // Received: the user's passphrase, asked for once, and no detection
        // run; kept under the user's key, and the next message decrypts
        // from the cache.
        wipePassphrases();
        resetPassphraseCache();
        seen().prompts.clear();
        answer(PromptAnswer::confirmed, homes().owner.passphrase);
        const std::size_t logged = log().size();
        EXPECT_EQ(deliver(message).text, startTag + notSigned + "for whom it may be" + endTag);
        const std::string entries = log().substr(logged);
        EXPECT_NE(
            entries.find("--- Pellomar.parse_pgp_message: recipient from the message, key id " +
                         subkey + "\r\n"),
            std::string::npos)
            << entries;
        EXPECT_EQ(entries.find("--- Pellomar.gpgDetectUserID"), std::string::npos) << entries;
        ASSERT_EQ(seen().prompts.size(), 1u);
        EXPECT_EQ(seen().prompts[0], homes().owner.userId);
        EXPECT_EQ(cachedPassphraseCount(), 1);
        EXPECT_EQ(testutil::cachedPassphrase(homes().owner.userId), homes().owner.passphrase);
        EXPECT_EQ(deliver(message).text, startTag + notSigned + "for whom it may be" + endTag);
        EXPECT_EQ(seen().prompts.size(), 1u) << "the cache did it";
        EXPECT_TRUE(seen().notices.empty()) << seen().notices[0].text;
    }
}

// Where the detection still runs, gpg names the keys in the reverse order of
// the packets: the contact first for a message to [the user, the contact].
// The recipient taken is the one whose key id leads to a secret key.
TEST_P(RecipientTest, DetectionTakesTheRecipientWhoseKeyIsTheUsers) {
    const std::string owner = homes().owner.keyId, contact = contact_key_.keyId;
    for (const std::string& recipients : {"--recipient " + owner + " --recipient " + contact,
                                          "--recipient " + contact + " --recipient " + owner}) {
        SCOPED_TRACE(recipients);
        const std::string message = made(recipients + " --encrypt");
        Recipients named = gpgDetectUserID(inspectMessage(message.c_str()));
        ASSERT_EQ(named.verdict, DetectVerdict::detected);
        ASSERT_EQ(named.count(), 2u);
        OwnRecipient own;
        ASSERT_TRUE(recipientFromDetection(named, own));
        EXPECT_EQ(std::string(own.userId), homes().owner.userId);
        EXPECT_TRUE(std::string(homes().owner.keyId).find(own.keyId) != std::string::npos ||
                    std::string(own.keyId).size() == 16)
            << own.keyId;
        // A list that holds neither key leaves the name to the caller.
        freeKeyList(secretKeyList);
        OwnRecipient none;
        copyText(none.userId, sizeof none.userId, "unchanged");
        EXPECT_FALSE(recipientFromDetection(named, none));
        EXPECT_STREQ(none.userId, "unchanged");
        refreshKeyList(secretKeyList);
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, RecipientTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
