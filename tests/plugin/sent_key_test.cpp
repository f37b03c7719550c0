// The contact menu's item for a key the contact sent, through its service
// with a real gpg: the user sees the key's user id and fingerprint, the key
// assigned now and the warning when there is one; confirmed, the key is
// imported from the block stored when the item was chosen (unless the
// keyring has it), assigned as the key list names it, encryption is on and
// the next message is encrypted to it. Cancel changes nothing; a key gpg
// will not import is not assigned and no longer offered.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/notice.h"
#include "base/seams.h"
#include "engine/message_packets.h"
#include "keys/keylist.h"
#include "keys/menu.h"
#include "keys/sent_keys.h"
#include "plugin/key_block_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"
#include "ui/sent_key.h"

using namespace pellomar;
using namespace plugintest;

namespace {

class SentKeyTest : public KeyBlockFixture {
  protected:
    void SetUp() override {
        KeyBlockFixture::SetUp();
        standin::Host::current().setService("CList/GetContactDisplayName",
                                            [](HostWord, HostWord) -> HostWord {
                                                static const char name[] = "Alice";
                                                return reinterpret_cast<HostWord>(name);
                                            });
    }

    // The user chooses the item: confirms entry (nothing: cancels).
    void useSentKey(std::optional<std::size_t> entry) {
        seen().keyAnswers.push_back(entry);
        EXPECT_EQ(UseSentKeySvc(contact_, 0), 0);
    }
    bool offered() const { return offersSentKey(contact_); }
    std::string stored(const char* key) const {
        auto value = standin::Host::current().get(contact_, key);
        if (!value)
            return "(none)";
        return value->type == settingText ? value->text : std::to_string(value->number);
    }
    // The key list's line for a key, as the options page offers it.
    std::string listedLine(const gpgtest::KeyPair& key) const {
        ListedKey listed;
        return findListedKey(publicKeyList, key.keyId.c_str(), listed) ? listed.line
                                                                       : "(not listed)";
    }
    std::string printed(const gpgtest::KeyPair& key) const {
        return gpgtest::printedFingerprint(GetParam().kind, homes().own, key.keyId);
    }
    // What the contact's gpg makes of the next message to the contact.
    std::string nextMessageAsTheContactReadsIt(const std::string& text) {
        ChainCall call{contact_, 0, 0, reinterpret_cast<HostWord>(text.c_str())};
        EXPECT_EQ(send(call), chainResult);
        if (seen().sent.empty())
            return "(nothing sent)";
        const std::string sent = seen().sent.back().text;
        EXPECT_EQ(sent.find(text), std::string::npos) << "sent in the clear";
        set(PluginSettings.HomeDirectory, homes().own);
        const DecryptResult plain =
            gpgDecrypt(inspectMessage(sent.c_str()), homes().owner.passphrase.c_str());
        set(PluginSettings.HomeDirectory, home_.str());
        return plain.verdict == DecryptVerdict::decrypted ? plain.plain.c_str() : "(not decrypted)";
    }
};

TEST_P(SentKeyTest, ConfirmingAssignsTheKeyAndTheNextMessageIsEncryptedToIt) {
    const gpgtest::KeyPair& owner = homes().owner;
    // Imported on arrival, or only stored and imported at the confirmation.
    for (const bool autoImport : {false, true}) {
        SCOPED_TRACE(autoImport ? "imported on arrival" : "imported when confirmed");
        PluginSettings.AutoImportPublicKeys = autoImport ? 1 : 0;
        standin::Host::current().erase(contact_, "KeyUserID");
        standin::Host::current().erase(contact_, "UseEncryption");
        deliver(exported(owner.keyId));
        EXPECT_TRUE(offered());
        EXPECT_EQ(gpgtest::publicKeyIds(GetParam().kind, home_.str()).size(), autoImport ? 1u : 0u);
        seen().keyChoices.clear();
        clearLog();

        useSentKey(0);
        ASSERT_EQ(seen().keyChoices.size(), 1u);
        const testutil::KeyChoiceShown& shown = seen().keyChoices[0];
        EXPECT_EQ(shown.caption, "Pellomar Plugin - Use the Received Key");
        EXPECT_EQ(shown.sender, "Alice sent you this key.");
        EXPECT_EQ(shown.keys, std::vector<std::string>{owner.keyId + ", " + owner.userId});
        EXPECT_EQ(shown.shown, 0u);
        EXPECT_EQ(shown.userId, owner.userId);
        EXPECT_EQ(shown.fingerprint, printed(owner)) << "as gpg itself prints it";
        EXPECT_EQ(shown.assigned, "<none>");
        EXPECT_EQ(shown.warning, "") << "no key was assigned";
        EXPECT_EQ(shown.advice, sentKeyAdvice);

        EXPECT_EQ(stored("KeyUserID"), listedLine(owner)) << "the key list's line";
        EXPECT_EQ(stored("KeyUserID"), owner.keyId + ", " + owner.userId);
        EXPECT_EQ(stored("UseEncryption"), "1");
        EXPECT_EQ(gpgtest::publicKeyIds(GetParam().kind, home_.str()),
                  std::vector<std::string>{owner.keyId});
        EXPECT_TRUE(logHas(autoImport ? "--- Pellomar.UseSentKeySvc: in the keyring already: "
                                      : "--- Pellomar.UseSentKeySvc: imported from the stored "
                                        "key block: "))
            << log();
        EXPECT_TRUE(logHas("--- Pellomar.UseSentKeySvc: assigned through the contact menu, "
                           "encryption on: key id " +
                           owner.keyId + ", fingerprint " + fingerprintOf(owner) + "\r\n"))
            << log();
        EXPECT_FALSE(offered()) << "the key is the assigned one now";
        EXPECT_TRUE(seen().notices.empty());
        EXPECT_EQ(nextMessageAsTheContactReadsIt("Hello Alice"), "Hello Alice");
    }
}

// Cancel changes nothing; the item chosen again while its confirmation is
// open asks nothing more.
TEST_P(SentKeyTest, CancelChangesNothing) {
    PluginSettings.AutoImportPublicKeys = 0;
    deliver(exported(homes().owner.keyId));
    const std::string keys = stored("KeyBlockKeys");
    clearLog();
    seen().whileKeyChoiceShown = [this] { EXPECT_EQ(UseSentKeySvc(contact_, 0), 0); };
    useSentKey(std::nullopt);
    seen().whileKeyChoiceShown = nullptr;
    ASSERT_EQ(seen().keyChoices.size(), 1u);
    EXPECT_TRUE(logHas("--- Pellomar.UseSentKeySvc: a confirmation is open already.\r\n"));
    EXPECT_EQ(stored("KeyUserID"), "(none)");
    EXPECT_EQ(stored("UseEncryption"), "(none)");
    EXPECT_EQ(stored("KeyBlockKeys"), keys);
    EXPECT_TRUE(gpgtest::publicKeyIds(GetParam().kind, home_.str()).empty()) << "not imported";
    EXPECT_FALSE(logHas("pxExecute")) << "gpg did not run";
    EXPECT_TRUE(logHas("--- Pellomar.UseSentKeySvc: not confirmed, nothing changed.\r\n"));
    EXPECT_TRUE(offered()) << "still offered";
    EXPECT_TRUE(seen().notices.empty());
}

// A key assigned already: the confirmation names it by its fingerprint and
// warns; confirmed, the new key takes its place. A later block of another
// key brings the item back, with the warning.
TEST_P(SentKeyTest, AKeyAssignedAlreadyIsNamedAndWarnedAbout) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    deliver(exported(colon.keyId));
    useSentKey(0);
    ASSERT_EQ(stored("KeyUserID"), colon.keyId + ", " + colon.userId);
    ASSERT_EQ(seen().keyChoices.size(), 1u);
    EXPECT_EQ(seen().keyChoices[0].warning, "");

