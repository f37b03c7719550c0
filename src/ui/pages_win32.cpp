// The dialog procedures behind the plugin's pages.
#include "ui/dialogs_win32.h"
#include "ui/pages.h"

namespace pellomar {

HostWord pageProcedure(Page page) {
    DLGPROC procedure = nullptr;
    switch (page) {
    case Page::keys:
        procedure = OptionsDlgProc;
        break;
    case Page::commands:
        procedure = AdvancedOptionsDlgProc;
        break;
    case Page::details:
        procedure = UserInfoDlgProc;
        break;
    }
    return reinterpret_cast<HostWord>(procedure);
}

} // namespace pellomar
