// What the operations do when gpg is not run: a command line that does not
// fit is refused, a program that is missing fails, an over-long passphrase is
// refused; each leaves no file behind and its result as the design says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/gpg.h"
#include "engine/message_packets.h"
#include "gpg/gpg_test_fixture.h"

using namespace pellomar;

namespace {

// What an operation left in its result.
enum class Left { null, empty, other };

// The operations return different result types. Each is reduced to this common form so that one
// loop can check them all.
struct Outcome {
    bool failed; // the operation's verdict is its failure
    RunEnd end;
    Left result;
};

// Null and empty are kept apart because the operations differ in exactly this after a failure.
Left leftIn(const char* text) {
    if (!text)
        return Left::null;
    return text[0] ? Left::other : Left::empty;
}

// The pointer to member picks the template an operation reads, so a test can spoil that one
// setting and leave the rest alone. Its type fixes the array size at 512, which limits a template
// to 511 characters plus the NUL. Name must match the name the operation writes to the log, since
// the refusal text is built from it.
struct Operation {
    const char* name;
    char (Settings::*commandTemplate)[512];
    Left expected; // after a failed run
    Outcome (*run)();
};

const char* const armored = testutil::minimalEncryptedMessage;

Outcome listed(const KeyListing& r) {
    return {r.verdict == ListVerdict::failed, r.end, leftIn(r.keys.get())};
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in Operation.
// A new engine operation needs a row here to be covered by both loops below.
const Operation operations[] = {
    {"gpgListPublicKeys", &Settings::ListPublicKeys, Left::null,
     [] { return listed(gpgListPublicKeys()); }},
    {"gpgListSecretKeys", &Settings::ListSecretKeys, Left::null,
     [] { return listed(gpgListSecretKeys()); }},
    {"gpgImportPublicKey", &Settings::ImportPublicKey, Left::null,
     [] {
         // An import gives a count and no text, so a count of zero stands in for null and any
         // other count fails the comparison.
         const ImportResult r = gpgImportPublicKey(testutil::minimalPublicKeyBlock);
         return Outcome{r.verdict == ImportVerdict::failed, r.end,
                        r.count == 0 ? Left::null : Left::other};
     }},
    {"gpgExportPublicKey", &Settings::ExportPublicKey, Left::null,
     [] {
         const ExportResult r = gpgExportPublicKey("0123456789ABCDEF");
         return Outcome{r.verdict == ExportVerdict::failed, r.end, leftIn(r.block.get())};
     }},
    {"gpgEncrypt", &Settings::Encrypt, Left::null,
     [] {
         const EncryptResult r = gpgEncrypt("0123456789ABCDEF", "plain text");
         return Outcome{r.verdict == EncryptVerdict::failed, r.end, leftIn(r.armored.get())};
     }},
    {"gpgDecrypt", &Settings::Decrypt, Left::null,
     [] {
         const DecryptResult r = gpgDecrypt(inspectMessage(armored), "a passphrase");
         return Outcome{r.verdict == DecryptVerdict::failed, r.end, leftIn(r.plain.get())};
     }},
    {"gpgDetectUserID", &Settings::DetectUserID, Left::empty,
     [] {
         const Recipients r = gpgDetectUserID(inspectMessage(armored));
         // The user id is an array inside the result and cannot be null, so empty is what a failed
         // detection leaves. A recipient count above zero is reported as other, so that leftovers
         // there fail too.
         return Outcome{r.verdict == DetectVerdict::failed, r.end,
                        r.count() == 0 ? leftIn(r.userId) : Left::other};
     }},
};

class GpgNotRunTest : public ::testing::Test, protected gpgtest::EngineFixture {
  protected:
    // The executable is a path at which nothing exists, so a command line that gets as far as
    // being started ends in spawnFailed, while one refused earlier ends in notRun. The tests tell
    // the two apart by this.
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
    // The template itself is 70 * 7 = 490 characters and fits its setting of 512. Only the
    // expanded line is too long: 70 * 41 = 2870 characters for the homes and blanks alone.
    std::string longTemplate;
    for (int i = 0; i < 70; ++i)
        longTemplate += "%home% ";
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // Only one template may be over-long at a time, so the settings are saved here and put
        // back at the end of the round.
        Settings saved = PluginSettings;
        set(PluginSettings.*op.commandTemplate, longTemplate);
        Outcome outcome = op.run();
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.end, RunEnd::notRun);
        EXPECT_EQ(outcome.result, op.expected);
        EXPECT_TRUE(tempFiles().empty()) << "a temporary file was left";
        std::string refusal = std::string("--- Pellomar.") + op.name +
                              ": command line longer than 2047 characters, not run\r\n";
        EXPECT_NE(log().find(refusal), std::string::npos) << log();
        EXPECT_EQ(log().find("pxExecute"), std::string::npos) << "gpg was run: " << log();
        PluginSettings = saved;
        // The log is emptied so that the next operation's checks see only its own entries; the
        // search for pxExecute must find nothing at all.
        testutil::writeBytes(PluginSettings.LogFile, "");
    }
}

// Here the command line is acceptable and the start itself fails, after any input files have been
// written. The check for temporary files therefore covers the clean-up on that path.
TEST_F(GpgNotRunTest, MissingProgramFailsEveryOperationAndLeavesNoFile) {
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        Outcome outcome = op.run();
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.end, RunEnd::spawnFailed);
        EXPECT_EQ(outcome.result, op.expected);
        EXPECT_TRUE(tempFiles().empty()) << "a temporary file was left";
        EXPECT_NE(log().find("--- Pellomar.pxExecute: commandline:\r\n"), std::string::npos);
    }
}

