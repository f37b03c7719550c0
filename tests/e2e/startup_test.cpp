// The plugin in the messenger without gpg: the start-up wires everything into
// each profile's host, every copy of the library keeps to its own host, and
// plain messages pass the chain untouched. And the first run with gpg
// installed: two profiles with nothing stored but their keys talk through
// the gpg the plugin finds by itself.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "e2e/people.h"
#include "gpg/installed_gpg.h"
#include "standin/messenger.h"

namespace {

using pellomar::HostWord;
using standin::ContactHandle;
using standin::Messenger;
using standin::Profile;

const char* const filterServices[] = {"PellomarPlugin/RecvMessage", "PellomarPlugin/SendMsg",
                                      "PellomarPlugin/RecvMessageW", "PellomarPlugin/SendMsgW"};

TEST(StartUp, WithoutGpgWarnsOnceAndRegistersEverything) {
    Messenger m(PM_PLUGIN_PATH);
    ASSERT_TRUE(m.answering());
    Profile& alice = m.profile("Alice");
    alice.setText("Executable", "");
    ContactHandle bob = alice.addContact("Bob");
    ContactHandle carol = alice.addContact("Carol", {"PellomarPlugin"});
    ContactHandle dave = alice.addContact("Dave");
    {
        // With none stored, the plugin looks for gpg: there is none.
        const gpgtest::NothingInstalled nothing;
        ASSERT_TRUE(alice.start()) << alice.error();
    }

    ASSERT_NE(alice.info(), nullptr);
    EXPECT_EQ(alice.info()->size, static_cast<std::int32_t>(sizeof(pellomar::PluginInfo)));
    EXPECT_EQ(alice.info()->version, 0x00000103u);

    // The warning comes from the start-up's worker, once.
    std::vector<standin::Notice> notices = alice.noticesWhenThere(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].caption, "Pellomar Plugin - Warning");
    EXPECT_EQ(notices[0].text,
              "The Pellomar Plugin requires the Pellomar executable \"gpg.exe\". " + e2e::hint);

    ASSERT_EQ(alice.registeredModules().size(), 1u);
    EXPECT_EQ(alice.registeredModules()[0].name, "PellomarPlugin");
    EXPECT_EQ(alice.registeredModules()[0].type, 2000);
    EXPECT_EQ(alice.registeredModules()[0].size,
              static_cast<HostWord>(sizeof(pellomar::ProtocolModule)));

    standin::Host& host = alice.host();
    for (const char* service : filterServices)
        EXPECT_TRUE(host.pluginHasService(service)) << service;
    EXPECT_TRUE(host.pluginHasService("PellomarPlugin/UseEncryption"));
    EXPECT_TRUE(host.pluginHasService("PellomarPlugin/SendPublicKey"));
    EXPECT_TRUE(host.pluginHasService("PellomarPlugin/UseSentKey"));
    for (const char* event :
         {"Miranda/System/ModulesLoaded", "Opt/Initialise", "UserInfo/Initialise",
          "DB/Contact/Added", "CList/PreBuildContactMenu"})
        EXPECT_EQ(host.hookCount(event), 1u) << event;

    struct ExpectedItem {
        const char* name;
        HostWord position;
        const char* service;
        HostWord flags;
    };
    // The third is hidden until a contact's menu offers a key the contact sent.
    const ExpectedItem items[] = {
        {"Use Pellomar Encryption", 10000000, "PellomarPlugin/UseEncryption", 0},
        {"Send Pellomar Key", 10000001, "PellomarPlugin/SendPublicKey", 0},
        {"Use the Received Pellomar Key", 10000002, "PellomarPlugin/UseSentKey",
         pellomar::menuHidden},
    };
    ASSERT_EQ(alice.menuItems().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const standin::MenuItemRecord& item = alice.menuItems()[i];
        EXPECT_EQ(item.name, items[i].name);
        EXPECT_EQ(item.position, items[i].position);
        EXPECT_EQ(item.service, items[i].service);
        EXPECT_EQ(item.flags, items[i].flags);
        EXPECT_EQ(item.size, static_cast<HostWord>(sizeof(pellomar::MenuItem)));
    }

