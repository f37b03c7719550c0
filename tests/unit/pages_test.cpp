// The page records the plugin hands to the host's options dialog and details
// window; in the Windows build they carry the dialog procedures, natively none.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"
#include "ui/pages.h"
#include "ui/ui.h"

using namespace pellomar;

namespace {

struct Added {
    HostWord w;
    PageRecord record;
    std::string title, group;
};

class Pages : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.bindPlugin();
        pluginInstance = &instance_;
        // Both services are replaced by recorders that file each call under the service's name, so
        // a test can also check that the other service was not called.
        for (const char* service : {"Opt/AddPage", "UserInfo/AddPage"}) {
            host_.setService(service, [this, service](HostWord w, HostWord l) -> HostWord {
                auto* r = reinterpret_cast<const PageRecord*>(l);
                // The second word carries the record's address. A null title or group becomes
                // "(null)", which keeps it distinct from an empty text.
                added_[service].push_back(
                    {w, *r, r->title ? r->title : "(null)", r->group ? r->group : "(null)"});
                return 0;
            });
        }
        // Only these two texts get a translation. The title "Pellomar" has none and is expected
        // back unchanged, while the group must arrive as "Erweiterungen".
        host_.setTranslation("Pellomar Advanced", "Pellomar Erweitert");
        host_.setTranslation("Plugins", "Erweiterungen");
    }
    // pluginInstance points into this fixture object, which is destroyed after the test, so the
    // global must not keep the address.
    void TearDown() override { pluginInstance = nullptr; }

    // templateName holds a small resource number in a pointer's place, not the address of a
    // string, so it is compared as an integer and must not be dereferenced.
    static std::uintptr_t resource(const PageRecord& r) {
        return reinterpret_cast<std::uintptr_t>(r.templateName);
    }
    // Everything but the words a page sets stays 0.
    static void expectUnsetWordsZero(const PageRecord& r) {
        EXPECT_EQ(r.position, 0);
        EXPECT_EQ(r.icon, 0);
        EXPECT_EQ(r.groupPosition, 0);
        EXPECT_EQ(r.groupIcon, 0);
        // The OR is 0 only when all four words are 0.
        EXPECT_EQ(r.reserved1 | r.reserved2 | r.reserved3 | r.reserved4, 0);
    }

    standin::Host& host_ = standin::Host::fresh();
    int instance_ = 0;
    std::map<std::string, std::vector<Added>> added_;
};

TEST_F(Pages, OptionsGetTheKeysPageThenTheCommandsPage) {
    EXPECT_EQ(OptInitialiseHook(0x4711, 0x99), 0);
    const auto& pages = added_["Opt/AddPage"];
    ASSERT_EQ(pages.size(), 2u);
    struct Expected {
        const char* title;
        std::uintptr_t resource;
        HostWord flags;
    };
    // The order is checked as well: resource 108 must be added before 107.
    const Expected expected[] = {{"Pellomar", 108, 4}, {"Pellomar Erweitert", 107, 6}};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const Added& a = pages[n];
        EXPECT_EQ(a.w, 0x4711) << "the event's own word";
        EXPECT_EQ(a.record.size, static_cast<HostWord>(sizeof(PageRecord)));
        EXPECT_EQ(a.title, expected[n].title);
        EXPECT_EQ(a.group, "Erweiterungen");
        EXPECT_EQ(resource(a.record), expected[n].resource);
        EXPECT_EQ(a.record.instance, reinterpret_cast<HostWord>(&instance_));
        EXPECT_EQ(a.record.flags, expected[n].flags);
        EXPECT_EQ(a.record.dialogProc != 0, testutil::windowsBuild());
        expectUnsetWordsZero(a.record);
    }
    // Natively both procedures are 0, so they can differ only in the Windows build.
    if (testutil::windowsBuild()) {
        EXPECT_NE(pages[0].record.dialogProc, pages[1].record.dialogProc);
    }
    EXPECT_TRUE(added_["UserInfo/AddPage"].empty());
}

