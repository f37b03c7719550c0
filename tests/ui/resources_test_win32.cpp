// What the resources give beyond the texts: the tab order of the command-line
// page and the version resource of the plugin DLL.
#include <windows.h>

#include <string>

#include "standin/test_platform.h"
#include "ui/resource.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

class Resources : public UiTest {};

TEST_F(Resources, TheTempdirFieldIsTheLastTabStopOfTheCommandsPage) {
    standin::OptionsWindow options;
    HWND page = options.page("Pellomar Advanced");
    ASSERT_NE(page, nullptr);
    options.show(1);
    auto next = [page](int id) {
        return GetDlgCtrlID(GetNextDlgTabItem(page, GetDlgItem(page, id), FALSE));
    };
    EXPECT_EQ(next(IDC_STORE_PASSPHRASES), IDC_AUTO_IMPORT);
    EXPECT_EQ(next(IDC_DECRYPT), IDC_RESET);
    EXPECT_EQ(next(IDC_RESET), IDC_LOGGING_ON);
    EXPECT_EQ(next(IDC_LOG_FILE), IDC_TEMPDIR);
    EXPECT_EQ(next(IDC_TEMPDIR), IDC_STORE_PASSPHRASES) << "the Tempdir field comes last";
}

std::string versionString(const std::vector<char>& block, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        return "(missing)";
    return std::string(value, length ? length - 1 : 0);
}

TEST_F(Resources, ThePluginDllCarriesItsDialogsAndTheVersionOfItsInformationRecord) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(PM_PLUGIN_PATH, &handle);
    ASSERT_GT(size, 0u) << "pellomar.dll has no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(PM_PLUGIN_PATH, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010003u) << "0.0.1.3";
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010003u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    testutil::LoadedPlugin plugin = testutil::loadPlugin(PM_PLUGIN_PATH);
    ASSERT_NE(plugin.info, nullptr) << plugin.error;
    const PluginInfo* info = plugin.info(0);
    EXPECT_EQ(info->version, 0x00000103u);
    EXPECT_EQ(versionString(block, "ProductName"), info->shortName);
    EXPECT_EQ(versionString(block, "ProductName"), "Pellomar Plugin (Ansi/Unicode)");
    EXPECT_EQ(versionString(block, "FileDescription"), info->description);
    EXPECT_EQ(versionString(block, "LegalCopyright"), info->copyright);
    EXPECT_EQ(versionString(block, "FileVersion"), "0.0.1.3");
    EXPECT_EQ(versionString(block, "ProductVersion"), "0.0.1.3");
    EXPECT_EQ(versionString(block, "OriginalFilename"), "pellomar.dll");
    auto module = static_cast<HMODULE>(plugin.module);
    for (int dialog : {IDD_DETAILS_PAGE, IDD_PASSPHRASE, IDD_COMMANDS_PAGE, IDD_KEYS_PAGE})
        EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(dialog), MAKEINTRESOURCEA(5)), nullptr)
            << "dialog " << dialog << " is not in the DLL";
    testutil::unloadPlugin(plugin);
}

} // namespace
