/*
 * Drives real Windows controls by sending them the keyboard and mouse messages that input would
 * cause, and reads their state back through control messages. SendMessage returns only when the
 * control has handled the message, and the input functions then call pumpMessages, so work that
 * was posted meanwhile is done before the caller looks at the result. Rows and entries count from
 * 0. The waiting functions at the end poll, for windows and controls whose state another thread
 * changes.
 */
#include "standin/page_user_win32.h"

#include <commctrl.h>

#include <cstring>

#include "standin/page_host_win32.h"

namespace standin {

// --- what a user does ---------------------------------------------------------

void typeText(HWND edit, const std::string& text) {
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    // With no characters to type, nothing would replace the selection, so the Delete key empties
    // the edit.
    if (text.empty())
        SendMessageA(edit, WM_KEYDOWN, VK_DELETE, 0);
    // The cast keeps bytes from 0x80 up from being sign-extended: 0xE4 must arrive as 0xE4, not as
    // 0xFFFFFFE4.
    for (char c : text)
        SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
    pumpMessages();
}

bool pickEntry(HWND combo, const std::string& text) {
    SetFocus(combo);
    // Starting at -1 searches from the first entry; the comparison ignores case.
    auto wanted = SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(text.c_str()));
    if (wanted == CB_ERR)
        return false;
    // Arrow keys make the combo box notify its parent of each change, which CB_SETCURSEL would
    // not. With nothing selected, current is -1, so the first key is Down. The limit ends the loop
    // when the selection refuses to move.
    for (int step = 0; step < 100; ++step) {
        auto current = SendMessageA(combo, CB_GETCURSEL, 0, 0);
        if (current == wanted)
            break;
        WPARAM key = current < wanted ? VK_DOWN : VK_UP;
        SendMessageA(combo, WM_KEYDOWN, key, 1);
        SendMessageA(combo, WM_KEYUP, key, 0xC0000001);
    }
    pumpMessages();
    // Asked again after the pump, since a handler may have moved the selection.
    return SendMessageA(combo, CB_GETCURSEL, 0, 0) == wanted;
}

bool clickRow(HWND list, int row) {
    RECT r{};
    // LVM_GETITEMRECT reads from left which part of the row to measure, then overwrites the
    // rectangle.
    r.left = LVIR_LABEL;
    if (row < 0 || !SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)))
        return false;
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(list, WM_LBUTTONUP, 0, at);
    pumpMessages();
    return true;
}

void click(HWND button) {
    SendMessageA(button, BM_CLICK, 0, 0);
    pumpMessages();
}

void pressSpace(HWND button) {
    SetFocus(button);
    // The long word holds repeat count 1 and the space bar's scan code 0x39; the release adds the
    // two top bits, key was down and key goes up. The button clicks on the release.
    SendMessageA(button, WM_KEYDOWN, VK_SPACE, 0x00390001);
    SendMessageA(button, WM_KEYUP, VK_SPACE, 0xC0390001);
    pumpMessages();
}

// --- what the user sees ---------------------------------------------------------

std::string textOf(HWND window) {
    int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    GetWindowTextA(window, text.data(), length + 1);
    // The reported length may exceed the real one, so the text is cut at its terminator.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string textOf(HWND dialog, int control) {
    return textOf(GetDlgItem(dialog, control));
}

std::vector<std::string> entries(HWND combo) {
    std::vector<std::string> result;
    auto count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        auto length = SendMessageA(combo, CB_GETLBTEXTLEN, i, 0);
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        result.push_back(text);
    }
    return result;
}

int rowCount(HWND list) {
    return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
}

std::string rowText(HWND list, int row, int column) {
    char text[1024] = "";
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text;
    // Longer texts are cut to 1023 bytes and the terminator.
    item.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

int rowOf(HWND list, const std::string& text) {
    for (int row = 0; row < rowCount(list); ++row)
        if (rowText(list, row, 0) == text)
            return row;
    return -1;
}

LPARAM rowData(HWND list, int row) {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return item.lParam;
}

// Gives the first selected row, or -1 when none is selected.
int selectedRow(HWND list) {
    return static_cast<int>(
        SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool rowFocused(HWND list, int row) {
    return SendMessageA(list, LVM_GETITEMSTATE, row, LVIS_FOCUSED) & LVIS_FOCUSED;
}

// --- other threads --------------------------------------------------------------

// Every top-level window of that caption, of whatever process, in turn
// (FindWindowEx compares the captions without sending any window a message);
// the first of this process's that is visible.
HWND ownWindow(const std::string& caption) {
    for (HWND window = nullptr;
         (window = FindWindowExA(nullptr, window, nullptr, caption.c_str())) != nullptr;) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

HWND waitForWindow(const std::string& caption, double seconds) {
    // Fifty looks a second, 20 ms apart: 20 seconds make 1000 looks. This thread handles no posted
    // messages meanwhile, so the window must come from another thread.
    for (int i = 0; i < seconds * 50; ++i) {
        if (HWND window = ownWindow(caption))
            return window;
        Sleep(20);
    }
    return nullptr;
}

bool waitUntilEnabled(HWND control, double seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        MSG message;
        // Empties the queue before each look, because the message that leads to enabling the
        // control may be waiting in it.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (IsWindowEnabled(control))
            return true;
        Sleep(20);
    }
    return false;
}

} // namespace standin
