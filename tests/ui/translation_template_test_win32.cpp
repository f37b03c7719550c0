// The translation template is complete: run through start-up, every notice,
// both options pages, the file dialog, the details page of a contact and of
// the user and the passphrase dialog, the stand-in's language pack records
// every text the plugin asks for (its own requests and the caption and
// control texts of each dialog it has translated), and that is exactly the
// template's set of texts. And with the German translation loaded, every
// label of the dialogs fits its control.
#include <windows.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/notice.h"
#include "keys/keylist.h"
#include "plugin/text_scenarios.h"
#include "ui/prompt.h"
#include "ui/resource.h"
#include "ui/sent_key.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;
using texttest::Scenario;

namespace {

const std::string error = titleError, hint = settingsHint;

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// Cancels the open-file dialog of that title once it shows.
std::thread cancelFileDialog(const std::string& title) {
    return std::thread([title] {
        if (HWND dialog = waitForWindow(title))
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
}

struct Label {
    std::string text;
    int needed;    // pixels the text takes on one line (a paragraph: its height)
    int available; // pixels the control gives it
};

// Every label of a dialog: static texts, buttons, check boxes and group
// frames, each with the width its text needs on one line in the control's
// font and the width the control has for it; a static text of more than one
// line's height is a paragraph, which wraps: the height its words need at
// the control's width, and the control's height.
std::vector<Label> labelsOf(HWND dialog) {
    std::vector<Label> labels;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32] = "";
        GetClassNameA(child, cls, sizeof cls);
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        const std::string text = textOf(child);
        if (text.empty())
            continue;
        RECT client;
        GetClientRect(child, &client);
        int available = client.right - client.left;
        if (_stricmp(cls, "Static") == 0) {
            const LONG type = style & SS_TYPEMASK;
            if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT &&
                type != SS_LEFTNOWORDWRAP)
                continue;
        } else if (_stricmp(cls, "Button") == 0) {
            switch (style & BS_TYPEMASK) {
            case BS_PUSHBUTTON:
            case BS_DEFPUSHBUTTON:
                available -= 2 * (GetSystemMetrics(SM_CXEDGE) + 1);
                break;
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
                available -= GetSystemMetrics(SM_CXMENUCHECK) + 4;
                break;
            case BS_GROUPBOX:
                available -= 16;
                break;
            default:
                continue;
            }
        } else {
            continue;
        }
        HDC dc = GetDC(child);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)));
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        const int height = client.bottom - client.top;
        const bool paragraph = _stricmp(cls, "Static") == 0 && height >= 2 * metrics.tmHeight;
        RECT r{0, 0, paragraph ? available : 0, 0};
        DrawTextA(dc, text.c_str(), -1, &r,
                  DT_CALCRECT | (paragraph ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old);
        ReleaseDC(child, dc);
        if (paragraph)
            labels.push_back({text, r.bottom - r.top, height});
        else
            labels.push_back({text, r.right - r.left, available});
    }
    return labels;
}

class TranslationTemplate : public UiTest {
  protected:
    // gpg with the fixture's keys, the key lists left empty.
    void useGpg() {
        set(PluginSettings.Executable, gpgtest::executableOf(gpgKind()));
        set(PluginSettings.HomeDirectory, homes().own);
        useTemplates(gpgtest::defaultTemplates());
    }

    texttest::Stage stage() {
        return {gpgKind(), homes(), tempdir(),
                [](const std::function<void()>& action) {
                    testutil::DialogHandlers cancel;
                    cancel.passphrase = [](const testutil::PromptShown&) {
                        return std::optional<std::string>();
                    };
                    testutil::startAnsweringDialogs(cancel);
                    action();
                    testutil::stopAnsweringDialogs();
                },
                [](const std::function<void()>& action) {
                    testutil::DialogHandlers confirm;
                    confirm.keyChoice = [](const testutil::KeyChoiceShown&) {
                        return std::optional<std::size_t>(0);
                    };
                    testutil::startAnsweringDialogs(confirm);
                    action();
                    testutil::stopAnsweringDialogs();
                }};
    }