    struct Step {
        const gpgtest::KeyPair& sent;
        const gpgtest::KeyPair& assigned;
    };
    for (const Step& step : {Step{owner, colon}, Step{colon, owner}}) {
        SCOPED_TRACE(step.sent.userId);
        deliver(exported(step.sent.keyId));
        EXPECT_TRUE(offered());
        seen().keyChoices.clear();
        useSentKey(0);
        ASSERT_EQ(seen().keyChoices.size(), 1u);
        const testutil::KeyChoiceShown& shown = seen().keyChoices[0];
        EXPECT_EQ(shown.fingerprint, printed(step.sent));
        EXPECT_EQ(shown.assigned, printed(step.assigned));
        EXPECT_EQ(shown.warning, sentKeyWarning);
        EXPECT_EQ(stored("KeyUserID"), step.sent.keyId + ", " + step.sent.userId);
        EXPECT_FALSE(offered());
    }
    // A key line the key lists do not know is named as it is stored.
    standin::Host::current().setText(contact_, "KeyUserID", "0123456789ABCDEF, Somebody");
    seen().keyChoices.clear();
    useSentKey(std::nullopt);
    ASSERT_EQ(seen().keyChoices.size(), 1u);
    EXPECT_EQ(seen().keyChoices[0].assigned, "0123456789ABCDEF, Somebody");
    EXPECT_EQ(seen().keyChoices[0].warning, sentKeyWarning);
}

