// Options page "Pellomar" (resource 108): the gpg executable and home
// directory, the user's own key and whether messages are signed with it, and
// a public key for each contact. The contact assignments are edited in the
// list control's second column and stored only on Apply.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/gpg_install.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "ui/dialogs_win32.h"
#include "ui/pages.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

// Every key text on this page: one key line, at most 511 characters.
// The open-file dialog's file name and filter buffers.
constexpr int fileNameSize = 256;
constexpr int filterSize = 128;

const char* noKey() {
    return translate("<none>");
}

// The text that stands for a stored key: "<none>" for the empty text.
const char* shownKey(const char* stored) {
    return stored[0] ? stored : noKey();
}

// The stored form of a shown key: the empty text for "<none>".
void storedKey(char* text) {
    if (std::strcmp(text, noKey()) == 0)
        text[0] = '\0';
}

HWND contactList(HWND window) {
    return GetDlgItem(window, IDC_CONTACT_LIST);
}

int selectedRow(HWND list) {
    return static_cast<int>(
        SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void setRowKey(HWND list, int row, const char* text) {
    LVITEMA item{};
    item.iSubItem = 1;
    item.pszText = const_cast<char*>(text);
    SendMessageA(list, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
}

// Selects the first entry that begins with text, ignoring case; false when
// there is none and the selection stayed.
bool selectEntry(HWND window, int combo, const char* text) {
    return SendDlgItemMessageA(window, combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(text)) != CB_ERR;
}

// Selects the entry of a stored key: the one with its key id, as the user id
// a listing shows may have changed its form since the key was stored (a name
// beyond ASCII once shown as gpg's UTF-8); without one, the first entry that
// begins with the stored text. False when neither is there.
bool selectKey(HWND window, int combo, const char* stored) {
    char keyId[keyIdSize];
    if (std::strcmp(stored, noKey()) != 0 && keyIdOf(keyId, stored) && keyId[0]) {
        char prefix[keyIdSize + 2];
        std::snprintf(prefix, sizeof prefix, "%s, ", keyId);
        if (selectEntry(window, combo, prefix))
            return true;
    }
    return selectEntry(window, combo, stored);
}

void insertColumn(HWND list, int index, const char* title, int width) {
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<char*>(title);
    column.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, index, reinterpret_cast<LPARAM>(&column));
}

// One row per named contact, with its stored key.
void fillContactList(HWND list) {
    const char* unknown = translate("(Unknown Contact)");
    for (ContactHandle contact = callService("DB/Contact/FindFirst", 0, 0); contact;
         contact = callService("DB/Contact/FindNext", contact, 0)) {
        auto name =
            reinterpret_cast<const char*>(callService("CList/GetContactDisplayName", contact, 0));
        if (!name || !name[0] || std::strcmp(name, unknown) == 0)
            continue;
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        item.pszText = const_cast<char*>(name);
        item.lParam = contact;
        int row = static_cast<int>(
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        if (row < 0)
            continue;
        char key[keyLineSize];
        readTextSetting(contact, settingKey::KeyUserID, key);
        setRowKey(list, row, shownKey(key));
    }
}

// "...": lets the user pick gpg.exe into the Executable field.
void browseExecutable(HWND window) {
    char file[fileNameSize];
    GetDlgItemTextA(window, IDC_EXECUTABLE, file, sizeof file);

    // "<description> (*.exe)", NUL, "*.exe", NUL, NUL; a long translation of
    // the description is cut so that the whole filter fits.
    static constexpr char suffix[] = " (*.exe)";
    static constexpr char pattern[] = "*.exe";
    constexpr std::size_t fixed = (sizeof suffix - 1) + 1 + (sizeof pattern - 1) + 2;
    char filter[filterSize] = {};
    const char* description = translate("Executable Files");
    std::size_t length = std::strlen(description);
    if (length > sizeof filter - fixed)
        length = sizeof filter - fixed;
    std::memcpy(filter, description, length);
    std::memcpy(filter + length, suffix, sizeof suffix - 1);
    std::memcpy(filter + length + sizeof suffix, pattern, sizeof pattern - 1);

    OPENFILENAMEA dialog{};
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    dialog.hwndOwner = window;
    dialog.lpstrFilter = filter;
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof file;
    dialog.lpstrTitle = translate("Select Pellomar Executable");
    dialog.Flags = OFN_LONGNAMES | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameA(&dialog)) {
        SetDlgItemTextA(window, IDC_EXECUTABLE, file);
        markPageChanged(window);
    }
}

// The gpg and the home in use: stored, or found by the plugin.
void showGpgPaths(HWND window) {
    SetDlgItemTextA(window, IDC_EXECUTABLE, PluginSettings.Executable);
    SetDlgItemTextA(window, IDC_HOME_DIRECTORY, PluginSettings.HomeDirectory);
}

// While the start-up still lists the keys, the Refresh buttons say so; the
// lists fill in at once when the listing has ended.
bool listing() {
    return !keyListsFilled().settled();
}

void showListingState(HWND window) {
    const bool busy = listing();
    for (int button : {IDC_REFRESH_PUBLIC, IDC_REFRESH_SECRET}) {
        EnableWindow(GetDlgItem(window, button), busy ? FALSE : TRUE);
        SetDlgItemTextA(window, button,
                        translate(busy                           ? "Listing..."
                                  : button == IDC_REFRESH_PUBLIC ? "R&efresh"
                                                                 : "&Refresh"));
    }
}

// While the keys are being listed, a key combo holds the stored key alone,
// selected, so that the page shows it and Apply keeps it.
bool holdStoredKey(HWND window, int combo, const char* stored) {
    if (!listing())
        return false;
    if (std::strcmp(stored, noKey()) != 0)
        SendDlgItemMessageA(window, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(stored));
    selectEntry(window, combo, stored);
    return true;
}

// "Sign my messages" signs with the own key: without one it is greyed.
void showSigning(HWND window) {
    char own[keyLineSize];
    GetDlgItemTextA(window, IDC_OWN_KEY, own, sizeof own);
    const bool chosen = own[0] && std::strcmp(own, noKey()) != 0;
    EnableWindow(GetDlgItem(window, IDC_SIGN_MESSAGES), chosen ? TRUE : FALSE);
}

void initialise(HWND window) {
    translateDialog(window);
    CheckDlgButton(window, IDC_SIGN_MESSAGES,
                   PluginSettings.SignMessages == 1 ? BST_CHECKED : BST_UNCHECKED);
    pageOpened(window);
    showListingState(window);
    showGpgPaths(window);
    fillKeyCombo(window, publicKeyList);
    fillKeyCombo(window, secretKeyList);
    selectOwnKey(window);

    HWND list = contactList(window);
    insertColumn(list, 0, translate("Contact"), 150);
    insertColumn(list, 1, translate("Key and User ID"), 368);
    fillContactList(list);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);

    // Focusing and selecting the first row runs followSelection through the
    // item-changed notification too.
    LVITEMA state{};
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    followSelection(window);
}

void command(HWND window, WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // Only what the user does in a control marks the page: a text the page
    // sets itself arrives while the focus is elsewhere.
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control && control == GetFocus() &&
        (code == EN_CHANGE || code == CBN_SELCHANGE ||
         (code == BN_CLICKED && id == IDC_SIGN_MESSAGES)))
        markPageChanged(window);
    if (code == CBN_SELCHANGE && id == IDC_OWN_KEY)
        showSigning(window);

    if (code == CBN_SELCHANGE && id == IDC_CONTACT_KEY) {
        HWND list = contactList(window);
        int row = selectedRow(list);
        if (row >= 0) {
            char key[keyLineSize];
            GetDlgItemTextA(window, IDC_CONTACT_KEY, key, sizeof key);
            setRowKey(list, row, key);
        }
    }

    switch (id) {
    case IDC_BROWSE_EXECUTABLE:
        browseExecutable(window);
        break;
    case IDC_REFRESH_PUBLIC:
        refreshKeyList(publicKeyList);
        fillKeyCombo(window, publicKeyList);
        followSelection(window);
        break;
    case IDC_REFRESH_SECRET:
        refreshKeyList(secretKeyList);
        fillKeyCombo(window, secretKeyList);
        selectOwnKey(window);
        break;
    }
}