    // The scenarios with dialogs; texts they ask for besides the dialogs'
    // own (which every dialog asks for through its translation).
    std::vector<Scenario> dialogScenarios() {
        return {
            {"OptionsPages",
             {"Pellomar", "Pellomar Advanced", "Plugins", "Basic", "Options", "<none>", "Contact",
              "Key and User ID", "(Unknown Contact)"},
             [this](texttest::Stage&) {
                 useKeyring();
                 addContact("Alice", keyLine(homes().owner));
                 addContact("Bob");
                 standin::OptionsWindow options;
                 options.show(0);
                 options.show(1);
             }},
            {"FileDialog",
             {"Executable Files", "Select Pellomar Executable"},
             [this](texttest::Stage&) {
                 standin::OptionsWindow options;
                 options.show(0);
                 std::thread user = cancelFileDialog("Select Pellomar Executable");
                 click(GetDlgItem(options.page(0), IDC_BROWSE_EXECUTABLE));
                 user.join();
             }},
            {"UserInfoPageImportFails",
             {"Pellomar Plugin", "User ID:", "Key received:", "&Import", "<none>", error,
              "The import of the key failed.", hint},
             [this](texttest::Stage&) {
                 ContactHandle alice = addContact("Alice");
                 host().setText(alice, "Key", "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nx\r\n");
                 standin::DetailsWindow details(alice);
                 details.show(0);
                 click(GetDlgItem(details.page(0), IDC_IMPORT_KEY));
                 EXPECT_EQ(notices().size(), 1u);
             }},
            // Pages opened while the start-up still lists the keys.
            {"PagesWhileTheKeysAreListed",
             {"Listing...", "Listing the keys..."},
             [this](texttest::Stage&) {
                 ContactHandle alice = addContact("Alice", keyLine(homes().owner));
                 keyListsFilled().begin();
                 {
                     standin::OptionsWindow options;
                     options.show(0);
                     standin::DetailsWindow details(alice);
                     details.show(0);
                 }
                 keyListsFilled().settle();
             }},
            {"UserInfoPageVerify",
             {"&Verify...", "Not verified: compare the fingerprint with the contact.",
              "Pellomar Plugin - Verify the key",
              "Did the contact read out exactly this fingerprint to you, over a call or in "
              "person?",
              "Mark it verified only when every group is the same.", "&No", "&Yes, the same",
              "&Take back", "Verified: you compared this fingerprint with the contact.",
              "Not verified: the key you verified is no longer the one assigned."},
             [this](texttest::Stage&) {
                 useKeyring();
                 ContactHandle alice = addContact("Alice", keyLine(homes().owner));
                 standin::DetailsWindow details(alice);
                 details.show(0);
                 std::thread user([] {
                     if (HWND question = waitForWindow("Pellomar Plugin - Verify the key"))
                         PostMessageA(GetDlgItem(question, IDOK), BM_CLICK, 0, 0);
                 });
                 click(GetDlgItem(details.page(0), IDC_VERIFY_KEY));
                 user.join();
                 host().setText(alice, "KeyUserID", keyLine(homes().colon));
                 details.refresh();
             }},
            // A contact assigned by a short key id that two keys of the
            // keyring share.
            {"UserInfoPageAmbiguousAssignment",
             {"Ambiguous: several keys have this key id. Assign the key again."},
             [this](texttest::Stage& stage) {
                 useKeyring();
                 const texttest::AmbiguousAssignment assigned(stage);
                 standin::DetailsWindow details(assigned.contact);
                 details.show(0);
             }},
            {"UserInfoPageOfTheUser",
             {"Pellomar Plugin", "Key ID:", "Fingerprint:"},
             [](texttest::Stage&) {
                 standin::DetailsWindow own(0);
                 own.show(0);
             }},
            {"PassphraseDialog",
             {"Pellomar Plugin - Passphrase", "Enter passphrase for the secret key of user:", "Ok",
              "Cancel"},
             [](texttest::Stage& stage) {
                 PromptAnswer result = PromptAnswer::unavailable;
                 Passphrase typed;
                 stage.cancellingPrompts([&] { result = passphrasePrompt("Alice", typed); });
                 EXPECT_EQ(result, PromptAnswer::cancelled);
             }},
        };
    }
};