TEST_F(Pages, EveryDetailsWindowGetsTheDetailsPage) {
    for (HostWord contact : {HostWord{0}, HostWord{0x1010}}) {
        // Without the clear, the second pass would count the first pass's page too and find 2.
        added_.clear();
        EXPECT_EQ(UserInfoInitialiseHook(0x815, contact), 0);
        const auto& pages = added_["UserInfo/AddPage"];
        ASSERT_EQ(pages.size(), 1u) << "also for the user's own details";
        const Added& a = pages[0];
        EXPECT_EQ(a.w, 0x815);
        EXPECT_EQ(a.record.size, static_cast<HostWord>(sizeof(PageRecord)));
        EXPECT_EQ(a.title, "Pellomar Plugin");
        EXPECT_EQ(a.group, "(null)");
        EXPECT_EQ(resource(a.record), 102u);
        EXPECT_EQ(a.record.instance, reinterpret_cast<HostWord>(&instance_));
        EXPECT_EQ(a.record.flags, 0);
        EXPECT_EQ(a.record.dialogProc != 0, testutil::windowsBuild());
        expectUnsetWordsZero(a.record);
    }
}

// What a page's Apply takes from its controls goes into the settings in
// memory and into the store: only the settings it names, each text usable
// again, "Store Passphrases Temporary" together with the cache.
TEST(PageApply, TakesTheNamedSettingsIntoMemoryAndTheStore) {
    standin::Host& host = standin::Host::fresh();
    host.bindPlugin();
    PluginSettings = Settings{};
    copyText(PluginSettings.Encrypt, sizeof PluginSettings.Encrypt, "the old Encrypt");
    copyText(PluginSettings.Decrypt, sizeof PluginSettings.Decrypt, "a Decrypt not applied");
    // All bits are set so that the checks below can see which ones applySettings clears: those of
    // Encrypt and StartTag, but not that of Decrypt.
    PluginSettings.unusable = ~0u; // every text stored too long
    PluginSettings.StorePassphrases = 1;
    PluginSettings.AutoImportPublicKeys = 1;
    resetPassphraseCache();
    cachePassphrase("Alice", "alice pass");

    Settings staged{};
    copyText(staged.Encrypt, sizeof staged.Encrypt, "--encrypt %plainfile%");
    copyText(staged.StartTag, sizeof staged.StartTag, "[\r\n");
    copyText(staged.Decrypt, sizeof staged.Decrypt, "not named, not taken");
    // Both switches go from 1 to 0, so a setting that was skipped would still read 1.
    staged.StorePassphrases = 0;
    staged.AutoImportPublicKeys = 0;
    applySettings(staged, {settingKey::Encrypt, settingKey::StartTag, settingKey::StorePassphrases,
                           settingKey::AutoImportPublicKeys});

    EXPECT_STREQ(PluginSettings.Encrypt, "--encrypt %plainfile%");
    EXPECT_STREQ(PluginSettings.StartTag, "[\r\n");
    EXPECT_STREQ(PluginSettings.Decrypt, "a Decrypt not applied");
    EXPECT_TRUE(settingUsable(settingKey::Encrypt));
    EXPECT_TRUE(settingUsable(settingKey::StartTag));
    EXPECT_FALSE(settingUsable(settingKey::Decrypt));
    EXPECT_EQ(PluginSettings.StorePassphrases, 0u);
    EXPECT_EQ(PluginSettings.AutoImportPublicKeys, 0u);
    EXPECT_EQ(cachedPassphraseCount(), 0) << "switched off, the cache is wiped";
    EXPECT_FALSE(passphraseCacheHoldsMemory());

    struct Stored {
        const char* key;
        std::uint8_t type;
        std::uint32_t number;
        std::string text;
    };
    // Type 255 entries carry a text and type 4 entries a number; the field an entry does not use
    // is expected to be 0 or empty.
    for (const Stored& e :
         {Stored{"Encrypt", 255, 0, "--encrypt %plainfile%"}, Stored{"StartTag", 255, 0, "[\r\n"},
          Stored{"StorePassphrases", 4, 0, ""}, Stored{"AutoImportPublicKeys", 4, 0, ""}}) {
        SCOPED_TRACE(e.key);
        auto value = host.get(0, e.key);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, e.type);
        EXPECT_EQ(value->number, e.number);
        EXPECT_EQ(value->text, e.text);
    }
    EXPECT_FALSE(host.get(0, "Decrypt")) << "a setting not named is not written";
    // PluginSettings is global, so what was applied here must not reach the next test in the same
    // program.
    PluginSettings = Settings{};
}

} // namespace
