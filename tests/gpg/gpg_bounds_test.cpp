// What the operations do when gpg is not run: a command line that does not
// fit is refused, a program that is missing fails, an over-long passphrase is
// refused; each leaves no file behind and its result as the design says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/gpg.h"
#include "gpg/gpg_test_fixture.h"

using namespace pellomar;

namespace {

// What an operation left in its result variable or buffer.
enum class Left { null, empty, other };

// Carries the kind of result rather than a pointer to it, because the result variables and buffers
// are locals of the run functions and are gone when the outcome is checked.
struct Outcome {
    GpgStatus status;
    Left result;
};

// Null is tested before the first character is read. The two stay apart because a failed operation
// with a result variable must leave null, while the detection, which writes to a caller's buffer,
// must leave an empty text.
Left leftIn(const char* text) {
    if (!text)
        return Left::null;
    return text[0] ? Left::other : Left::empty;
}

struct Operation {
    const char* name;
    // Points to the operation's own template inside Settings, so a loop over the table can replace
    // just that one. The array size is part of the type: a template field of another size would
    // not compile here.
    char (Settings::*commandTemplate)[512];
    Left expected; // after a failed run
    // A plain function pointer, so the lambdas in the table can capture nothing and each makes its
    // own result variable and arguments.
    Outcome (*run)();
};

// Has to be accepted as an encrypted message: the tests expect decryption and detection to get as
// far as the command line.
const char* const armored = testutil::minimalEncryptedMessage;

// The names are more than labels: the refusal test builds the expected log entry from them, so
// each must match the name the operation logs.
const Operation operations[] = {
    {"gpgListPublicKeys", &Settings::ListPublicKeys, Left::null,
     [] {
         HostText result;
         GpgStatus status = gpgListPublicKeys(result.variable());
         return Outcome{status, leftIn(result.get())};
     }},
    {"gpgListSecretKeys", &Settings::ListSecretKeys, Left::null,
     [] {
         HostText result;
         GpgStatus status = gpgListSecretKeys(result.variable());
         return Outcome{status, leftIn(result.get())};
     }},
    {"gpgImportPublicKey", &Settings::ImportPublicKey, Left::null,
     [] {
         // An import has no result text here, so the fixed null just satisfies the comparison with
         // the expected value.
         return Outcome{gpgImportPublicKey(testutil::minimalPublicKeyBlock), Left::null};
     }},
    {"gpgExportPublicKey", &Settings::ExportPublicKey, Left::null,
     [] {
         HostText result;
         GpgStatus status = gpgExportPublicKey(result.variable(), "0123456789ABCDEF");
         return Outcome{status, leftIn(result.get())};
     }},
    {"gpgEncrypt", &Settings::Encrypt, Left::null,
     [] {
         HostText result;
         GpgStatus status = gpgEncrypt(result.variable(), "0123456789ABCDEF", "plain text");
         return Outcome{status, leftIn(result.get())};
     }},
    {"gpgDecrypt", &Settings::Decrypt, Left::null,
     [] {
         HostText result;
         GpgStatus status = gpgDecrypt(result.variable(), armored, "a passphrase");
         return Outcome{status, leftIn(result.get())};
     }},
    {"gpgDetectUserID", &Settings::DetectUserID, Left::empty,
     [] {
         // A buffer left as it was would count as Left::other, so the expected Left::empty shows
         // that a failed detection clears it.
         char userId[lineSize] = "what was there before";
         GpgStatus status = gpgDetectUserID(userId, sizeof userId, armored);
         return Outcome{status, leftIn(userId)};
     }},
};

class GpgNotRunTest : public ::testing::Test, protected gpgtest::EngineFixture {
  protected:
    // The executable is a path in the test's temporary directory where no program is put, so a run
    // that gets past the checks fails at the start of gpg. Logging begins last, after the settings
    // are in place.
    void SetUp() override {
        setUpEngine();
        useTemplates(gpgtest::defaultTemplates());
        set(PluginSettings.HomeDirectory, tempdir() + "/home");
        set(PluginSettings.Executable, tempdir() + "/no-such-gpg");
        startLog();
    }
    void TearDown() override { tearDownEngine(); }
};

TEST_F(GpgNotRunTest, OverLongCommandLineIsRefusedInEveryOperation) {
    // 70 copies of %home% with a home of 40 characters make far more than 2047.
    set(PluginSettings.HomeDirectory, std::string(40, 'h'));
    // The template itself is 70 times 7, or 490 characters, and fits its field of 512. Only the
    // expansion is too long: 70 times 41 gives 2870.
    std::string longTemplate;
    for (int i = 0; i < 70; ++i)
        longTemplate += "%home% ";
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // Put back at the end of the pass, so that each operation is refused for its own template
        // and not for one changed earlier.
        Settings saved = PluginSettings;
        set(PluginSettings.*op.commandTemplate, longTemplate);
        Outcome outcome = op.run();
        EXPECT_EQ(outcome.status, gpgRunFailed);
        EXPECT_EQ(outcome.result, op.expected);
        EXPECT_TRUE(tempFiles().empty()) << "a temporary file was left";
        std::string refusal = std::string("--- Pellomar.") + op.name +
                              ": command line longer than 2047 characters, not run\r\n";
        EXPECT_NE(log().find(refusal), std::string::npos) << log();
        EXPECT_EQ(log().find("pxExecute"), std::string::npos) << "gpg was run: " << log();
        PluginSettings = saved;
        // Emptied so that the next pass sees only its own entries.
        testutil::writeBytes(PluginSettings.LogFile, "");
    }
}

