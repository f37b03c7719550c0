// The dialog procedures behind the plugin's pages.
#include "ui/dialogs_win32.h"
#include "ui/pages.h"

namespace pellomar {

// A page outside the three cases leaves the pointer null, which becomes 0, the value the native
// build puts in the record for every page.
HostWord pageProcedure(Page page) {
    DLGPROC procedure = nullptr;
    switch (page) {
    case Page::options:
        procedure = OptionsDlgProc;
        break;
    case Page::advancedOptions:
        procedure = AdvancedOptionsDlgProc;
        break;
    case Page::userInfo:
        procedure = UserInfoDlgProc;
        break;
    }
    return reinterpret_cast<HostWord>(procedure);
}

} // namespace pellomar
