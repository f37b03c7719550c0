// Load, the start-up once the host's modules are loaded, and Unload, with the
// key lists filled from a real gpg.
#include <cstdio>
#include <set>

#include "app/startup.h"
#include "filters/passphrase_cache.h"
#include "gpg/installed_gpg.h"
#include "keys/keylist.h"
#include "keys/menu.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"

using namespace pellomar;
using namespace plugintest;

namespace {

// What the host's services were asked, kept for the checks. The carrying set is also input: the
// IsProtoOnContact service answers from it, so a test decides beforehand which contacts already
// have the module.
struct ChainHost {
    std::set<ContactHandle> carrying;
    std::vector<ContactHandle> added;
    std::vector<std::pair<std::string, HostWord>> menuItems; // name, position
    std::vector<std::string> menuServices;
    std::vector<std::pair<std::string, std::int32_t>> modules;
};
// One record for the whole program, which lets the services set in SetUp reach it without
// capturing the test. It outlives each test, so SetUp has to replace it.
ChainHost& chainHost() {
    static ChainHost h;
    return h;
}

class StartupTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                    protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind, false);
        // Without a fresh record the counts would include the items of earlier tests, and the menu
        // handles would not start at 0x501 again.
        chainHost() = ChainHost{};
        auto& host = standin::Host::current();
        // The answer is the set's count, so 1 for a contact that has the module and 0 for one that
        // has not.
        host.setService("Proto/IsProtoOnContact", [](HostWord contact, HostWord l) -> HostWord {
            EXPECT_STREQ(reinterpret_cast<const char*>(l), "PellomarPlugin");
            return chainHost().carrying.count(contact);
        });
        // The contact goes into both members: added keeps the order and any repeats, and carrying
        // makes later questions about the contact answer 1.
        host.setService("Proto/AddToContact", [](HostWord contact, HostWord l) -> HostWord {
            EXPECT_STREQ(reinterpret_cast<const char*>(l), "PellomarPlugin");
            chainHost().added.push_back(contact);
            chainHost().carrying.insert(contact);
            return 0;
        });
        host.setService("Proto/RegisterModule", [](HostWord, HostWord l) -> HostWord {
            auto* module = reinterpret_cast<ProtocolModule*>(l);
            EXPECT_EQ(module->size, static_cast<std::int32_t>(sizeof(ProtocolModule)));
            // The name is copied into a std::string, so the record does not depend on how long the
            // plugin keeps its structure.
            chainHost().modules.push_back({module->name, module->type});
            return 0;
        });
        host.setService("CList/AddContactMenuItem", [](HostWord, HostWord l) -> HostWord {
            auto* item = reinterpret_cast<MenuItem*>(l);
            EXPECT_EQ(item->size, static_cast<HostWord>(sizeof(MenuItem)));
            // The item for a key a contact sent stays hidden until a menu
            // for such a contact opens.
            EXPECT_EQ(item->flags, item->position == 10000002 ? menuHidden : 0) << item->name;
            chainHost().menuItems.push_back({item->name, item->position});
            chainHost().menuServices.push_back(item->service);
            // The size is read after the push, so the first item gets handle 0x501, the second
            // 0x502 and the third 0x503.
            return 0x500 + static_cast<HostWord>(chainHost().menuItems.size());
        });
    }
    void TearDown() override { tearDownPlugin(); }

    // The settings the start-up loads, as the store holds them.
    void storeSettings(const std::string& executable) {
        // Contact 0 stands for the plugin's own settings. The home and the templates are copied
        // from PluginSettings as they are at this call, so it has to come before the start-up that
        // reads the store.
        auto& host = standin::Host::current();
        host.setText(0, "Executable", executable);
        host.setText(0, "HomeDirectory", PluginSettings.HomeDirectory);
        host.setText(0, "Tempdir", tempdir());
        for (auto [key, value] : {std::pair{"ListPublicKeys", PluginSettings.ListPublicKeys},
                                  {"ListSecretKeys", PluginSettings.ListSecretKeys},
                                  {"ExportPublicKey", PluginSettings.ExportPublicKey},
                                  {"DetectUserID", PluginSettings.DetectUserID}})
            host.setText(0, key, value);
    }
};

