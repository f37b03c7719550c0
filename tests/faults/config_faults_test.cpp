// A log file that cannot be written and settings stored with the wrong type
// or longer than their buffers: the log loses its entries silently and the
// operations work as with logging off; a wrong type counts as missing; a long
// tag or log file name is cut to its buffer, while a long template, program,
// home or temporary folder is unusable and every operation that needs it
// fails, logged, without running anything.
#include <cstring>
#include <filesystem>

#include "faults/faults_fixture.h"
#include "platform/files.h"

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
            EXPECT_TRUE(got.done);
            EXPECT_EQ(got.end, RunEnd::ok);
            EXPECT_EQ(got.result, op.workingResult) << shown(got.result);
            EXPECT_EQ(tempFiles(), 0u);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(logs_.file("missing")));
    EXPECT_FALSE(std::filesystem::exists(logs_.file("log.txt")));
}

// One row ties a key of the settings store to the field it is loaded into. The pointer leads into
// the global PluginSettings, so it stays valid when that object is assigned anew, and size counts
// the terminating null: a field of 512 bytes holds 511 characters.
struct TextKey {
    const char* key;
    char* field;
    std::size_t size;
    const char* fallback;
};

// sizeof has to be applied to the array members themselves, as here. Taken from the char pointer
// in TextKey it would give the size of a pointer, and every length worked out from it would be
// wrong.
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

// The switches have no buffer length, so the only fault to store for them is a wrong type.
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
    // Each pass adds exactly one digit, so numbered(12) is 012345678901. A shorter text is always
    // the beginning of a longer one, which lets the load test compare a cut value with
    // numbered(size - 1).
    for (std::size_t i = 0; text.size() < n; ++i)
        text += std::to_string(i % 10);
    return text;
}

TEST_F(ConfigFaultTest, StoredSettingsOfTheWrongTypeOrLength) {
    // The first two kinds are wrong types for a text setting, the last two are texts that do not
    // fit. longByOne is the boundary: size characters, where only size - 1 and the null have room.
    enum class Stored { number, byte, tooLong, longByOne };
    for (Stored stored : {Stored::number, Stored::byte, Stored::tooLong, Stored::longByOne}) {
        SCOPED_TRACE(static_cast<int>(stored));
        host_.reset();
        host_.bindPlugin();
        // For a template of 512 bytes, tooLong stores 4512 characters and longByOne stores 512.
        // Both must end as the same 511 characters.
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
        // The fixture has already filled in the program, the home folder and LoggingOn. Clearing
        // them first means that the values checked below come from the load and are not left from
        // the setup.
        PluginSettings = Settings{};
        loadSettings();
        EXPECT_EQ(host_.liveBlocks(), 0u) << "a value read from the store was not released";
        for (const TextKey& k : textKeys()) {
            SCOPED_TRACE(k.key);
            bool cut = stored == Stored::tooLong || stored == Stored::longByOne;
            const TextSetting* setting = findTextSetting(k.key);
            // The entry is dereferenced further down, so a key without one has to end the test
            // here.
            ASSERT_NE(setting, nullptr);
            // Three outcomes are possible: a cut text fills its buffer up to the null, a Tempdir
            // of the wrong type must lead to a folder that exists, whatever its name, and any
            // other text of the wrong type gives its default.
            if (cut)
                EXPECT_EQ(std::string(k.field), numbered(k.size - 1));
            else if (std::strcmp(k.key, "Tempdir") == 0)
                EXPECT_TRUE(platform::directoryExists(k.field)) << k.field;
            else
                EXPECT_EQ(std::string(k.field), k.fallback);
            // A setting is unusable only if it was cut and also must fit. A tag that was cut stays
            // usable, and so does a default that replaced a value of the wrong type.
            EXPECT_EQ(settingUsable(k.key), !(cut && setting->mustFit));
        }
        for (const SwitchKey& k : switchKeys())
            EXPECT_EQ(*k.field, k.fallback) << k.key << ": a text counts as missing";
    }
}

