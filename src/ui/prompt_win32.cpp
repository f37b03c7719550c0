#include <windows.h>

#include <atomic>

#include "host/host.h"
#include "ui/dialogs_win32.h"
#include "ui/prompt.h"
#include "ui/resource.h"

namespace pellomar {

int passphrasePrompt(const char* userId) {
    INT_PTR result =
        DialogBoxParamA(static_cast<HINSTANCE>(pluginInstance), MAKEINTRESOURCEA(IDD_PASSPHRASE),
                        nullptr, PassphraseDlgProc, reinterpret_cast<LPARAM>(userId));
    return static_cast<int>(result);
}

void cancelPassphrasePrompt() {
    // Cancel, as the user's Escape would give it; the dialog ends on its own thread.
    if (HWND open = openPassphraseDialog.load())
        PostMessageA(open, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

} // namespace pellomar