    // The module goes on the two contacts that lack it, and on each added later.
    using Added = std::vector<std::pair<ContactHandle, std::string>>;
    EXPECT_EQ(alice.addedToContacts(), (Added{{bob, "PellomarPlugin"}, {dave, "PellomarPlugin"}}));
    ContactHandle erin = alice.addContact("Erin", {"PellomarPlugin"});
    EXPECT_EQ(alice.addedToContacts().size(), 3u);
    EXPECT_EQ(alice.addedToContacts().back(),
              (std::pair<ContactHandle, std::string>{erin, "PellomarPlugin"}))
        << "a new contact gets the module without asking first";
    for (ContactHandle c : {bob, carol, dave, erin})
        EXPECT_TRUE(alice.carries(c, "PellomarPlugin"));
    EXPECT_EQ(m.faults(), std::vector<std::string>());

    alice.stop();
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.badFrees(), 0u);
}

TEST(StartUp, UnloadWithoutStartUpFreesNothingAndReturns) {
    Messenger m(PM_PLUGIN_PATH);
    Profile& alice = m.profile("Alice");
    ASSERT_TRUE(alice.start(false)) << alice.error();
    EXPECT_EQ(alice.host().hookCount("Miranda/System/ModulesLoaded"), 1u);
    EXPECT_TRUE(alice.registeredModules().empty());
    alice.stop();
    EXPECT_EQ(alice.host().liveBlocks(), 0u);
    EXPECT_EQ(alice.host().badFrees(), 0u);
    EXPECT_TRUE(alice.notices().empty());
}

// Alice and Bob in one messenger, contacts of each other, without gpg; each
// test sets up what it needs and then starts both.
class StartUpOfTwo : public ::testing::Test {
  protected:
    StartUpOfTwo() { std::tie(bobAtAlice, aliceAtBob) = m.connect(alice, bob); }
    // Both start-ups, with no gpg anywhere; a failure names the profile's error.
    void start() {
        const gpgtest::NothingInstalled nothing;
        ASSERT_TRUE(alice.start()) << alice.error();
        ASSERT_TRUE(bob.start()) << bob.error();
    }

    Messenger m{PM_PLUGIN_PATH};
    Profile& alice = m.profile("Alice");
    Profile& bob = m.profile("Bob");
    ContactHandle bobAtAlice = 0;
    ContactHandle aliceAtBob = 0;
};

TEST_F(StartUpOfTwo, EachProfileRunsItsOwnCopyOfThePlugin) {
    alice.setTranslation("Send Pellomar Key", "Pellomar-Schluessel senden");
    bob.setText("KeyUserID", "0123456789ABCDEF, Bob <bob@example.org>");
    ASSERT_NO_FATAL_FAILURE(start());

    EXPECT_NE(alice.module(), bob.module()) << "the system gave both profiles one module";
    EXPECT_NE(alice.info(), bob.info());
    EXPECT_EQ(alice.noticesWhenThere(1).size(), 1u) << "each start-up warns in its own profile";
    EXPECT_EQ(bob.noticesWhenThere(1).size(), 1u);

    // Each copy translates through its own host and changes its own items.
    ASSERT_NE(alice.menuItem("Pellomar-Schluessel senden"), nullptr);
    ASSERT_NE(bob.menuItem("Send Pellomar Key"), nullptr);
    alice.openMenu(bobAtAlice);
    bob.openMenu(aliceAtBob);
    EXPECT_EQ(alice.menuItem("Pellomar-Schluessel senden")->changes,
              std::vector<HostWord>{0x4000000C})
        << "Alice has no own key";
    EXPECT_EQ(bob.menuItem("Send Pellomar Key")->changes, std::vector<HostWord>{0x40000008});
    EXPECT_FALSE(alice.clickMenuItem("Pellomar-Schluessel senden", bobAtAlice))
        << "a hidden item cannot be clicked";

    EXPECT_EQ(m.faults(), std::vector<std::string>());
}

