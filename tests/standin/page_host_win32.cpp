/*
 * Puts the option and details pages that a plugin registers into real Win32 windows, so that their
 * dialogs can be worked in. A derived window first gets its frame and page list from PageWindow,
 * then calls collectPages, which fires the host's event, records the pages handed in and creates
 * them as child dialogs, and finally layout, which sizes everything around them. The page list,
 * added_ and pages_ share one index, so a list selection leads straight to its page. Messages to
 * the frame go through windowProcedure to the handle methods, while messages to a page go through
 * pageProcedure into the plugin.
 */
#include "standin/page_host_win32.h"

#include <commctrl.h>
#include <prsht.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace standin {

using pellomar::PageRecord;

namespace {

constexpr UINT pageChanged = 0x468; // PSM_CHANGED
// Positive, so it cannot be confused with the property sheet codes such as PSN_APPLY, which are
// negative.
constexpr UINT showContactCode = 1;
constexpr int margin = 8;
constexpr int listWidth = 180;
constexpr int buttonWidth = 80;
constexpr int buttonHeight = 24;
constexpr int idOk = IDOK;
constexpr int idCancel = IDCANCEL;
constexpr int idApply = 0x3021;
constexpr int idPageList = 0x3022;
const char* const windowClass = "PellomarStandinPageWindow";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null for messages that come before WM_NCCREATE and again once the destructor has cleared the
    // slot; both cases fall through to the default handling.
    auto* owner = reinterpret_cast<PageWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (owner && message != WM_NCCREATE)
        return owner->handle(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

void registerClass() {
    static bool done = false;
    if (done)
        return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProcedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    // Win32 takes a system colour in place of a brush only as its index plus one, which keeps
    // colour 0 distinct from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = windowClass;
    RegisterClassA(&wc);
    done = true;
}

// The 10 by 10 size is a placeholder until layout places the control. For a child window the menu
// argument carries the control id that later arrives in WM_COMMAND.
HWND makeChild(HWND parent, const char* cls, const char* text, DWORD style, int id) {
    HWND child = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 10,
                                 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    return child;
}

// --- pages --------------------------------------------------------------------

// Every message to a page reaches the plugin's dialog procedure as a call
// into the plugin of the page window's host, as hooks and services do: what
// the plugin shows meanwhile (a notice, the passphrase prompt) is then told
// apart by host. A page's messages all run on the thread that made it.
struct PageProcedure {
    Host* host;
    DLGPROC procedure;
};
thread_local std::map<HWND, PageProcedure> pageProcedures;
// Set only while CreateDialogParamA runs, to tell pageProcedure whose page the still unknown
// window is.
thread_local const PageProcedure* pageBeingMade = nullptr;

INT_PTR CALLBACK pageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // A dialog gets its first messages, WM_INITDIALOG among them, before CreateDialogParamA has
    // returned its handle, so the page is entered in the map here on its first message.
    auto it = pageProcedures.find(page);
    if (it == pageProcedures.end()) {
        if (!pageBeingMade)
            return FALSE;
        it = pageProcedures.emplace(page, *pageBeingMade).first;
    }
    // A copy, because the entry is erased below on WM_NCDESTROY, and the plugin may destroy the
    // page during the call, yet host and procedure are needed until the end.
    const PageProcedure p = it->second;
    if (message == WM_NCDESTROY)
        pageProcedures.erase(it);
    Host::PluginCall call(*p.host);
    return p.procedure(page, message, wParam, lParam);
}

// --- language pack ------------------------------------------------------------

void translateWindowText(Host& host, HWND window) {
    char text[1024];
    if (GetWindowTextA(window, text, sizeof text) <= 0)
        return;
    auto translated = reinterpret_cast<const char*>(
        host.dispatch("LangPack/TranslateString", 0, reinterpret_cast<HostWord>(text)));
    if (translated && std::strcmp(translated, text) != 0)
        SetWindowTextA(window, translated);
}

BOOL CALLBACK translateChild(HWND child, LPARAM host) {
    translateWindowText(*reinterpret_cast<Host*>(host), child);
    // TRUE keeps the enumeration going; FALSE would leave the remaining controls untranslated.
    return TRUE;
}

// The list view class has to be registered before a dialog template that uses it is instantiated,
// or creating that dialog fails.
void setUpControls() {
    static bool done = false;
    if (done)
        return;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    done = true;
}

} // namespace

