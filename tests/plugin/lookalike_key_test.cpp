// A contact's look-alike of the user's key: the same user id, "Test Key
// (work) <test@example.org>", and a fingerprint that ends in the same 8 hex
// digits, so that its short key id (60B532D4) is that of the owner's key
// A45DAC9360B532D4 (tests/data/keys/lookalike-test-key.asc, made once by
// tests/data/make_lookalike_key.py). Keys are told apart by their full
// fingerprints: a received look-alike is never taken for the assigned key,
// and a short assigned key id that both keys answer to assigns neither.
// Natively gpg 1.4, 2.2 and 2.4, under wine the Windows gpg.exe of each.
#include <string>

#include "base/notice.h"
#include "base/text.h"
#include "engine/armor.h"
#include "engine/gpg.h"
#include "keys/keylist.h"
#include "plugin/key_block_fixture.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";
const std::string added = "You received a public key. It was added to your keyring.";
const std::string notAssigned = "\r\nThis is not the key you assigned to this contact. Compare its "
                                "fingerprint with the contact before you assign it.";
const std::string ambiguous =
    "\r\nThe key id assigned to this contact is a short one that several keys of your keyring "
    "share: the assignment names none of them. Assign the contact's key again, by its "
    "fingerprint, in the options.";
const std::string assignedMark = "\r\n(the key you assigned to this contact)";
const std::string notAssignedMark = "\r\n(NOT the key you assigned to this contact)";

const std::string ownerFingerprint = "A03C1C74CDFE408019E2BD69A45DAC9360B532D4";
const std::string lookalikeFingerprint = "85A1C18419471B0AD7C9A77CC3349F5760B532D4";
const std::string sharedShortId = "60B532D4";

class LookalikeKeyTest : public KeyBlockFixture {
  protected:
    void SetUp() override {
        KeyBlockFixture::SetUp();
        ASSERT_EQ(homes().owner.keyId, "A45DAC9360B532D4");
        lookalike_ = gpgtest::armoredBlock(
            testutil::readBytes(gpgtest::testKeyFile("lookalike-test-key.asc")),
            "PUBLIC KEY BLOCK");
        ASSERT_FALSE(lookalike_.empty()) << "no key in lookalike-test-key.asc";
        genuine_ = gpgtest::armoredBlock(exported(homes().owner.keyId), "PUBLIC KEY BLOCK");
        ASSERT_FALSE(genuine_.empty());
        // The user's keyring of public keys: the owner's key, as the user
        // had it when assigning it.
        ASSERT_EQ(gpgImportPublicKey(genuine_.c_str()).verdict, ImportVerdict::imported) << log();
        refreshKeyList(publicKeyList);
    }

    // A key's lines in the notice: its user id and its fingerprint as gpg
    // itself prints it.
    std::string named(const std::string& fingerprint) const {
        return "\r\n" + homes().owner.userId + "\r\n" +
               gpgtest::printedFingerprint(GetParam().kind, home_.str(), fingerprint);
    }
    std::string ownerLine() const { return homes().owner.keyId + ", " + homes().owner.userId; }

    std::string genuine_;   // the owner's public key, as gpg exports it
    std::string lookalike_; // the contact's look-alike
};

