// Received signatures through the incoming filter with a real gpg: the line
// after StartTag for each message of tests/data/signatures, decided by the
// fingerprints of the contact's assigned key and of the user's verified
// mark, never by a user id; and messages sent signed with the own key in the
// same gpg run, its passphrase asked once and then taken from the cache.
#include <string>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "filters/passphrase_cache.h"
#include "keys/assigned_key.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"
#include "keys/verified_key.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

// Expected texts are built as startTag + signature lines + message + endTag. startTag and each
// line end with CRLF and endTag begins with one, so a message is written without a line ending of
// its own.
const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";

// Full 40-digit fingerprints in capitals without spaces, the form the VerifiedKey setting stores
// and the log prints. The key id in the bad signature row below is not the tail of alice's
// fingerprint, so it cannot be derived from this constant.
constexpr const char* alice = "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA";
constexpr const char* alice2048 = "F0D16BBB21630418F61DAF62E7E26111ECB8C766";
constexpr const char* bob = "8C98B24F242DFBD8BA40602022DC768CE3ED1078";
constexpr const char* carol = "1B6A40138C8B973C5DD7342B35FF9347000556B9";

// Turns the bare digits into the form the user sees. Only the lines put above a message use it;
// the log is compared with the bare digits.
std::string shown(const char* fingerprint) {
    char text[shownFingerprintSize];
    showFingerprint(text, fingerprint);
    return text;
}

// The key is the assigned one but no mark applies to it, whether none is stored or the stored one
// carries another key's fingerprint.
const std::string assignedLine = "Signed by the key assigned to this contact. Not verified: "
                                 "compare its fingerprint with the contact.\r\n";
const std::string verifiedLine = "Signed by the key you verified for this contact.\r\n";
// Builds "lead userId (fingerprint)" and a CRLF. The lead brings its own colon, and the
// fingerprint is the only part that tells alice from alice2048, since both carry aliceId.
std::string anotherLine(const char* lead, const std::string& userId, const char* fingerprint) {
    return std::string(lead) + " " + userId + " (" + shown(fingerprint) + ")\r\n";
}
const char* const anotherKey = "Signed by ANOTHER key, not the one assigned to this contact:";
const std::string aliceId = "Alice Example <alice@example.org>";

// Gives each test one contact and a gpg home holding the signers' keys. The tests set the
// contact's KeyUserID and VerifiedKey, pass a message through deliver, and compare what reaches
// the next handler in the chain.
class SignatureTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                      protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        const std::string& home = gpgtest::signaturesHome(GetParam().kind);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against the
        // wrong home.
        ASSERT_FALSE(home.empty());
        set(PluginSettings.HomeDirectory, home);
        // The refreshes come after HomeDirectory is changed, because keyLineOf later looks for the
        // signers' keys in the public list. Done earlier, they would run against the previous
        // home.
        refreshKeyList(secretKeyList);
        refreshKeyList(publicKeyList);
        // The messages are encrypted to the owner. With the passphrase cached beforehand,
        // decrypting them opens no dialog, which the table test checks at its end.
        cachePassphrase(homes().owner.userId.c_str(), homes().owner.passphrase.c_str());
        contact_ = standin::Host::current().addContact();
    }
    void TearDown() override { tearDownPlugin(); }

    // The public key list's line of the key whose fingerprint is given.
    static std::string keyLineOf(const char* fingerprint) {
        // EXPECT is used because GoogleTest's ASSERT macros need a function returning void. An
        // unknown fingerprint therefore records a failure and the test goes on with whatever line
        // the entry holds.
        ListedKey listed;
        EXPECT_TRUE(findListedKey(publicKeyList, fingerprint, listed)) << fingerprint;
        return listed.line;
    }
    // Clears the earlier messages first, so that back() can only be this one. If nothing reached
    // the chain the result is an empty string, which then fails the caller's comparison instead of
    // reading an empty list.
    std::string deliver(const std::string& text) {
        seen().received.clear();
        Received r(contact_, text);
        EXPECT_EQ(receive(r.call), chainResult);
        return seen().received.empty() ? std::string() : seen().received.back().text;
    }

    ContactHandle contact_ = 0;
};

