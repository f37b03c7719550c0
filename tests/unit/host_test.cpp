#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"

using namespace pellomar;

namespace {

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override { host_.bindPlugin(); }
    // Runs after each fixture test, even one that an ASSERT left early, so the settings and
    // translation tests also prove that buffers taken from the host went back to it.
    void TearDown() override {
        EXPECT_EQ(host_.liveBlocks(), 0u) << "a host buffer was not given back";
        EXPECT_EQ(host_.badFrees(), 0u);
    }
    standin::Host& host_ = standin::Host::fresh();
};

TEST_F(HostTest, MemoryManagerComesFromTheHost) {
    void* block = hostAlloc(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(host_.liveBlocks(), 1u);
    block = hostRealloc(block, 100);
    ASSERT_NE(block, nullptr);
    hostFree(block);
    void* fromNull = hostRealloc(nullptr, 4); // a null block allocates
    ASSERT_NE(fromNull, nullptr);
    hostFree(fromNull);
    // Freeing null must be harmless; TearDown would report it if the host counted it as a bad
    // free.
    hostFree(nullptr);
}

TEST_F(HostTest, TextSettingsRoundTripPerContactAndReleaseTheHostCopy) {
    ContactHandle alice = host_.addContact();
    writeTextSetting(alice, "KeyUserID", "0123ABCD, Alice <alice@example.org>");
    writeTextSetting(0, "KeyUserID", "FFFF0000, Me");
    char text[512];
    ASSERT_TRUE(readTextSetting(alice, "KeyUserID", text));
    EXPECT_STREQ(text, "0123ABCD, Alice <alice@example.org>");
    ASSERT_TRUE(readTextSetting(0, "KeyUserID", text));
    EXPECT_STREQ(text, "FFFF0000, Me");
    EXPECT_EQ(host_.get(alice, "KeyUserID")->type, settingText);

    // The buffer still holds "FFFF0000, Me" from the read before, so the empty text shows that a
    // failed read clears it.
    EXPECT_FALSE(readTextSetting(alice, "Key", text));
    EXPECT_STREQ(text, "") << "a failed read counts as the empty text";
}

TEST_F(HostTest, LongStoredTextIsCutToTheBuffer) {
    host_.setText(0, "Key", std::string(100, 'k'));
    char small[16];
    ASSERT_TRUE(readTextSetting(0, "Key", small));
    EXPECT_EQ(std::string(small), std::string(15, 'k'));
}

TEST_F(HostTest, NumberSettings) {
    ContactHandle bob = host_.addContact();
    writeByteSetting(bob, "UseEncryption", 1);
    writeDwordSetting(0, "LoggingOn", 0x12345678);
    std::uint8_t byte = 0;
    std::uint32_t dword = 0;
    ASSERT_TRUE(readByteSetting(bob, "UseEncryption", byte));
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(host_.get(bob, "UseEncryption")->type, settingByte);
    ASSERT_TRUE(readDwordSetting(0, "LoggingOn", dword));
    EXPECT_EQ(dword, 0x12345678u);
    // The setting was written for bob only: a read for handle 0 does not find a contact's value.
    EXPECT_FALSE(readByteSetting(0, "UseEncryption", byte));

    host_.setText(bob, "UseEncryption", "yes"); // a text where a number belongs
    EXPECT_FALSE(readByteSetting(bob, "UseEncryption", byte));
}

TEST_F(HostTest, TranslateFallsBackToTheEnglishText) {
    host_.setTranslation("<none>", "<keiner>");
    EXPECT_STREQ(translate("<none>"), "<keiner>");
    EXPECT_STREQ(translate("Contact"), "Contact");
    EXPECT_STREQ(translate(nullptr), "");
}

TEST(HostUnbound, CallsWithoutAHostAnswerZero) {
    // Without the fixture nothing binds a host here, and this drops the one an earlier test left
    // bound.
    bindHost(nullptr);
    EXPECT_EQ(callService("LangPack/TranslateString", 0, 0), 0);
    EXPECT_EQ(hostAlloc(4), nullptr);
    EXPECT_STREQ(translate("x"), "x");
}

TEST(PluginLibrary, LoadsAndAnswersAsTheHostExpects) {
    standin::Host& host = standin::Host::fresh();
    testutil::LoadedPlugin plugin = testutil::loadPlugin(PM_PLUGIN_PATH);
    ASSERT_NE(plugin.module, nullptr) << plugin.error;
    ASSERT_NE(plugin.info, nullptr);
    ASSERT_NE(plugin.load, nullptr);
    ASSERT_NE(plugin.unload, nullptr);

    // The answer must not depend on the host version, from 0 up to the largest value.
    for (std::uint32_t hostVersion : {0u, 0x00070000u, 0xFFFFFFFFu}) {
        PluginInfo* info = plugin.info(hostVersion);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->size, static_cast<std::int32_t>(sizeof(PluginInfo)));
        EXPECT_EQ(info->version, 0x00000103u);
        EXPECT_STREQ(info->shortName, "Pellomar Plugin (Ansi/Unicode)");
        EXPECT_EQ(info->flags, 0u);
        EXPECT_EQ(info->replacesDefaultModule, 0);
    }
    // The library gets its host only through this link; the info calls above had to work without
    // it.
    EXPECT_EQ(plugin.load(host.link()), 0);
    EXPECT_EQ(host.callCount("Miranda/System/GetMMI"), 1u);
    EXPECT_EQ(plugin.unload(), 0);
    testutil::unloadPlugin(plugin);
}

} // namespace