TEST_F(GpgNotRunTest, MissingProgramFailsEveryOperationAndLeavesNoFile) {
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        Outcome outcome = op.run();
        EXPECT_EQ(outcome.status, gpgRunFailed);
        EXPECT_EQ(outcome.result, op.expected);
        EXPECT_TRUE(tempFiles().empty()) << "a temporary file was left";
        EXPECT_NE(log().find("--- Pellomar.pxExecute: commandline:\r\n"), std::string::npos);
    }
}

TEST_F(GpgNotRunTest, CommandLineOf2047CharactersIsRunAndOneMoreIsRefused) {
    // Executable, a blank and the template: four homes, blanks between them and
    // a padding of about 100 characters.
    const std::string executable = PluginSettings.Executable;
    // Leaves about 100 characters for the padding. With an executable path of 47 characters, 1896
    // divided by 4 gives homes of 474; the fixed part is then 1947, and the paddings are 100 and
    // 101. The rounding of the division goes into the padding.
    const std::string home((2047 - executable.size() - 1 - 3 - 100) / 4, 'h');
    set(PluginSettings.HomeDirectory, home);
    const std::size_t fixed = executable.size() + 1 + 4 * home.size() + 3;
    for (std::size_t length : {std::size_t{2047}, std::size_t{2048}}) {
        SCOPED_TRACE(length);
        testutil::writeBytes(PluginSettings.LogFile, "");
        const std::string padding(length - fixed, 'x');
        set(PluginSettings.ListPublicKeys, "%home% %home% %home% %home%" + padding);
        HostText result;
        // The status is the same on both sides of the limit, since the program is missing as well.
        // Only the log tells a refused command line from one that was tried.
        EXPECT_EQ(gpgListPublicKeys(result.variable()), gpgRunFailed);
        const std::string line =
            executable + " " + home + " " + home + " " + home + " " + home + padding;
        // Checks the arithmetic above before the log is judged by it; a wrong length would make
        // the boundary meaningless.
        ASSERT_EQ(line.size(), length);
        bool ran = log().find("commandline:\r\n" + line + "\r\n") != std::string::npos;
        bool refused = log().find("command line longer than 2047") != std::string::npos;
        EXPECT_EQ(ran, length == 2047) << log();
        EXPECT_EQ(refused, length == 2048) << log();
    }
}

TEST_F(GpgNotRunTest, PassphraseOf510CharactersIsRefusedAnd509IsPassedOn) {
    // The last length accepted, the first refused, and one far beyond the limit.
    for (std::size_t length : {std::size_t{509}, std::size_t{510}, std::size_t{4000}}) {
        SCOPED_TRACE(length);
        testutil::writeBytes(PluginSettings.LogFile, "");
        const std::string passphrase(length, 'p');
        HostText result;
        EXPECT_EQ(gpgDecrypt(result.variable(), armored, passphrase.c_str()), gpgRunFailed);
        EXPECT_EQ(result.get(), nullptr);
        EXPECT_TRUE(tempFiles().empty()) << "a temporary file was left";
        bool ran = log().find("pxExecute: commandline:") != std::string::npos;
        bool refused = log().find("--- Pellomar.gpgDecrypt: passphrase longer than 509 "
                                  "characters, not run\r\n") != std::string::npos;
        EXPECT_EQ(ran, length == 509) << log();
        EXPECT_EQ(refused, length > 509) << log();
        // A search for 40 characters also finds a passphrase that was logged only in part; the
        // shortest one here has 509.
        EXPECT_EQ(log().find(passphrase.substr(0, 40)), std::string::npos) << "passphrase logged";
    }
}

// The order of the calls matters, because the log is compared as a whole: gpgEncrypt comes first
// and must leave it empty, then gpgDecrypt must add exactly its own entry.
TEST_F(GpgNotRunTest, MissingResultVariablesAreBadArguments) {
    EXPECT_EQ(gpgEncrypt(nullptr, "id", "text"), gpgBadArgument);
    EXPECT_EQ(log(), "") << "gpgEncrypt logs nothing before its argument check";
    EXPECT_EQ(gpgDecrypt(nullptr, armored, "p"), gpgBadArgument);
    EXPECT_EQ(log(), "--- Pellomar.gpgDecrypt\r\n");
    EXPECT_EQ(gpgExportPublicKey(nullptr, "id"), gpgBadArgument);
    EXPECT_EQ(gpgDetectUserID(nullptr, 8, armored), gpgBadArgument);
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(GpgNotRunTest, UnwritableTempdirIsATempWriteFailure) {
    set(PluginSettings.Tempdir, tempdir() + "/missing/dir");
    HostText result;
    // Filled so that the empty text checked below shows the detection clears the buffer even when
    // it fails before gpg is started.
    char buffer[lineSize] = "before";
    EXPECT_EQ(gpgEncrypt(result.variable(), "id", "text"), gpgTempWriteFailed);
    EXPECT_EQ(gpgDecrypt(result.variable(), armored, "p"), gpgTempWriteFailed);
    EXPECT_EQ(gpgImportPublicKey(testutil::minimalPublicKeyBlock), gpgTempWriteFailed);
    EXPECT_EQ(gpgDetectUserID(buffer, sizeof buffer, armored), gpgTempWriteFailed);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(result.get(), nullptr);
    // The input file is written before the command line is run, so a failed write must leave no
    // trace of a run.
    EXPECT_EQ(log().find("pxExecute"), std::string::npos);
}

} // namespace
