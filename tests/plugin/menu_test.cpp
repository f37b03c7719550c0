// The contact menu: the flags words the items get before a menu is shown,
// the encryption switch and sending the own key.
#include <vector>

#include "keys/menu.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"

using namespace pellomar;
using namespace plugintest;

namespace {

// One recorded call of the menu service. The values are copied out during the call, so they can be
// checked after the hook has returned.
struct MenuChange {
    HostWord item;
    HostWord flags;
    HostWord size;
};
// The service lambda in SetUp captures nothing and reaches the records through this function. They
// outlive a single test, so SetUp and each case of the flags test clear them.
std::vector<MenuChange>& changes() {
    static std::vector<MenuChange> c;
    return c;
}

class MenuTest : public ::testing::TestWithParam<gpgtest::Configuration>, protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        changes().clear();
        // Stands in for the host's menu service, so that a test sees what PreBuildMenuHook asks
        // for. Name and service must be null in the record: the hook changes the flags and leaves
        // the item's text and action alone.
        standin::Host::current().setService(
            "CList/ModifyMenuItem", [](HostWord item, HostWord l) -> HostWord {
                auto* record = reinterpret_cast<MenuItem*>(l);
                changes().push_back({item, record->flags, record->size});
                EXPECT_EQ(record->name, nullptr);
                EXPECT_EQ(record->service, nullptr);
                return 0;
            });
        // Two different handles, so that a recorded change can be matched to its item.
        useEncryptionItem = 0x111;
        sendKeyItem = 0x222;
    }
    void TearDown() override { tearDownPlugin(); }
};

// The send key flags depend on the own key alone, the encryption flags on the contact's key and
// then on its UseEncryption byte. In the second case encryption is on but the contact has no key,
// so the item gets 0x40000004, just as with no keys at all.
TEST_P(MenuTest, FlagsFollowTheSettings) {
    auto& host = standin::Host::current();
    struct Case {
        const char* name;
        bool ownKey;
        bool contactKey;
        int useEncryption; // -1 never written
        HostWord sendKeyFlags;
        HostWord encryptionFlags;
    };
    const Case cases[] = {
        {"no keys", false, false, -1, 0x4000000C, 0x40000004},
        {"own key only, encryption on", true, false, 1, 0x40000008, 0x40000004},
        {"contact key, never set", true, true, -1, 0x40000008, 0x40000000},
        {"contact key, off", false, true, 0, 0x4000000C, 0x40000000},
        {"contact key, on", true, true, 1, 0x40000008, 0x40000002},
        {"contact key, byte 5", true, true, 5, 0x40000008, 0x40000002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changes().clear();
        // The own key is stored under contact 0 and would carry over from the case before, so it
        // has to be erased. The contact is new in each case and needs no such reset.
        if (c.ownKey)
            host.setText(0, "KeyUserID", "AAAA, me");
        else
            host.erase(0, "KeyUserID");
        ContactHandle contact = host.addContact();
        if (c.contactKey)
            host.setText(contact, "KeyUserID", "BBBB, you");
        // With -1 nothing is written, which tests the missing setting: it gives the same flags as
        // a stored 0.
        if (c.useEncryption >= 0)
            host.setByte(contact, "UseEncryption", static_cast<std::uint8_t>(c.useEncryption));
        EXPECT_EQ(PreBuildMenuHook(contact, 0), 0);
        // Stops here on a wrong count, since the lines below index both entries. The order is
        // checked too: send key first, then encryption.
        ASSERT_EQ(changes().size(), 2u);
        EXPECT_EQ(changes()[0].item, 0x222);
        EXPECT_EQ(changes()[0].flags, c.sendKeyFlags);
        EXPECT_EQ(changes()[1].item, 0x111);
        EXPECT_EQ(changes()[1].flags, c.encryptionFlags);
        EXPECT_EQ(changes()[1].size, static_cast<HostWord>(sizeof(MenuItem)));
    }
}

// A new contact has no stored value, which counts as off, so the first call stores 1.
TEST_P(MenuTest, EncryptionSwitchToggles) {
    auto& host = standin::Host::current();
    ContactHandle contact = host.addContact();
    const int expected[] = {1, 0, 1};
    for (int value : expected) {
        UseEncryptionSvc(contact, 0);
        auto stored = host.get(contact, "UseEncryption");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, 1);
        EXPECT_EQ(stored->number, static_cast<std::uint32_t>(value));
    }
    // A nonzero byte other than 1 counts as on, as in the menu flags, so the switch turns 5 into 0
    // and not into 1.
    host.setByte(contact, "UseEncryption", 5);
    UseEncryptionSvc(contact, 0);
    EXPECT_EQ(host.get(contact, "UseEncryption")->number, 0u);
}

TEST_P(MenuTest, SendKeyPassesTheExportToTheMessageWindow) {
    auto& host = standin::Host::current();
    std::vector<std::pair<HostWord, std::string>> commands;
    // The lambda holds a reference to the local commands, so it may only be called while this test
    // runs. The text is copied into a string during the call.
    host.setService("SRMsg/SendCommand", [&](HostWord contact, HostWord l) -> HostWord {
        commands.push_back({contact, reinterpret_cast<const char*>(l)});
        return 0;
    });
    ContactHandle contact = host.addContact();

    // The own key id alone (no ", ") names the key too.
    for (std::string own :
         {homes().owner.keyId + ", " + homes().owner.userId, homes().owner.keyId}) {
        commands.clear();
        host.setText(0, "KeyUserID", own);
        SendPublicKeySvc(contact, 0);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].first, contact);
        EXPECT_NE(commands[0].second.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"),
                  std::string::npos);
    }
    EXPECT_TRUE(seen().notices.empty());

    struct Case {
        std::string own;
        const char* notice;
    };
    // The last entry has no ", ", so all 90 characters are taken as the key id. It must end in the
    // same notice as an id that gpg cannot export.
    const Case failing[] = {
        {"", "Could not obtain the Pellomar user id."},
        {"0123456789ABCDEF, nobody", "The export of your public key failed."},
        {std::string(90, 'A'), "The export of your public key failed."},
    };
    for (const Case& c : failing) {
        commands.clear();
        seen().notices.clear();
        host.setText(0, "KeyUserID", c.own);
        SendPublicKeySvc(contact, 0);
        EXPECT_TRUE(commands.empty()) << c.own;
        ASSERT_EQ(seen().notices.size(), 1u) << c.own;
        EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Error");
        // Compares only the start of the notice, so more text may follow it.
        EXPECT_EQ(seen().notices[0].text.rfind(c.notice, 0), 0u) << seen().notices[0].text;
    }
}

// The configuration's name becomes part of the test name, so it must be unique and made of
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Gpg, MenuTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
