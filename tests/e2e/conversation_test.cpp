// Alice and Bob talk through the messenger with real gpg: key exchange,
// encrypted messages with the passphrase asked of the user, failures, and
// Unicode messages under different code pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "e2e/people.h"

namespace gpgtest {
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Configuration. A failing parameterized test then prints the configuration's name instead of
// the raw bytes of the object.
void PrintTo(const Configuration& c, std::ostream* os) {
    *os << c.name;
}
} // namespace gpgtest

namespace {

using e2e::Conversation;
using e2e::endTag;
using e2e::hint;
using e2e::notSigned;
using e2e::startTag;
using gpgtest::Configuration;
using pellomar::HostWord;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The match is on the whole string, so a key id has to be written exactly as the keyring listing
// writes it.
bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class ConversationTest : public ::testing::TestWithParam<Configuration> {
  protected:
    gpgtest::Kind kind() const { return GetParam().kind; }
};

// GoogleTest makes this the last part of the test's name, so the configuration names have to be
// non-empty, unique within one instantiation and limited to letters, digits and underscores.
std::string configurationName(const ::testing::TestParamInfo<Configuration>& info) {
    return info.param.name;
}

// Each TEST_P of the suite runs once for every configuration of both instantiations. The prefixes
// Gpg and Translated keep the test names apart even where the two lists use the same configuration
// name.
INSTANTIATE_TEST_SUITE_P(Gpg, ConversationTest, ::testing::ValuesIn(gpgtest::configurations()),
                         configurationName);
// And with the gpgs of a German user (under wine: see translatedConfigurations).
INSTANTIATE_TEST_SUITE_P(Translated, ConversationTest,
                         ::testing::ValuesIn(gpgtest::translatedConfigurations()),
                         configurationName);

TEST_P(ConversationTest, SendingTheOwnKeyStoresItWithTheContact) {
    // autoImport goes into Bob's settings, while deliversUnicode changes how Alice's message
    // reaches him. The third case repeats the first with Unicode delivery and expects the same
    // result.
    struct Case {
        std::uint32_t autoImport;
        bool deliversUnicode;
        const char* notice;
        bool imported;
    };
    const Case cases[] = {
        {1, false, "You received a public key. It was added to your keyring.", true},
        {0, false, "You received a public key.", false},
        {1, true, "You received a public key. It was added to your keyring.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("AutoImportPublicKeys " + std::to_string(c.autoImport) +
                     (c.deliversUnicode ? ", delivered as Unicode" : ""));
        // Every case needs its own conversation: the second case expects Alice's key to be absent
        // from Bob's keyring, where the first case has just put it, and each case expects exactly
        // one message on the wire.
        Conversation talk(kind(), false);
        talk.bob.setDword("AutoImportPublicKeys", c.autoImport);
        talk.alice.setDeliversUnicode(talk.bobAtAlice, c.deliversUnicode);
        ASSERT_TRUE(talk.start());
        // Read after the start and before the key is sent, so a difference found later can only
        // come from receiving the key.
        const std::vector<std::string> keyringBefore = gpgtest::publicKeyIds(kind(), talk.bobHome);

        ASSERT_TRUE(talk.alice.clickMenuItem("Send Pellomar Key", talk.bobAtAlice));

        // ASSERT rather than EXPECT, because the next line takes element 0 and must not run on an
        // empty list.
        ASSERT_EQ(talk.m.wire().size(), 1u);
        const standin::WireMessage& sent = talk.m.wire()[0];
        EXPECT_EQ(sent.from, "Alice");
        EXPECT_EQ(sent.to, "Bob");
        EXPECT_TRUE(contains(sent.text, "-----BEGIN PGP PUBLIC KEY BLOCK-----")) << sent.text;
        EXPECT_TRUE(contains(sent.text, "-----END PGP PUBLIC KEY BLOCK-----"));

        std::optional<std::string> key = talk.bob.text("Key", talk.aliceAtBob);
        ASSERT_TRUE(key);
        // rfind with position 0 can match only at the very start, so this is a "begins with" test:
        // it gives 0 for a stored key that opens with the header and npos for one with anything in
        // front of it.
        EXPECT_EQ(key->rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
        // Converting text that already has CR LF line breaks changes nothing, so the stored key
        // equals its own conversion only if every break was right to begin with.
        EXPECT_EQ(*key, testutil::crlf(*key)) << "stored with CR LF line breaks";
        std::optional<std::string> modified = talk.bob.text("KeyModified", talk.aliceAtBob);
        ASSERT_TRUE(modified);
        EXPECT_EQ(modified->size(), 24u) << *modified;
        EXPECT_EQ(modified->find_first_of("\r\n"), std::string::npos);

        ASSERT_EQ(talk.bob.window(talk.aliceAtBob).size(), 1u);
        // An imported key is named by its user id and fingerprint.
        const std::string named =
            c.imported ? "\r\n" + talk.keys.alice.key.userId + "\r\n" +
                             gpgtest::printedFingerprint(kind(), talk.keys.alice.home,
                                                         talk.keys.alice.key.keyId)
                       : "";
        EXPECT_EQ(talk.bob.window(talk.aliceAtBob)[0].text, startTag + c.notice + named + endTag);
        // This holds in the third case too, where the key itself arrived as Unicode: the notice
        // doesn't take over the form of the message it replaces.
        EXPECT_FALSE(talk.bob.window(talk.aliceAtBob)[0].unicode) << "the notice is ANSI text";

        const std::vector<std::string> keyringAfter = gpgtest::publicKeyIds(kind(), talk.bobHome);
        // One comparison covers both directions: the key has to be there after an import and
        // missing without one.
        EXPECT_EQ(has(keyringAfter, talk.keys.alice.key.keyId), c.imported);
        // The check above would miss a change to some other key, so without an import the whole
        // listing has to be equal.
        if (!c.imported) {
            EXPECT_EQ(keyringAfter, keyringBefore) << "Bob's keyring is unchanged";
        }
        EXPECT_TRUE(talk.alice.notices().empty());
        EXPECT_TRUE(talk.bob.notices().empty());
        EXPECT_TRUE(talk.bob.prompts().empty());
    }
}

// A received key is held against the key assigned to the contact: the
// notice warns when it is another, and the assignment stays as it was.
TEST_P(ConversationTest, AReceivedKeyIsHeldAgainstTheAssignedOne) {
    // One conversation serves all the steps, so from the second step on Bob's keyring already
    // holds Alice's key. The notice is still expected to say that the key was added.
    Conversation talk(kind(), false);
    ASSERT_TRUE(talk.start());
    const e2e::Person& alice = talk.keys.alice;
    const std::string named = "You received a public key. It was added to your keyring.\r\n" +
                              alice.key.userId + "\r\n" +
                              gpgtest::printedFingerprint(kind(), alice.home, alice.key.keyId);
    const std::string warning = "\r\nThis is not the key you assigned to this contact. Compare "
                                "its fingerprint with the contact before you assign it.";
    // A key line is the key id, a comma with a space, and the user id. The last step shortens the
    // id to its final eight digits: 0123456789ABCDEF would become 89ABCDEF. Such a line still has
    // to count as the same key and bring no warning.
    struct Step {
        const char* name;
        std::string assigned; // Bob's key line for his contact Alice
        std::string notice;
    };
    // Bob once assigned another key to Alice (his own, say); then hers.
    const Step steps[] = {
        {"another key assigned", talk.keys.bob.keyLine(), named + warning},
        {"her key assigned", alice.keyLine(), named},
        {"her key assigned by its short id",
         alice.key.keyId.substr(alice.key.keyId.size() - 8) + ", " + alice.key.userId, named},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The assignment changes while the plugin is running, so the received key has to be
        // compared with the setting as it stands on arrival, not with a value read at the start.
        talk.bob.setText("KeyUserID", step.assigned, talk.aliceAtBob);
        ASSERT_TRUE(talk.alice.clickMenuItem("Send Pellomar Key", talk.bobAtAlice));
        // The window keeps the notices of the earlier steps, so the newest one is read with
        // back(), which needs a list that isn't empty.
        ASSERT_FALSE(talk.bob.window(talk.aliceAtBob).empty());
        EXPECT_EQ(talk.bob.window(talk.aliceAtBob).back().text, startTag + step.notice + endTag);
        // The left side is an optional, and an empty one equals no string, so a deleted assignment
        // fails here as well as a changed one.
        EXPECT_EQ(talk.bob.text("KeyUserID", talk.aliceAtBob), step.assigned)
            << "a received key never changes the assignment";
    }
    EXPECT_TRUE(talk.bob.notices().empty());
}

// From a key the contact sent to an encrypted conversation in one confirmed
// step: the contact menu offers the key Alice sent, Cancel changes nothing,
// one confirmation assigns it and switches encryption on, and the next
// message is encrypted to it; the item is gone then. A different key from
// Alice later brings it back, with the warning.
TEST_P(ConversationTest, AKeyTheContactSentIsUsedInOneConfirmedStep) {
    Conversation talk(kind(), false);
    ASSERT_TRUE(talk.start());
    standin::Profile& alice = talk.alice;
    standin::Profile& bob = talk.bob;
    const e2e::Person& her = talk.keys.alice;
    const std::string item = "Use the Pellomar Key Alice Sent";
    auto offered = [&] {
        for (const standin::MenuItemRecord& record : bob.openMenu(talk.aliceAtBob))
            if (record.position == 10000002)
                return record.hidden() ? std::string("(hidden)") : record.name;
        return std::string("(no item)");
    };
    auto lastChange = [&](const char* name) -> HostWord {
        const standin::MenuItemRecord* record = bob.menuItem(name);
        return record && !record->changes.empty() ? record->changes.back() : -1;
    };
    EXPECT_EQ(offered(), "(hidden)") << "no key received yet";

    ASSERT_TRUE(alice.clickMenuItem("Send Pellomar Key", talk.bobAtAlice));
    EXPECT_EQ(offered(), item);
    const std::string herFingerprint = gpgtest::printedFingerprint(kind(), her.home, her.key.keyId);

    // Cancel: nothing changes.
    bob.willChooseKey(std::nullopt);
    ASSERT_TRUE(bob.clickMenuItem(item, talk.aliceAtBob));
    ASSERT_EQ(bob.keyChoices().size(), 1u);
    const testutil::KeyChoiceShown first = bob.keyChoices()[0].shown;
    EXPECT_EQ(first.sender, "Alice sent you this key.");
    EXPECT_EQ(first.keys, std::vector<std::string>{her.keyLine()});
    EXPECT_EQ(first.userId, her.key.userId);
    EXPECT_EQ(first.fingerprint, herFingerprint);
    EXPECT_EQ(first.assigned, "<none>");
    EXPECT_EQ(first.warning, "");
    EXPECT_NE(first.advice.find("over another channel"), std::string::npos) << first.advice;
    EXPECT_EQ(bob.text("KeyUserID", talk.aliceAtBob), std::nullopt);
    EXPECT_EQ(bob.number("UseEncryption", talk.aliceAtBob), std::nullopt);
    EXPECT_EQ(offered(), item) << "still offered";

    // One confirmation.
    bob.willChooseKey(0);
    ASSERT_TRUE(bob.clickMenuItem(item, talk.aliceAtBob));
    EXPECT_EQ(bob.text("KeyUserID", talk.aliceAtBob), her.keyLine());
    EXPECT_EQ(bob.number("UseEncryption", talk.aliceAtBob), 1u);
    EXPECT_EQ(offered(), "(hidden)") << "her key is the assigned one now";
    EXPECT_EQ(lastChange("Use Pellomar Encryption"), 0x40000002) << "shown and ticked";
    EXPECT_EQ(lastChange("Send Pellomar Key"), 0x40000008);

    alice.willEnterPassphrase(her.key.passphrase);
    bob.send(talk.aliceAtBob, "Hi Alice, encrypted at once");
    ASSERT_FALSE(talk.m.wire().empty());
    EXPECT_TRUE(contains(talk.m.wire().back().text, "-----BEGIN PGP MESSAGE-----"));
    EXPECT_FALSE(contains(talk.m.wire().back().text, "encrypted at once"));
    ASSERT_FALSE(alice.window(talk.bobAtAlice).empty());
    EXPECT_EQ(alice.window(talk.bobAtAlice).back().text,
              startTag + notSigned + "Hi Alice, encrypted at once" + endTag)
        << "decrypted by Alice's gpg";

    // Alice makes a new key and sends it: offered again, with the warning.
    const std::string newHome = gpgtest::makeTempDirectory("pmnewkey");
    gpgtest::KeyPair newKey{"", "", "alice's secret"};
    std::string error;
    ASSERT_TRUE(gpgtest::makeKeyPairHome(kind(), newHome + "/gnupg", "Alice Example",
                                         "alice@example.org", newKey, error,
                                         gpgtest::KeyForm::interoperable))
        << error;
    ASSERT_TRUE(
        gpgtest::importPublicKey(kind(), newHome + "/gnupg", talk.aliceHome, newKey.keyId, error))
        << error;
    const std::string newFingerprint =
        gpgtest::printedFingerprint(kind(), newHome + "/gnupg", newKey.keyId);
    gpgtest::stopAgents(kind(), newHome + "/gnupg");
    gpgtest::removeTree(newHome);
    alice.setText("KeyUserID", newKey.keyId + ", " + newKey.userId);
    ASSERT_TRUE(alice.clickMenuItem("Send Pellomar Key", talk.bobAtAlice));
    EXPECT_EQ(offered(), item);
    bob.willChooseKey(std::nullopt);
    ASSERT_TRUE(bob.clickMenuItem(item, talk.aliceAtBob));
    ASSERT_EQ(bob.keyChoices().size(), 3u);
    const testutil::KeyChoiceShown later = bob.keyChoices()[2].shown;
    EXPECT_EQ(later.fingerprint, newFingerprint);
    EXPECT_EQ(later.assigned, herFingerprint);
    EXPECT_NE(later.warning.find("A different key is assigned to this contact now."),
              std::string::npos)
        << later.warning;
    EXPECT_EQ(bob.text("KeyUserID", talk.aliceAtBob), her.keyLine()) << "Cancel kept her key";
    EXPECT_TRUE(alice.notices().empty());
    EXPECT_TRUE(bob.notices().empty());
}

TEST_P(ConversationTest, EncryptedMessageIsDecryptedWithTheAskedPassphrase) {
    Conversation talk(kind(), true);
    talk.bob.setText("KeyUserID", talk.keys.alice.keyLine(), talk.aliceAtBob);
    ASSERT_TRUE(talk.start());
    standin::Profile& alice = talk.alice;
    standin::Profile& bob = talk.bob;
    auto lastChange = [](standin::Profile& p, const char* item) -> HostWord {
        const standin::MenuItemRecord* record = p.menuItem(item);
        return record && !record->changes.empty() ? record->changes.back() : -1;
    };

    // The menu: Bob has a key of his own and one for Alice; encryption is off.
    bob.openMenu(talk.aliceAtBob);
    EXPECT_EQ(lastChange(bob, "Send Pellomar Key"), 0x40000008);
    EXPECT_EQ(lastChange(bob, "Use Pellomar Encryption"), 0x40000000);
    ASSERT_TRUE(bob.clickMenuItem("Use Pellomar Encryption", talk.aliceAtBob));
    EXPECT_EQ(bob.number("UseEncryption", talk.aliceAtBob), 1u);
    bob.openMenu(talk.aliceAtBob);
    EXPECT_EQ(lastChange(bob, "Use Pellomar Encryption"), 0x40000002);
    // Alice has no key for Bob; a profile without an own key hides the send item.
    alice.openMenu(talk.bobAtAlice);
    EXPECT_EQ(lastChange(alice, "Use Pellomar Encryption"), 0x40000004);
    EXPECT_EQ(lastChange(alice, "Send Pellomar Key"), 0x40000008);
    alice.host().erase(0, "KeyUserID");
    alice.openMenu(talk.bobAtAlice);
    EXPECT_EQ(lastChange(alice, "Send Pellomar Key"), 0x4000000C);
    alice.setText("KeyUserID", talk.keys.alice.keyLine());

    alice.willEnterPassphrase(talk.keys.alice.key.passphrase);
    standin::SendResult sent = bob.send(talk.aliceAtBob, "Hello");
    EXPECT_NE(sent.result, 0);
    EXPECT_EQ(sent.flags, 0);
    ASSERT_EQ(talk.m.wire().size(), 1u);
    EXPECT_EQ(talk.m.wire()[0].from, "Bob");
    EXPECT_TRUE(contains(talk.m.wire()[0].text, "-----BEGIN PGP MESSAGE-----"))
        << talk.m.wire()[0].text;
    EXPECT_FALSE(contains(talk.m.wire()[0].text, "Hello"));

    std::vector<standin::Prompt> prompts = alice.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].userId, talk.keys.alice.key.userId);
    EXPECT_TRUE(prompts[0].answered);
    ASSERT_EQ(alice.window(talk.bobAtAlice).size(), 1u);
    EXPECT_EQ(alice.window(talk.bobAtAlice)[0].text, startTag + notSigned + "Hello" + endTag);

