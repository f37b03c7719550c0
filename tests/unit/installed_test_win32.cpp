// Finding an installed program, what only Windows has: the folder a registry
// value names (read in the 32-bit view), the two program folders, a quoted
// PATH entry, and a path that the ANSI code page cannot write.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "gpg/translated_gpg.h"
#include "platform/installed.h"
#include "standin/test_util.h"

namespace fs = std::filesystem;

namespace {

using pellomar::platform::fileBelowProgramFolder;
using pellomar::platform::fileBelowRegistryFolder;
using pellomar::platform::fileOnPath;

// Makes the folders above the file too, and returns the path so that a test can use it as the
// expected result.
fs::path putFile(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    testutil::writeBytes(file.string(), "MZ");
    return file;
}

// A key of the tests' own under HKLM, gone with the object.
class TestKey {
  public:
    static constexpr const char* name = "Software\\PellomarInstalledTest";
    TestKey() {
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    // The handle is closed before the key is deleted, as a key with open handles stays until the
    // last one closes. RegDeleteKeyA refuses a key that has subkeys, so the tests may put only
    // values in it.
    ~TestKey() {
        RegCloseKey(key_);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, name);
    }
    void text(const char* value, const std::string& data) {
        // The size of a REG_SZ value includes the closing null, hence the one added to the
        // string's length.
        RegSetValueExA(key_, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
    }
    void number(const char* value, DWORD data) {
        RegSetValueExA(key_, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                       sizeof data);
    }

  private:
    HKEY key_ = nullptr;
};

TEST(ProgramSearch, ARegistryValueCountsOnlyAsTheFullPathOfAFolderWithTheFile) {
    const testutil::TempDir root;
    const fs::path installed = root.path() / "GnuPG";
    const std::string expected = putFile(installed / "bin" / "gpg.exe").string();
    // A real folder without the program, so that "Without" fails for the missing file and not for
    // a missing folder.
    fs::create_directories(root.path() / "empty");
    TestKey key;
    key.text("Folder", installed.string());
    key.text("Trailing", installed.string() + "\\");
    key.text("Empty", "");
    key.text("Relative", "GnuPG");
    key.text("Without", (root.path() / "empty").string());
    key.number("Number", 1);
    struct Case {
        const char* value;
        std::size_t capacity;
        std::string found;
    };
    // "Trailing" must give the same path as "Folder", without a doubled backslash. "Missing" is
    // never written to the key. The last two rows test the edge of the buffer: a capacity equal to
    // the path's length leaves no room for the closing null, one more just fits.
    const Case cases[] = {
        {"Folder", 1024, expected},
        {"Trailing", 1024, expected},
        {"Empty", 1024, ""},
        {"Relative", 1024, ""},
        {"Without", 1024, ""},
        {"Number", 1024, ""},
        {"Missing", 1024, ""},
        {"Folder", expected.size(), ""},
        {"Folder", expected.size() + 1, expected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + ", room for " + std::to_string(c.capacity));
        // Starts as "x" so that a failed search which leaves the buffer untouched is noticed: it
        // must come back empty.
        char found[1024] = "x";
        EXPECT_EQ(
            fileBelowRegistryFolder(TestKey::name, c.value, "bin\\gpg.exe", found, c.capacity),
            !c.found.empty());
        EXPECT_EQ(std::string(found), c.found);
    }
    // Here the key itself does not exist, where "Missing" above lacked only the value.
    char found[1024];
    EXPECT_FALSE(fileBelowRegistryFolder("Software\\PellomarNoSuchKey", "Folder", "bin\\gpg.exe",
                                         found, sizeof found));
}

TEST(ProgramSearch, TheSixtyFourBitProgramFolderIsLookedInOnlyWhereItDiffers) {
    const testutil::TempDir root;
    const fs::path seen = root.path() / "Program Files (x86)";
    const fs::path wide = root.path() / "Program Files";
    const std::string inSeen = putFile(seen / "GnuPG" / "bin" / "gpg.exe").string();
    const std::string inWide = putFile(wide / "GnuPG" / "bin" / "gpg.exe").string();
    std::string upper = seen.string();
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold for letters outside ASCII.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        // An optional, so that a variable that is not set can be told from one set to an empty
        // text.
        std::optional<std::string> programW6432;
        std::string found; // below folder 1
    };
    const Case cases[] = {
        {"another folder", wide.string(), inWide},
        {"the same folder in other letters", upper, ""},
        {"not set", std::nullopt, ""},
        {"not a full path", std::string("Program Files"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gpgtest::ScopedEnvironment environment(
            {{"ProgramFiles", seen.string()}, {"ProgramW6432", c.programW6432}});
        char found[1024] = "x";
        // Folder 0 comes from ProgramFiles and is found in every case, whatever ProgramW6432
        // holds.
        EXPECT_TRUE(fileBelowProgramFolder(0, "GnuPG\\bin\\gpg.exe", found, sizeof found));
        EXPECT_EQ(std::string(found), inSeen);
        // Folder 1 comes from ProgramW6432 and counts only as a full path other than folder 0. The
        // buffer still holds the path found in folder 0, so an empty result shows that the failed
        // call cleared it.
        EXPECT_EQ(fileBelowProgramFolder(1, "GnuPG\\bin\\gpg.exe", found, sizeof found),
                  !c.found.empty());
        EXPECT_EQ(std::string(found), c.found);
        // There are just two program folders, 0 and 1; an index past them finds nothing.
        EXPECT_FALSE(fileBelowProgramFolder(2, "GnuPG\\bin\\gpg.exe", found, sizeof found));
    }
}

TEST(ProgramSearch, AQuotedPathEntryIsAFolderToo) {
    const testutil::TempDir root;
    const std::string expected = putFile(root.path() / "with blank" / "gpg.exe").string();
    // The quotes belong to the PATH entry and not to the folder's name, so the path found must
    // come back without them.
    const gpgtest::ScopedEnvironment environment(
        {{"PATH", "\"" + (root.path() / "with blank").string() + "\""}});
    char found[1024];
    EXPECT_TRUE(fileOnPath("gpg", found, sizeof found));
    EXPECT_EQ(std::string(found), expected);
}

// A folder whose name the ANSI code page cannot write: its file is named by
// its short form, which names that very file, or not at all; never with a
// stand-in character, which would name another.
TEST(ProgramSearch, APathBeyondTheCodePageIsGivenByItsShortFormOrNotAtAll) {
    const testutil::TempDir root;
    const fs::path folder = root.path() / fs::path(L"\u4e2d\u6587 \u0434\u0438\u0440");
    putFile(folder / "gpg.exe");
    wchar_t before[32768];
    // The wide calls keep the folder's name whole, which narrow strings could not. The result is 0
    // when PATH is not set, and the restore below then removes the variable again by passing null.
    const DWORD had = GetEnvironmentVariableW(L"PATH", before, 32768);
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", folder.wstring().c_str()));
    char found[1024] = "x";
    const bool given = fileOnPath("gpg", found, sizeof found);
    // PATH is put back before the checks, so it is restored whatever they find.
    SetEnvironmentVariableW(L"PATH", had ? before : nullptr);
    // Both outcomes are right, since a volume may keep no short names. A question mark is what the
    // conversion puts for a character it cannot write, and reading the file back through the
    // narrow path proves that the path names it.
    if (given) {
        EXPECT_EQ(std::string(found).find('?'), std::string::npos) << found;
        EXPECT_EQ(testutil::readBytes(found), "MZ") << found << " names no such file";
    } else {
        EXPECT_STREQ(found, "");
    }
}

} // namespace