// A stored byte is widened to the 32-bit field without being reduced to 0 or 1, so 2 arrives as 2.
// A stored 0 is a value too and must not be mistaken for a missing one.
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
    for (const TextKey& k : textKeys())
        host_.setText(0, k.key, std::string(5000, 'x'));
    loadSettings();
    // The fixture's log, to tell where each operation stopped.
    PluginSettings.LoggingOn = 1;
    set(PluginSettings.LogFile, logFile());
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        clearLog();
        Outcome got = op.run();
        EXPECT_FALSE(got.done);
        EXPECT_EQ(got.end, RunEnd::notRun);
        EXPECT_EQ(got.result, op.failedResult) << shown(got.result);
        // An operation that writes a file stops at the folder, the others
        // at the program.
        EXPECT_TRUE(logHas(writesTempFile(op)
                               ? "the stored Tempdir is too long for its field, not used"
                               : "the stored Executable is too long for its field, not run"))
            << log();
    }
    EXPECT_EQ(tempFiles(), 0u);
}

// A template stored one character too long would lose its end when cut: an
// Encrypt template without its plain file makes gpg encrypt its empty
// standard input and succeed, and the user's text would be lost. It is not
// run; every other setting stays usable.
TEST_F(ConfigFaultTest, TemplateOrPathStoredTooLongIsNotRun) {
    struct Case {
        const char* key;
        const char* expectedLog;
    } cases[] = {
        {"Executable", "the stored Executable is too long for its field, not run"},
        {"HomeDirectory", "the stored HomeDirectory is too long for its field, not run"},
        {"Tempdir", "the stored Tempdir is too long for its field, not used"},
        {nullptr, nullptr}, // each operation's own template
    };
    for (const Case& c : cases) {
        for (const Operation& op : operations()) {
            const char* key = c.key ? c.key : templateKey(op);
            SCOPED_TRACE(std::string(key) + ", " + op.name);
            host_.reset();
            host_.bindPlugin();
            host_.setText(0, "Executable", PM_CHILD_PATH);
            host_.setText(0, "HomeDirectory", home_.str());
            host_.setText(0, "Tempdir", temp_.str());
            host_.setText(0, "LogFile", logs_.file("log.txt"));
            host_.setDword(0, "LoggingOn", 1);
            for (const Operation& other : operations())
                host_.setText(0, templateKey(other), other.workingTemplate);
            const TextSetting* setting = findTextSetting(key);
            std::string value = !c.key                                   ? op.workingTemplate
                                : std::strcmp(key, "Executable") == 0    ? PM_CHILD_PATH
                                : std::strcmp(key, "HomeDirectory") == 0 ? home_.str()
                                                                         : temp_.str();
            host_.setText(0, key, std::string(setting->size - value.size(), ' ') + value);
            clearLog();
            loadSettings();
            Outcome got = op.run();
            bool tempdir = c.key && std::strcmp(c.key, "Tempdir") == 0;
            if (tempdir && !writesTempFile(op)) {
                // An operation without files does not need the folder.
                EXPECT_TRUE(got.done);
                EXPECT_EQ(got.end, RunEnd::ok);
                EXPECT_EQ(got.result, op.workingResult) << shown(got.result);
                continue;
            }
            EXPECT_FALSE(got.done);
            EXPECT_EQ(got.end, RunEnd::notRun);
            EXPECT_EQ(got.result, op.failedResult) << shown(got.result);
            std::string expected = c.expectedLog ? c.expectedLog
                                                 : std::string("the stored ") + key +
                                                       " is too long for its field, not run";
            EXPECT_TRUE(logHas(expected)) << log();
            EXPECT_FALSE(logHas("pxExecute: commandline")) << "nothing may run";
            EXPECT_EQ(tempFiles(), 0u);
        }
    }
}

} // namespace
} // namespace faults