    // The passphrase is remembered: the next message needs no prompt.
    bob.send(talk.aliceAtBob, "How are you?");
    EXPECT_EQ(alice.prompts().size(), 1u);
    ASSERT_EQ(alice.window(talk.bobAtAlice).size(), 2u);
    EXPECT_EQ(alice.window(talk.bobAtAlice)[1].text,
              startTag + notSigned + "How are you?" + endTag);
    EXPECT_FALSE(contains(talk.m.wire()[1].text, "How are you?"));
    EXPECT_TRUE(alice.notices().empty());
    EXPECT_TRUE(bob.notices().empty());

    // Before the plugins go they hold host memory (key lists, the cache);
    // afterwards everything is back (checked when the conversation ends).
    EXPECT_GT(alice.host().liveBlocks(), 0u);
}

// What a user who installs the plugin and fills in only the Pellomar page
// gets: no template and no Tempdir stored. The start-up picks the templates
// for the gpg that is there, the user's own temporary folder serves when the
// default one is missing, a wrong passphrase is refused, the right one works,
// messages go both ways, and no private folder of a run is left behind.
TEST_P(ConversationTest, NothingStoredButThePathsWorksWithTheGpgThere) {
    Conversation talk(kind(), true);
    for (standin::Profile* p : {&talk.alice, &talk.bob})
        for (const char* key :
             {"ListPublicKeys", "ListSecretKeys", "ImportPublicKey", "ExportPublicKey",
              "DetectUserID", "Encrypt", "Decrypt", "SignEncrypt", "Tempdir"})
            p->host().erase(0, key);
    talk.encryptTo(talk.bob, talk.aliceAtBob, talk.keys.alice);
    talk.encryptTo(talk.alice, talk.bobAtAlice, talk.keys.bob);
    // The user's own temporary folder is one of the test's: other tests run
    // beside this one.
    const testutil::TempDir userTemp;
    const testutil::UserTempFolder pointed(userTemp.str());
    // With no C:\TEMP (neither natively nor in the tests' wine prefix), the
    // default Tempdir.
    const std::string folder = userTemp.str();
    auto runFolders = [&folder] {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = runFolders();
    ASSERT_TRUE(talk.start());

    // "Sign my messages" is on: Bob's message is signed with his key, its
    // passphrase asked (a wrong one again); Alice reads it signed by the key
    // she assigned to Bob.
    talk.bob.willEnterPassphrase("not my passphrase");
    talk.bob.willEnterPassphrase(talk.keys.bob.key.passphrase);
    talk.alice.willEnterPassphrase("not my passphrase");
    talk.alice.willEnterPassphrase(talk.keys.alice.key.passphrase);
    talk.bob.send(talk.aliceAtBob, "Hello Alice");
    EXPECT_EQ(talk.bob.prompts().size(), 2u) << "the wrong passphrase was refused";
    ASSERT_EQ(talk.alice.window(talk.bobAtAlice).size(), 1u);
    EXPECT_EQ(talk.alice.window(talk.bobAtAlice)[0].text,
              startTag + e2e::signedByAssigned + "Hello Alice" + endTag);
    EXPECT_EQ(talk.alice.prompts().size(), 2u) << "the wrong passphrase was refused";

    // Each passphrase is cached now: no dialog either way.
    talk.alice.send(talk.bobAtAlice, "Hello Bob");
    ASSERT_EQ(talk.bob.window(talk.aliceAtBob).size(), 1u);
    EXPECT_EQ(talk.bob.window(talk.aliceAtBob)[0].text,
              startTag + e2e::signedByAssigned + "Hello Bob" + endTag);
    EXPECT_EQ(talk.alice.prompts().size(), 2u);
    EXPECT_EQ(talk.bob.prompts().size(), 2u);
    for (const auto& sent : talk.m.wire())
        EXPECT_TRUE(contains(sent.text, "-----BEGIN PGP MESSAGE-----")) << sent.text;
    EXPECT_TRUE(talk.alice.notices().empty());
    EXPECT_TRUE(talk.bob.notices().empty());
    EXPECT_EQ(runFolders(), before) << "a run's folder was left in " << folder;
}

TEST_P(ConversationTest, PassphraseIsAskedAgainUntilItWorksOrTheUserCancels) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> answers; // nullopt: Cancel
        bool decrypted;
        bool deliversUnicode;
    };
    const std::string right = e2e::people(kind()).alice.key.passphrase;
    const Case cases[] = {
        {"wrong, then right", {"not my passphrase", right}, true, false},
        {"cancel", {std::nullopt}, false, false},
        {"wrong, then cancel", {"not my passphrase", std::nullopt}, false, false},
        {"cancel, delivered as Unicode", {std::nullopt}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation talk(kind(), true);
        talk.encryptTo(talk.bob, talk.aliceAtBob, talk.keys.alice);
        talk.bob.setDeliversUnicode(talk.aliceAtBob, c.deliversUnicode);
        ASSERT_TRUE(talk.start());
        for (const auto& answer : c.answers) {
            if (answer)
                talk.alice.willEnterPassphrase(*answer);
            else
                talk.alice.willCancelPassphrase();
        }
        talk.bob.send(talk.aliceAtBob, "Are you there?");
        ASSERT_EQ(talk.m.wire().size(), 1u);

        std::vector<standin::Prompt> prompts = talk.alice.prompts();
        ASSERT_EQ(prompts.size(), c.answers.size());
        for (const standin::Prompt& prompt : prompts)
            EXPECT_EQ(prompt.userId, talk.keys.alice.key.userId);
        ASSERT_EQ(talk.alice.window(talk.bobAtAlice).size(), 1u);
        const std::string shown = talk.alice.window(talk.bobAtAlice)[0].text;
        EXPECT_EQ(talk.alice.window(talk.bobAtAlice)[0].unicode, c.deliversUnicode);
        if (c.decrypted)
            EXPECT_EQ(shown, startTag + notSigned + "Are you there?" + endTag);
        else
            EXPECT_EQ(shown, testutil::crlf(talk.m.wire()[0].text))
                << "the armored text goes on, with CR LF line breaks and no tags";
    }
}

