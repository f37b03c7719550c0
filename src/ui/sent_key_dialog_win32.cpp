// The confirmation of a key a contact sent (resource 104): the words of who
// sent it, a chooser of the keys offered ("keyid, user id", the key lists'
// form), the chosen key's user id and fingerprint, the key assigned now, the
// warning when one is, and the advice to compare the fingerprint. Cancel is
// the default button: Enter alone never assigns a key.
#include <windows.h>

#include "base/text.h"
#include "host/host.h"
#include "keys/fingerprint.h"
#include "ui/dialogs_win32.h"
#include "ui/resource.h"
#include "ui/sent_key.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

SentKeyRequest* requestOf(HWND window) {
    return reinterpret_cast<SentKeyRequest*>(GetWindowLongPtrA(window, DWLP_USER));
}

// The chooser's selection, within the keys offered.
std::size_t chosenKey(HWND window, const SentKeyRequest& request) {
    const LRESULT index = SendDlgItemMessageA(window, IDC_SENT_KEY_CHOICE, CB_GETCURSEL, 0, 0);
    return index >= 0 && static_cast<std::size_t>(index) < request.keys->count
               ? static_cast<std::size_t>(index)
               : 0;
}

void showChosenKey(HWND window, const SentKeyRequest& request) {
    const SentKey& key = request.keys->keys[chosenKey(window, request)];
    char fingerprint[shownFingerprintSize];
    showFingerprint(fingerprint, key.fingerprint);
    SetDlgItemTextA(window, IDC_SENT_KEY_USERID, key.userId);
    SetDlgItemTextA(window, IDC_SENT_KEY_FINGERPRINT, fingerprint);
}

void initialise(HWND window, const SentKeyRequest& request) {
    translateDialog(window);
    SetDlgItemTextA(window, IDC_SENT_KEY_SENDER, request.sender);
    HWND choice = GetDlgItem(window, IDC_SENT_KEY_CHOICE);
    char line[keyLineSize];
    for (std::size_t i = 0; i < request.keys->count; ++i) {
        sentKeyLine(line, request.keys->keys[i]);
        SendMessageA(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    }
    SendMessageA(choice, CB_SETCURSEL, request.chosen < request.keys->count ? request.chosen : 0,
                 0);
    showChosenKey(window, request);
    SetDlgItemTextA(window, IDC_SENT_KEY_ASSIGNED, request.assigned);
    SetDlgItemTextA(window, IDC_SENT_KEY_WARNING,
                    request.replaces ? translate(sentKeyWarning) : "");
    SendDlgItemMessageA(window, IDC_SENT_KEY_WARNING_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_WARNING)), 0);
    for (int control : {IDC_SENT_KEY_WARNING, IDC_SENT_KEY_WARNING_ICON})
        ShowWindow(GetDlgItem(window, control), request.replaces ? SW_SHOW : SW_HIDE);
    SetDlgItemTextA(window, IDC_SENT_KEY_ADVICE, translate(sentKeyAdvice));
}

} // namespace

INT_PTR CALLBACK SentKeyDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* request = reinterpret_cast<SentKeyRequest*>(lParam);
        if (!request || !request->keys || request->keys->count == 0) {
            EndDialog(window, IDABORT);
            return 1;
        }
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        initialise(window, *request);
        SetFocus(GetDlgItem(window, IDCANCEL));
        return 0; // the focus is set
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SENT_KEY_CHOICE:
            if (HIWORD(wParam) == CBN_SELCHANGE)
                if (const SentKeyRequest* request = requestOf(window))
                    showChosenKey(window, *request);
            return 1;
        case IDOK:
            if (SentKeyRequest* request = requestOf(window))
                request->chosen = chosenKey(window, *request);
            EndDialog(window, IDOK);
            return 1;
        case IDCANCEL:
            EndDialog(window, IDCANCEL);
            return 1;
        }
        return 0;
    }
    return 0;
}

} // namespace pellomar
