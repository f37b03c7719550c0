// A log file that cannot be written and settings stored with the wrong type
// or longer than their buffers: the log loses its entries silently and the
// operations work as with logging off; a wrong type counts as missing, a long
// text is cut to its buffer, and with every setting wrong at once each
// operation still ends with a failure status rather than a crash.
#include <filesystem>

#include "faults/faults_fixture.h"
#include "platform/platform.h"

namespace faults {
namespace {

using ConfigFaultTest = FaultTest;

TEST_F(ConfigFaultTest, LogFileThatCannotBeWrittenLosesTheEntriesOnly) {
    for (const Operation& op : operations())
        set(PluginSettings.*op.commandTemplate, op.workingTemplate);
    const std::string sep = platform::pathSeparator();
    struct LogCase {
        const char* name;
        std::string path;
    };
    std::vector<LogCase> cases = {
        {"empty name", ""},
        {"missing directory", logs_.file("missing") + sep + "log.txt"},
        {"a directory", logs_.str()},
    };
    if (std::string dir = testutil::unwritableDirectory(); !dir.empty())
        cases.push_back({"unwritable directory", dir + sep + "pellomar-test.log"});
    for (const LogCase& c : cases) {
        set(PluginSettings.LogFile, c.path);
        for (const Operation& op : operations()) {
            SCOPED_TRACE(std::string(c.name) + ", " + op.name);
            Outcome got = op.run();
            EXPECT_EQ(got.status, gpgOk);
            EXPECT_EQ(got.result, op.workingResult) << shown(got.result);
            EXPECT_EQ(tempFiles(), 0u);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(logs_.file("missing")));
    EXPECT_FALSE(std::filesystem::exists(logs_.file("log.txt")));
}

struct TextKey {
    const char* key;
    char* field;
    std::size_t size;
    const char* fallback;
};

std::vector<TextKey> textKeys() {
    Settings& s = PluginSettings;
    return {
        {"Executable", s.Executable, sizeof s.Executable, defaults::Executable},
        {"HomeDirectory", s.HomeDirectory, sizeof s.HomeDirectory, defaults::HomeDirectory},
        {"ListPublicKeys", s.ListPublicKeys, sizeof s.ListPublicKeys, defaults::ListPublicKeys},
        {"ListSecretKeys", s.ListSecretKeys, sizeof s.ListSecretKeys, defaults::ListSecretKeys},
        {"ImportPublicKey", s.ImportPublicKey, sizeof s.ImportPublicKey, defaults::ImportPublicKey},
        {"ExportPublicKey", s.ExportPublicKey, sizeof s.ExportPublicKey, defaults::ExportPublicKey},
        {"DetectUserID", s.DetectUserID, sizeof s.DetectUserID, defaults::DetectUserID},
        {"Encrypt", s.Encrypt, sizeof s.Encrypt, defaults::Encrypt},
        {"Decrypt", s.Decrypt, sizeof s.Decrypt, defaults::Decrypt},
        {"Tempdir", s.Tempdir, sizeof s.Tempdir, defaults::Tempdir},
        {"StartTag", s.StartTag, sizeof s.StartTag, defaults::StartTag},
        {"EndTag", s.EndTag, sizeof s.EndTag, defaults::EndTag},
        {"LogFile", s.LogFile, sizeof s.LogFile, defaults::LogFile},
    };
}

struct SwitchKey {
    const char* key;
    std::uint32_t* field;
    std::uint32_t fallback;
};

std::vector<SwitchKey> switchKeys() {
    Settings& s = PluginSettings;
    return {
        {"LoggingOn", &s.LoggingOn, defaults::LoggingOn},
        {"StorePassphrases", &s.StorePassphrases, defaults::StorePassphrases},
        {"AutoImportPublicKeys", &s.AutoImportPublicKeys, defaults::AutoImportPublicKeys},
    };
}

// A text of n characters that shows where it was cut.
std::string numbered(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; text.size() < n; ++i)
        text += std::to_string(i % 10);
    return text;
}

TEST_F(ConfigFaultTest, StoredSettingsOfTheWrongTypeOrLength) {
    enum class Stored { number, byte, tooLong, longByOne };
    for (Stored stored : {Stored::number, Stored::byte, Stored::tooLong, Stored::longByOne}) {
        SCOPED_TRACE(static_cast<int>(stored));
        host_.reset();
        host_.bindPlugin();
        for (const TextKey& k : textKeys()) {
            if (stored == Stored::number)
                host_.setDword(0, k.key, 1);
            else if (stored == Stored::byte)
                host_.setByte(0, k.key, 1);
            else
                host_.setText(0, k.key, numbered(k.size + (stored == Stored::tooLong ? 4000 : 0)));
        }
        for (const SwitchKey& k : switchKeys())
            host_.setText(0, k.key, "1");
        PluginSettings = Settings{};
        loadSettings();
        EXPECT_EQ(host_.liveBlocks(), 0u) << "a value read from the store was not released";
        for (const TextKey& k : textKeys()) {
            SCOPED_TRACE(k.key);
            bool cut = stored == Stored::tooLong || stored == Stored::longByOne;
            EXPECT_EQ(std::string(k.field), cut ? numbered(k.size - 1) : k.fallback);
        }
        for (const SwitchKey& k : switchKeys())
            EXPECT_EQ(*k.field, k.fallback) << k.key << ": a text counts as missing";
    }
}

TEST_F(ConfigFaultTest, SwitchStoredAsAByteIsTakenAsItsValue) {
    host_.setByte(0, "LoggingOn", 1);
    host_.setByte(0, "StorePassphrases", 0);
    host_.setByte(0, "AutoImportPublicKeys", 2);
    loadSettings();
    EXPECT_EQ(PluginSettings.LoggingOn, 1u);
    EXPECT_EQ(PluginSettings.StorePassphrases, 0u);
    EXPECT_EQ(PluginSettings.AutoImportPublicKeys, 2u);
}

TEST_F(ConfigFaultTest, EveryOperationEndsCleanlyAfterALoadOfOverlongSettings) {
    // The executable is cut to 1023 characters (no such program), and so is
    // the temporary directory (no room for a name).
    for (const TextKey& k : textKeys())
        host_.setText(0, k.key, std::string(5000, 'x'));
    loadSettings();
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        Outcome got = op.run();
        EXPECT_EQ(got.status, writesTempFile(op) ? gpgTempWriteFailed : gpgRunFailed);
        EXPECT_EQ(got.result, op.failedResult) << shown(got.result);
    }
    EXPECT_EQ(tempFiles(), 0u);
}

} // namespace
} // namespace faults