void installPageHost(Host& host) {
    setUpControls();
    registerClass();
    // The service answers 0 when it has translated and 1 when it refuses the record or the window.
    // It holds the host by reference and ignores the first word.
    host.setService("LangPack/TranslateDialog", [&host](HostWord, HostWord l) -> HostWord {
        auto* record = reinterpret_cast<pellomar::TranslateDialogRecord*>(l);
        if (!record || record->size != sizeof(pellomar::TranslateDialogRecord))
            return 1;
        HWND window = reinterpret_cast<HWND>(record->window);
        if (!IsWindow(window))
            return 1;
        translateWindowText(host, window);
        EnumChildWindows(window, translateChild, reinterpret_cast<LPARAM>(&host));
        return 0;
    });
}

void pumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// --- PageWindow -------------------------------------------------------------------

PageWindow::PageWindow(Host& host, const char* caption) : host_(host) {
    setUpControls();
    registerClass();
    // Passing this as the creation parameter lets windowProcedure find the object. Without
    // WS_VISIBLE the window stays hidden until show.
    window_ = CreateWindowExA(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, windowClass, caption,
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 40, 40, 200,
                              200, nullptr, nullptr, GetModuleHandleA(nullptr), this);
    pageList_ = makeChild(window_, "LISTBOX", "", WS_BORDER | LBS_NOTIFY, idPageList);
}

// When the user has already closed the window, window_ is null and only the queue is drained.
// Otherwise the slot is cleared before DestroyWindow, so no message reaches an object whose
// derived part is already gone; the pages still take themselves out of the map through
// pageProcedure.
PageWindow::~PageWindow() {
    if (window_) {
        HWND window = window_;
        window_ = nullptr;
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    pumpMessages();
}

HWND PageWindow::page(const std::string& title) const {
    for (std::size_t n = 0; n < added_.size(); ++n)
        if (added_[n].title == title)
            return page(n);
    return nullptr;
}

// The window's own address travels as the event's first word, and the plugin hands it back with
// each page, which marks the page as meant for this window. The add service is replaced only for
// the duration of the event.
void PageWindow::collectPages(const char* event, const char* addService, HostWord eventLong,
                              LPARAM createParameter) {
    const HostWord self = reinterpret_cast<HostWord>(this);
    const Service before = host_.service(addService);
    host_.setService(addService, [this, self, before](HostWord w, HostWord l) -> HostWord {
        // The earlier service sees every record first, including those meant for another window,
        // so whoever installed it misses nothing.
        HostWord result = before ? before(w, l) : 0;
        if (w != self)
            return result;
        auto* record = reinterpret_cast<const PageRecord*>(l);
        if (!record || record->size != sizeof(PageRecord))
            return 1;
        // Title and group are copied as text because the record's pointers need not outlast this
        // call. The template name, instance and dialog procedure are kept as given and used after
        // the event, so they must still be valid then.
        added_.push_back(
            {*record, record->title ? record->title : "", record->group ? record->group : ""});
        return result;
    });
    host_.notify(event, self, eventLong);
    // The replacement captures this and must not stay installed beyond this call.
    if (before)
        host_.setService(addService, before);
    else
        host_.removeService(addService);

    for (const AddedPage& added : added_) {
        const PageRecord& r = added.record;
        const PageProcedure procedure{&host_, reinterpret_cast<DLGPROC>(r.dialogProc)};
        pageBeingMade = &procedure;
        HWND page = CreateDialogParamA(reinterpret_cast<HINSTANCE>(r.instance), r.templateName,
                                       window_, pageProcedure, createParameter);
        pageBeingMade = nullptr;
        // A page that could not be created is stored as null, which keeps the indices in step with
        // added_ and the list; loops over pages_ therefore skip nulls.
        pages_.push_back(page);
        std::string entry = added.group.empty() ? added.title : added.group + " / " + added.title;
        SendMessageA(pageList_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
}

// With no page larger than 320 by 200, pages start at x = 8 + 180 + 8 = 196, the client area is
// 196 + 320 + 8 = 524 wide and the buttons sit at y = 216. Placed from the right, three buttons
// land at x = 436, 352 and 268, so the last one given is the rightmost.
void PageWindow::layout(const std::vector<HWND>& buttons) {
    int width = 320, height = 200;
    for (HWND page : pages_) {
        if (!page)
            continue;
        RECT r;
        GetWindowRect(page, &r);
        width = std::max<int>(width, r.right - r.left);
        height = std::max<int>(height, r.bottom - r.top);
    }
    const int pageX = margin + listWidth + margin;
    MoveWindow(pageList_, margin, margin, listWidth, height, FALSE);
    for (HWND page : pages_)
        if (page)
            SetWindowPos(page, nullptr, pageX, margin, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    const int clientWidth = pageX + width + margin;
    const int buttonsY = margin + height + margin;
    int x = clientWidth - margin;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        x -= buttonWidth;
        MoveWindow(*it, x, buttonsY, buttonWidth, buttonHeight, FALSE);
        x -= margin / 2;
    }
    RECT frame{0, 0, clientWidth, buttonsY + buttonHeight + margin};
    // The adjusted frame has a negative left and top, hence the differences below for the outer
    // size.
    AdjustWindowRectEx(&frame, GetWindowLongA(window_, GWL_STYLE), FALSE,
                       GetWindowLongA(window_, GWL_EXSTYLE));
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

// An index beyond the last page hides them all. After the window has been closed this does
// nothing.
void PageWindow::show(std::size_t n) {
    if (!window_)
        return;
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i])
            ShowWindow(pages_[i], i == n ? SW_SHOW : SW_HIDE);
    shown_ = n;
    // Setting the selection from code sends no LBN_SELCHANGE, so this does not loop back through
    // handle.
    SendMessageA(pageList_, LB_SETCURSEL, n, 0);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    UpdateWindow(window_);
    pumpMessages();
}

bool PageWindow::show(const std::string& title) {
    for (std::size_t n = 0; n < added_.size(); ++n) {
        if (added_[n].title == title) {
            show(n);
            return true;
        }
    }
    return false;
}

LRESULT PageWindow::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == idPageList && HIWORD(wParam) == LBN_SELCHANGE) {
        auto n = SendMessageA(pageList_, LB_GETCURSEL, 0, 0);
        // LB_GETCURSEL gives a negative value when nothing is selected.
        if (n >= 0)
            show(static_cast<std::size_t>(n));
        return 0;
    }
    if (message == WM_NCDESTROY) {
        // The pages went before their parent; a page whose procedure did not
        // see its last message is forgotten here.
        for (HWND page : pages_)
            pageProcedures.erase(page);
        // Tells show and the destructor that the window is gone, however it was closed.
        window_ = nullptr;
        pages_.clear();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// --- OptionsWindow -------------------------------------------------------------------

OptionsWindow::OptionsWindow(Host& host) : PageWindow(host, "Options") {
    // The buttons come before the pages because a page may report a change while it is being
    // created, and the handler then enables apply_.
    ok_ = makeChild(window_, "BUTTON", "OK", BS_DEFPUSHBUTTON, idOk);
    cancel_ = makeChild(window_, "BUTTON", "Cancel", BS_PUSHBUTTON, idCancel);
    apply_ = makeChild(window_, "BUTTON", "Apply", BS_PUSHBUTTON, idApply);
    EnableWindow(apply_, FALSE);
    collectPages("Opt/Initialise", "Opt/AddPage", 0, 0);
    layout({ok_, cancel_, apply_});
}

// Each existing page gets PSN_APPLY, whether it is shown or not, and its answer is not consulted.
// Apply is disabled last, so a change reported while applying does not leave it enabled.
void OptionsWindow::applyPages() {
    for (HWND page : pages_) {
        if (!page)
            continue;
        PSHNOTIFY notice{};
        notice.hdr.hwndFrom = window_;
        notice.hdr.code = PSN_APPLY;
        SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notice));
    }
    EnableWindow(apply_, FALSE);
}

