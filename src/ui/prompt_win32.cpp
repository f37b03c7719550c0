#include <windows.h>

#include <atomic>

#include "host/host.h"
#include "ui/dialogs_win32.h"
#include "ui/prompt.h"
#include "ui/resource.h"

namespace pellomar {

PromptAnswer passphrasePrompt(const char* userId, Passphrase& typed) {
    // The dialog writes what is typed straight into the caller's secret.
    PassphraseRequest request{userId, &typed};
    INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(pluginInstance),
                                     MAKEINTRESOURCEA(IDD_PASSPHRASE_DIALOG), nullptr,
                                     PassphraseDlgProc, reinterpret_cast<LPARAM>(&request));
    switch (result) {
    case IDOK:
        return PromptAnswer::confirmed;
    case IDCANCEL:
        return PromptAnswer::cancelled;
    default:
        return PromptAnswer::unavailable;
    }
}

void cancelPassphrasePrompt() {
    // Cancel, as the user's Escape would give it; the dialog ends on its own thread.
    if (HWND open = openPassphraseDialog.load())
        PostMessageA(open, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

} // namespace pellomar