TEST_P(ConversationTest, FailedEncryptionSendsNothing) {
    for (bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
        Conversation talk(kind(), true);
        // The assigned key is in nobody's keyring, so gpg can't find the recipient and the
        // encryption fails.
        talk.bob.setText("KeyUserID", "0123456789ABCDEF, Nobody <nobody@example.org>",
                         talk.aliceAtBob);
        // The setting is written directly instead of through the menu, so encryption is on
        // whatever the menu would allow for this contact.
        talk.bob.setByte("UseEncryption", 1, talk.aliceAtBob);
        ASSERT_TRUE(talk.start());

        standin::SendResult sent = unicode ? talk.bob.sendUnicode(talk.aliceAtBob, "secret")
                                           : talk.bob.send(talk.aliceAtBob, "secret");
        EXPECT_EQ(sent.result, 0);
        EXPECT_EQ(sent.flags, unicode ? pellomar::unicodeFlag : 0) << "the record as it came";
        EXPECT_TRUE(sent.payloadRestored);
        EXPECT_TRUE(sent.textUnchanged);
        // Falling back to plain text would show up here as one message on the wire.
        EXPECT_TRUE(talk.m.wire().empty());
        EXPECT_TRUE(talk.alice.window(talk.bobAtAlice).empty());
        std::vector<standin::Notice> notices = talk.bob.notices();
        // Exactly one notice: silence would hide the failure from the user, and a second notice
        // would report the same failure twice.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].caption, "Pellomar Plugin - Error");
        EXPECT_EQ(notices[0].text, "Could not encrypt the message. It wasn't sent. " + hint);
    }
}

