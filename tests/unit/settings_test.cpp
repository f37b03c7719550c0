#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/gpg_version.h"
#include "platform/files.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

using namespace pellomar;

namespace {

// Each test starts with a fresh host and a value-initialised PluginSettings. Where the default
// Tempdir exists, the expectations on the user's temporary folder would not hold, so SetUp skips
// the test. TearDown still runs after a skip, which works because host_ is already set at
// construction.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The default C:\TEMP exists neither natively nor in the tests' wine
        // prefix: a profile with no Tempdir stored gets the user's own
        // temporary folder, here one of the test's.
        if (platform::directoryExists(defaults::Tempdir))
            GTEST_SKIP() << "C:\\TEMP exists here";
        host_.bindPlugin();
        PluginSettings = Settings{};
    }
    void TearDown() override {
        EXPECT_EQ(host_.liveBlocks(), 0u) << "a read setting was not released";
        EXPECT_EQ(host_.badFrees(), 0u);
    }
    standin::Host& host_ = standin::Host::fresh();
    // The order of these members matters: pointed_ and userTemp are built from userTemp_, and
    // destruction in reverse order ends pointed_ while the object for the folder it names still
    // exists.
    const testutil::TempDir userTemp_;
    const testutil::UserTempFolder pointed_{userTemp_.str()};
    // What the user's own temporary folder is named, written out.
    const std::string userTemp = userTemp_.str();
};

TEST_F(SettingsTest, FreshProfileLoadsEveryDefault) {
    loadSettings();
    const Settings& s = PluginSettings;
    EXPECT_STREQ(s.Executable, "");
    EXPECT_STREQ(s.HomeDirectory, "");
    EXPECT_STREQ(s.ListPublicKeys,
                 "--homedir \"%home%\" --with-colon --with-fingerprint --list-public-keys");
    EXPECT_STREQ(s.ListSecretKeys,
                 "--homedir \"%home%\" --with-colon --with-fingerprint --list-secret-keys");
    EXPECT_STREQ(s.ImportPublicKey, "--homedir \"%home%\" --status-fd 2 --import \"%keyfile%\"");
    EXPECT_STREQ(s.ExportPublicKey, "--homedir \"%home%\" --batch --yes --armor --comment \"\" "
                                    "--no-version --export \"%userid%\"");
    EXPECT_STREQ(s.DetectUserID, "--homedir \"%home%\" --batch --status-fd 2 --max-output 4194304 "
                                 "--output \"%plainfile%\" --decrypt \"%cipherfile%\"");
    EXPECT_STREQ(s.Encrypt, "--homedir \"%home%\" --batch --yes --armor --comment \"\" "
                            "--no-version --trust-model always --recipient \"%userid%\" "
                            "--output \"%cipherfile%\" --encrypt \"%plainfile%\"");
    EXPECT_STREQ(s.Decrypt,
                 "--homedir \"%home%\" --yes --status-fd 2 --max-output 4194304 "
                 "--passphrase-fd 0 --output \"%plainfile%\" --decrypt \"%cipherfile%\"");
    // Unlike the other fields, this one does not get its constant from defaults: that folder does
    // not exist, so the user's own takes its place.
    EXPECT_EQ(std::string(s.Tempdir), userTemp);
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
    // Numbers are not reduced to 0 or 1: the 2 must come back as 2.
    host_.setDword(0, "LoggingOn", 2);
    host_.setDword(0, "StorePassphrases", 0);
    host_.setText(1234, "Executable", "not the user's own"); // another contact
    // A value of the same name in another module must not be picked up, so Decrypt still gets its
    // default.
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
    // The last byte is kept for the NUL, so the cut text is one character shorter than the buffer.
    EXPECT_EQ(std::strlen(PluginSettings.StartTag), sizeof PluginSettings.StartTag - 1);
    EXPECT_STREQ(PluginSettings.EndTag, defaults::EndTag); // the neighbour is intact
}

TEST_F(SettingsTest, ValueOfTheWrongTypeCountsAsMissing) {
    // No conversion is tried: the number 7 does not become a path, and the text "1" does not
    // switch logging on.
    host_.setDword(0, "Tempdir", 7);
    host_.setText(0, "LoggingOn", "1");
    loadSettings();
    EXPECT_EQ(std::string(PluginSettings.Tempdir), userTemp);
    EXPECT_EQ(PluginSettings.LoggingOn, 0u);
}