// Both option pages and the details page come with their texts translated by
// the profile's own host and their templates from the profile's own copy.
TEST_F(StartUpOfTwo, PagesAreAddedFromTheOwnCopy) {
    alice.setTranslation("Plugins", "Erweiterungen");
    ASSERT_NO_FATAL_FAILURE(start());

    std::vector<standin::PageRecordCopy> pages = alice.openOptions();
    ASSERT_EQ(pages.size(), 2u);
    const struct {
        const char* title;
        HostWord resource;
        HostWord flags;
    } expected[] = {{"Pellomar", 108, 4}, {"Pellomar Advanced", 107, 6}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pages[i].title, expected[i].title);
        EXPECT_EQ(pages[i].group, "Erweiterungen");
        EXPECT_EQ(pages[i].templateId, expected[i].resource);
        EXPECT_EQ(pages[i].flags, expected[i].flags);
        EXPECT_EQ(pages[i].size, static_cast<HostWord>(sizeof(pellomar::PageRecord)));
        if (testutil::windowsBuild()) {
            EXPECT_EQ(pages[i].instance, reinterpret_cast<HostWord>(alice.module()))
                << "the page's templates come from Alice's own copy";
        }
    }
    std::vector<standin::PageRecordCopy> details = bob.openDetails(aliceAtBob);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].templateId, 102);
    if (testutil::windowsBuild()) {
        EXPECT_EQ(details[0].instance, reinterpret_cast<HostWord>(bob.module()));
    }

    EXPECT_EQ(m.faults(), std::vector<std::string>());
}

// Without encryption a message passes the plugin untouched, in either form and
// whatever the protocol delivers; a contact without the module skips it.
TEST_F(StartUpOfTwo, PlainMessagesPassUntouched) {
    alice.setCodePage(1251);
    bob.setCodePage(1251);
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string text = "Привет, Боб!";
    struct Case {
        bool unicode;
        bool delivered;
    };
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.unicode ? "Unicode" : "ANSI") + " sent, " +
                     (c.delivered ? "Unicode" : "ANSI") + " delivered");
        alice.setDeliversUnicode(bobAtAlice, c.delivered);
        std::size_t calls = alice.host().callCount("Proto/ChainSend");
        standin::SendResult sent =
            c.unicode ? alice.sendUnicode(bobAtAlice, text) : alice.send(bobAtAlice, text);
        EXPECT_EQ(alice.host().callCount("Proto/ChainSend"), calls + 1) << "through the filter";
        EXPECT_NE(sent.result, 0);
        EXPECT_EQ(sent.flags, c.unicode ? pellomar::unicodeFlag : 0);
        ASSERT_FALSE(m.wire().empty());
        EXPECT_EQ(m.wire().back().text, "\xCF\xF0\xE8\xE2\xE5\xF2, \xC1\xEE\xE1!");
        ASSERT_FALSE(bob.window(aliceAtBob).empty());
        const standin::WindowMessage& shown = bob.window(aliceAtBob).back();
        EXPECT_EQ(shown.unicode, c.delivered);
        EXPECT_EQ(shown.text, text);
    }

    // A contact without the module skips the filter.
    alice.removeModule(bobAtAlice, "PellomarPlugin");
    std::size_t before = alice.host().callCount("Proto/ChainSend");
    alice.send(bobAtAlice, "hi");
    EXPECT_EQ(alice.host().callCount("Proto/ChainSend"), before);
    EXPECT_EQ(m.wire().back().text, "hi");
    EXPECT_EQ(bob.window(aliceAtBob).back().text, "hi");
    EXPECT_EQ(m.faults(), std::vector<std::string>());
}

// --- the first run with gpg installed --------------------------------------------

struct InstalledCase {
    gpgtest::Configuration configuration;
    gpgtest::Place place;
};

std::vector<InstalledCase> installedCases() {
    std::vector<InstalledCase> cases;
    for (const gpgtest::Configuration& c : gpgtest::configurations())
        for (gpgtest::Place place : gpgtest::placesOfThisBuild())
            cases.push_back({c, place});
    return cases;
}