// A key was assigned to the contact outside the page: its row shows the key
// as stored, and Apply keeps it.
void showAssignedKey(HWND window, ContactHandle contact) {
    HWND list = contactList(window);
    const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)) ||
            static_cast<ContactHandle>(item.lParam) != contact)
            continue;
        char key[keyLineSize];
        readTextSetting(contact, settingKey::KeyUserID, key);
        setRowKey(list, row, shownKey(key));
        if (row == selectedRow(list))
            followSelection(window);
    }
}

void apply(HWND window) {
    // What the page holds fits its field: the two settings are usable again.
    char executable[sizeof PluginSettings.Executable];
    char home[sizeof PluginSettings.HomeDirectory];
    GetDlgItemTextA(window, IDC_EXECUTABLE, executable, sizeof executable);
    GetDlgItemTextA(window, IDC_HOME_DIRECTORY, home, sizeof home);
    applyGpgPaths(executable, home);
    // What is in use now: an emptied field shows what the plugin found.
    showGpgPaths(window);

    // Every row, changed or not.
    HWND list = contactList(window);
    const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        char key[keyLineSize] = "";
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.iSubItem = 1;
        item.pszText = key;
        item.cchTextMax = sizeof key;
        if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)))
            continue;
        storedKey(key);
        writeTextSetting(static_cast<ContactHandle>(item.lParam), settingKey::KeyUserID, key);
    }

    char own[keyLineSize];
    GetDlgItemTextA(window, IDC_OWN_KEY, own, sizeof own);
    storedKey(own);
    writeTextSetting(0, settingKey::KeyUserID, own);

    Settings staged{};
    staged.SignMessages = IsDlgButtonChecked(window, IDC_SIGN_MESSAGES) == BST_CHECKED ? 1 : 0;
    applySettings(staged, {settingKey::SignMessages});
}

} // namespace