TEST_F(TranslationTemplate, HoldsExactlyTheTextsThePluginAsksFor) {
    const standin::LanguagePack templ = texttest::languagePackFile("template");
    ASSERT_TRUE(templ.errors.empty()) << joined(templ.errors);

    std::vector<Scenario> scenarios = texttest::pluginScenarios();
    for (Scenario& s : dialogScenarios())
        scenarios.push_back(std::move(s));

    std::set<std::string> askedByAll;
    bool first = true;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        useGpg();
        texttest::Stage stage = this->stage();
        scenario.run(stage);
        standin::pumpMessages();

        const std::vector<std::string>& asked = host().translationRequests();
        for (const std::string& text : scenario.asks)
            EXPECT_NE(std::find(asked.begin(), asked.end(), text), asked.end())
                << "not asked for: " << text;
        for (const std::string& text : asked)
            EXPECT_NE(templ.find(text), nullptr) << "not in the template: [" << text << "]";
        askedByAll.insert(asked.begin(), asked.end());
    }

    std::vector<std::string> neverAsked;
    for (const auto& entry : templ.entries)
        if (!askedByAll.count(entry.english))
            neverAsked.push_back("[" + entry.english + "]");
    EXPECT_TRUE(neverAsked.empty()) << "in the template, asked for by no scenario (add a scenario, "
                                       "or run scripts/translations.sh):\n"
                                    << joined(neverAsked);
}

// Under wine (its Tahoma in place of "MS Shell Dlg"), where several English
// labels need more than their fixed widths, every German one fits.
TEST_F(TranslationTemplate, EveryGermanLabelFitsItsControl) {
    const standin::LanguagePack german = texttest::languagePackFile("german");
    ASSERT_TRUE(german.errors.empty()) << joined(german.errors);
    host().loadLanguagePack(german);
    useKeyring();

    std::vector<std::pair<std::string, Label>> labels;
    auto measure = [&labels](const char* dialog, HWND window) {
        ASSERT_NE(window, nullptr) << dialog;
        for (const Label& label : labelsOf(window))
            labels.push_back({dialog, label});
    };
    {
        standin::OptionsWindow options;
        measure("keys page", options.page(0));
        measure("commands page", options.page(1));
        standin::DetailsWindow details(addContact("Alice"));
        measure("details page", details.page(0));
    }
    std::thread user([&] {
        HWND dialog = waitForWindow(host().translated("Pellomar Plugin - Passphrase"));
        if (!dialog)
            return;
        measure("passphrase dialog", dialog);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    Passphrase typed;
    EXPECT_EQ(passphrasePrompt("Alice", typed), PromptAnswer::cancelled);
    user.join();
    // The confirmation of a key a contact sent, with its warning and the
    // longest name a menu item takes.
    SentKeys keys;
    keys.add("FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA", "Alice Example <alice@example.org>");
    std::string sender = host().translated(sentKeySender);
    sender.replace(sender.find("%s"), 2, std::string(64, 'W'));
    SentKeyRequest request;
    request.keys = &keys;
    request.sender = sender.c_str();
    request.assigned = "8C98 B24F 242D FBD8 BA40  6020 22DC 768C E3ED 1078";
    request.replaces = true;
    std::thread confirmation([&] {
        HWND dialog = waitForWindow(host().translated(sentKeyCaption));
        if (!dialog)
            return;
        measure("key confirmation", dialog);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(confirmSentKey(request), SentKeyAnswer::cancelled);
    confirmation.join();

    std::set<std::string> shown;
    std::string misfits;
    for (const auto& [dialog, label] : labels) {
        shown.insert(label.text);
        if (label.needed > label.available)
            misfits += dialog + ": \"" + label.text + "\" needs " + std::to_string(label.needed) +
                       " pixels, has " + std::to_string(label.available) + "\n";
    }
    EXPECT_EQ(misfits, "") << "German labels wider than their controls";
    // The labels measured are the German ones.
    for (const char* english : {"Store Passphrases Temporary", "List Secret Keys:", "Tempdir:",
                                "Key received:", "Enter passphrase for the secret key of user:",
                                "Key assigned now:", sentKeyWarning, sentKeyAdvice})
        EXPECT_TRUE(shown.count(host().translated(english))) << english;
}

} // namespace