class InstalledConversation : public ::testing::TestWithParam<InstalledCase> {};

// gpg laid out as a user's machine has it, the keys in gpg's default home,
// and two profiles that store nothing but their own key, the other's key and
// encryption on: no warning, and messages go both ways. Both profiles use
// the one default home, which holds both key pairs.
TEST_P(InstalledConversation, NothingStoredButTheKeysTalksThroughTheGpgFound) {
    const gpgtest::Kind kind = GetParam().configuration.kind;
    const gpgtest::KeyHomes& homes = gpgtest::keyHomes(kind);
    ASSERT_EQ(homes.error, "");
    const gpgtest::InstalledGpg installed(kind, GetParam().place, homes.own);
    ASSERT_EQ(installed.error(), "");
    // The user's own temporary folder is one of the test's.
    const testutil::TempDir userTemp;
    const testutil::UserTempFolder pointed(userTemp.str());

    Messenger m(PM_PLUGIN_PATH);
    ASSERT_TRUE(m.answering());
    Profile& alice = m.profile("Alice");
    Profile& bob = m.profile("Bob");
    auto [bobAtAlice, aliceAtBob] = m.connect(alice, bob);
    const std::string aliceKey = homes.owner.keyId + ", " + homes.owner.userId;
    const std::string bobKey = homes.colon.keyId + ", " + homes.colon.userId;
    alice.setText("KeyUserID", aliceKey);
    bob.setText("KeyUserID", bobKey);
    alice.setText("KeyUserID", bobKey, bobAtAlice);
    bob.setText("KeyUserID", aliceKey, aliceAtBob);
    alice.setByte("UseEncryption", 1, bobAtAlice);
    bob.setByte("UseEncryption", 1, aliceAtBob);
    ASSERT_TRUE(alice.start()) << alice.error();
    ASSERT_TRUE(bob.start()) << bob.error();
    EXPECT_TRUE(alice.notices().empty());
    EXPECT_TRUE(bob.notices().empty());

    // "Sign my messages" is on: each signs with the own key, whose passphrase
    // is asked once, for the first message sent or read.
    bob.willEnterPassphrase(homes.colon.passphrase);
    alice.willEnterPassphrase(homes.owner.passphrase);
    bob.send(aliceAtBob, "Hello Alice");
    ASSERT_EQ(alice.window(bobAtAlice).size(), 1u);
    EXPECT_EQ(alice.window(bobAtAlice)[0].text,
              e2e::startTag + e2e::signedByAssigned + "Hello Alice" + e2e::endTag);

    alice.send(bobAtAlice, "Hello Bob");
    ASSERT_EQ(bob.window(aliceAtBob).size(), 1u);
    EXPECT_EQ(bob.window(aliceAtBob)[0].text,
              e2e::startTag + e2e::signedByAssigned + "Hello Bob" + e2e::endTag);
    EXPECT_EQ(alice.prompts().size(), 1u);
    EXPECT_EQ(bob.prompts().size(), 1u);
    ASSERT_EQ(m.wire().size(), 2u);
    for (const auto& sent : m.wire())
        EXPECT_NE(sent.text.find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << sent.text;
    EXPECT_TRUE(alice.notices().empty());
    EXPECT_TRUE(bob.notices().empty());
    // Nothing found was stored.
    for (Profile* p : {&alice, &bob})
        for (const char* key : {"Executable", "HomeDirectory", "Decrypt"})
            EXPECT_FALSE(p->host().get(0, key).has_value()) << p->name() << " " << key;
    EXPECT_EQ(m.faults(), std::vector<std::string>());
    alice.stop();
    bob.stop();
}

INSTANTIATE_TEST_SUITE_P(Installed, InstalledConversation, ::testing::ValuesIn(installedCases()),
                         [](const auto& info) {
                             return std::string(info.param.configuration.name) + "_" +
                                    gpgtest::placeName(info.param.place);
                         });

} // namespace