TEST_P(StartupTest, WithoutGpgEverythingButTheKeyListsIsRegistered) {
    auto& host = standin::Host::current();
    ContactHandle carrying = host.addContact();
    ContactHandle first = host.addContact();
    ContactHandle second = host.addContact();
    // This contact already has the module, so the start-up must pass it over; the other two have
    // to be added.
    chainHost().carrying.insert(carrying);
    storeSettings("");
    // With none stored, the plugin looks for gpg: there is none.
    const gpgtest::NothingInstalled nothing;

    EXPECT_EQ(pluginLoad(host.link()), 0);
    // Load hooks the announcement of the modules, and the options hook follows only in startUp.
    // The loop further down finds it registered once by then.
    EXPECT_EQ(host.hookCount("Miranda/System/ModulesLoaded"), 1u);
    EXPECT_EQ(host.hookCount("Opt/Initialise"), 0u) << "Load does only what must happen at once";
    startUp(host);

    // ASSERT rather than EXPECT, because the next lines index the first notice and would read past
    // an empty vector.
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Warning");
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // text begins and leaves open what follows.
    EXPECT_EQ(seen().notices[0].text.rfind(
                  "The Pellomar Plugin requires the Pellomar executable \"gpg.exe\".", 0),
              0u);
    EXPECT_EQ(keyListCount(publicKeyList), 0);
    EXPECT_EQ(keyListCount(secretKeyList), 0);
    for (const char* service :
         {"PellomarPlugin/SendMsg", "PellomarPlugin/SendMsgW", "PellomarPlugin/RecvMessage",
          "PellomarPlugin/RecvMessageW", "PellomarPlugin/UseEncryption",
          "PellomarPlugin/SendPublicKey", "PellomarPlugin/UseSentKey"})
        EXPECT_TRUE(host.pluginHasService(service)) << service;
    for (const char* event :
         {"Opt/Initialise", "UserInfo/Initialise", "DB/Contact/Added", "CList/PreBuildContactMenu"})
        EXPECT_EQ(host.hookCount(event), 1u) << event;
    ASSERT_EQ(chainHost().modules.size(), 1u);
    EXPECT_EQ(chainHost().modules[0],
              (std::pair<std::string, std::int32_t>{"PellomarPlugin", 2000}));
    // Both contacts without the module were added, in the order in which they were made, and the
    // one that had it was not.
    EXPECT_EQ(chainHost().added, (std::vector<ContactHandle>{first, second}));
    using Item = std::pair<std::string, HostWord>;
    EXPECT_EQ(chainHost().menuItems,
              (std::vector<Item>{{"Use Pellomar Encryption", 10000000},
                                 {"Send Pellomar Key", 10000001},
                                 {"Use the Received Pellomar Key", 10000002}}));
    EXPECT_EQ(chainHost().menuServices, (std::vector<std::string>{"PellomarPlugin/UseEncryption",
                                                                  "PellomarPlugin/SendPublicKey",
                                                                  "PellomarPlugin/UseSentKey"}));
    // The plugin keeps the handles the host returned, in the order of the items above.
    EXPECT_EQ(useEncryptionItem, 0x501);
    EXPECT_EQ(sendKeyItem, 0x502);
    EXPECT_EQ(useSentKeyItem, 0x503);

    // A contact made later gets the module, without asking first.
    chainHost().added.clear();
    // The contact is one that IsProtoOnContact would answer 1 for. That it is added all the same
    // shows that this handler does not ask.
    host.notify("DB/Contact/Added", carrying, 0);
    EXPECT_EQ(chainHost().added, (std::vector<ContactHandle>{carrying}));
    EXPECT_EQ(pluginUnload(), 0);
}

TEST_P(StartupTest, KeyListsAreFilledAtStartAndReleasedAtUnload) {
    auto& host = standin::Host::current();
    storeSettings(gpgtest::executableOf(GetParam().kind));
    // Counted before Load and compared after Unload, so whatever the plugin takes in between, key
    // lists and cached passphrase included, has to be given back.
    std::size_t before = host.liveBlocks();
    pluginLoad(host.link());
    startUp(host);
    EXPECT_TRUE(seen().notices.empty());

    // The fixture's home holds two key pairs.
    for (KeyListKind list : {publicKeyList, secretKeyList}) {
        ASSERT_EQ(keyListCount(list), 2) << list;
        // The lines of a list lie in one block, 512 bytes apart. The subtraction means something
        // only because both pointers are into that block.
        EXPECT_EQ(keyListLine(list, 1) - keyListLine(list, 0), 512);
        // The two lines are joined because the order in which gpg lists the keys does not matter
        // here.
        std::string lines = std::string(keyListLine(list, 0)) + "\n" + keyListLine(list, 1);
        EXPECT_NE(lines.find(homes().owner.keyId + ", " + homes().owner.userId), std::string::npos)
            << lines;
        // A gpg on Windows ends its lines with CR LF, and no CR may stay in a list line.
        EXPECT_EQ(lines.find('\r'), std::string::npos);
    }
    // One cached passphrase gives Unload something besides the key lists to release before the
    // blocks are counted.
    cachePassphrase("someone", "secret");
    EXPECT_EQ(pluginUnload(), 0);
    EXPECT_EQ(host.liveBlocks(), before) << "every block the plugin took is back";
    resetPassphraseCache();
}

