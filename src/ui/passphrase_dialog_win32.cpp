// The passphrase dialog (resource 103) and the translation step every dialog
// of the plugin starts with.
#include <cstring>

#include "host/host.h"
#include "platform/secure.h"
#include "ui/dialogs_win32.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace pellomar {

void translateDialog(void* window) {
    TranslateDialogRecord record{};
    record.size = sizeof(TranslateDialogRecord);
    record.window = reinterpret_cast<HostWord>(window);
    callService("LangPack/TranslateDialog", 0, reinterpret_cast<HostWord>(&record));
}

// The window that cancelPassphrasePrompt posts its Cancel to, null while none is open; atomic
// because that call may come from another thread.
std::atomic<HWND> openPassphraseDialog{nullptr};

INT_PTR CALLBACK PassphraseDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        openPassphraseDialog.store(window);
        translateDialog(window);
        SetDlgItemTextA(window, IDC_USERID, reinterpret_cast<const char*>(lParam));
        return 0;
    case WM_DESTROY:
        // Cleared only while it still holds this window: if a second dialog has stored its handle
        // since, that one stays cancellable.
        openPassphraseDialog.compare_exchange_strong(window, nullptr);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // Wiped first, so that a shorter passphrase leaves no tail of a longer earlier one
            // behind its NUL.
            platform::secureZero(dialogPassphrase, sizeof dialogPassphrase);
            GetDlgItemTextA(window, IDC_PASSPHRASE, dialogPassphrase, sizeof dialogPassphrase);
            EndDialog(window, static_cast<INT_PTR>(wParam));
            return 1;
        case IDCANCEL:
            // This becomes DialogBoxParamA's result. BN_CLICKED is 0, so a posted Cancel arrives
            // as plain 2, which passphrasePrompt matches as IDCANCEL.
            EndDialog(window, static_cast<INT_PTR>(wParam));
            return 1;
        }
        return 0;
    }
    return 0;
}

} // namespace pellomar
