// The options page "Pellomar": paths, the own key and the contacts' keys,
// driven through its real controls in the stand-in's options window.
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/notice.h"
#include "config/settings.h"
#include "gpg/installed_gpg.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "ui/resource.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

// Shared fixture for the page's tests. A test stores settings and contacts in the host first, then
// calls open(), because the page takes its rows and selections from what is stored at that moment.
// After that it drives the real controls and checks the controls, the host's stored values and
// PluginSettings separately, since a change reaches the last two only on Apply or OK.
class OptionsPage : public UiTest {
  protected:
    // May be called again within one test. The new window is built before the assignment destroys
    // the old one, so a test that needs the old one gone first resets options_ itself. The ASSERT
    // leaves only this helper, not the calling test.
    void open() {
        options_ = std::make_unique<standin::OptionsWindow>();
        page_ = options_->page("Pellomar");
        ASSERT_NE(page_, nullptr);
        options_->show(0);
    }
    // Looks the control up on each call, so the result follows page_ when open() has built a new
    // page; a handle kept from an earlier open() would be stale.
    HWND control(int id) const { return GetDlgItem(page_, id); }
    HWND list() const { return control(IDC_CONTACT_LIST); }
    HWND contactKey() const { return control(IDC_CONTACT_KEY); }
    HWND ownKey() const { return control(IDC_OWN_KEY); }
    // The contact-key row of the list that shows this contact's name.
    int rowOf(const std::string& name) const {
        for (int row = 0; row < rowCount(list()); ++row)
            if (rowText(list(), row, 0) == name)
                return row;
        // No contact shows that name. Row numbers start at 0, so -1 can't be mistaken for a row.
        return -1;
    }
    // The page has no flag the tests could read. A change shows only in the options window's Apply
    // button, which is enabled once the page has reported one.
    bool changed() const { return options_->applyEnabled(); }

    // Owns the window that page_ belongs to, so page_ is valid only as long as this object lives.
    std::unique_ptr<standin::OptionsWindow> options_;
    HWND page_ = nullptr;
};

// The page with the keys that gpg lists: with each Windows gpg and its templates.
class OptionsPageListing : public OptionsPage,
                           public ::testing::WithParamInterface<gpgtest::Configuration> {
  protected:
    // Hands the fixture the gpg of the current parameter, so that each TEST_P below runs once for
    // each configuration.
    gpgtest::Kind gpgKind() const override { return GetParam().kind; }
};