LRESULT OptionsWindow::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case pageChanged:
        ++changeReports_;
        EnableWindow(apply_, TRUE);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case idApply:
            applyPages();
            return 0;
        case idOk:
            // Applying has to come first: DestroyWindow takes the pages with it. Cancel and
            // WM_CLOSE destroy the window without sending PSN_APPLY.
            applyPages();
            DestroyWindow(window);
            return 0;
        case idCancel:
            DestroyWindow(window);
            return 0;
        }
        // Other commands, such as a selection in the page list, go on to the base class.
        break;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    }
    return PageWindow::handle(window, message, wParam, lParam);
}

// --- DetailsWindow -------------------------------------------------------------------

DetailsWindow::DetailsWindow(ContactHandle contact, Host& host)
    : PageWindow(host, "User Details"), contact_(contact) {
    // The contact goes out twice: as the event's second word, and as the creation parameter each
    // page receives with WM_INITDIALOG.
    collectPages("UserInfo/Initialise", "UserInfo/AddPage", contact, static_cast<LPARAM>(contact));
    layout({});
    refresh();
}

// Tells each page which contact to show, through the lParam of a notification sent in the property
// sheet form. The constructor does this once, after the pages exist.
void DetailsWindow::refresh() {
    for (HWND page : pages_) {
        if (!page)
            continue;
        PSHNOTIFY notice{};
        notice.hdr.hwndFrom = window_;
        notice.hdr.code = showContactCode;
        notice.lParam = static_cast<LPARAM>(contact_);
        SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notice));
    }
}

} // namespace standin
