// The passphrase dialog (resource 103) and the translation step every dialog
// of the plugin starts with.
#include <cstring>

#include "host/host.h"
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

std::atomic<HWND> openPassphraseDialog{nullptr};

INT_PTR CALLBACK PassphraseDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        openPassphraseDialog.store(window);
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        translateDialog(window);
        const auto* request = reinterpret_cast<const PassphraseRequest*>(lParam);
        SetDlgItemTextA(window, IDC_USERID, request ? request->userId : "");
        return 0;
    }
    case WM_DESTROY:
        openPassphraseDialog.compare_exchange_strong(window, nullptr);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (auto* request =
                    reinterpret_cast<PassphraseRequest*>(GetWindowLongPtrA(window, DWLP_USER));
                request && request->typed) {
                request->typed->wipe();
                GetDlgItemTextA(window, IDC_PASSPHRASE, request->typed->text,
                                sizeof request->typed->text);
            }
            EndDialog(window, static_cast<INT_PTR>(wParam));
            return 1;
        case IDCANCEL:
            EndDialog(window, static_cast<INT_PTR>(wParam));
            return 1;
        }
        return 0;
    }
    return 0;
}

} // namespace pellomar