TEST_F(SettingsTest, ResetPutsBackTemplatesAndTempdirOnly) {
    Settings s{};
    std::strcpy(s.Encrypt, "edited");
    std::strcpy(s.Tempdir, "D:\\tmp");
    std::strcpy(s.Executable, "C:\\gpg.exe");
    std::strcpy(s.StartTag, "[");
    s.LoggingOn = 1;
    // The reset works on the object it is given, here a local one. Executable, StartTag and
    // LoggingOn are the user's own choices outside the command defaults and must keep their edited
    // values.
    resetCommandDefaults(s);
    EXPECT_STREQ(s.Encrypt, defaults::Encrypt);
    EXPECT_STREQ(s.ListSecretKeys, defaults::ListSecretKeys);
    EXPECT_EQ(std::string(s.Tempdir), userTemp);
    EXPECT_STREQ(s.Executable, "C:\\gpg.exe");
    EXPECT_STREQ(s.StartTag, "[");
    EXPECT_EQ(s.LoggingOn, 1u);
}

TEST_F(SettingsTest, MissingDefaultTempdirGivesTheUsersOwnFolderNeverCreatesIt) {
    loadSettings();
    EXPECT_EQ(std::string(PluginSettings.Tempdir), userTemp);
    EXPECT_FALSE(platform::directoryExists(defaults::Tempdir)) << "the default was made";

    // A stored Tempdir is used as stored, even one that does not exist.
    host_.setText(0, "Tempdir", "Q:\\nowhere");
    loadSettings();
    EXPECT_STREQ(PluginSettings.Tempdir, "Q:\\nowhere");
    // Reset puts the default back, and a missing default is never the one in use.
    resetCommandDefaults(PluginSettings);
    EXPECT_EQ(std::string(PluginSettings.Tempdir), userTemp);
    EXPECT_EQ(host_.writes(), 0u) << "nothing is written to the store";
}

TEST_F(SettingsTest, ExistingDefaultTempdirIsTheOneInUse) {
    // Natively "C:\TEMP" is a name relative to the working folder: made there,
    // in a folder of the test's, it exists for the plugin as on Windows. (Under
    // wine the prefix's own C:\TEMP would be seen by the other test programs
    // running beside this one.)
    if (testutil::windowsBuild())
        GTEST_SKIP() << "natively only";
    const testutil::TempDir work;
    // The working folder belongs to the whole process, so it is put back at the end, before work
    // is destroyed. The checks in between use EXPECT, which does not leave the test on a failure
    // and so cannot skip that step.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    std::filesystem::create_directory(defaults::Tempdir);
    loadSettings();
    EXPECT_STREQ(PluginSettings.Tempdir, "C:\\TEMP");
    // A different value goes in first, so that the reset has something to undo.
    std::strcpy(PluginSettings.Tempdir, "D:\\tmp");
    resetCommandDefaults(PluginSettings);
    EXPECT_STREQ(PluginSettings.Tempdir, "C:\\TEMP");
    std::filesystem::current_path(before);
}

TEST_F(SettingsTest, TemplatesNotStoredFollowTheGpgInUseStoredOnesWin) {
    host_.setText(0, "Decrypt", "stored decrypt");
    loadSettings();
    // DetectUserID was not stored and takes the gpg21 text; Decrypt was stored and keeps its own
    // until a reset.
    useTemplateSet(TemplateSet::gpg21);
    EXPECT_STREQ(PluginSettings.DetectUserID, defaults::gpg21::DetectUserID);
    EXPECT_STREQ(PluginSettings.Decrypt, "stored decrypt");
    EXPECT_STREQ(PluginSettings.Encrypt, defaults::Encrypt) << "the same in both sets";
    // Reset puts back the defaults of the gpg in use, the stored one too.
    resetCommandDefaults(PluginSettings);
    EXPECT_STREQ(PluginSettings.Decrypt, defaults::gpg21::Decrypt);
    // Going back changes DetectUserID at once. Decrypt is looked at only after another reset,
    // since the store still holds a text for it.
    useTemplateSet(TemplateSet::gpg14);
    EXPECT_STREQ(PluginSettings.DetectUserID, defaults::DetectUserID);
    resetCommandDefaults(PluginSettings);
    EXPECT_STREQ(PluginSettings.Decrypt, defaults::Decrypt);
    EXPECT_EQ(host_.writes(), 0u) << "choosing a set writes nothing";
}

