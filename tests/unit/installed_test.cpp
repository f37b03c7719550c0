// Finding an installed program on the PATH: only folders named by a full
// path are looked in, a folder of the program's name does not count, and
// the first folder that holds the program wins.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gpg/translated_gpg.h"
#include "platform/installed.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

namespace fs = std::filesystem;

namespace {

// The file name the PATH search looks for.
std::string programFile() {
    return testutil::windowsBuild() ? "gpg.exe" : "gpg";
}

std::string pathSeparator() {
    return testutil::windowsBuild() ? ";" : ":";
}

// A program file in folder (made as needed): one that may be run.
fs::path putProgram(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / programFile();
    testutil::writeBytes(file.string(), "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all, ec);
    return file;
}

// Runs in folder while it lives; then in the folder it ran in before.
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() {
        std::error_code ec;
        fs::current_path(before_, ec);
    }

  private:
    fs::path before_;
};

TEST(ProgramSearch, OnlyFullPathsOnThePathAreLookedInAndTheFirstWins) {
    const testutil::TempDir root;
    // Where the messenger runs: a program there, and in a folder below it.
    putProgram(root.path());
    putProgram(root.path() / "relative");
    // A folder of the program's name is no program.
    std::error_code ec;
    fs::create_directories(root.path() / "named" / programFile(), ec);
    std::vector<std::string> passedOver = {"relative", "", (root.path() / "named").string(),
                                           (root.path() / "missing").string()};
    if (!testutil::windowsBuild()) {
        // A file that may not be run.
        const fs::path file = putProgram(root.path() / "plain");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
        passedOver.push_back((root.path() / "plain").string());
        // A folder the command line would split.
        putProgram(root.path() / "with blank");
        passedOver.push_back((root.path() / "with blank").string());
    }
    const fs::path first = putProgram(root.path() / "first");
    putProgram(root.path() / "second");
    const InFolder running(root.path());

    std::string path;
    for (const std::string& entry : passedOver)
        path += entry + pathSeparator();
    const std::string withoutProgram = path;
    path += (root.path() / "first").string() + pathSeparator() + (root.path() / "second").string();

    struct Case {
        const char* name;
        std::string path;
        std::size_t capacity;
        std::string found;
    };
    const std::string expected = first.string();
    const Case cases[] = {
        {"the first full path with the program", path, 1024, expected},
        {"a trailing separator in the entry",
         (root.path() / "first").string() + (testutil::windowsBuild() ? "\\" : "/"), 1024,
         expected},
        {"none of them", withoutProgram, 1024, ""},
        {"an empty PATH", "", 1024, ""},
        {"too long for the field", path, expected.size(), ""},
        {"just fits", path, expected.size() + 1, expected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gpgtest::ScopedEnvironment environment({{"PATH", c.path}});
        char found[1024] = "x";
        EXPECT_EQ(pellomar::platform::fileOnPath("gpg", found, c.capacity), !c.found.empty());
        EXPECT_EQ(std::string(found), c.found);
    }
}

} // namespace
