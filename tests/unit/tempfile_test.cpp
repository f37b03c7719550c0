/*
 * Checks the temporary files that carry texts to and from gpg: naming, exclusive creation, reading
 * back into host memory with a size limit, and the folder that removes its files with itself. The
 * fixture first points the global PluginSettings at test folders, since the directory and the log
 * file are taken from there. Tests then write a file, read it back into a HostText and compare
 * bytes. Failures show in the return value, in a text left null and in the log, which may name a
 * path but not the text itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/runner.h"
#include "engine/tempfile.h"
#include "platform/files.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

using namespace pellomar;

namespace {

// The log lies in a folder of its own, because tests count the entries of dir_ and a log file
// there would be counted too. Logging is switched on since several tests read the messages.
class TempFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.bindPlugin();
        PluginSettings = Settings{};
        copyText(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir, dir_.str().c_str());
        copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile, log_.file("log").c_str());
        PluginSettings.LoggingOn = 1;
    }
    // The HostText objects are locals of the test body and are gone by now, so a block still alive
    // here is a leak.
    void TearDown() override { EXPECT_EQ(host_.liveBlocks(), 0u); }
    std::string log() const { return testutil::readBytes(log_.file("log")); }
    const char* dir() const { return PluginSettings.Tempdir; }

    standin::Host& host_ = standin::Host::fresh();
    testutil::TempDir dir_;
    testutil::TempDir log_;
};

TEST_F(TempFileTest, NamesAreFreshUnguessableAndInTheirDirectory) {
    // A set drops duplicates, so 200 entries at the end mean that no name came twice.
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        char name[tempNameSize];
        ASSERT_TRUE(makeTempFileName(dir(), name, sizeof name));
        std::string n = name;
        // rfind with position 0 looks only at the start of the string, so 0 means that the name
        // begins with the directory.
        ASSERT_EQ(n.rfind(dir_.str(), 0), 0u) << n;
        EXPECT_GE(n.size() - dir_.str().size(), 20u) << "random part too short: " << n;
        names.insert(n);
    }
    EXPECT_EQ(names.size(), 200u);
    EXPECT_EQ(dir_.entries(), 0u) << "naming creates no file";
}

TEST_F(TempFileTest, NameThatWouldNotFitIsRefused) {
    // At least 20 characters follow the directory in a name, so 16 bytes can never do. A refused
    // name is left empty rather than cut.
    char name[16];
    EXPECT_FALSE(makeTempFileName(dir(), name, sizeof name));
    EXPECT_STREQ(name, "");
}

TEST_F(TempFileTest, WrittenTextCarriesItsNulAndReadsBackUnchanged) {
    struct Case {
        const char* text;
    } cases[] = {{""}, {"line one\r\nline two\nthree\r"}, {"-----BEGIN PGP MESSAGE-----\r\n"}};
    for (const Case& c : cases) {
        char name[tempNameSize];
        ASSERT_TRUE(writeToFile(dir(), name, sizeof name, c.text));
        std::string bytes = testutil::readBytes(name);
        // The length is given as strlen + 1 to include the NUL in the comparison; for the empty
        // text the file has exactly one byte.
        EXPECT_EQ(bytes, std::string(c.text, std::strlen(c.text) + 1));

        HostText back;
        ASSERT_TRUE(readFromFile(back.variable(), name));
        EXPECT_STREQ(back.get(), c.text); // the file's NUL and ours: equal as a text
        EXPECT_EQ(std::memcmp(back.get(), bytes.data(), bytes.size()), 0);
        std::remove(name);
    }
}

TEST_F(TempFileTest, ExistingFileIsNeverOverwritten) {
    char name[tempNameSize];
    ASSERT_TRUE(writeToFile(dir(), name, sizeof name, "first"));
    // The same name again must fail rather than replace what is there.
    std::FILE* again = platform::createExclusiveFile(name);
    EXPECT_EQ(again, nullptr);
    if (again)
        std::fclose(again);
    // The length 6 takes the literal's NUL along: five letters and the NUL that writeToFile added.
    EXPECT_EQ(testutil::readBytes(name), std::string("first", 6));
    std::remove(name);
}

TEST_F(TempFileTest, WriteIntoMissingDirectoryFailsAndLogsTheName) {
    copyText(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir,
             dir_.file("no-such-dir").c_str());
    char name[tempNameSize];
    EXPECT_FALSE(writeToFile(dir(), name, sizeof name, "secret text"));
    // The name is filled in even though the write failed, and the log reports it. The text to be
    // written must not appear there.
    EXPECT_NE(log().find("--- Pellomar.writeToFile: filename:" + std::string(name) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(log().find("secret text"), std::string::npos);
}

TEST_F(TempFileTest, TextCanBeWrittenWithoutItsNul) {
    char name[tempNameSize];
    // The last argument leaves out the NUL. The byte F4 must reach the file as it is, without any
    // conversion.
    ASSERT_TRUE(writeToFile(dir(), name, sizeof name, "bient\xf4t !", false));
    EXPECT_EQ(testutil::readBytes(name), "bient\xf4t !");
    std::remove(name);
}

TEST_F(TempFileTest, FileLongerThanTheLimitIsNotRead) {
    // What gpg made of a few kilobytes may be a gigabyte: the read refuses it
    // before it takes any memory for it.
    std::string path = dir_.file("large");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Seeking to the limit and writing one byte gives a file of limit + 1 bytes without
        // writing the rest.
        std::fseek(f, static_cast<long>(gpgDataLimit), SEEK_SET);
        std::fputc('x', f); // one byte past the limit, the rest a hole
        std::fclose(f);
    }
    HostText text;
    bool tooLarge = false;
    std::size_t allocations = host_.totalAllocations();
    EXPECT_FALSE(readFromFile(text.variable(), path.c_str(), &tooLarge));
    EXPECT_TRUE(tooLarge);
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_LE(host_.totalAllocations() - allocations, 1u) << "only the empty start text";
    EXPECT_NE(log().find("--- Pellomar.readFromFile: file longer than 4 MB, not read:\r\n" + path +
                         "\r\n"),
              std::string::npos);
    // At the limit itself the file is read whole.
    testutil::writeBytes(path, std::string(gpgDataLimit, 'y'));
    // The flag is still true from the refused read, so this call has to set it back itself.
    EXPECT_TRUE(readFromFile(text.variable(), path.c_str(), &tooLarge));
    EXPECT_FALSE(tooLarge);
    EXPECT_EQ(std::strlen(text.get()), gpgDataLimit);
}

TEST_F(TempFileTest, EachRunHasAPrivateFolderThatGoesWithIt) {
    std::string folderPath;
    std::string filePath;
    {
        // The folder is declared before the files that use it and is therefore destroyed last,
        // when both TempFile objects are gone.
        TempFolder folder;
        ASSERT_TRUE(folder.make());
        folderPath = folder.path();
        EXPECT_EQ(folderPath.rfind(dir_.str(), 0), 0u) << folderPath;
        EXPECT_TRUE(testutil::isPrivateToUser(folderPath)) << folderPath;
        TempFile written(folder);
        ASSERT_TRUE(written.write("text"));
        filePath = written.path();
        EXPECT_TRUE(testutil::isPrivateToUser(filePath)) << "the file inherits the folder's rights";
        EXPECT_EQ(filePath.rfind(folderPath, 0), 0u) << filePath;
        // A file gpg writes there (named, not made by us) goes with the folder too.
        TempFile named(folder);
        ASSERT_TRUE(named.name());
        testutil::writeBytes(named.path(), "gpg's result");
        testutil::writeBytes(folderPath + platform::pathSeparator() + "leftover", "x");
        // The three files lie inside the run's folder, so dir_ itself has a single entry.
        EXPECT_EQ(dir_.entries(), 1u);
    }
    EXPECT_EQ(dir_.entries(), 0u) << "the folder and every file in it are gone";
    EXPECT_FALSE(fileExists(filePath.c_str()));
}

TEST_F(TempFileTest, FolderThatCannotBeMadeFailsAndIsLogged) {
    copyText(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir,
             dir_.file("no-such-dir").c_str());
    TempFolder folder;
    EXPECT_FALSE(folder.make());
    EXPECT_STREQ(folder.path(), "");
    // Without a folder neither a write nor a name may succeed; a file must not end up elsewhere
    // instead.
    TempFile file(folder);
    EXPECT_FALSE(file.write("secret text"));
    EXPECT_FALSE(file.name());
    EXPECT_NE(log().find("--- Pellomar.TempFolder: could not make a folder in:\r\n" +
                         dir_.file("no-such-dir") + "\r\n"),
              std::string::npos);
    EXPECT_EQ(log().find("secret text"), std::string::npos);
}

TEST_F(TempFileTest, ReadOfEmptyFileIsEmptyText) {
    std::string path = dir_.file("empty");
    testutil::writeBytes(path, "");
    HostText text;
    ASSERT_TRUE(readFromFile(text.variable(), path.c_str()));
    // An empty file is a success with an empty text, unlike a missing one, which leaves null.
    EXPECT_STREQ(text.get(), "");
}

TEST_F(TempFileTest, ReadOfMissingFileLogsAndLeavesNull) {
    std::string path = dir_.file("missing");
    HostText text;
    // The variable already holds a text, so the failed read has to free it and not leave the old
    // content to be taken for the file's.
    appendText(text.variable(), "held before", 0);
    EXPECT_FALSE(readFromFile(text.variable(), path.c_str()));
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_NE(
        log().find("--- Pellomar.readFromFile: couldn't open handle for:\r\n" + path + "\r\n"),
        std::string::npos);
}

TEST_F(TempFileTest, ReadWhoseBufferCannotGrowLogsAndLeavesNull) {
    std::string path = dir_.file("data");
    testutil::writeBytes(path, "some bytes");
    HostText text;
    host_.failAllocationAfter(1); // the one-byte start succeeds, the resize fails
    EXPECT_FALSE(readFromFile(text.variable(), path.c_str()));
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_NE(log().find("--- Pellomar.readFromFile: memory reallocation error for:"),
              std::string::npos);
}

// A missing name counts as a failed read and frees the held text too; without a variable there is
// nothing to free and the call just fails.
TEST_F(TempFileTest, ReadWithoutNameFreesTheText) {
    HostText text;
    appendText(text.variable(), "x", 0);
    EXPECT_FALSE(readFromFile(text.variable(), nullptr));
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_FALSE(readFromFile(nullptr, "x"));
}

TEST_F(TempFileTest, FileExists) {
    std::string path = dir_.file("present");
    testutil::writeBytes(path, "x");
    EXPECT_TRUE(fileExists(path.c_str()));
    EXPECT_FALSE(fileExists(dir_.file("absent").c_str()));
    // An empty or null path is answered with false, so callers may ask before a name has been
    // made.
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists(nullptr));
}

} // namespace
