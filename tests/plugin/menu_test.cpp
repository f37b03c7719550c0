// The contact menu: the flags words the items get before a menu is shown,
// the encryption switch, sending the own key, and the item that offers a key
// the contact sent: shown by the stored keys and the key lists alone, named
// after the contact.
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "keys/keylist.h"
#include "keys/menu.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"

using namespace pellomar;
using namespace plugintest;

namespace {

// One call of the menu service, with the name copied into a string of its own, so that a test can
// read it after the hook has returned.
struct MenuChange {
    HostWord item;
    HostWord flags;
    HostWord size;
    std::string name; // "(none)" when the record names none
};
// Lives in a function-local static, so it outlasts a test: SetUp empties it, and the tests empty
// it again before a hook call whose changes they look up.
std::vector<MenuChange>& changes() {
    static std::vector<MenuChange> c;
    return c;
}

class MenuTest : public ::testing::TestWithParam<gpgtest::Configuration>, protected PluginFixture {
  protected:
    // The two host services are replaced by recorders, and the three item handles get made-up
    // values that differ, so a recorded change can be traced to its item by the handle alone.
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        changes().clear();
        standin::Host::current().setService(
            "CList/ModifyMenuItem", [](HostWord item, HostWord l) -> HostWord {
                // The second argument carries a pointer to the item record. A null name is stored
                // as "(none)", which lets a test tell a change that leaves the name alone from one
                // that sets it.
                auto* record = reinterpret_cast<MenuItem*>(l);
                changes().push_back(
                    {item, record->flags, record->size, record->name ? record->name : "(none)"});
                // Checked here, inside the service, so that it holds for every change recorded in
                // any of these tests.
                EXPECT_EQ(record->service, nullptr);
                return 0;
            });
        standin::Host::current().setService(
            "CList/GetContactDisplayName", [this](HostWord contact, HostWord) -> HostWord {
                // The returned pointer leads into the map's own string, so the entry must stay
                // unaltered while the hook uses it. A contact without an entry gets 0, while one
                // with an empty name gets a valid pointer to an empty string: two different
                // answers.
                auto name = names_.find(contact);
                return name == names_.end() ? 0 : reinterpret_cast<HostWord>(name->second.c_str());
            });
        useEncryptionItem = 0x111;
        sendKeyItem = 0x222;
        useSentKeyItem = 0x333;
    }
    void TearDown() override { tearDownPlugin(); }

    // The change of one item at the last menu.
    static MenuChange changeOf(HostWord item) {
        // Takes the first match, not the last, so a caller that forgot to clear the list would
        // read an earlier menu. An item without a change comes back with flags -1 and size 0,
        // which fails the comparisons instead of reading past the list.
        for (const MenuChange& change : changes())
            if (change.item == item)
                return change;
        return {item, -1, 0, "(not changed)"};
    }

    // Filled by the tests, read by the display name service set in SetUp.
    std::map<ContactHandle, std::string> names_;
};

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
    // The send-key flags follow the own key alone. The encryption flags need the contact's key
    // first: with the byte at 1 but no contact key they are 0x40000004, as with no keys at all.
    // With a contact key, a byte never written gives the same flags as 0, and 5 the same as 1.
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
        // The own key is stored under contact 0 and lasts from case to case, so it has to be
        // erased where a case has none. The contact is new in each case and starts without
        // settings.
        if (c.ownKey)
            host.setText(0, "KeyUserID", "AAAA, me");
        else
            host.erase(0, "KeyUserID");
        ContactHandle contact = host.addContact();
        if (c.contactKey)
            host.setText(contact, "KeyUserID", "BBBB, you");
        if (c.useEncryption >= 0)
            host.setByte(contact, "UseEncryption", static_cast<std::uint8_t>(c.useEncryption));
        EXPECT_EQ(PreBuildMenuHook(contact, 0), 0);
        // An ASSERT, since the lines below index the list. They also fix the order of the changes:
        // send key, encryption, sent key.
        ASSERT_EQ(changes().size(), 3u);
        EXPECT_EQ(changes()[0].item, 0x222);
        EXPECT_EQ(changes()[0].flags, c.sendKeyFlags);
        EXPECT_EQ(changes()[1].item, 0x111);
        EXPECT_EQ(changes()[1].flags, c.encryptionFlags);
        EXPECT_EQ(changes()[1].size, static_cast<HostWord>(sizeof(MenuItem)));
        for (int i : {0, 1})
            EXPECT_EQ(changes()[i].name, "(none)") << "the names of the first two stay";
        // No key block received: the third stays hidden.
        EXPECT_EQ(changes()[2].item, 0x333);
        EXPECT_EQ(changes()[2].flags, 0x40000004);
    }
}

