// Not a test: shows each dialog and page of the plugin with sample data so
// that scripts/screenshots.sh can take its picture. Runs only when asked for
// (--gtest_also_run_disabled_tests) with PELLOMAR_SHOTS naming a folder for
// the hand-over: for each picture the program writes NAME.ready holding the
// window's X11 id and its caption, and waits for the script's NAME.done.
// PELLOMAR_SHOTS_LANG names a translation in lang/ ("german") that the
// host's language pack then loads.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "config/settings.h"
#include "keys/keylist.h"
#include "plugin/text_scenarios.h"
#include "ui/prompt.h"
#include "ui/resource.h"
#include "ui/sent_key.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

class Screenshots : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        const char* dir = std::getenv("PELLOMAR_SHOTS");
        if (!dir)
            GTEST_SKIP() << "PELLOMAR_SHOTS is not set";
        dir_ = dir;
        if (const char* language = std::getenv("PELLOMAR_SHOTS_LANG")) {
            const standin::LanguagePack pack = texttest::languagePackFile(language);
            ASSERT_TRUE(pack.errors.empty()) << language << ": " << pack.errors.front();
            host().loadLanguagePack(pack);
            language_ = language;
        }
    }

    // The stand-in's own window texts, in the messenger's words of the
    // language (the plugin's texts come from its language pack).
    void translateFrame(standin::PageWindow& window, const char* caption) {
        if (language_ != "german")
            return;
        SetWindowTextA(window.window(), caption);
        if (auto* options = dynamic_cast<standin::OptionsWindow*>(&window)) {
            SetWindowTextA(options->cancelButton(), "Abbrechen");
            SetWindowTextA(options->applyButton(), "\xDC"
                                                   "bernehmen");
        }
    }

    // Hands the window over for its picture and keeps it painted meanwhile.
    // pump: this thread runs the window's messages (false: a modal loop does).
    void picture(const std::string& name, HWND window, bool pump = true) {
        ASSERT_NE(window, nullptr) << name;
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        auto xid = reinterpret_cast<std::uintptr_t>(GetPropA(window, "__wine_x11_whole_window"));
        {
            std::ofstream ready(dir_ / (name + ".ready.tmp"));
            ready << std::hex << "0x" << xid << "\n" << textOf(window) << "\n";
        }
        std::filesystem::rename(dir_ / (name + ".ready.tmp"), dir_ / (name + ".ready"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(dir_ / (name + ".done"))) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "no picture taken of " << name;
            if (pump)
                standin::pumpMessages();
            Sleep(50);
        }
    }

    std::string exportedOwnerKey() {
        std::string out = testutil::runShell(gpgtest::gpgCommand(gpgKind(), homes().own) +
                                             " --armor --export " + homes().owner.keyId);
        auto begin = out.find("-----BEGIN");
        return begin == std::string::npos ? out : out.substr(begin);
    }

    std::filesystem::path dir_;
    std::string language_;
};

TEST_F(Screenshots, DISABLED_EveryDialogAndPage) {
    useKeyring();
    const std::string owner = keyLine(homes().owner), colon = keyLine(homes().colon);
    // Paths as a user's machine has them; the key lists are filled already.
    set(PluginSettings.Executable, "C:\\Program Files\\GNU\\GnuPG\\gpg.exe");
    set(PluginSettings.HomeDirectory, "C:\\Users\\me\\AppData\\Roaming\\gnupg");
    set(PluginSettings.Tempdir, defaults::Tempdir);
    set(PluginSettings.LogFile, defaults::LogFile);
    host().setText(0, "KeyUserID", owner);
    ContactHandle alice = addContact("Alice", owner);
    addContact("Bob", colon);
    addContact("Carol");
    addContact("Dave", "");

    {
        standin::OptionsWindow options;
        translateFrame(options, "Optionen");
        options.show(0);
        picture("options_page", options.window());
        options.show(1);
        picture("advanced_options_page", options.window());
    }

    host().setText(alice, "KeyModified", "Mon Mar  2 14:05:09 2026");
    host().setText(alice, "Key", exportedOwnerKey());
    {
        standin::DetailsWindow details(alice);
        translateFrame(details, "Benutzerdetails");
        details.show(0);
        picture("user_info_page", details.window());
        // Verify...: the question, answered Yes; then the page marked verified.
        std::thread user([this] {
            HWND question = waitForWindow(host().translated("Pellomar Plugin - Verify the key"));
            if (!question)
                return;
            picture("verify_key_dialog", question, false);
            PostMessageA(GetDlgItem(question, IDOK), BM_CLICK, 0, 0);
        });
        click(GetDlgItem(details.page(0), IDC_VERIFY_KEY));
        user.join();
        picture("user_info_page_verified", details.window());
    }
    {
        standin::DetailsWindow own(0);
        translateFrame(own, "Benutzerdetails");
        own.show(0);
        picture("user_info_page_own", own.window());
    }

    std::thread user([this] {
        HWND dialog = waitForWindow(host().translated("Pellomar Plugin - Passphrase"));
        if (!dialog)
            return;
        HWND edit = GetDlgItem(dialog, IDC_PASSPHRASE);
        for (char c : std::string("typed"))
            SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
        picture("passphrase_dialog", dialog, false);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    Passphrase typed;
    EXPECT_EQ(passphrasePrompt(homes().owner.userId.c_str(), typed), PromptAnswer::cancelled);
    user.join();

    // Alice's contact menu item after she sent a new key: Bob's key is
    // assigned to her, the confirmation warns.
    host().setService("CList/GetContactDisplayName", [](HostWord, HostWord) -> HostWord {
        static const char name[] = "Alice";
        return reinterpret_cast<HostWord>(name);
    });
    ListedKey sent;
    ASSERT_TRUE(findListedKey(publicKeyList, homes().owner.keyId.c_str(), sent));
    host().setText(alice, "KeyUserID", colon);
    host().setText(alice, "KeyBlockKeys",
                   std::string(sent.fingerprint) + ", " + homes().owner.userId + "\r\n");
    std::thread confirmation([this] {
        HWND dialog = waitForWindow(host().translated(sentKeyCaption));
        if (!dialog)
            return;
        picture("sent_key_dialog", dialog, false);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    UseSentKeySvc(alice, 0);
    confirmation.join();
    EXPECT_EQ(stored(alice, "KeyUserID"), colon) << "cancelled";
}

} // namespace
