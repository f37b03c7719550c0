// The dialog procedures behind the plugin's pages, and the pages that are
// open, which show the key lists anew when a refresh has ended.
#include <mutex>

#include "ui/dialogs_win32.h"
#include "ui/pages.h"

namespace pellomar {

namespace {

// The open pages that show the key lists: a few at a time (the options page
// and a details window or two).
std::mutex openPagesLock;
HWND openPages[16];

} // namespace

void pageOpened(HWND page) {
    std::lock_guard<std::mutex> hold(openPagesLock);
    for (HWND& slot : openPages) {
        if (!slot) {
            slot = page;
            return;
        }
    }
}

void pageClosed(HWND page) {
    std::lock_guard<std::mutex> hold(openPagesLock);
    for (HWND& slot : openPages)
        if (slot == page)
            slot = nullptr;
}

void keyListsChanged(KeyListKind kind) {
    // Posted, not sent: the refresh may have run on another thread, and the
    // page fills itself on its own.
    std::lock_guard<std::mutex> hold(openPagesLock);
    for (HWND slot : openPages)
        if (slot)
            PostMessageA(slot, keyListsChangedMessage, static_cast<WPARAM>(kind), 0);
}

void keyAssigned(ContactHandle contact) {
    std::lock_guard<std::mutex> hold(openPagesLock);
    for (HWND slot : openPages)
        if (slot)
            PostMessageA(slot, keyAssignedMessage, static_cast<WPARAM>(contact), 0);
}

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
