// What the resources give beyond the texts: the tab order of the command-line
// page and the version resource of the plugin DLL.
#include <windows.h>

#include <cstdint>
#include <string>

#include "standin/test_platform.h"
#include "ui/resource.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

// Compares what Windows reports about the built dialogs and DLL with what the plugin says of
// itself. One test opens the options window and asks the dialog manager which control follows
// which. The other loads the plugin, takes the version word of its information record as the
// reference, and holds the file's version block against it in binary and in text. The dialog
// lookups need the loaded module, so it is unloaded last.
class Resources : public UiTest {};

TEST_F(Resources, TheTempdirFieldIsTheLastTabStopOfTheCommandsPage) {
    standin::OptionsWindow options;
    HWND page = options.page("Pellomar Advanced");
    ASSERT_NE(page, nullptr);
    // The page has to be showing first: GetNextDlgTabItem passes over controls that are hidden or
    // disabled.
    options.show(1);
    auto next = [page](int id) {
        return GetDlgCtrlID(GetNextDlgTabItem(page, GetDlgItem(page, id), FALSE));
    };
    EXPECT_EQ(next(IDC_STORE_PASSPHRASES), IDC_AUTO_IMPORT);
    EXPECT_EQ(next(IDC_DECRYPT), IDC_SIGN_ENCRYPT);
    EXPECT_EQ(next(IDC_SIGN_ENCRYPT), IDC_RESET);
    EXPECT_EQ(next(IDC_RESET), IDC_LOGGING_ON);
    EXPECT_EQ(next(IDC_LOG_FILE), IDC_TEMPDIR);
    // The search wraps round at the end, so coming back to the first check box is what proves that
    // no tab stop follows Tempdir.
    EXPECT_EQ(next(IDC_TEMPDIR), IDC_STORE_PASSPHRASES) << "the Tempdir field comes last";
}

std::string versionString(const std::vector<char>& block, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    // The block name is language 0409 (US English) followed by code page 04b0 (1200, Unicode),
    // both in hex; strings filed under another pair are not found.
    std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        return "(missing)";
    // The length includes the terminating null, which is dropped here; a length of 0 gives an
    // empty string. The copy is needed because value points into block.
    return std::string(value, length ? length - 1 : 0);
}

// The resource and the information record take their version from one
// header; the two must tell the same numbers, in their two forms.
TEST_F(Resources, ThePluginDllCarriesItsDialogsAndTheVersionOfItsInformationRecord) {
    testutil::LoadedPlugin plugin = testutil::loadPlugin(PM_PLUGIN_PATH);
    ASSERT_NE(plugin.info, nullptr) << plugin.error;
    const PluginInfo* info = plugin.info(0);
    const std::uint32_t word = info->version;
    const DWORD part[4] = {word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF};
    const std::string dotted = std::to_string(part[0]) + "." + std::to_string(part[1]) + "." +
                               std::to_string(part[2]) + "." + std::to_string(part[3]);

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(PM_PLUGIN_PATH, &handle);
    ASSERT_GT(size, 0u) << "pellomar.dll has no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(PM_PLUGIN_PATH, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path yields the fixed block as a pointer into block, so there is nothing to free
    // and block must outlive fixed.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, part[0] << 16 | part[1]) << dotted;
    EXPECT_EQ(fixed->dwFileVersionLS, part[2] << 16 | part[3]) << dotted;
    EXPECT_EQ(fixed->dwProductVersionMS, part[0] << 16 | part[1]);
    EXPECT_EQ(fixed->dwProductVersionLS, part[2] << 16 | part[3]);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(versionString(block, "FileVersion"), dotted);
    EXPECT_EQ(versionString(block, "ProductVersion"), dotted);

    EXPECT_EQ(versionString(block, "ProductName"), info->shortName);
    // The literal pins the name itself; the comparison before it would still hold if record and
    // resource changed together.
    EXPECT_EQ(versionString(block, "ProductName"), "Pellomar Plugin (Ansi/Unicode)");
    EXPECT_EQ(versionString(block, "FileDescription"), info->description);
    EXPECT_EQ(versionString(block, "LegalCopyright"), info->copyright);
    EXPECT_EQ(versionString(block, "CompanyName"), info->author);
    EXPECT_EQ(versionString(block, "OriginalFilename"), "pellomar.dll");
    auto module = static_cast<HMODULE>(plugin.module);
    // Type 5 is RT_DIALOG. FindResourceA only locates the template, so no dialog is created.
    for (int dialog : {IDD_USER_INFO_PAGE, IDD_PASSPHRASE_DIALOG, IDD_SENT_KEY_DIALOG,
                       IDD_ADVANCED_OPTIONS_PAGE, IDD_OPTIONS_PAGE})
        EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(dialog), MAKEINTRESOURCEA(5)), nullptr)
            << "dialog " << dialog << " is not in the DLL";
    testutil::unloadPlugin(plugin);
}

} // namespace
