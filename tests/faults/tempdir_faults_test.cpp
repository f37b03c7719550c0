// A temporary directory that is missing, not a directory, not writable or too
// long for a name, a file already standing at the name the plugin draws, and
// a random source that fails: the operations that write a file fail before
// gpg runs, leave no file and no host block, and never touch a file that was
// there; the others go on unharmed.
#include <atomic>
#include <cstring>
#include <filesystem>

#include "base/seams.h"
#include "faults/faults_fixture.h"
#include "platform/files.h"
#include "platform/secure.h"

namespace faults {
namespace {

const std::string folderNotMade = "--- Pellomar.TempFolder: could not make a folder in:\r\n";

class TempdirFaultTest : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        for (const Operation& op : operations())
            set(PluginSettings.*op.commandTemplate, op.workingTemplate);
    }

    // Every operation: the writing ones fail as a write to the temporary
    // directory does, the others give their working result.
    void expectWritesFail(const std::string& logged) {
        for (const Operation& op : operations()) {
            SCOPED_TRACE(op.name);
            clearLog();
            Outcome got = op.run();
            if (!writesTempFile(op)) {
                EXPECT_TRUE(got.done);
                EXPECT_EQ(got.end, RunEnd::ok);
                EXPECT_EQ(got.result, op.workingResult);
                continue;
            }
            EXPECT_FALSE(got.done);
            EXPECT_EQ(got.end, RunEnd::notRun);
            EXPECT_EQ(got.result, op.failedResult) << shown(got.result);
            EXPECT_TRUE(logHas(logged)) << log();
            EXPECT_FALSE(logHas("pxExecute")) << "gpg was run: " << log();
        }
    }
};

TEST_F(TempdirFaultTest, DirectoryThatIsMissing) {
    set(PluginSettings.Tempdir, temp_.file("missing"));
    expectWritesFail(folderNotMade + temp_.file("missing") + "\r\n");
    EXPECT_EQ(tempFiles(), 0u);
}

TEST_F(TempdirFaultTest, FileStandingWhereTheDirectoryShouldBe) {
    const std::string file = temp_.file("a-file");
    testutil::writeBytes(file, "not a directory");
    set(PluginSettings.Tempdir, file);
    expectWritesFail(folderNotMade + file + "\r\n");
    EXPECT_EQ(testutil::readBytes(file), "not a directory");
    EXPECT_EQ(tempFiles(), 1u);
}

TEST_F(TempdirFaultTest, DirectoryThatIsNotWritable) {
    const std::string dir = testutil::unwritableDirectory();
    if (dir.empty())
        GTEST_SKIP() << "no unwritable directory on this system";
    const std::string probe = dir + platform::pathSeparator() + "pellomar-probe";
    if (std::FILE* f = std::fopen(probe.c_str(), "wb")) {
        std::fclose(f);
        std::remove(probe.c_str());
        GTEST_SKIP() << dir << " is writable here";
    }
    set(PluginSettings.Tempdir, dir);
    expectWritesFail(folderNotMade + dir + "\r\n");
}

TEST_F(TempdirFaultTest, DirectoryTooLongForAName) {
    // 1000 characters and the 29 of the name leave no room in 1024 bytes.
    const std::string dir = temp_.str() + std::string(1000 - temp_.str().size(), 'd');
    set(PluginSettings.Tempdir, dir);
    expectWritesFail(folderNotMade + dir + "\r\n");
}

// Random bytes that are all zero: every name is the same, and known.
bool zeroSource(void* buffer, std::size_t length) {
    std::memset(buffer, 0, length);
    return true;
}

TEST_F(TempdirFaultTest, FileAlreadyStandingAtTheNameIsNeverOverwritten) {
    // At the run's folder: the folder is not made, the file stays as it was.
    setTempNameRandomSource(zeroSource);
    char name[tempNameSize];
    ASSERT_TRUE(makeTempFileName(PluginSettings.Tempdir, name, sizeof name));
    testutil::writeBytes(name, "someone else's file");
    expectWritesFail(folderNotMade + temp_.str() + "\r\n");
    EXPECT_EQ(testutil::readBytes(name), "someone else's file");
    EXPECT_EQ(tempFiles(), 1u);
}

std::atomic<int> draws{0};
// The system's random bytes, but the third draw of a run (after the folder's
// and the written file's) fails.
bool thirdDrawFails(void* buffer, std::size_t length) {
    if (++draws == 3)
        return false;
    return platform::secureRandom(buffer, length);
}

TEST_F(TempdirFaultTest, NoNameForTheFileGpgWritesMeansNoRun) {
    // Encryption and decryption write one file and name a second for gpg.
    setTempNameRandomSource(thirdDrawFails);
    for (const Operation& op : operations()) {
        if (!op.outputFile)
            continue;
        SCOPED_TRACE(op.name);
        draws = 0;
        clearLog();
        Outcome got = op.run();
        EXPECT_FALSE(got.done);
        EXPECT_EQ(got.end, RunEnd::notRun);
        EXPECT_EQ(got.result, std::nullopt);
        EXPECT_TRUE(logHas(std::string("--- Pellomar.") + op.name +
                           ": no temporary file name, not run\r\n"))
            << log();
        EXPECT_FALSE(logHas("pxExecute")) << "gpg was run";
        EXPECT_EQ(tempFiles(), 0u) << "the file written first was left";
    }
}

} // namespace
} // namespace faults