// The configuration's name becomes the suffix of the test name. GoogleTest needs these suffixes to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Gpg, OptionsPageListing, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OptionsPageListing, OpeningShowsThePathsTheKeysAndEveryNamedContact) {
    useKeyring();
    const std::string owner = keyLine(homes().owner), colon = keyLine(homes().colon);
    host().setText(0, "KeyUserID", colon);
    ContactHandle bob = addContact("Bob", colon);
    ContactHandle alice = addContact("Alice", owner);
    ContactHandle carol = addContact("Carol");
    ContactHandle dave = addContact("Dave", "");
    addContact("");
    addContact("(Unknown Contact)");
    open();

    EXPECT_EQ(textOf(page_, IDC_EXECUTABLE), PluginSettings.Executable);
    EXPECT_EQ(textOf(page_, IDC_HOME_DIRECTORY), PluginSettings.HomeDirectory);

    // The combo boxes sort their entries themselves.
    const std::vector<std::string> keys = {"<none>", colon, owner};
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(entries(contactKey())), sorted(keys)) << "<none> and the public keys";
    EXPECT_EQ(sorted(entries(ownKey())), sorted(keys)) << "<none> and the secret keys";
    EXPECT_EQ(textOf(ownKey()), colon);

    // An ASSERT, because the checks below index rows 0 to 3 and would say nothing useful with
    // another count.
    ASSERT_EQ(rowCount(list()), 4) << "no row for a contact without a name or an unknown one";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Alice", owner}, {"Bob", colon}, {"Carol", "<none>"}, {"Dave", "<none>"}};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(rowText(list(), row, 0), rows[row].first);
        EXPECT_EQ(rowText(list(), row, 1), rows[row].second);
    }
    // Each row carries its contact's handle as item data. Apply needs it to store the key with the
    // right contact, as the row's text holds only the name.
    EXPECT_EQ(rowData(list(), 0), alice);
    EXPECT_EQ(rowData(list(), 1), bob);
    EXPECT_EQ(rowData(list(), 2), carol);
    EXPECT_EQ(rowData(list(), 3), dave);

    EXPECT_EQ(selectedRow(list()), 0);
    EXPECT_TRUE(rowFocused(list(), 0));
    EXPECT_EQ(textOf(contactKey()), owner) << "the combo follows the selected row";

    // The list view's header is a window of its own, and it is the one that knows the number of
    // columns.
    HWND header = reinterpret_cast<HWND>(SendMessageA(list(), LVM_GETHEADER, 0, 0));
    ASSERT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 2);
    char title[64];
    LVCOLUMNA column{};
    // Only the members named in the mask are filled in. The same structure serves both columns, so
    // title and cx are overwritten by the second call.
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = title;
    column.cchTextMax = sizeof title;
    SendMessageA(list(), LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    EXPECT_STREQ(title, "Contact");
    EXPECT_EQ(column.cx, 150);
    SendMessageA(list(), LVM_GETCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    EXPECT_STREQ(title, "Key and User ID");
    EXPECT_EQ(column.cx, 368);
    EXPECT_EQ(SendMessageA(list(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FULLROWSELECT);

    EXPECT_FALSE(changed()) << "every stored key was found";
    EXPECT_EQ(options_->changeReports(), 0);
    // Filling the page and selecting its first row must not store anything, or merely looking at
    // the options would change them.
    EXPECT_EQ(host().writes(), 0u);
}

// Nothing is edited here, so whatever is found in the store afterwards was written by OK alone.
// The two contacts without a row must stay untouched.
TEST_P(OptionsPageListing, ApplyWritesBothPathsEveryRowAndTheOwnKey) {
    useKeyring();
    const std::string owner = keyLine(homes().owner);
    host().setText(0, "KeyUserID", owner);
    ContactHandle alice = addContact("Alice", owner);
    ContactHandle carol = addContact("Carol");
    ContactHandle unnamed = addContact("");
    ContactHandle unknown = addContact("(Unknown Contact)");
    open();
    click(options_->okButton());
    ASSERT_TRUE(options_->closed());

    EXPECT_EQ(stored(0, "Executable"), gpgtest::executableOf(gpgKind()));
    EXPECT_EQ(stored(0, "HomeDirectory"), homes().own);
    EXPECT_EQ(stored(0, "KeyUserID"), owner);
    EXPECT_EQ(stored(alice, "KeyUserID"), owner) << "an unchanged row is written too";
    EXPECT_EQ(stored(carol, "KeyUserID"), "") << "<none> is stored as the empty text";
    // "(missing)" stands for a setting that does not exist, as opposed to Carol's, which exists
    // and is empty. An Apply that wrote "" for contacts without a row would fail here.
    EXPECT_EQ(stored(unnamed, "KeyUserID"), "(missing)");
    EXPECT_EQ(stored(unknown, "KeyUserID"), "(missing)");
}

// "Sign my messages" signs with the own key: greyed while none is chosen,
// live once one is picked, and its state stored on Apply.
TEST_P(OptionsPageListing, TheSigningSwitchFollowsTheOwnKeyAndIsApplied) {
    useKeyring();
    // Has to be set before open(), which ticks the box from this value. The box then shows ticked
    // although it is greyed, so the stored wish and the ability to sign are kept apart.
    PluginSettings.SignMessages = 1; // as loaded when nothing is stored
    open();
    HWND sign = control(IDC_SIGN_MESSAGES);
    EXPECT_EQ(IsDlgButtonChecked(page_, IDC_SIGN_MESSAGES), BST_CHECKED);
    EXPECT_FALSE(IsWindowEnabled(sign)) << "no own key: greyed";
    pickEntry(ownKey(), keyLine(homes().owner));
    EXPECT_TRUE(IsWindowEnabled(sign));
    click(sign);
    EXPECT_EQ(IsDlgButtonChecked(page_, IDC_SIGN_MESSAGES), BST_UNCHECKED);
    EXPECT_TRUE(changed());
    click(options_->okButton());
    ASSERT_TRUE(options_->closed());
    // Read as the raw stored value because the setting is a number, not a text. The ASSERT on
    // has_value() must come before the value is used.
    const std::optional<standin::StoredValue> value = host().get(0, "SignMessages");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->number, 0u);
    EXPECT_EQ(PluginSettings.SignMessages, 0u);
    // Opened again with the own key stored: live, unticked; <none> greys it.
    open();
    EXPECT_TRUE(IsWindowEnabled(control(IDC_SIGN_MESSAGES)));
    EXPECT_EQ(IsDlgButtonChecked(page_, IDC_SIGN_MESSAGES), BST_UNCHECKED);
    pickEntry(ownKey(), "<none>");
    EXPECT_FALSE(IsWindowEnabled(control(IDC_SIGN_MESSAGES)));
}

TEST_P(OptionsPageListing, TheUserAssignsKeysToContactsAndPicksTheOwnKey) {
    useKeyring();
    const std::string owner = keyLine(homes().owner), colon = keyLine(homes().colon);
    ContactHandle alice = addContact("Alice", owner);
    ContactHandle bob = addContact("Bob", colon);
    ContactHandle carol = addContact("Carol");
    open();
    // An ASSERT, since the later checks that changed() turns true mean something only if the page
    // starts out unchanged.
    ASSERT_FALSE(changed()) << "the own key <none> is found among the entries";

    clickRow(list(), rowOf("Bob"));
    EXPECT_EQ(selectedRow(list()), rowOf("Bob"));
    EXPECT_EQ(textOf(contactKey()), colon) << "selecting a row moves the combo to its key";
    EXPECT_FALSE(changed()) << "following a selection is no change";

    pickEntry(contactKey(), "<none>");
    // The combo writes into the selected row's text at once. That text is the working copy, so
    // choosing another row afterwards does not lose the choice.
    EXPECT_EQ(rowText(list(), rowOf("Bob"), 1), "<none>") << "the row changes at once";
    EXPECT_TRUE(changed());

    clickRow(list(), rowOf("Carol"));
    EXPECT_EQ(textOf(contactKey()), "<none>");
    pickEntry(contactKey(), owner);
    EXPECT_EQ(rowText(list(), rowOf("Carol"), 1), owner);
    EXPECT_EQ(rowText(list(), rowOf("Alice"), 1), owner) << "other rows stay";

    pickEntry(ownKey(), colon);
    typeText(control(IDC_EXECUTABLE), "C:\\gpg\\gpg.exe");
    typeText(control(IDC_HOME_DIRECTORY), "C:\\gpg\\home");
    // The edits so far live only in the controls. Both the host's store and PluginSettings are
    // checked, because either could be changed too early without the other.
    EXPECT_EQ(host().writes(), 0u) << "nothing is stored before Apply";
    EXPECT_NE(std::string(PluginSettings.Executable), "C:\\gpg\\gpg.exe");

    ASSERT_TRUE(options_->applyEnabled());
    click(options_->applyButton());
    EXPECT_EQ(stored(alice, "KeyUserID"), owner);
    EXPECT_EQ(stored(bob, "KeyUserID"), "");
    EXPECT_EQ(stored(carol, "KeyUserID"), owner);
    EXPECT_EQ(stored(0, "KeyUserID"), colon);
    EXPECT_EQ(stored(0, "Executable"), "C:\\gpg\\gpg.exe");
    EXPECT_EQ(stored(0, "HomeDirectory"), "C:\\gpg\\home");
    EXPECT_STREQ(PluginSettings.Executable, "C:\\gpg\\gpg.exe");
    EXPECT_STREQ(PluginSettings.HomeDirectory, "C:\\gpg\\home");
}

// The gpg and the home the plugin found are shown as the ones in use. Applied
// as shown they stay found (the empty text is stored, so a later install is
// found again); another gpg applied is stored and asked its version, and the
// home not stored follows it; an emptied field has the plugin look again.
TEST_P(OptionsPageListing, WhatThePluginFoundIsShownAndStaysFoundUnlessChanged) {
    useKeyring();
    startLog();
    const std::string found = gpgtest::executableOf(gpgKind());
    // Any kind but gpg1Exe is paired with gpg1Exe, and gpg1Exe with gpg2Exe, so the other gpg
    // always differs from the one under test.
    const gpgtest::Kind otherKind =
        gpgKind() == gpgtest::Kind::gpg1Exe ? gpgtest::Kind::gpg2Exe : gpgtest::Kind::gpg1Exe;
    const std::string other = gpgtest::executableOf(otherKind);
    // Marks both values as found rather than stored. Without this origin Apply would have to store
    // the paths as text, as it does in the test above that expects the real paths.
    putInUse(settingKey::Executable, found.c_str(), ValueOrigin::found);
    putInUse(settingKey::HomeDirectory, homes().own.c_str(), ValueOrigin::found);
    open();
    EXPECT_EQ(textOf(page_, IDC_EXECUTABLE), found);
    EXPECT_EQ(textOf(page_, IDC_HOME_DIRECTORY), homes().own);
    EXPECT_FALSE(changed());

    click(options_->applyButton());
    // The empty text means "look for it yourself". The path in use stays the same, and only what
    // is stored differs from what the field shows.
    EXPECT_EQ(stored(0, "Executable"), "");
    EXPECT_EQ(stored(0, "HomeDirectory"), "");
    EXPECT_EQ(std::string(PluginSettings.Executable), found);
    EXPECT_TRUE(settingFound(settingKey::Executable));
    EXPECT_TRUE(settingFound(settingKey::HomeDirectory));

    typeText(control(IDC_EXECUTABLE), other);
    click(options_->applyButton());
    EXPECT_EQ(stored(0, "Executable"), other);
    EXPECT_EQ(stored(0, "HomeDirectory"), "");
    EXPECT_EQ(std::string(PluginSettings.Executable), other);
    // A path typed by the user is no longer a found one. The home was not typed, so it stays empty
    // in the store and is worked out anew from the new gpg.
    EXPECT_FALSE(settingFound(settingKey::Executable));
    EXPECT_TRUE(logHas(other + " --version")) << "the gpg now named is asked its version";
    EXPECT_NE(std::string(PluginSettings.HomeDirectory), homes().own)
        << "the home not stored is the one the gpg now named names";
    EXPECT_EQ(textOf(page_, IDC_HOME_DIRECTORY), PluginSettings.HomeDirectory);
    // The templates not stored follow the gpg now named, although the
    // Advanced page, applied after this one, showed the other gpg's.
    for (const auto& [key, value] :
         {std::pair{"DetectUserID", gpgtest::templatesOf(otherKind).detectUserID},
          std::pair{"Decrypt", gpgtest::templatesOf(otherKind).decrypt}}) {
        EXPECT_EQ(findTextSetting(key)->in(PluginSettings), std::string(value)) << key;
        EXPECT_EQ(stored(0, key), "(missing)") << key;
    }

    // Nothing installed here: an emptied field finds nothing and shows so.
    const gpgtest::NothingInstalled nothing;
    // The other gpg's path is stored by now, so emptying the field has to drop it and start a new
    // search. With nothing to find, the result is an empty path and no message.
    typeText(control(IDC_EXECUTABLE), "");
    click(options_->applyButton());
    EXPECT_EQ(stored(0, "Executable"), "");
    EXPECT_EQ(textOf(page_, IDC_EXECUTABLE), "");
    EXPECT_STREQ(PluginSettings.Executable, "");
    EXPECT_TRUE(notices().empty());
}

TEST_P(OptionsPageListing, TheKeyboardMovesTheSelectionToo) {
    useKeyring();
    const std::string owner = keyLine(homes().owner), colon = keyLine(homes().colon);
    addContact("Alice", owner);
    addContact("Bob", colon);
    open();
    SetFocus(list());
    // An lParam of 1 is a repeat count of one. The matching key-up below also sets bits 30 and 31,
    // the key's previous state and its release, as Windows does for a real key.
    SendMessageA(list(), WM_KEYDOWN, VK_DOWN, 1);
    SendMessageA(list(), WM_KEYUP, VK_DOWN, 0xC0000001);
    // Lets messages still waiting in the queue be handled before the selection is read.
    standin::pumpMessages();
    EXPECT_EQ(selectedRow(list()), 1);
    EXPECT_EQ(textOf(contactKey()), colon);
}

// A stored key that the key lists do not hold: the combo keeps its selection
// and the page has a change to apply.
TEST_P(OptionsPageListing, AStoredKeyMissingFromTheKeyListMarksThePageChanged) {
    useKeyring();
    const std::string owner = keyLine(homes().owner);
    const std::string gone = "0000000000000000, Gone <gone@example.org>";
    struct Case {
        const char* name;
        std::string ownKey;
        std::string firstRowKey;
    };
    // Contacts added in the first round stay for the second. The second name still sorts first, as
    // "Aaron first..." comes before "Aaron own...", so row 0 is the new contact in both rounds and
    // the combo shows its key.
    for (const Case& c :
         {Case{"own key missing", gone, owner}, Case{"first row's key missing", owner, gone}}) {
        SCOPED_TRACE(c.name);
        host().setText(0, "KeyUserID", c.ownKey);
        ContactHandle first = addContact("Aaron " + std::string(c.name), c.firstRowKey);
        open();
        EXPECT_TRUE(changed());
        EXPECT_EQ(textOf(ownKey()), c.ownKey == gone ? "<none>" : owner);
        EXPECT_EQ(textOf(contactKey()), c.firstRowKey == gone ? "<none>" : owner);
        click(options_->okButton());
        // The own key is stored from its combo, but a contact's key from its row's text. That is
        // why a missing own key is stored as empty while the row's missing key survives OK.
        EXPECT_EQ(stored(0, "KeyUserID"), c.ownKey == gone ? "" : owner)
            << "the missing own key gives way to <none>";
        EXPECT_EQ(stored(first, "KeyUserID"), c.firstRowKey)
            << "the row keeps its stored key until the user changes it";
        options_.reset();
    }
}

// A key stored when the listing showed its user id in another form (gpg's
// UTF-8 of a name beyond ASCII, before the names were converted) is still
// found by its key id: the own key is not lost to <none> on Apply.
TEST_P(OptionsPageListing, AStoredKeyIsFoundByItsKeyIdWhateverFormItsUserIdHas) {
    useKeyring();
    const std::string owner = keyLine(homes().owner), colon = keyLine(homes().colon);
    // The two user ids differ from the listed ones in different ways: raw UTF-8 bytes here, and
    // below a literal backslash followed by x3a, the escape gpg writes for a colon. Only the key
    // id before the comma still matches.
    const std::string oldOwner = homes().owner.keyId + ", J\xC3\xBCrgen as once listed";
    const std::string oldColon = homes().colon.keyId + ", Colon\\x3a as once listed";
    host().setText(0, "KeyUserID", oldOwner);
    ContactHandle first = addContact("Aaron", oldColon);
    open();
    EXPECT_FALSE(changed());
    EXPECT_EQ(textOf(ownKey()), owner);
    EXPECT_EQ(textOf(contactKey()), colon);
    click(options_->okButton());
    EXPECT_EQ(stored(0, "KeyUserID"), owner) << "the own key as the list shows it now";
    // The row was matched by key id for the combo only. Its text was not replaced by the listed
    // form, so OK writes the old text back.
    EXPECT_EQ(stored(first, "KeyUserID"), oldColon)
        << "the row keeps its stored key until the user changes it";
}

// The only contact has no name and so gets no row. This covers the empty list, where nothing is
// selected and a pick in the contact combo has no row to go to.
TEST_P(OptionsPageListing, WithoutContactsApplyWritesOnlyThePathsAndTheOwnKey) {
    useKeyring();
    ContactHandle unnamed = addContact("");
    open();
    EXPECT_EQ(rowCount(list()), 0);
    EXPECT_EQ(textOf(contactKey()), "<none>");
    pickEntry(contactKey(), keyLine(homes().colon));
    EXPECT_EQ(rowCount(list()), 0) << "a key chosen without a row goes nowhere";
    click(options_->okButton());
    EXPECT_EQ(stored(0, "KeyUserID"), "");
    EXPECT_NE(stored(0, "Executable"), "(missing)");
    EXPECT_NE(stored(0, "HomeDirectory"), "(missing)");
    EXPECT_EQ(stored(unnamed, "KeyUserID"), "(missing)");
}

TEST_P(OptionsPageListing, RefreshingKeepsTheRowsAndPutsBackTheStoredOwnKey) {
    useKeyring();
    const std::string owner = keyLine(homes().owner), colon = keyLine(homes().colon);
    host().setText(0, "KeyUserID", owner);
    addContact("Alice", owner);
    addContact("Bob", colon);
    open();
    clickRow(list(), 1);
    // Bob's row is changed but not applied, then Alice's is selected again. The refresh has to
    // keep the first and restore the combo to the second.
    pickEntry(contactKey(), "<none>");
    clickRow(list(), 0);

    click(control(IDC_REFRESH_PUBLIC));
    EXPECT_EQ(entries(contactKey()).size(), 3u);
    EXPECT_EQ(rowText(list(), 1, 1), "<none>") << "a working text survives the refresh";
    EXPECT_EQ(textOf(contactKey()), owner) << "the selected row's key is selected again";

    pickEntry(ownKey(), colon);
    click(control(IDC_REFRESH_SECRET));
    // The own key has no row to hold a working choice, so after the refresh the combo is set from
    // the stored key, here owner, and not from the colon key just picked.
    EXPECT_EQ(textOf(ownKey()), owner) << "a choice not applied is dropped";
    EXPECT_TRUE(notices().empty());
}

TEST_P(OptionsPageListing, AFailedRefreshLeavesOnlyNoneAndTellsTheUser) {
    useKeyring();
    addContact("Alice", keyLine(homes().owner));
    open();
    set(PluginSettings.Executable, tempdir() + "\\missing.exe");
    // The path set above names no existing program, so gpg can't be run. The old entries must go
    // too, or the combo would offer keys from a listing that is no longer valid.
    click(control(IDC_REFRESH_PUBLIC));
    EXPECT_EQ(entries(contactKey()), std::vector<std::string>{"<none>"});
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].caption, titleError);
    EXPECT_NE(notices()[0].text.find("Could not generate a list of the public Pellomar keys."),
              std::string::npos);
    click(control(IDC_REFRESH_SECRET));
    EXPECT_EQ(entries(ownKey()), std::vector<std::string>{"<none>"});
    // The notices add up over the test, so the one about the secret keys is the second and sits at
    // index 1.
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_NE(notices()[1].text.find("secret Pellomar keys"), std::string::npos);
}