void fillKeyCombo(HWND window, KeyListKind list) {
    HWND combo = GetDlgItem(window, list == publicKeyList ? IDC_CONTACT_KEY : IDC_OWN_KEY);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    const char* none = noKey();
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
    SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(none));
    // A received key refreshes the public list on the thread it came on: each
    // line is copied while the list holds it.
    char line[keyLineSize];
    for (int n = 0; copyKeyListLine(list, n, line); ++n)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
}

void selectOwnKey(HWND window) {
    char key[keyLineSize];
    readTextSetting(0, settingKey::KeyUserID, key);
    if (!holdStoredKey(window, IDC_OWN_KEY, shownKey(key)) &&
        !selectKey(window, IDC_OWN_KEY, shownKey(key)))
        markPageChanged(window);
    showSigning(window);
}

void followSelection(HWND window) {
    HWND list = contactList(window);
    int row = selectedRow(list);
    if (row < 0)
        return;
    char key[keyLineSize] = "";
    LVITEMA item{};
    item.iSubItem = 1;
    item.pszText = key;
    item.cchTextMax = sizeof key;
    SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    if (listing()) {
        fillKeyCombo(window, publicKeyList);
        holdStoredKey(window, IDC_CONTACT_KEY, key);
        return;
    }
    if (!selectKey(window, IDC_CONTACT_KEY, key))
        markPageChanged(window);
}

INT_PTR CALLBACK OptionsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        initialise(window);
        break;
    case WM_COMMAND:
        command(window, wParam, lParam);
        break;
    case keyListsChangedMessage:
        showListingState(window);
        fillKeyCombo(window, publicKeyList);
        fillKeyCombo(window, secretKeyList);
        selectOwnKey(window);
        followSelection(window);
        break;
    case keyAssignedMessage:
        showAssignedKey(window, static_cast<ContactHandle>(wParam));
        break;
    case WM_DESTROY:
        pageClosed(window);
        break;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->code == LVN_ITEMCHANGED) {
            // The focused state, not the selected one, moves the combo.
            if (reinterpret_cast<NMLISTVIEW*>(lParam)->uNewState & LVIS_FOCUSED)
                followSelection(window);
        } else if (header->code == notifyApply) {
            apply(window);
        }
        break;
    }
    }
    return 0;
}

} // namespace pellomar