// A block of several keys: each is offered, one chosen; the keys not
// assigned stay offered.
TEST_P(SentKeyTest, OneKeyOfABlockOfSeveralIsChosen) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    PluginSettings.AutoImportPublicKeys = 0;
    deliver(exported(owner.keyId + " " + colon.keyId));
    // Offered in the order gpg named them; the user picks the colon key.
    seen().whileKeyChoiceShown = [&] {
        const std::vector<std::string>& keys = seen().keyChoices.back().keys;
        seen().keyAnswers.front() = keys.size() == 2 && keys[1].rfind(colon.keyId, 0) == 0 ? 1 : 0;
    };
    useSentKey(0);
    ASSERT_EQ(seen().keyChoices.size(), 1u);
    std::vector<std::string> keys = seen().keyChoices[0].keys;
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {owner.keyId + ", " + owner.userId,
                                         colon.keyId + ", " + colon.userId};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(stored("KeyUserID"), colon.keyId + ", " + colon.userId);
    EXPECT_EQ(gpgtest::publicKeyIds(GetParam().kind, home_.str()).size(), 2u)
        << "the block's import brought both";
    EXPECT_TRUE(offered()) << "the other key is still offered";
    seen().whileKeyChoiceShown = nullptr;
    seen().keyChoices.clear();
    useSentKey(std::nullopt);
    ASSERT_EQ(seen().keyChoices.size(), 1u);
    EXPECT_EQ(seen().keyChoices[0].keys,
              std::vector<std::string>{owner.keyId + ", " + owner.userId});
    EXPECT_EQ(seen().keyChoices[0].warning, sentKeyWarning);
}

// What is imported is the block stored when the item was chosen: a block
// the contact sends while the user decides is never imported by it.
TEST_P(SentKeyTest, ABlockThatArrivesWhileTheUserDecidesIsNotTheOneImported) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    PluginSettings.AutoImportPublicKeys = 0;
    deliver(exported(owner.keyId));
    const std::string otherBlock = exported(colon.keyId);
    seen().whileKeyChoiceShown = [&] { deliver(otherBlock); };
    useSentKey(0);
    seen().whileKeyChoiceShown = nullptr;
    EXPECT_EQ(stored("KeyUserID"), owner.keyId + ", " + owner.userId);
    EXPECT_EQ(gpgtest::publicKeyIds(GetParam().kind, home_.str()),
              std::vector<std::string>{owner.keyId})
        << "the block that arrived meanwhile was not imported";
    EXPECT_EQ(storedSentKeys(), sentKey(colon)) << "the new block's key is offered next";
    EXPECT_TRUE(offered());
}

// A confirmed key that cannot be assigned: nothing is, with a notice. A
// block whose import gpg finds nothing in offers no key any more (gpg 1.4
// lists a user id whose self-signature does not hold, and will not import
// the key; gpg 2.x lists no such user id, so it is never offered); one that
// gpg could not be run for still offers it.
TEST_P(SentKeyTest, AKeyThatCannotBeAssignedIsNot) {
    const gpgtest::KeyPair& owner = homes().owner;
    PluginSettings.AutoImportPublicKeys = 0;
    std::string bytes = testutil::bytesOf(exported(owner.keyId));
    const std::size_t name = bytes.find("Test Key (work)");
    ASSERT_NE(name, std::string::npos);
    bytes.replace(name, 4, "Best");
    const std::string forged = testutil::armored(bytes, ArmorKind::publicKey);
    const std::string failed = "The import of the key failed. " + std::string(settingsHint);

    deliver(forged);
    EXPECT_EQ(offered(), !GetParam().usesAgent);
    if (offered()) {
        useSentKey(0);
        ASSERT_EQ(seen().notices.size(), 1u);
        EXPECT_EQ(seen().notices[0].text, failed);
        EXPECT_EQ(stored("KeyUserID"), "(none)");
        EXPECT_FALSE(offered()) << "the import found nothing in the block";
    }

    struct Case {
        const char* name;
        const char* executable;     // null: as it is
        const char* listPublicKeys; // null: as it is
        std::string notice;
        bool offeredAfter;
    };
    const std::string executable = PluginSettings.Executable;
    const std::string listing = PluginSettings.ListPublicKeys;
    const Case cases[] = {
        {"gpg not there", "/no/such/gpg", nullptr, failed, true},
        {"the key list cannot be made after the import", nullptr,
         "--homedir \"%home%\" --no-such-option",
         "The key you chose is not in your keyring after its import. Nothing was assigned. " +
             std::string(settingsHint),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(exported(owner.keyId));
        set(PluginSettings.Executable, c.executable ? c.executable : executable.c_str());
        set(PluginSettings.ListPublicKeys, c.listPublicKeys ? c.listPublicKeys : listing.c_str());
        seen().notices.clear();
        useSentKey(0);
        set(PluginSettings.Executable, executable.c_str());
        set(PluginSettings.ListPublicKeys, listing.c_str());
        ASSERT_FALSE(seen().notices.empty());
        EXPECT_EQ(seen().notices.back().text, c.notice);
        EXPECT_EQ(stored("KeyUserID"), "(none)");
        EXPECT_EQ(stored("UseEncryption"), "(none)");
        EXPECT_EQ(offered(), c.offeredAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, SentKeyTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