// The text has 706 characters, 6 for "ABCD, " and 700 for the rest. 511 of them remain, which fits
// a 512-byte buffer with its closing zero: the prefix and 505 times 'u'. No keyring is used, so
// the key lists are empty.
TEST_F(OptionsPage, AnOverLongStoredKeyIsCutToTheKeyBuffer) {
    const std::string longKey = "ABCD, " + std::string(700, 'u');
    host().setText(0, "KeyUserID", longKey);
    ContactHandle alice = addContact("Alice", longKey);
    open();
    EXPECT_EQ(rowText(list(), 0, 1), longKey.substr(0, 511));
    EXPECT_TRUE(changed()) << "neither key is in the (empty) key lists";
    click(options_->okButton());
    EXPECT_EQ(stored(alice, "KeyUserID"), longKey.substr(0, 511));
    EXPECT_EQ(stored(0, "KeyUserID"), "");
}

// --- the open-file dialog behind "..." -------------------------------------------

// What the file dialog showed, read from another thread while it is open.
struct FileDialogSeen {
    // Stays false when the dialog never appeared, so a test checks it before it trusts the empty
    // filter and file list.
    bool found = false;
    std::string filter;
    std::vector<std::string> files;
};

// Called by EnumChildWindows for every descendant of the dialog, which matters because the file
// list lies several windows deep. The lParam carries the vector to fill. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK collectFiles(HWND child, LPARAM l) {
    char cls[64];
    GetClassNameA(child, cls, sizeof cls);
    if (std::string(cls) == WC_LISTVIEWA) {
        auto* files = reinterpret_cast<std::vector<std::string>*>(l);
        for (int row = 0; row < rowCount(child); ++row)
            files->push_back(rowText(child, row, 0));
    }
    return TRUE;
}

