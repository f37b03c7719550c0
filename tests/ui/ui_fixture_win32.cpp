#include "ui/ui_fixture_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "config/log.h"
#include "engine/text.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "ui/ui.h"

using namespace pellomar;

namespace uitest {

namespace {

std::vector<ShownNotice> shownNotices;

void keepNotice(const char* caption, const char* text) {
    shownNotices.push_back({caption, text});
}

} // namespace

void UiTest::SetUp() {
    setUpEngine();
    standin::installPageHost(host());
    pluginInstance = GetModuleHandleA(nullptr);
    // A fresh profile's settings, with the engine fixture's own directories.
    const Settings engine = PluginSettings;
    loadSettings();
    copyText(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir, engine.Tempdir);
    copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile, engine.LogFile);
    hookEvent("Opt/Initialise", OptInitialiseHook);
    hookEvent("UserInfo/Initialise", UserInfoInitialiseHook);
    host().setService("CList/GetContactDisplayName", [this](HostWord w, HostWord) -> HostWord {
        auto it = names_.find(w);
        return it == names_.end() ? 0 : reinterpret_cast<HostWord>(it->second.c_str());
    });
    shownNotices.clear();
    setNoticeSink(keepNotice);
    resetKeyList(publicKeyList);
    resetKeyList(secretKeyList);
    resetPassphraseCache();
}

void UiTest::TearDown() {
    standin::pumpMessages();
    freeKeyList(secretKeyList);
    freeKeyList(publicKeyList);
    resetKeyList(publicKeyList);
    resetKeyList(secretKeyList);
    wipePassphrases();
    resetPassphraseCache();
    setNoticeSink(nullptr);
    EXPECT_EQ(host().badFrees(), 0u);
    tearDownEngine();
}

ContactHandle UiTest::addContact(const std::string& name) {
    ContactHandle contact = host().addContact();
    names_[contact] = name;
    return contact;
}

ContactHandle UiTest::addContact(const std::string& name, const std::string& key) {
    ContactHandle contact = addContact(name);
    host().setText(contact, "KeyUserID", key);
    return contact;
}

void UiTest::useKeyring() {
    const gpgtest::KeyHomes& h = homes();
    ASSERT_EQ(h.error, "") << "the fixture's keys could not be made";
    set(PluginSettings.Executable, gpgtest::executableOf(gpgtest::Kind::gpgExe));
    set(PluginSettings.HomeDirectory, h.own);
    useTemplates(gpgtest::defaultTemplates());
    refreshKeyList(publicKeyList);
    refreshKeyList(secretKeyList);
    ASSERT_EQ(keyListCount(publicKeyList), 2);
    ASSERT_EQ(keyListCount(secretKeyList), 2);
}

std::vector<ShownNotice>& UiTest::notices() {
    return shownNotices;
}

std::string UiTest::stored(ContactHandle contact, const std::string& key) {
    auto value = host().get(contact, key);
    if (!value)
        return "(missing)";
    if (value->type != settingText)
        return "(not a text)";
    return value->text;
}

// --- what a user does ---------------------------------------------------------

void typeText(HWND edit, const std::string& text) {
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    if (text.empty())
        SendMessageA(edit, WM_KEYDOWN, VK_DELETE, 0);
    for (char c : text)
        SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
    standin::pumpMessages();
}

void pickEntry(HWND combo, const std::string& text) {
    SetFocus(combo);
    auto wanted = SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(text.c_str()));
    ASSERT_NE(wanted, CB_ERR) << "no entry " << text;
    for (int step = 0; step < 100; ++step) {
        auto current = SendMessageA(combo, CB_GETCURSEL, 0, 0);
        if (current == wanted)
            break;
        WPARAM key = current < wanted ? VK_DOWN : VK_UP;
        SendMessageA(combo, WM_KEYDOWN, key, 1);
        SendMessageA(combo, WM_KEYUP, key, 0xC0000001);
    }
    standin::pumpMessages();
    ASSERT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), wanted);
}

void clickRow(HWND list, int row) {
    RECT r{};
    r.left = LVIR_LABEL;
    ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)));
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(list, WM_LBUTTONUP, 0, at);
    standin::pumpMessages();
}

void click(HWND button) {
    SendMessageA(button, BM_CLICK, 0, 0);
    standin::pumpMessages();
}

void pressSpace(HWND button) {
    SetFocus(button);
    SendMessageA(button, WM_KEYDOWN, VK_SPACE, 0x00390001);
    SendMessageA(button, WM_KEYUP, VK_SPACE, 0xC0390001);
    standin::pumpMessages();
}

// --- what the user sees ---------------------------------------------------------

std::string textOf(HWND window) {
    int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    GetWindowTextA(window, text.data(), length + 1);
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
    item.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

LPARAM rowData(HWND list, int row) {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return item.lParam;
}

int selectedRow(HWND list) {
    return static_cast<int>(
        SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool rowFocused(HWND list, int row) {
    return SendMessageA(list, LVM_GETITEMSTATE, row, LVIS_FOCUSED) & LVIS_FOCUSED;
}

HWND waitForWindow(const std::string& caption, double seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        HWND window = FindWindowA(nullptr, caption.c_str());
        if (window && IsWindowVisible(window))
            return window;
        Sleep(20);
    }
    return nullptr;
}

} // namespace uitest