TEST_P(StartupTest, FailedRefreshEmptiesTheListWithOneNotice) {
    resetKeyList(publicKeyList);
    refreshKeyList(publicKeyList);
    // The list is filled first, so that the zero below means it was emptied and not that it never
    // held anything.
    ASSERT_EQ(keyListCount(publicKeyList), 2);
    set(PluginSettings.Executable, tempdir() + "/no-such-gpg");
    refreshKeyList(publicKeyList);
    EXPECT_EQ(keyListCount(publicKeyList), 0);
    ASSERT_EQ(seen().notices.size(), 1u);
    EXPECT_EQ(
        seen().notices[0].text.rfind("Could not generate a list of the public Pellomar keys.", 0),
        0u);
    // No Load or Unload runs in this test, so it releases the list itself.
    freeKeyList(publicKeyList);
    resetKeyList(publicKeyList);
}

// With nothing stored but the paths, the start-up asks gpg its version and
// every template not stored takes the default for that gpg; a stored one
// stays as stored, and nothing is written to the store.
TEST_P(StartupTest, TemplatesNotStoredFollowTheVersionOfTheGpgThere) {
    auto& host = standin::Host::current();
    // Beside the test's own Tempdir, not in it: a name of this run alone.
    const std::string log = tempdir() + "-startup.log";
    // The round with nothing stored has to be first: the store keeps Decrypt once it is set, and
    // nothing here takes it out again.
    for (bool storedDecrypt : {false, true}) {
        SCOPED_TRACE(storedDecrypt ? "Decrypt stored" : "nothing stored");
        host.setText(0, "Executable", gpgtest::executableOf(GetParam().kind));
        host.setText(0, "HomeDirectory", PluginSettings.HomeDirectory);
        host.setText(0, "Tempdir", tempdir());
        host.setText(0, "LogFile", log);
        host.setDword(0, "LoggingOn", 1);
        if (storedDecrypt)
            host.setText(0, "Decrypt", "stored decrypt");
        testutil::writeBytes(log, "");
        // Taken after the test's own settings are stored, so that a difference could come only
        // from the plugin.
        std::size_t writes = host.writes();
        pluginLoad(host.link());
        startUp(host);
        EXPECT_EQ(host.writes(), writes);
        const gpgtest::Templates expected = gpgtest::templatesOf(GetParam().kind);
        EXPECT_STREQ(PluginSettings.DetectUserID, expected.detectUserID);
        EXPECT_STREQ(PluginSettings.Decrypt, storedDecrypt ? "stored decrypt" : expected.decrypt);
        EXPECT_STREQ(PluginSettings.Encrypt, expected.encrypt);
        const std::string written = testutil::readBytes(log);
        EXPECT_NE(written.find("--- Pellomar.Tempdir: " + tempdir() + "\r\n"), std::string::npos)
            << written;
        EXPECT_NE(written.find("--- Pellomar.gpgVersion\r\n"), std::string::npos) << written;
        EXPECT_NE(written.find("gpg (GnuPG) "), std::string::npos) << written;
        // The list template was not stored either, so two keys here show that the default chosen
        // for this gpg really works with it.
        EXPECT_EQ(keyListCount(secretKeyList), 2);
        pluginUnload();
        // The log lies beside the temporary folder, not in it, so it is removed by hand, once
        // Unload has ended the plugin's use of it.
        std::remove(log.c_str());
    }
}

// Each test runs once per gpg configuration. The configuration's name becomes part of the test's
// name, so it has to be unique and hold only characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Gpg, StartupTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