TEST_F(SettingsTest, StoredValuesThatDoNotFitAreUnusableNotCut) {
    struct Case {
        const char* key;
        bool unusable; // or cut to fit
    } cases[] = {
        {"Executable", true}, {"HomeDirectory", true}, {"Encrypt", true},  {"DetectUserID", true},
        {"Tempdir", true},    {"StartTag", false},     {"LogFile", false},
    };
    // Each key goes through three loads: one character too many, an exact fit, and one too many
    // again. All of them are cut to the buffer, but only the keys marked in the table become
    // unusable by it; StartTag and LogFile stay in use in their cut form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const TextSetting* setting = findTextSetting(c.key);
        ASSERT_NE(setting, nullptr);
        // size counts the NUL. A field of size 10 would hold 9 characters, so 10 of them are one
        // too many and 9 remain after the load.
        host_.setText(0, c.key, std::string(setting->size, 'x')); // one too many
        loadSettings();
        char* field = setting->in(PluginSettings);
        EXPECT_EQ(std::strlen(field), setting->size - 1);
        EXPECT_EQ(settingUsable(c.key), !c.unusable);
        // What fits exactly is usable.
        host_.setText(0, c.key, std::string(setting->size - 1, 'x'));
        // This load must also clear the mark that the overlong value left behind.
        loadSettings();
        EXPECT_TRUE(settingUsable(c.key));
        host_.setText(0, c.key, std::string(setting->size, 'x'));
        loadSettings();
        markSettingUsable(c.key); // the page put a value that fits in its place
        EXPECT_TRUE(settingUsable(c.key));
    }
}

// The version line may follow other output, but it has to begin its line with exactly "gpg
// (GnuPG)" and a plausible number. The sets change between 2.0, which gives gpg14, and 2.1, which
// gives gpg21. Version 10.0 guards against comparing as text, where "10" would sort before "2".
TEST(GpgVersionLine, ReadsTheVersionWhereverItsLineStands) {
    struct Case {
        const char* output;
        bool found;
        int major, minor;
        TemplateSet set;
    } cases[] = {
        {"gpg (GnuPG) 1.4.23\r\nCopyright (C) 2015\r\n", true, 1, 4, TemplateSet::gpg14},
        {"gpg (GnuPG) 2.2.40\r\nlibgcrypt 1.10.1\r\n", true, 2, 2, TemplateSet::gpg21},
        {"gpg: SetConsoleCP failed: Invalid handle\r\nWarning: Garbled console data "
         "possible\r\ngpg (GnuPG) 2.4.8\r\n",
         true, 2, 4, TemplateSet::gpg21},
        {"gpg (GnuPG) 2.0.30\r\n", true, 2, 0, TemplateSet::gpg14},
        {"gpg (GnuPG) 2.1.0\r\n", true, 2, 1, TemplateSet::gpg21},
        {"gpg (GnuPG) 10.0.1\r\n", true, 10, 0, TemplateSet::gpg21},
        {"gpg (GnuPG/MacGPG2) 2.2.41\r\n", false, 0, 0, TemplateSet::gpg14},
        {"x gpg (GnuPG) 2.2.40\r\n", false, 0, 0, TemplateSet::gpg14},
        {"gpg (GnuPG) two\r\n", false, 0, 0, TemplateSet::gpg14},
        {"gpg (GnuPG) 99999.1\r\n", false, 0, 0, TemplateSet::gpg14},
        {"", false, 0, 0, TemplateSet::gpg14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        GpgVersion version;
        EXPECT_EQ(parseGpgVersion(c.output, version), c.found);
        if (c.found) {
            EXPECT_EQ(version.major, c.major);
            EXPECT_EQ(version.minor, c.minor);
        }
        // A null version stands for output without a readable version and selects the gpg14 set.
        EXPECT_EQ(templateSetFor(c.found ? &version : nullptr), c.set);
    }
}

// escapeTag works in place and lengthens the text, so it needs the buffer's size: the first case
// grows from 19 to 21 characters. unescapeTag can only shorten the text and takes no size.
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
    // The text is a, backslash, x, b, backslash. The last backslash is followed by the NUL, which
    // must not be taken for the second half of a pair, or the scan would run past the end.
    char buffer[16] = "a\\xb\\";
    unescapeTag(buffer);
    EXPECT_STREQ(buffer, "a\\xb\\");
}

TEST(TagEscapes, EscapingGrowsByOnePerControlCharacterAndIsBounded) {
    char buffer[8] = "\r\n\t";
    ASSERT_TRUE(escapeTag(buffer, 7)); // six characters and the NUL
    EXPECT_STREQ(buffer, "\\r\\n\\t");

    // Four characters and the NUL fit into 6 bytes, but escaped they are six characters and the
    // NUL. The refusal must leave the text as it was, not half escaped.
    char tight[6] = "ab\r\n";
    EXPECT_FALSE(escapeTag(tight, sizeof tight)); // needs 7 bytes
    EXPECT_STREQ(tight, "ab\r\n");
    // Null buffers must be accepted without a crash; the results are not looked at.
    escapeTag(nullptr, 8);
    unescapeTag(nullptr);
}

} // namespace
