// Contact details page (resource 102): the key assigned to the contact and its
// fingerprint, whether the user verified that fingerprint with the contact
// and a button that marks it verified (after a question, resource 109) or
// takes the mark back, the last public key the contact sent and when, and a
// button that imports it. On the user's own details: the own key and its
// fingerprint, for the user to read out to a contact, and no mark. The page
// writes no setting but the mark (VerifiedKey).
#include <windows.h>

#include <prsht.h>

#include <initializer_list>

#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "host/host.h"
#include "keys/assigned_key.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"
#include "keys/verified_key.h"
#include "ui/dialogs_win32.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

// The split key line, the arrival time and the key block.
constexpr int workSize = 8192;

void showNone(HWND window, int control) {
    SetDlgItemTextA(window, control, translate("<none>"));
    EnableWindow(GetDlgItem(window, control), FALSE);
}

// The user's own details have no received key and no mark: only the own key
// shows.
void initialise(HWND window, ContactHandle contact) {
    translateDialog(window);
    if (contact == 0) {
        for (int control : {IDC_KEY_RECEIVED_LABEL, IDC_KEY_RECEIVED, IDC_KEY_TEXT, IDC_IMPORT_KEY,
                            IDC_VERIFIED_STATE, IDC_VERIFY_KEY})
            ShowWindow(GetDlgItem(window, control), SW_HIDE);
    }
}

// Whether the fingerprint shown is the one the user verified: the mark holds
// only for the key assigned now. The button marks it, or takes the mark back.
void showVerified(HWND window, ContactHandle contact, const AssignedKey& assigned) {
    if (contact == 0)
        return;
    const VerifiedMark mark = verifiedMarkOf(contact, assigned);
    const bool markable = assigned.state == AssignedKey::State::known && assigned.fingerprint[0];
    const char* state = "";
    if (mark.applies)
        state = translate("Verified: you compared this fingerprint with the contact.");
    else if (markable && mark.fingerprint[0])
        state = translate("Not verified: the key you verified is no longer the one assigned.");
    else if (markable)
        state = translate("Not verified: compare the fingerprint with the contact.");
    SetDlgItemTextA(window, IDC_VERIFIED_STATE, state);
    SetDlgItemTextA(window, IDC_VERIFY_KEY, translate(mark.applies ? "&Take back" : "&Verify..."));
    EnableWindow(GetDlgItem(window, IDC_VERIFY_KEY), mark.applies || markable ? TRUE : FALSE);
}

