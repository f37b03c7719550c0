// The confirmation is the plugin's dialog (sent_key_dialog_win32.cpp).
#include <windows.h>

#include "host/host.h"
#include "ui/dialogs_win32.h"
#include "ui/resource.h"
#include "ui/sent_key.h"

namespace pellomar {

SentKeyAnswer askUserForSentKey(SentKeyRequest& request) {
    // The dialog sets chosen on Ok only: it works on a copy.
    SentKeyRequest shown = request;
    const INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(pluginInstance),
                                           MAKEINTRESOURCEA(IDD_SENT_KEY_DIALOG), nullptr,
                                           SentKeyDlgProc, reinterpret_cast<LPARAM>(&shown));
    switch (result) {
    case IDOK:
        request.chosen = shown.chosen;
        return SentKeyAnswer::confirmed;
    case IDCANCEL:
        return SentKeyAnswer::cancelled;
    default:
        return SentKeyAnswer::unavailable;
    }
}

} // namespace pellomar