TEST_F(GpgNotRunTest, CommandLineOf2047CharactersIsRunAndOneMoreIsRefused) {
    // Executable, a blank and the template: four homes, blanks between them and
    // a padding of about 100 characters.
    const std::string executable = PluginSettings.Executable;
    // The division rounds down, so the padding comes to 100 to 103 characters for a line of 2047,
    // and one more for 2048. With an executable path of 47 characters each home gets 1896 / 4 =
    // 474 and the padding is exactly 100.
    const std::string home((2047 - executable.size() - 1 - 3 - 100) / 4, 'h');
    set(PluginSettings.HomeDirectory, home);
    const std::size_t fixed = executable.size() + 1 + 4 * home.size() + 3;
    for (std::size_t length : {std::size_t{2047}, std::size_t{2048}}) {
        SCOPED_TRACE(length);
        testutil::writeBytes(PluginSettings.LogFile, "");
        // The padding makes up the difference to the exact length. Most of the line comes from the
        // homes, so the template stays far below its own limit of 511.
        const std::string padding(length - fixed, 'x');
        set(PluginSettings.ListPublicKeys, "%home% %home% %home% %home%" + padding);
        const KeyListing result = gpgListPublicKeys();
        EXPECT_EQ(result.verdict, ListVerdict::failed);
        EXPECT_EQ(result.end, length == 2047 ? RunEnd::spawnFailed : RunEnd::notRun);
        const std::string line =
            executable + " " + home + " " + home + " " + home + " " + home + padding;
        // Checks the test's own arithmetic: if the line were not exactly this long, the results
        // below would say nothing about the limit.
        ASSERT_EQ(line.size(), length);
        bool ran = log().find("commandline:\r\n" + line + "\r\n") != std::string::npos;
        bool refused = log().find("command line longer than 2047") != std::string::npos;
        EXPECT_EQ(ran, length == 2047) << log();
        EXPECT_EQ(refused, length == 2048) << log();
    }
}

// 509 characters is the longest passphrase accepted. At that length the run gets as far as
// starting the missing program, so spawnFailed shows it was not refused; at 510 and 4000 nothing
// may be started.
TEST_F(GpgNotRunTest, PassphraseOf510CharactersIsRefusedAnd509IsPassedOn) {
    for (std::size_t length : {std::size_t{509}, std::size_t{510}, std::size_t{4000}}) {
        SCOPED_TRACE(length);
        testutil::writeBytes(PluginSettings.LogFile, "");
        const std::string passphrase(length, 'p');
        const DecryptResult result = gpgDecrypt(inspectMessage(armored), passphrase.c_str());
        EXPECT_EQ(result.verdict, DecryptVerdict::failed);
        EXPECT_EQ(result.end, length == 509 ? RunEnd::spawnFailed : RunEnd::notRun);
        EXPECT_EQ(result.plain.get(), nullptr);
        EXPECT_TRUE(tempFiles().empty()) << "a temporary file was left";
        bool ran = log().find("pxExecute: commandline:") != std::string::npos;
        bool refused = log().find("--- Pellomar.gpgDecrypt: passphrase longer than 509 "
                                  "characters, not run\r\n") != std::string::npos;
        EXPECT_EQ(ran, length == 509) << log();
        EXPECT_EQ(refused, length > 509) << log();
        // Only the first 40 characters are searched for, so a passphrase logged in shortened form
        // is found as well.
        EXPECT_EQ(log().find(passphrase.substr(0, 40)), std::string::npos) << "passphrase logged";
    }
}

// A run whose input file cannot be written is never started: the log says why.
TEST_F(GpgNotRunTest, UnwritableTempdirIsNoRun) {
    // The parent folder does not exist either, so no folder can be made at this path. The log was
    // started in SetUp and does not depend on the changed setting.
    const std::string missing = tempdir() + "/missing/dir";
    set(PluginSettings.Tempdir, missing);
    const EncryptResult encrypted = gpgEncrypt("id", "text");
    EXPECT_EQ(encrypted.verdict, EncryptVerdict::failed);
    EXPECT_EQ(encrypted.end, RunEnd::notRun);
    EXPECT_EQ(encrypted.armored.get(), nullptr);
    const DecryptResult decrypted = gpgDecrypt(inspectMessage(armored), "p");
    EXPECT_EQ(decrypted.verdict, DecryptVerdict::failed);
    EXPECT_EQ(decrypted.end, RunEnd::notRun);
    EXPECT_EQ(decrypted.plain.get(), nullptr);
    const ImportResult imported = gpgImportPublicKey(testutil::minimalPublicKeyBlock);
    EXPECT_EQ(imported.verdict, ImportVerdict::failed);
    EXPECT_EQ(imported.end, RunEnd::notRun);
    const Recipients detected = gpgDetectUserID(inspectMessage(armored));
    EXPECT_EQ(detected.verdict, DetectVerdict::failed);
    EXPECT_EQ(detected.end, RunEnd::notRun);
    EXPECT_STREQ(detected.userId, "");
    EXPECT_EQ(detected.count(), 0u);
    const std::string written = log();
    EXPECT_EQ(written.find("pxExecute"), std::string::npos);
    const std::string refusal =
        "--- Pellomar.TempFolder: could not make a folder in:\r\n" + missing + "\r\n";
    // Each of the four operations above must log its own refusal, so the entries are counted and
    // not merely searched for.
    std::size_t refusals = 0;
    for (std::size_t at = written.find(refusal); at != std::string::npos;
         at = written.find(refusal, at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 4u) << written;
}

} // namespace