TEST_P(ConversationTest, UnicodeMessagesBothWays) {
    struct Case {
        unsigned codePage;
        const char* aliceSays;
        const char* bobSays;
        bool deliversUnicode;
    };
    const Case cases[] = {
        {1252, "Grüße aus Köln, café für zwei?", "Très bien, à demain!", true},
        {1251, "Привет, Боб! Как дела?", "Всё хорошо, Алиса.", true},
        {1251, "Привет по-русски", "Ответ тоже", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code page " + std::to_string(c.codePage) +
                     (c.deliversUnicode ? ", delivered as Unicode" : ", delivered as ANSI"));
        Conversation talk(kind(), true);
        for (standin::Profile* p : {&talk.alice, &talk.bob})
            p->setCodePage(c.codePage);
        talk.alice.setDeliversUnicode(talk.bobAtAlice, c.deliversUnicode);
        talk.bob.setDeliversUnicode(talk.aliceAtBob, c.deliversUnicode);
        talk.encryptTo(talk.alice, talk.bobAtAlice, talk.keys.bob);
        talk.encryptTo(talk.bob, talk.aliceAtBob, talk.keys.alice);
        ASSERT_TRUE(talk.start());
        talk.alice.willEnterPassphrase(talk.keys.alice.key.passphrase);
        talk.bob.willEnterPassphrase(talk.keys.bob.key.passphrase);

        standin::SendResult first = talk.alice.sendUnicode(talk.bobAtAlice, c.aliceSays);
        EXPECT_EQ(first.flags & pellomar::unicodeFlag, 0) << "the plugin sends armor as ANSI";
        talk.bob.sendUnicode(talk.aliceAtBob, c.bobSays);

        ASSERT_EQ(talk.m.wire().size(), 2u);
        for (const standin::WireMessage& message : talk.m.wire()) {
            EXPECT_TRUE(contains(message.text, "-----BEGIN PGP MESSAGE-----"));
            EXPECT_EQ(message.unicode, c.deliversUnicode);
        }
        ASSERT_EQ(talk.bob.window(talk.aliceAtBob).size(), 1u);
        ASSERT_EQ(talk.alice.window(talk.bobAtAlice).size(), 1u);
        const standin::WindowMessage& atBob = talk.bob.window(talk.aliceAtBob)[0];
        const standin::WindowMessage& atAlice = talk.alice.window(talk.bobAtAlice)[0];
        EXPECT_EQ(atBob.unicode, c.deliversUnicode);
        EXPECT_EQ(atBob.text, startTag + notSigned + c.aliceSays + endTag);
        EXPECT_EQ(atAlice.text, startTag + notSigned + c.bobSays + endTag);
        if (c.deliversUnicode) {
            EXPECT_EQ(atBob.wide, standin::fromUtf8(startTag + notSigned + c.aliceSays + endTag));
        }
        EXPECT_EQ(talk.alice.prompts().size(), 1u);
        EXPECT_EQ(talk.bob.prompts().size(), 1u);
    }
}

} // namespace