// Answers the file dialog: chooses file (or cancels when it is empty).
std::thread answerFileDialog(const std::string& title, const std::string& file,
                             FileDialogSeen& seen) {
    // The title and the file are copied because the caller's temporaries are gone before the
    // thread uses them. seen is held by reference, so the caller must keep it alive and read it
    // only after join().
    return std::thread([title, file, &seen] {
        HWND dialog = waitForWindow(title);
        if (!dialog)
            return;
        seen.found = true;
        Sleep(500); // the folder view fills itself
        char filter[256] = "";
        // cmb1 is the file type box of the common file dialog, and its text is the filter
        // currently chosen.
        GetDlgItemTextA(dialog, cmb1, filter, sizeof filter);
        seen.filter = filter;
        EnumChildWindows(dialog, collectFiles, reinterpret_cast<LPARAM>(&seen.files));
        if (file.empty()) {
            // Posted, not sent, so this thread can end without waiting for the dialog to handle
            // the command.
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        // The name field: a combo box with an edit of its own.
        SetDlgItemTextA(dialog, cmb13, file.c_str());
        // Same form as a click on the button: the id in wParam and the button's handle in lParam.
        PostMessageA(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    });
}

// Turns a path into the form the file dialog returns. One with a drive letter keeps it, and one
// without gets "Z:", the drive Wine maps to the root: "/tmp/a" becomes "Z:\tmp\a", while "C:/a"
// becomes "C:\a".
std::string windowsPath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p.size() > 1 && p[1] == ':' ? p : "Z:" + p;
}

// Opens the dialog twice from the same page, first cancelled and then answered with a file. The
// field must change only the second time, and the setting in use only after Apply.
TEST_F(OptionsPage, TheFileDialogFillsTheExecutableFieldOnlyWhenAFileIsChosen) {
    const std::string folder = windowsPath(tempdir());
    // Three files for three purposes: old.exe is the current path, gpg.exe shows that its folder
    // is opened and is chosen later, and notes.txt shows that the filter works.
    testutil::writeBytes(tempdir() + "/old.exe", "x");
    testutil::writeBytes(tempdir() + "/gpg.exe", "x");
    testutil::writeBytes(tempdir() + "/notes.txt", "x");
    set(PluginSettings.Executable, folder + "\\old.exe");
    open();
    HWND browse = control(IDC_BROWSE_EXECUTABLE);

    FileDialogSeen cancelled;
    // Started before the click, because the dialog is modal and this thread is busy with it until
    // the other one answers.
    std::thread answer = answerFileDialog("Select Pellomar Executable", "", cancelled);
    click(browse);
    // Joined before any ASSERT can leave the test, as destroying a thread that was not joined ends
    // the whole program. The join also makes it possible to assign a new thread to answer below.
    answer.join();
    ASSERT_TRUE(cancelled.found);
    EXPECT_EQ(cancelled.filter, "Executable Files (*.exe)");
    EXPECT_EQ(textOf(page_, IDC_EXECUTABLE), folder + "\\old.exe");
    EXPECT_FALSE(changed()) << "a cancelled dialog changes nothing";
    bool exe = false, txt = false;
    for (const std::string& f : cancelled.files) {
        // Compares only the start of the name, because the folder view may hide file extensions.
        exe = exe || f.rfind("gpg", 0) == 0;
        txt = txt || f.rfind("notes", 0) == 0;
    }
    EXPECT_TRUE(exe) << "the folder of the current path is shown";
    EXPECT_FALSE(txt) << "only *.exe files are listed";

    FileDialogSeen chosen;
    answer = answerFileDialog("Select Pellomar Executable", folder + "\\gpg.exe", chosen);
    click(browse);
    answer.join();
    ASSERT_TRUE(chosen.found);
    EXPECT_EQ(textOf(page_, IDC_EXECUTABLE), folder + "\\gpg.exe");
    EXPECT_TRUE(changed());
    EXPECT_EQ(std::string(PluginSettings.Executable), folder + "\\old.exe")
        << "the plugin uses the new file only after Apply";
    click(options_->applyButton());
    EXPECT_EQ(std::string(PluginSettings.Executable), folder + "\\gpg.exe");
}

// The dialog is awaited under its translated title, so the test also fails if the title is not
// translated. Of the 300 characters 112 remain, and with the 8 of " (*.exe)" the text shown has
// 120: the translation is cut, never the pattern behind it.
TEST_F(OptionsPage, ALongTranslationOfTheFilterIsCutToFit) {
    host().setTranslation("Executable Files", std::string(300, 'E'));
    host().setTranslation("Select Pellomar Executable", "Programm waehlen");
    open();
    FileDialogSeen seen;
    std::thread answer = answerFileDialog("Programm waehlen", "", seen);
    click(control(IDC_BROWSE_EXECUTABLE));
    answer.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.filter, std::string(112, 'E') + " (*.exe)");
}

} // namespace