// The table of lines runs with every gpg of the build (under wine too: the
// Windows gpg 1.4, 2.2 and 2.4); the other tests with the light ones.
class EveryGpgSignatureTest : public SignatureTest {};

// All rows share one contact and one plugin setup. Each row writes both the assignment and the
// mark, so none depends on the row before it.
TEST_P(EveryGpgSignatureTest, EachSignatureHasItsLineDecidedByFingerprints) {
    auto& host = standin::Host::current();
    // The text field stands last and has a default, so a row names it only when the message
    // differs, as the bad signature row does with "signed plain test".
    struct Case {
        const char* name;
        const char* assigned; // the fingerprint of the key assigned, or none
        const char* verified; // the stored mark, or none
        const char* file;
        // Everything expected between startTag and the text, CRLFs included. The row with two
        // signatures puts two lines here.
        std::string lines;
        std::string text = "signed plain text";
    };
    // For example, with alice2048 assigned, alice marked and a signature by alice2048, the signer
    // matches the assignment but not the mark, so assignedLine is expected. With the same settings
    // and a signature by alice, the mark matches but the assignment does not, and the key counts
    // as another one.
    const Case cases[] = {
        {"the assigned key, not verified", alice, nullptr, "by-alice.asc", assignedLine},
        {"the assigned key, verified", alice, alice, "by-alice.asc", verifiedLine},
        // A copy of the assigned key's user id on another key is another key.
        {"the assigned key's user id on another key", alice, alice, "by-alice-2048.asc",
         anotherLine(anotherKey, aliceId, alice2048)},
        {"no key assigned", nullptr, nullptr, "by-alice.asc",
         anotherLine(anotherKey, aliceId, alice)},
        // The mark belongs to the fingerprint: another assignment leaves it behind.
        {"a mark of the key assigned before", alice2048, alice, "by-alice-2048.asc", assignedLine},
        {"the key assigned before, marked", alice2048, alice, "by-alice.asc",
         anotherLine(anotherKey, aliceId, alice)},
        {"an expired signature", alice, nullptr, "expired-signature.asc",
         "The signature has EXPIRED. It was made by the key assigned to this contact (not "
         "verified).\r\n"},
        {"an expired signature, verified", alice, alice, "expired-signature.asc",
         "The signature has EXPIRED. It was made by the key you verified for this contact.\r\n"},
        {"an expired key", alice, nullptr, "by-bob.asc",
         anotherLine("Signed by ANOTHER key, not the one assigned to this contact, and that key "
                     "has EXPIRED:",
                     "Bob Example <bob@example.org>", bob)},
        {"an expired key, assigned", bob, nullptr, "by-bob.asc",
         "Signed by the key assigned to this contact (not verified), but that key has "
         "EXPIRED.\r\n"},
        {"a revoked key, verified", carol, carol, "by-carol.asc",
         "Signed by the key you verified for this contact, but that key has been REVOKED.\r\n"},
        {"a revoked key", alice, nullptr, "by-carol.asc",
         anotherLine("Signed by ANOTHER key, not the one assigned to this contact, and that key "
                     "has been REVOKED:",
                     "Carol Contact <carol@example.org>", carol)},
        {"two signatures, one each", alice, alice, "alice-and-signer.asc",
         verifiedLine +
             "Signed by a key you do not have: the signature could not be checked. Key id: "
             "9AB1B4D432970617" +
             (gpgtest::usesAgent(GetParam().kind)
                  ? " Fingerprint: " + shown("67DFFB7F673DF4D61FA6E7959AB1B4D432970617")
                  : std::string()) +
             "\r\n"},
        {"a bad signature: its text below the warning", alice, alice, "bad-signature.asc",
         "WARNING: a BAD signature: the text is not what the key signed. Key id: "
         "1F120423579D2A95 Alice Example <alice@example.org>\r\n",
         "signed plain test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer in the row becomes an empty setting, which stands for no assigned key
        // and, on the next line, for no mark.
        host.setText(contact_, "KeyUserID", c.assigned ? keyLineOf(c.assigned) : "");
        host.setText(contact_, "VerifiedKey", c.verified ? c.verified : "");
        // Keeps the log printed on a failure down to this row's entries.
        clearLog();
        // Compares the whole text, so an extra, missing or reordered line fails as well as a wrong
        // one.
        EXPECT_EQ(deliver(gpgtest::signedMessage(c.file)), startTag + c.lines + c.text + endTag)
            << log();
    }
    // Checked once after the loop: deliver clears only the received messages, so a notice or
    // prompt from any row would still be here.
    EXPECT_TRUE(seen().notices.empty());
    EXPECT_TRUE(seen().prompts.empty()) << "the passphrase came from the cache";
}

// The outcome is logged with the fingerprints compared.
TEST_P(SignatureTest, EachOutcomeIsLoggedWithTheFingerprintsCompared) {
    auto& host = standin::Host::current();
    // alice and alice2048 share a user id, so only the fingerprints in the log tell which key was
    // assigned and which one signed. No mark is set, hence "verified: none".
    host.setText(contact_, "KeyUserID", keyLineOf(alice));
    deliver(gpgtest::signedMessage("by-alice-2048.asc"));
    EXPECT_TRUE(logHas(std::string("parse_pgp_message: good signature by another key than the "
                                   "assigned one: ") +
                       alice2048 + " (assigned: " + alice + ", verified: none)"))
        << log();
}

// Whatever the text says, the plugin's own line stands above it.
TEST_P(SignatureTest, TextThatLooksLikeTheLineStillHasTheLineAboveIt) {
    // Assignment and mark are both in place, so a genuine signature by alice would earn
    // verifiedLine. The messages below imitate that line without carrying a signature.
    auto& host = standin::Host::current();
    host.setText(contact_, "KeyUserID", keyLineOf(alice));
    host.setText(contact_, "VerifiedKey", alice);
    for (const std::string& text :
         {verifiedLine + "Hello", std::string("Signed by the key you verified for this contact."),
          startTag + verifiedLine + "x"}) {
        SCOPED_TRACE(text);
        // gpgEncrypt makes an unsigned message, so notSigned has to come directly after the real
        // startTag, even when the text brings a startTag of its own. HomeDirectory points to the
        // signatures home, so the owner's key must be there too.
        const EncryptResult made = gpgEncrypt(homes().owner.keyId.c_str(), text.c_str());
        ASSERT_EQ(made.verdict, EncryptVerdict::encrypted);
        EXPECT_EQ(deliver(made.armored.c_str()), startTag + notSigned + text + endTag);
    }
}

// A stored Decrypt template without status lines says nothing of signatures:
// the line says they were not checked.
TEST_P(SignatureTest, WithoutStatusLinesTheSignatureIsNotChecked) {
    auto& host = standin::Host::current();
    // With these two settings the same file gives verifiedLine under the default template, as the
    // table test shows. Here only the template differs, so neither assignment nor mark may produce
    // a verdict.
    host.setText(contact_, "KeyUserID", keyLineOf(alice));
    host.setText(contact_, "VerifiedKey", alice);
    set(PluginSettings.Decrypt, gpgtest::earlierTemplatesOf(GetParam().kind).decrypt);
    EXPECT_EQ(deliver(gpgtest::signedMessage("by-alice.asc")),
              startTag +
                  "Signature not checked: the Decrypt template in use asks gpg for no status "
                  "lines.\r\n" +
                  "signed plain text" + endTag);
}

// A stored Decrypt template with --batch: gpg stops at the bad signature
// before its integrity check. One notice, and the armor goes on.
TEST_P(SignatureTest, AStoppedCheckIsToldWithoutTheText) {
    std::string batch = PluginSettings.Decrypt;
    // The nine characters replaced are the option and its trailing space, which keeps the next
    // option separate. A template without the option gets --batch at its front instead.
    const std::size_t noTty = batch.find("--no-tty ");
    if (noTty != std::string::npos)
        batch.replace(noTty, 9, "--batch ");
    else
        batch = "--batch " + batch;
    set(PluginSettings.Decrypt, batch);
    const std::string message = gpgtest::signedMessage("bad-signature.asc");
    const std::string next = deliver(message);
    // "signed plain" begins both the text the key signed and the altered "signed plain test", so
    // this search finds either one.
    EXPECT_EQ(next.find("signed plain"), std::string::npos) << next;
    EXPECT_NE(next.find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << next;
    // Fatal, because the next check indexes the first notice. That check uses rfind with position
    // 0, which tests only how the notice begins and leaves the rest of its wording free.
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_EQ(seen().notices[0].text.rfind("You received an encrypted message whose signature is "
                                           "BAD or expired, and your gpg stopped before it "
                                           "checked",
                                           0),
              0u)
        << seen().notices[0].text;
}

// The mark: stored as the assigned key's full fingerprint, and only while
// that key is assigned.
TEST_P(SignatureTest, TheMarkIsTheAssignedKeysFingerprint) {
    auto& host = standin::Host::current();
    host.setText(contact_, "KeyUserID", keyLineOf(alice));
    // The assigned key is looked up afresh for every call, since the test changes KeyUserID in
    // between and an older result would still describe the earlier key.
    ASSERT_TRUE(markVerified(contact_, assignedKeyOf(contact_)));
    EXPECT_EQ(host.get(contact_, "VerifiedKey")->text, alice);
    EXPECT_TRUE(verifiedMarkOf(contact_, assignedKeyOf(contact_)).applies);
    host.setText(contact_, "KeyUserID", keyLineOf(alice2048));
    // The stored mark is still alice's fingerprint; it just does not apply to alice2048, although
    // both keys have the same user id.
    EXPECT_FALSE(verifiedMarkOf(contact_, assignedKeyOf(contact_)).applies);
    takeBackVerified(contact_);
    EXPECT_EQ(verifiedMarkOf(contact_, assignedKeyOf(contact_)).fingerprint[0], '\0');
    // A short key id that names no one key, or none assigned: nothing to mark.
    for (const std::string& assigned : {std::string("00000000, Nobody"), std::string()}) {
        host.setText(contact_, "KeyUserID", assigned);
        // The mark was taken back above, so the empty setting checked next shows that a refused
        // call writes nothing.
        EXPECT_FALSE(markVerified(contact_, assignedKeyOf(contact_))) << assigned;
        EXPECT_EQ(host.get(contact_, "VerifiedKey")->text, "");
    }
}

// The configuration's name becomes part of the test name. GoogleTest requires such names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Gpg, SignatureTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });
// A derived fixture does not inherit the TEST_P tests of its base, so the wider list of
// configurations runs the table test alone.
INSTANTIATE_TEST_SUITE_P(Gpg, EveryGpgSignatureTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- sending ---------------------------------------------------------------------

class SignedSendTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                       protected PluginFixture {
  protected:
    // Handle 0 holds the user's own settings, here the own key. Unlike SignatureTest, this setup
    // caches no passphrase, so the first signed message has to ask for one.
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        auto& host = standin::Host::current();
        // The own key, and a contact whose key is the colon key.
        host.setText(0, "KeyUserID", homes().owner.keyId + ", " + homes().owner.userId);
        contact_ = host.addContact();
        host.setText(contact_, "KeyUserID", homes().colon.keyId + ", " + homes().colon.userId);
        host.setByte(contact_, "UseEncryption", 1);
        refreshKeyList(publicKeyList);
        PluginSettings.SignMessages = 1;
    }
    void TearDown() override { tearDownPlugin(); }

    // The call carries the text's address as a number, so the text is copied into a writable
    // buffer that lives until send returns. The result is chainResult when the message was passed
    // on and 0 when it was held back.
    HostWord sendText(const char* text) {
        std::string copy = text;
        ChainCall call{contact_, 0, 0, reinterpret_cast<HostWord>(copy.data())};
        return send(call);
    }
    // What went on the wire, decrypted by the colon key's owner.
    DecryptResult readWire(std::size_t i) {
        // Calls gpgDecrypt directly with the colon key's passphrase, so reading a message back
        // adds no prompt to those the tests count. at() throws if fewer messages were sent, which
        // GoogleTest reports as a failure.
        return gpgDecrypt(inspectMessage(seen().sent.at(i).text.c_str()),
                          homes().colon.passphrase.c_str());
    }
    // gpg prints the fingerprint in groups; the spaces are dropped because primaryFingerprint is
    // compared as bare digits.
    std::string ownFingerprint() const {
        std::string digits;
        for (char c :
             gpgtest::printedFingerprint(GetParam().kind, homes().own, homes().owner.keyId))
            if (c != ' ')
                digits += c;
        return digits;
    }
    // Counts the log entries that open a run of the operation. The prefix and the CRLF pin down
    // the whole name, so a gpgSignEncrypt entry does not count as gpgEncrypt. The count covers
    // everything since the log was last cleared.
    std::size_t runs(const char* operation) const {
        const std::string start = std::string("--- Pellomar.") + operation + "\r\n";
        const std::string text = log();
        std::size_t n = 0;
        for (std::size_t at = text.find(start); at != std::string::npos;
             at = text.find(start, at + 1))
            ++n;
        return n;
    }

    ContactHandle contact_ = 0;
};

TEST_P(SignedSendTest, OneRunSignsWithTheOwnKeyAskedOnceThenCached) {
    // Both answers are used up by the first message: the wrong passphrase leads to a second
    // dialog, which gets the right one. If the second message opened a dialog, the prompt count
    // would rise above 2.
    seen().answers.push_back({PromptAnswer::confirmed, "not the passphrase"});
    seen().answers.push_back({PromptAnswer::confirmed, homes().owner.passphrase});
    EXPECT_EQ(sendText("first"), chainResult);
    ASSERT_EQ(seen().prompts.size(), 2u) << "a wrong passphrase asks again";
    EXPECT_EQ(seen().prompts[0], homes().owner.userId);
    EXPECT_EQ(sendText("second"), chainResult);
    EXPECT_EQ(seen().prompts.size(), 2u) << "the second from the cache";
    ASSERT_EQ(seen().sent.size(), 2u);
    // Three runs for two messages: the one with the wrong passphrase made nothing.
    EXPECT_EQ(runs("gpgSignEncrypt"), 3u);
    // Signing and encrypting happen in one gpg run, so no separate encryption may appear.
    EXPECT_EQ(runs("gpgEncrypt"), 0u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const DecryptResult read = readWire(i);
        ASSERT_EQ(read.verdict, DecryptVerdict::decrypted);
        EXPECT_STREQ(read.plain.c_str(), i == 0 ? "first" : "second");
        ASSERT_EQ(read.signatures.count, 1u);
        EXPECT_EQ(read.signatures.list[0].state, SignatureState::good);
        EXPECT_EQ(read.signatures.list[0].primaryFingerprint, ownFingerprint());
    }
    EXPECT_FALSE(logHas(homes().owner.passphrase)) << "a passphrase in the log";
    EXPECT_TRUE(seen().notices.empty());
}

TEST_P(SignedSendTest, CancelSendsNothingAndSaysHowToSendUnsigned) {
    // No answer is queued, so the passphrase dialog is cancelled at once. The message must then
    // stay unsent instead of going out unsigned.
    EXPECT_EQ(sendText("not sent"), 0u);
    EXPECT_TRUE(seen().sent.empty());
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_NE(
        seen().notices[0].text.find("clear \"Sign my messages\" on the Pellomar options page"),
        std::string::npos)
        << seen().notices[0].text;
    EXPECT_EQ(runs("gpgSignEncrypt"), 0u) << "no run without a passphrase";
}

// Signing off, no own key, or a stored Encrypt template with no SignEncrypt
// stored: today's message, unsigned, through the Encrypt template.
TEST_P(SignedSendTest, UnsignedWhereSigningIsOffOrCannotBe) {
    auto& host = standin::Host::current();
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain function pointer. The host is passed in
        // for the row that changes a stored setting; the others change the plugin's settings
        // directly.
        void (*arrange)(standin::Host&);
        const char* logged;
    };
    // The end of the loop restores only SignMessages and the own key. The row that marks the
    // Encrypt template as stored is not undone there, so it has to stay last.
    const Case cases[] = {
        {"signing off", [](standin::Host&) { PluginSettings.SignMessages = 0; }, nullptr},
        {"no own key", [](standin::Host& h) { h.setText(0, "KeyUserID", ""); },
         "SendMsgSvc: no own key chosen, not signed."},
        {"a stored Encrypt template",
         [](standin::Host&) {
             // The template's text stays the same; only its origin becomes stored, and that alone
             // turns signing off.
             putInUse(settingKey::Encrypt, PluginSettings.Encrypt, ValueOrigin::stored);
         },
         "SendMsgSvc: the stored Encrypt template is in use, not signed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(host);
        // runs counts over the whole log and readWire(0) takes the first sent message, so both are
        // emptied to leave only this case's traces.
        clearLog();
        seen().sent.clear();
        EXPECT_EQ(sendText("unsigned"), chainResult);
        ASSERT_EQ(seen().sent.size(), 1u);
        EXPECT_EQ(runs("gpgEncrypt"), 1u);
        EXPECT_EQ(runs("gpgSignEncrypt"), 0u);
        const DecryptResult read = readWire(0);
        ASSERT_EQ(read.verdict, DecryptVerdict::decrypted);
        EXPECT_EQ(read.signatures.count, 0u);
        if (c.logged) {
            EXPECT_TRUE(logHas(c.logged)) << log();
        }
        // Back to signing for the next case.
        PluginSettings.SignMessages = 1;
        host.setText(0, "KeyUserID", homes().owner.keyId + ", " + homes().owner.userId);
    }
    // A message that will not be signed needs no passphrase, so none of the cases may have opened
    // a dialog.
    EXPECT_TRUE(seen().prompts.empty());
}

// A stored SignEncrypt template that names the own key but does not sign:
// the message goes, encrypted and unsigned, and the log says so.
TEST_P(SignedSendTest, AStoredTemplateThatDoesNotSignSendsUnsigned) {
    set(PluginSettings.SignEncrypt,
        std::string("--comment \"%ownkey%\" ") + PluginSettings.Encrypt);
    // %ownkey% appears only inside a --comment value, so the template mentions the own key while
    // the rest is the plain Encrypt template, which makes no signature.
    putInUse(settingKey::SignEncrypt, PluginSettings.SignEncrypt, ValueOrigin::stored);
    // The passphrase is queued because the signing path is still taken. That no signature was made
    // shows only in gpg's result.
    seen().answers.push_back({PromptAnswer::confirmed, homes().owner.passphrase});
    EXPECT_EQ(sendText("unsigned"), chainResult);
    ASSERT_EQ(seen().sent.size(), 1u);
    const DecryptResult read = readWire(0);
    ASSERT_EQ(read.verdict, DecryptVerdict::decrypted);
    EXPECT_EQ(read.signatures.count, 0u);
    EXPECT_TRUE(logHas("gpgSignEncrypt: gpg made no signature: the SignEncrypt template does not "
                       "sign, the message goes unsigned"))
        << log();
}

INSTANTIATE_TEST_SUITE_P(Gpg, SignedSendTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