// A contact whose messenger encrypts to itself as well (gpg's --encrypt-to),
// so that it can read its own history: gpg names the contact's key first for
// a message to [Alice, Bob]. Alice's dialog and her cache entry name her own
// key, in either order, and with her passphrase cached a message takes one
// gpg run, the decryption.
TEST_P(ConversationTest, ContactWhoEncryptsToItselfTooIsAskedForTheUsersKey) {
    const std::string encrypt = gpgtest::templatesOf(kind()).encrypt;
    const std::string toContact = "--recipient \"%userid%\"";
    ASSERT_NE(encrypt.find(toContact), std::string::npos) << encrypt;
    for (bool selfFirst : {false, true}) {
        SCOPED_TRACE(selfFirst ? "to [Bob, Alice]" : "to [Alice, Bob]");
        Conversation talk(kind(), true);
        const std::string self = "--recipient " + talk.keys.bob.key.keyId;
        std::string template_ = encrypt;
        template_.replace(template_.find(toContact), toContact.size(),
                          selfFirst ? self + " " + toContact : toContact + " " + self);
        talk.bob.setText("Encrypt", template_);
        talk.encryptTo(talk.bob, talk.aliceAtBob, talk.keys.alice);
        const testutil::TempDir logFolder;
        const std::string logFile = logFolder.file("alice.log");
        talk.alice.setDword("LoggingOn", 1);
        talk.alice.setText("LogFile", logFile);
        ASSERT_TRUE(talk.start());

        talk.alice.willEnterPassphrase(talk.keys.alice.key.passphrase);
        talk.bob.send(talk.aliceAtBob, "Both of us can read this");
        ASSERT_EQ(talk.alice.window(talk.bobAtAlice).size(), 1u);
        EXPECT_EQ(talk.alice.window(talk.bobAtAlice)[0].text,
                  startTag + notSigned + "Both of us can read this" + endTag);
        std::vector<standin::Prompt> prompts = talk.alice.prompts();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].userId, talk.keys.alice.key.userId);

        // Cached under Alice's key: no prompt, and one gpg run.
        const std::size_t logged = testutil::readBytes(logFile).size();
        talk.bob.send(talk.aliceAtBob, "And this");
        ASSERT_EQ(talk.alice.window(talk.bobAtAlice).size(), 2u);
        EXPECT_EQ(talk.alice.window(talk.bobAtAlice)[1].text,
                  startTag + notSigned + "And this" + endTag);
        EXPECT_EQ(talk.alice.prompts().size(), 1u);
        const std::string entries = testutil::readBytes(logFile).substr(logged);
        std::size_t runs = 0;
        for (std::size_t at = entries.find("pxExecute: commandline:"); at != std::string::npos;
             at = entries.find("pxExecute: commandline:", at + 1))
            ++runs;
        EXPECT_EQ(runs, 1u) << entries;
        EXPECT_FALSE(contains(entries, "gpgDetectUserID")) << entries;
        EXPECT_TRUE(talk.alice.notices().empty());
        EXPECT_TRUE(talk.bob.notices().empty());
    }
}