// The look-alike sent to a contact to whom the owner's key is assigned. gpg
// 1.4 with an import template without status lines names the key it
// imported by its 8 digits alone, which both keys answer to: the look-alike
// must not pass for the assigned key then either.
TEST_P(LookalikeKeyTest, ReceivedLookalikeIsNeverTakenForTheAssignedKey) {
    const gpgtest::Templates today = gpgtest::templatesOf(GetParam().kind);
    const gpgtest::Templates earlier = gpgtest::earlierTemplatesOf(GetParam().kind);
    struct Case {
        const char* name;
        const char* import;
        bool byShortId; // the received key named by the id gpg named, not its fingerprint
    };
    const Case cases[] = {
        // gpg 1.4 says "key 60B532D4: public key ... imported": both listed
        // keys have that id, so it stays the id gpg named. gpg 2.x names the
        // long key id, which leads to the look-alike alone.
        {"without status lines", earlier.importPublicKey, !GetParam().usesAgent},
        // And again, with gpg's status lines: the same key, unchanged.
        {"with status lines", today.importPublicKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(PluginSettings.ImportPublicKey, c.import);
        assign(ownerLine());
        clearLog();
        const std::string notice = deliver(lookalike_);
        EXPECT_EQ(notice, startTag + added +
                              (c.byShortId ? "\r\n" + sharedShortId : named(lookalikeFingerprint)) +
                              notAssigned + endTag);
        EXPECT_EQ(notice.find(
                      gpgtest::printedFingerprint(GetParam().kind, home_.str(), ownerFingerprint)),
                  std::string::npos)
            << "named by the assigned key's fingerprint";
        EXPECT_TRUE(logHas("--- Pellomar.parse_pgp_public_key: the received key is not the "
                           "assigned one.\r\n"))
            << log();
        EXPECT_FALSE(logHas("--- Pellomar.parse_pgp_public_key: the assigned key: ")) << log();
        EXPECT_EQ(standin::Host::current().get(contact_, "KeyUserID")->text, ownerLine())
            << "the assignment is never changed";
    }
    EXPECT_TRUE(seen().notices.empty());
}

// A KeyUserID that holds the short key id, as an earlier version stored it or
// a user typed it: once the look-alike is in the keyring both keys answer to
// it, and it assigns neither. The send refuses, rather than let gpg choose
// one; the notice of a received key says why nothing is compared.
TEST_P(LookalikeKeyTest, ShortAssignedKeyIdThatBothKeysShareAssignsNeither) {
    ASSERT_EQ(gpgImportPublicKey(lookalike_.c_str()).verdict, ImportVerdict::imported) << log();
    refreshKeyList(publicKeyList);
    auto& host = standin::Host::current();
    assign(sharedShortId + ", " + homes().owner.userId);
    host.setByte(contact_, "UseEncryption", 1);

    char text[] = "for the owner alone";
    ChainCall call{contact_, 0, 0, reinterpret_cast<HostWord>(text)};
    clearLog();
    EXPECT_EQ(send(call), 0);
    EXPECT_TRUE(seen().sent.empty()) << "sent: " << seen().sent[0].text;
    EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(text));
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Error");
    EXPECT_EQ(seen().notices[0].text,
              "The key id assigned to this contact names several keys of your keyring. The "
              "message wasn't sent. Assign the contact's key again in the options. " +
                  std::string(settingsHint));
    EXPECT_TRUE(logHas("--- Pellomar.SendMsgSvc: the assigned key id names several keys, not "
                       "encrypted: " +
                       sharedShortId + "\r\n"))
        << log();
    EXPECT_FALSE(logHas("--- Pellomar.gpgEncrypt")) << "gpg was asked to choose";

    // Either key received: named, and the assignment said to name neither.
    for (const std::string* block : {&lookalike_, &genuine_}) {
        SCOPED_TRACE(block == &genuine_ ? "the genuine key" : "the look-alike");
        const std::string notice = deliver(*block);
        const std::string& fingerprint =
            block == &genuine_ ? ownerFingerprint : lookalikeFingerprint;
        EXPECT_EQ(notice, startTag + added + named(fingerprint) + ambiguous + endTag);
    }
    EXPECT_EQ(seen().notices.size(), 1u);
}

// One block that holds the genuine assigned key and the look-alike, each
// under the same name: each is named by its fingerprint and marked, and the
// warning stands for the one that is not the assigned key.
TEST_P(LookalikeKeyTest, BlockOfTheAssignedKeyAndItsLookalikeMarksEach) {
    const std::string both = testutil::armored(
        testutil::bytesOf(genuine_) + testutil::bytesOf(lookalike_), ArmorKind::publicKey);
    ASSERT_FALSE(both.empty());
    assign(ownerLine());
    clearLog();
    const std::string notice = deliver(both);
    EXPECT_EQ(notice, startTag + added + named(ownerFingerprint) + assignedMark +
                          named(lookalikeFingerprint) + notAssignedMark + notAssigned + endTag);
    EXPECT_TRUE(logHas("--- Pellomar.parse_pgp_public_key: the received keys are the assigned one "
                       "and others.\r\n"))
        << log();
    EXPECT_TRUE(seen().notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Gpg, LookalikeKeyTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