// The item for a key the contact sent: shown, with the contact's name, while
// the keys stored with the last block hold one that is not the assigned key
// (by full fingerprint); read from the store and the key lists alone.
TEST_P(MenuTest, SentKeyItemShowsWhileTheBlockHoldsAKeyThatIsNotAssigned) {
    auto& host = standin::Host::current();
    // The lookups below read the filled list, so it is refreshed first.
    refreshKeyList(publicKeyList);
    ListedKey owner, colon;
    ASSERT_TRUE(findListedKey(publicKeyList, homes().owner.keyId.c_str(), owner));
    ASSERT_TRUE(findListedKey(publicKeyList, homes().colon.keyId.c_str(), colon));
    // The stored lines are built from this field. With anything shorter than the full fingerprint
    // the cases would no longer test a match by fingerprint.
    ASSERT_EQ(std::strlen(owner.fingerprint), 40u);
    const std::string ownerKey = std::string(owner.fingerprint) + ", " + homes().owner.userId;
    const std::string colonKey = std::string(colon.fingerprint) + ", " + homes().colon.userId;
    // The whole line is lowered, so the case that uses it passes only if the fingerprints are
    // compared without regard to case.
    std::string lowerCase = ownerKey;
    for (char& c : lowerCase)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The last 8 digits of the key id: A45DAC9360B532D4 gives 60B532D4.
    const std::string shortId = homes().owner.keyId.substr(homes().owner.keyId.size() - 8);
    struct Case {
        const char* name;
        std::string stored; // KeyBlockKeys; "(none)" never written
        std::string assigned;
        bool shown;
    };
    // One stored key that differs from the assigned one is enough to show the item: with the
    // owner's and the colon key stored and the owner's assigned, the colon key remains. A line
    // that starts with a key id instead of a fingerprint counts as no key, so the last case stays
    // hidden although nothing is assigned.
    const Case cases[] = {
        {"nothing received", "(none)", "", false},
        {"a block gpg named no key in", "", "", false},
        {"one key, none assigned", ownerKey + "\r\n", "", true},
        {"one key, assigned", ownerKey + "\r\n", owner.line, false},
        {"one key, assigned by its short id", ownerKey + "\r\n",
         shortId + ", " + homes().owner.userId, false},
        {"one key in lower case, assigned", lowerCase + "\r\n", owner.line, false},
        {"one key, another assigned", ownerKey + "\r\n", colon.line, true},
        {"one key, a key not in the keyring assigned", ownerKey + "\r\n",
         "0123456789ABCDEF, Somebody", true},
        {"two keys, one assigned", ownerKey + "\r\n" + colonKey + "\r\n", owner.line, true},
        {"lines that name no key by its fingerprint", homes().owner.keyId + ", x\r\nnothing\r\n",
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactHandle contact = host.addContact();
        names_[contact] = "Alice";
        // "(none)" leaves the setting absent, while an empty string is written as an empty text;
        // both must hide the item.
        if (c.stored != "(none)")
            host.setText(contact, "KeyBlockKeys", c.stored);
        host.setText(contact, "KeyUserID", c.assigned);
        changes().clear();
        EXPECT_EQ(PreBuildMenuHook(contact, 0), 0);
        const MenuChange item = changeOf(0x333);
        if (c.shown) {
            // Name and flags are changed together when the item shows; when it is hidden the
            // record carries no name.
            EXPECT_EQ(item.flags, static_cast<HostWord>(menuChangeName | menuChangeFlags));
            EXPECT_EQ(item.name, "Use the Pellomar Key Alice Sent");
        } else {
            EXPECT_EQ(item.flags, 0x40000004);
            EXPECT_EQ(item.name, "(none)");
        }
        EXPECT_EQ(item.size, static_cast<HostWord>(sizeof(MenuItem)));
    }

    // While the start-up still fills the key lists the assigned key cannot
    // be told: hidden until it has.
    ContactHandle contact = host.addContact();
    // No key is assigned here, which in the table above shows the item, so only the unfinished key
    // lists can hide it. The same contact is used before and after settle().
    host.setText(contact, "KeyBlockKeys", ownerKey + "\r\n");
    keyListsFilled().begin();
    changes().clear();
    PreBuildMenuHook(contact, 0);
    EXPECT_EQ(changeOf(0x333).flags, 0x40000004);
    keyListsFilled().settle();
    changes().clear();
    PreBuildMenuHook(contact, 0);
    EXPECT_EQ(changeOf(0x333).flags, static_cast<HostWord>(menuChangeName | menuChangeFlags));
}

// The contact names the item as the host names the contact: its own words
// show as they are, never as an access key or a control character, and a
// long name is cut; without a name the item has words of its own. A language
// pack translates the words around the name.
TEST_P(MenuTest, SentKeyItemIsNamedAfterTheContact) {
    auto& host = standin::Host::current();
    refreshKeyList(publicKeyList);
    ListedKey owner;
    ASSERT_TRUE(findListedKey(publicKeyList, homes().owner.keyId.c_str(), owner));
    const std::string stored =
        std::string(owner.fingerprint) + ", " + homes().owner.userId + "\r\n";
    const std::string longName(100, 'x');
    struct Case {
        const char* name;
        std::optional<std::string> displayName; // nothing: the host names none
        std::string label;
    };
    // The label is compared whole: "R&D" doubles its ampersand, the tab and line end of
    // "Eve\tMallory\r\n" drop out, and 100 letters are cut to 64. "%s%n" must come through
    // unchanged, so the name may not be read as a format.
    const Case cases[] = {
        {"a name", "Bob", "Use the Pellomar Key Bob Sent"},
        {"an ampersand", "R&D", "Use the Pellomar Key R&&D Sent"},
        {"a control character", "Eve\tMallory\r\n", "Use the Pellomar Key EveMallory Sent"},
        {"a placeholder", "%s%n", "Use the Pellomar Key %s%n Sent"},
        {"a long name", longName, "Use the Pellomar Key " + std::string(64, 'x') + " Sent"},
        {"an empty name", "", "Use the Received Pellomar Key"},
        {"no name", std::nullopt, "Use the Received Pellomar Key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactHandle contact = host.addContact();
        host.setText(contact, "KeyBlockKeys", stored);
        if (c.displayName)
            names_[contact] = *c.displayName;
        changes().clear();
        PreBuildMenuHook(contact, 0);
        EXPECT_EQ(changeOf(0x333).name, c.label);
    }
    // Set after the loop, so the English labels above are unaffected. The translation is looked up
    // by the English text with its %s still in place, and the name goes in afterwards, which lets
    // the pack move it: here "Bob" comes second, after "Von".
    host.setTranslation("Use the Pellomar Key %s Sent", "Von %s gesendeten Pellomar-Schluessel "
                                                        "verwenden");
    ContactHandle contact = host.addContact();
    host.setText(contact, "KeyBlockKeys", stored);
    names_[contact] = "Bob";
    changes().clear();
    PreBuildMenuHook(contact, 0);
    EXPECT_EQ(changeOf(0x333).name, "Von Bob gesendeten Pellomar-Schluessel verwenden");
}

TEST_P(MenuTest, EncryptionSwitchToggles) {
    auto& host = standin::Host::current();
    ContactHandle contact = host.addContact();
    // The contact starts without the setting, which counts as off, so the first call writes 1.
    const int expected[] = {1, 0, 1};
    for (int value : expected) {
        UseEncryptionSvc(contact, 0);
        auto stored = host.get(contact, "UseEncryption");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, 1);
        EXPECT_EQ(stored->number, static_cast<std::uint32_t>(value));
    }
    // Any value but 0 counts as on, as in the flags test: 5 switches to 0.
    host.setByte(contact, "UseEncryption", 5);
    UseEncryptionSvc(contact, 0);
    EXPECT_EQ(host.get(contact, "UseEncryption")->number, 0u);
}

TEST_P(MenuTest, SendKeyPassesTheExportToTheMessageWindow) {
    auto& host = standin::Host::current();
    std::vector<std::pair<HostWord, std::string>> commands;
    // Stands in for the message window and keeps the contact and text of each command. It holds
    // commands by reference, so the sends must happen while that vector is alive.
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
        // Only the armor's header line is looked for, as the rest of the export depends on the
        // key.
        EXPECT_NE(commands[0].second.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"),
                  std::string::npos);
    }
    EXPECT_TRUE(seen().notices.empty());

    struct Case {
        std::string own;
        const char* notice;
    };
    // An empty setting is refused with a notice of its own. An id that no key answers to and one
    // of 90 characters both end in the notice of a failed export.
    const Case failing[] = {
        {"", "Could not obtain the Pellomar user id."},
        {"0123456789ABCDEF, nobody", "The export of your public key failed."},
        {std::string(90, 'A'), "The export of your public key failed."},
    };
    for (const Case& c : failing) {
        commands.clear();
        // Emptied for each case, so that the count of one below is this case's notice alone.
        seen().notices.clear();
        host.setText(0, "KeyUserID", c.own);
        SendPublicKeySvc(contact, 0);
        EXPECT_TRUE(commands.empty()) << c.own;
        ASSERT_EQ(seen().notices.size(), 1u) << c.own;
        EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Error");
        // rfind from position 0 matches only at the start, so the notice may go on after the
        // expected words.
        EXPECT_EQ(seen().notices[0].text.rfind(c.notice, 0), 0u) << seen().notices[0].text;
    }
}

// The configuration's name becomes the test's suffix, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Gpg, MenuTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
