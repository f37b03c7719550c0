/*
 * Copies the Windows gpg 1.4 and one message catalog into GNU\GnuPG below the program folder,
 * writes the two registry values, and takes all of it away again. Making and removing share one
 * record of the current lay-out, so removal can also undo one that failed halfway. Asking for the
 * same language again reuses the lay-out, another language replaces it, and a gtest environment
 * removes what is left after the last test.
 */
#include "gpg/translated_gpg.h"

#include <gtest/gtest.h>

#include "standin/test_util.h"
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace gpgtest {

namespace {

const char* const gnuKey = "Software\\GNU";

// What a lay-out made, to be removed again.
struct LaidOut {
    std::string language;
    fs::path folder;                   // Program Files\GNU\GnuPG
    std::vector<fs::path> madeFolders; // outermost first
    bool madeMachineKey = false;       // HKLM\Software\GNU did not exist before
    bool madeUserKey = false;          // nor HKCU\Software\GNU
};

// A local static is made at the first call, so its use does not depend on the order in which
// globals are initialised.
std::optional<LaidOut>& laidOut() {
    static std::optional<LaidOut> current;
    return current;
}

fs::path programFiles() {
    std::optional<std::string> folder = testutil::environmentVariable("ProgramFiles");
    return folder && !folder->empty() ? fs::path(*folder) : fs::path("C:\\Program Files");
}

// Removes the lay-out at the end of the program, whatever a test left.
class LayOutCleanup : public ::testing::Environment {
  public:
    void TearDown() override { removeInstalledGpg1(); }
};

// gtest owns and deletes the object; the variable exists only so that the registration runs before
// main.
[[maybe_unused]] ::testing::Environment* const cleanup =
    ::testing::AddGlobalTestEnvironment(new LayOutCleanup);

} // namespace

std::string layOutInstalledGpg1(const std::string& language) {
    std::optional<LaidOut>& current = laidOut();
    if (current && current->language == language)
        return (current->folder / "gpg.exe").string();
    // Must come before the registry checks below: with the old lay-out still there, Software\GNU
    // would be found, taken for somebody else's and left behind at the end.
    removeInstalledGpg1();

    const fs::path source = fs::path(PM_GPG_WIN32_PATH);
    const fs::path catalog = source.parent_path() / "gnupg.nls" / (language + ".mo");
    std::error_code ec;
    if (!fs::is_regular_file(source, ec) || !fs::is_regular_file(catalog, ec)) {
        ADD_FAILURE() << "no " << source.string() << " with " << catalog.string()
                      << ": scripts/setup.sh builds gpg 1.4 and installs its catalogs";
        return {};
    }
    LaidOut made;
    made.language = language;
    made.folder = programFiles() / "GNU" / "GnuPG";
    made.madeMachineKey = !testutil::registryKeyExists(true, gnuKey);
    made.madeUserKey = !testutil::registryKeyExists(false, gnuKey);
    // Stored before the first folder is made and filled through now, so that a failure at any
    // later step leaves removeInstalledGpg1 a record to work from.
    current = made;
    LaidOut& now = *current;
    bool ok = testutil::makeFolders(now.folder / "gnupg.nls", now.madeFolders);
    ok = ok &&
         fs::copy_file(source, now.folder / "gpg.exe", fs::copy_options::overwrite_existing, ec);
    ok = ok && fs::copy_file(catalog, now.folder / "gnupg.nls" / (language + ".mo"),
                             fs::copy_options::overwrite_existing, ec);
    // As the installer writes them: the folder for every user, the language
    // for the one who installed.
    ok = ok && testutil::setRegistryText(true, gnupgRegistryKey, "Install Directory",
                                         now.folder.string());
    ok = ok && testutil::setRegistryText(false, gnupgRegistryKey, "Lang", language);
    if (!ok) {
        ADD_FAILURE() << "gpg 1.4 could not be laid out in " << now.folder.string() << " ("
                      << ec.message() << ")";
        // Only after the message is written, as this resets the record that now refers to.
        removeInstalledGpg1();
        return {};
    }
    return (now.folder / "gpg.exe").string();
}

void removeInstalledGpg1() {
    std::optional<LaidOut>& current = laidOut();
    if (!current)
        return;
    const LaidOut& made = *current;
    if (made.madeMachineKey)
        testutil::removeRegistryKey(true, gnuKey);
    else
        testutil::removeRegistryValue(true, gnupgRegistryKey, "Install Directory");
    if (made.madeUserKey)
        testutil::removeRegistryKey(false, gnuKey);
    else
        testutil::removeRegistryValue(false, gnupgRegistryKey, "Lang");
    std::error_code ec;
    fs::remove(made.folder / "gnupg.nls" / (made.language + ".mo"), ec);
    fs::remove(made.folder / "gpg.exe", ec);
    // Innermost first, because fs::remove does not take a folder that still holds something: of
    // GNU, GnuPG and gnupg.nls, gnupg.nls goes first and GNU last.
    for (auto it = made.madeFolders.rbegin(); it != made.madeFolders.rend(); ++it)
        fs::remove(*it, ec); // only when empty: nothing of anybody else goes
    // Last, since made refers into the record.
    current.reset();
}

} // namespace gpgtest