INT_PTR CALLBACK VerifyKeyDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        translateDialog(window);
        SetDlgItemTextA(window, IDC_VERIFY_FINGERPRINT, reinterpret_cast<const char*>(lParam));
        // No is the default: Enter marks nothing.
        SetFocus(GetDlgItem(window, IDCANCEL));
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(window, LOWORD(wParam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// The button: asks before it marks the assigned key's fingerprint verified;
// a key already marked has the mark taken back at once.
void pressVerify(HWND window, ContactHandle contact) {
    const AssignedKey assigned = assignedKeyOf(contact);
    if (verifiedMarkOf(contact, assigned).applies) {
        takeBackVerified(contact);
    } else if (assigned.state == AssignedKey::State::known && assigned.fingerprint[0]) {
        char shown[shownFingerprintSize];
        showFingerprint(shown, assigned.fingerprint);
        if (DialogBoxParamA(static_cast<HINSTANCE>(pluginInstance),
                            MAKEINTRESOURCEA(IDD_VERIFY_KEY), window, VerifyKeyDlgProc,
                            reinterpret_cast<LPARAM>(shown)) == IDOK)
            markVerified(contact, assigned);
    }
    showVerified(window, contact, assignedKeyOf(contact));
}

// The fingerprint of the assigned key as the key lists know it: a contact's
// key from the public key list, the user's own from the secret key list. A
// short key id that several listed keys share assigns none of them: the row
// says so.
void showFingerprintOf(HWND window, ContactHandle contact) {
    EnableWindow(GetDlgItem(window, IDC_DETAILS_FINGERPRINT), TRUE);
    // While the start-up still lists the keys the row says so; it fills in
    // when the listing has ended.
    if (!keyListsFilled().settled()) {
        SetDlgItemTextA(window, IDC_DETAILS_FINGERPRINT, translate("Listing the keys..."));
        SetDlgItemTextA(window, IDC_VERIFIED_STATE, "");
        EnableWindow(GetDlgItem(window, IDC_VERIFY_KEY), FALSE);
        return;
    }
    const AssignedKey assigned = assignedKeyOf(contact);
    if (assigned.state == AssignedKey::State::known && assigned.fingerprint[0]) {
        char shown[shownFingerprintSize];
        showFingerprint(shown, assigned.fingerprint);
        SetDlgItemTextA(window, IDC_DETAILS_FINGERPRINT, shown);
    } else if (assigned.state == AssignedKey::State::ambiguous) {
        SetDlgItemTextA(
            window, IDC_DETAILS_FINGERPRINT,
            translate("Ambiguous: several keys have this key id. Assign the key again."));
    } else {
        showNone(window, IDC_DETAILS_FINGERPRINT);
    }
    showVerified(window, contact, assigned);
}

void showContact(HWND window, ContactHandle contact) {
    // The contact shown, for the fingerprint row to be shown anew.
    SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(contact));
    char work[workSize];
    char keyLine[keyLineSize];
    readTextSetting(contact, settingKey::KeyUserID, keyLine);
    if (keyLine[0]) {
        const char* userId = splitAt(work, sizeof work, keyLine, ", ");
        SetDlgItemTextA(window, IDC_DETAILS_KEYID, work);
        SetDlgItemTextA(window, IDC_DETAILS_USERID, userId ? userId : keyLine);
    } else {
        showNone(window, IDC_DETAILS_KEYID);
        showNone(window, IDC_DETAILS_USERID);
    }
    showFingerprintOf(window, contact);

    readTextSetting(contact, settingKey::KeyModified, work);
    if (work[0])
        SetDlgItemTextA(window, IDC_KEY_RECEIVED, work);
    else
        showNone(window, IDC_KEY_RECEIVED);

    readTextSetting(contact, settingKey::Key, work);
    SetDlgItemTextA(window, IDC_KEY_TEXT, work);
    if (!work[0])
        EnableWindow(GetDlgItem(window, IDC_IMPORT_KEY), FALSE);
}

// Imports the key exactly as the key field shows it; an imported key is in
// the options page's key choosers at once.
void importKey(HWND window) {
    char keyText[workSize];
    GetDlgItemTextA(window, IDC_KEY_TEXT, keyText, sizeof keyText);
    if (gpgImportPublicKey(keyText).verdict != ImportVerdict::imported) {
        showNotice(titleError, "The import of the key failed.", settingsHint);
        return;
    }
    refreshKeyList(publicKeyList);
}

} // namespace

INT_PTR CALLBACK UserInfoDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        initialise(window, static_cast<ContactHandle>(lParam));
        pageOpened(window);
        break;
    case keyListsChangedMessage:
        showFingerprintOf(window,
                          static_cast<ContactHandle>(GetWindowLongPtrA(window, GWLP_USERDATA)));
        break;
    case keyAssignedMessage:
        // The contact's key changed outside the page: shown anew.
        if (static_cast<ContactHandle>(wParam) ==
            static_cast<ContactHandle>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            showContact(window, static_cast<ContactHandle>(wParam));
        break;
    case WM_DESTROY:
        pageClosed(window);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_IMPORT_KEY)
            importKey(window);
        else if (LOWORD(wParam) == IDC_VERIFY_KEY)
            pressVerify(window,
                        static_cast<ContactHandle>(GetWindowLongPtrA(window, GWLP_USERDATA)));
        break;
    case WM_NOTIFY: {
        auto* notice = reinterpret_cast<PSHNOTIFY*>(lParam);
        if (notice->hdr.code == notifyShowContact)
            showContact(window, static_cast<ContactHandle>(notice->lParam));
        break;
    }
    }
    return 0;
}

} // namespace pellomar
