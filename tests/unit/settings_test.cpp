#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/settings.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.bindPlugin();
        PluginSettings = Settings{};
    }
    void TearDown() override {
        EXPECT_EQ(host_.liveBlocks(), 0u) << "a read setting was not released";
        EXPECT_EQ(host_.badFrees(), 0u);
    }
    standin::Host& host_ = standin::Host::fresh();
};

TEST_F(SettingsTest, FreshProfileLoadsEveryDefault) {
    loadSettings();
    const Settings& s = PluginSettings;
    EXPECT_STREQ(s.Executable, "");
    EXPECT_STREQ(s.HomeDirectory, "");
    EXPECT_STREQ(s.ListPublicKeys, "--homedir \"%home%\" --with-colon --list-public-keys");
    EXPECT_STREQ(s.ListSecretKeys, "--homedir \"%home%\" --with-colon --list-secret-keys");
    EXPECT_STREQ(s.ImportPublicKey, "--homedir \"%home%\" --import \"%keyfile%\"");
    EXPECT_STREQ(s.ExportPublicKey, "--homedir \"%home%\" --batch --yes --armor --comment \"\" "
                                    "--no-version --export \"%userid%\"");
    EXPECT_STREQ(s.DetectUserID, "--homedir \"%home%\" --batch --decrypt \"%cipherfile%\"");
    EXPECT_STREQ(s.Encrypt, "--homedir \"%home%\" --batch --yes --armor --comment \"\" "
                            "--no-version --recipient \"%userid%\" --output \"%cipherfile%\" "
                            "--encrypt \"%plainfile%\"");
    EXPECT_STREQ(s.Decrypt, "--homedir \"%home%\" --yes --passphrase-fd 0 --output "
                            "\"%plainfile%\" --decrypt \"%cipherfile%\"");
    EXPECT_STREQ(s.Tempdir, "C:\\TEMP");
    EXPECT_STREQ(s.StartTag, "<Pellomar Plugin>\r\n");
    EXPECT_STREQ(s.EndTag, "\r\n</Pellomar Plugin>");
    EXPECT_STREQ(s.LogFile, "c:\\miranda-pellomar.log");
    EXPECT_EQ(s.LoggingOn, 0u);
    EXPECT_EQ(s.StorePassphrases, 1u);
    EXPECT_EQ(s.AutoImportPublicKeys, 1u);
    EXPECT_EQ(host_.writes(), 0u) << "nothing is written back";
}

TEST_F(SettingsTest, StoredValuesWinAndAreTakenAsStored) {
    host_.setText(0, "Executable", "C:\\gpg\\gpg.exe");
    host_.setText(0, "Encrypt", ""); // an empty template stays empty
    host_.setDword(0, "LoggingOn", 2);
    host_.setDword(0, "StorePassphrases", 0);
    host_.setText(1234, "Executable", "not the user's own"); // another contact
    host_.setText(0, "Decrypt", "other module", "SomeoneElse");
    loadSettings();
    EXPECT_STREQ(PluginSettings.Executable, "C:\\gpg\\gpg.exe");
    EXPECT_STREQ(PluginSettings.Encrypt, "");
    EXPECT_STREQ(PluginSettings.Decrypt, defaults::Decrypt);
    EXPECT_EQ(PluginSettings.LoggingOn, 2u);
    EXPECT_EQ(PluginSettings.StorePassphrases, 0u);
}

TEST_F(SettingsTest, OverlongStoredTextIsCutToItsBuffer) {
    host_.setText(0, "StartTag", std::string(500, 'x'));
    loadSettings();
    EXPECT_EQ(std::strlen(PluginSettings.StartTag), sizeof PluginSettings.StartTag - 1);
    EXPECT_STREQ(PluginSettings.EndTag, defaults::EndTag); // the neighbour is intact
}

TEST_F(SettingsTest, ValueOfTheWrongTypeCountsAsMissing) {
    host_.setDword(0, "Tempdir", 7);
    host_.setText(0, "LoggingOn", "1");
    loadSettings();
    EXPECT_STREQ(PluginSettings.Tempdir, "C:\\TEMP");
    EXPECT_EQ(PluginSettings.LoggingOn, 0u);
}

TEST_F(SettingsTest, ResetPutsBackTemplatesAndTempdirOnly) {
    Settings s{};
    std::strcpy(s.Encrypt, "edited");
    std::strcpy(s.Tempdir, "D:\\tmp");
    std::strcpy(s.Executable, "C:\\gpg.exe");
    std::strcpy(s.StartTag, "[");
    s.LoggingOn = 1;
    resetCommandDefaults(s);
    EXPECT_STREQ(s.Encrypt, defaults::Encrypt);
    EXPECT_STREQ(s.ListSecretKeys, defaults::ListSecretKeys);
    EXPECT_STREQ(s.Tempdir, defaults::Tempdir);
    EXPECT_STREQ(s.Executable, "C:\\gpg.exe");
    EXPECT_STREQ(s.StartTag, "[");
    EXPECT_EQ(s.LoggingOn, 1u);
}

TEST(TagEscapes, EscapeAndUnescape) {
    struct Case {
        const char* plain;
        const char* escaped;
    } cases[] = {
        {"<Pellomar Plugin>\r\n", "<Pellomar Plugin>\\r\\n"},
        {"\r\n</Pellomar Plugin>", "\\r\\n</Pellomar Plugin>"},
        {"a\tb", "a\\tb"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.plain);
        ASSERT_TRUE(escapeTag(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, c.escaped);
        unescapeTag(buffer);
        EXPECT_STREQ(buffer, c.plain);
    }
}

TEST(TagEscapes, UnknownBackslashSequencesStay) {
    char buffer[16] = "a\\xb\\";
    unescapeTag(buffer);
    EXPECT_STREQ(buffer, "a\\xb\\");
}

TEST(TagEscapes, EscapingGrowsByOnePerControlCharacterAndIsBounded) {
    char buffer[8] = "\r\n\t";
    ASSERT_TRUE(escapeTag(buffer, 7)); // six characters and the NUL
    EXPECT_STREQ(buffer, "\\r\\n\\t");

    char tight[6] = "ab\r\n";
    EXPECT_FALSE(escapeTag(tight, sizeof tight)); // needs 7 bytes
    EXPECT_STREQ(tight, "ab\r\n");
    escapeTag(nullptr, 8);
    unescapeTag(nullptr);
}

} // namespace
