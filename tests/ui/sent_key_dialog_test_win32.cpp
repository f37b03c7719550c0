// The confirmation of a key a contact sent, answered from a second thread as
// a user answers it: what it shows (the sender, the key's user id and
// fingerprint, the key assigned now, the warning only when one is, the
// advice), choosing among several keys, and which ways of closing it confirm:
// only the button that says so, never Enter alone. With the options page
// open, a key assigned through the contact menu is in the page's row, and
// Apply keeps it.
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keys/keylist.h"
#include "ui/resource.h"
#include "ui/sent_key.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

// Drives the modal confirmation from two threads. The test thread blocks inside confirmSentKey, or
// inside UseSentKeySvc in the last test, so answer must be started beforehand; its thread waits
// for the window by title, copies what it shows into a DialogSeen and posts the input that closes
// it. The test joins that thread before it reads the DialogSeen. The fixture prepares a request
// with one key, which the tests vary by adding a key, an assigned fingerprint or translations.
enum class How { useButton, enter, cancelButton, escape, closeBox };

// Whether the whole text of a field shows in it, in the field's font.
bool showsWhole(HWND field) {
    const std::string text = textOf(field);
    HDC dc = GetDC(field);
    // A fresh DC carries the system font, so measuring without the field's own font would give the
    // wrong width. The old object goes back in before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(field, WM_GETFONT, 0, 0)));
    RECT needed{0, 0, 0, 0};
    // DT_CALCRECT draws nothing; it stretches the rectangle to the text. A text 180 pixels wide
    // fits a client area of 200, and one of 201 does not.
    DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(field, dc);
    RECT client;
    GetClientRect(field, &client);
    return needed.right - needed.left <= client.right - client.left;
}

// Filled on the answering thread and read by the test after the join. If the window never turns
// up, found stays false and the rest keeps its defaults, which is why the tests assert found
// first.
struct DialogSeen {
    bool found = false;
    bool fingerprintWhole = false, assignedWhole = false;
    std::string caption, sender, userId, fingerprint, assigned, warning, advice, use, cancel;
    std::vector<std::string> keys;
    bool chooserEnabled = false, warningShown = false, iconShown = false;
    int defaultButton = 0;
    // A control id; 0 when no control got the focus in time.
    int focused = 0;
};

const char* const caption = "Pellomar Plugin - Use the Received Key";
// The last 16 of the 40 digits are the key id that the chooser lists, here 765E3CDC07AADDDA.
const char* const aliceFingerprint = "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA";
const char* const bobFingerprint = "8C98B24F242DFBD8BA40602022DC768CE3ED1078";

// The control of the dialog's thread that has the keyboard focus, once one
// has it (at most 5 s): under wine the focus comes with the window's
// activation, a moment after the window is there.
HWND focusIn(HWND dialog) {
    GUITHREADINFO gui{};
    // GetGUIThreadInfo fails unless the size is set beforehand.
    gui.cbSize = sizeof gui;
    for (int i = 0; i < 500; ++i) {
        // Asks about the dialog's own thread, since GetFocus would report on the calling thread's
        // queue.
        if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) && gui.hwndFocus)
            return gui.hwndFocus;
        Sleep(10);
    }
    return nullptr;
}

// Reads the dialog, picks entry (when given) and closes it the way asked.
std::thread answer(const std::string& title, How how, DialogSeen& seen, int entry = -1) {
    // The title, the way of closing and the entry are copied into the thread, but seen is a
    // reference: the caller must keep it alive and leave it alone until the join.
    return std::thread([=, &seen] {
        HWND dialog = waitForWindow(title);
        if (!dialog)
            return;
        HWND chooser = GetDlgItem(dialog, IDC_SENT_KEY_CHOICE);
        if (entry >= 0) {
            SendMessageA(chooser, CB_SETCURSEL, entry, 0);
            // CB_SETCURSEL does not notify the parent, so the selection change a user would cause
            // is sent by hand. SendMessageA returns after the dialog has handled it, so the fields
            // read below belong to the chosen entry.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_SENT_KEY_CHOICE, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(chooser));
        }
        seen.found = true;
        seen.caption = textOf(dialog);
        seen.sender = textOf(dialog, IDC_SENT_KEY_SENDER);
        seen.keys = entries(chooser);
        seen.chooserEnabled = IsWindowEnabled(chooser) != FALSE;
        seen.userId = textOf(dialog, IDC_SENT_KEY_USERID);
        seen.fingerprint = textOf(dialog, IDC_SENT_KEY_FINGERPRINT);
        seen.assigned = textOf(dialog, IDC_SENT_KEY_ASSIGNED);
        seen.fingerprintWhole = showsWhole(GetDlgItem(dialog, IDC_SENT_KEY_FINGERPRINT));
        seen.assignedWhole = showsWhole(GetDlgItem(dialog, IDC_SENT_KEY_ASSIGNED));
        seen.warning = textOf(dialog, IDC_SENT_KEY_WARNING);
        seen.warningShown = IsWindowVisible(GetDlgItem(dialog, IDC_SENT_KEY_WARNING)) != FALSE;
        seen.iconShown = IsWindowVisible(GetDlgItem(dialog, IDC_SENT_KEY_WARNING_ICON)) != FALSE;
        seen.advice = textOf(dialog, IDC_SENT_KEY_ADVICE);
        seen.use = textOf(dialog, IDOK);
        seen.cancel = textOf(dialog, IDCANCEL);
        // The low word of the reply is the id of the default button; the high word is a flag.
        seen.defaultButton = LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0));
        HWND focused = focusIn(dialog);
        seen.focused = focused ? GetDlgCtrlID(focused) : 0;
        // Without a focused control the keys go to the dialog itself, which is served by the same
        // message queue.
        HWND focus = focused ? focused : dialog;
        switch (how) {
        case How::useButton:
            // The closing input is posted, not sent, so this thread does not wait for the dialog
            // to handle it.
            PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
            break;
        case How::enter:
            // Posted as a key press so that it passes through the dialog's message loop, which
            // turns Enter into the default button. The last argument holds a repeat count of 1 and
            // the scan code 0x1C.
            PostMessageA(focus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
            break;
        case How::cancelButton:
            PostMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
            break;
        case How::escape:
            PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            break;
        case How::closeBox:
            // The system command that the close box in the caption produces.
            PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        }
    });
}

class SentKeyDialog : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        keys_.add(aliceFingerprint, "Alice Example <alice@example.org>");
        // The request holds a pointer, so a key that a test adds to keys_ later is part of the
        // request too.
        request_.keys = &keys_;
        request_.sender = "Alice sent you this key.";
        request_.assigned = "<none>";
    }
    SentKeys keys_;
    SentKeyRequest request_;
};

TEST_F(SentKeyDialog, ShowsTheKeyItsFingerprintAndTheKeyAssignedNow) {
    struct Case {
        const char* name;
        bool replaces;
        const char* assigned;
    };
    const Case cases[] = {
        {"no key assigned", false, "<none>"},
        {"another key assigned", true, "8C98 B24F 242D FBD8 BA40  6020 22DC 768C E3ED 1078"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request_.replaces = c.replaces;
        request_.assigned = c.assigned;
        DialogSeen seen;
        std::thread user = answer(caption, How::cancelButton, seen);
        EXPECT_EQ(confirmSentKey(request_), SentKeyAnswer::cancelled);
        // The join comes before any ASSERT: leaving the test with a joinable std::thread would end
        // the program.
        user.join();
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.caption, caption);
        EXPECT_EQ(seen.sender, "Alice sent you this key.");
        EXPECT_EQ(seen.keys,
                  std::vector<std::string>{"765E3CDC07AADDDA, Alice Example <alice@example.org>"});
        EXPECT_EQ(seen.userId, "Alice Example <alice@example.org>");
        // Ten groups of four digits, with a double space after the fifth.
        EXPECT_EQ(seen.fingerprint, "FAEA AFDC C055 E377 2A05  C4DE 765E 3CDC 07AA DDDA");
        EXPECT_EQ(seen.assigned, c.assigned);
        EXPECT_TRUE(seen.fingerprintWhole) << "every digit of the fingerprint shows";
        EXPECT_TRUE(seen.assignedWhole);
        EXPECT_EQ(seen.warningShown, c.replaces);
        EXPECT_EQ(seen.iconShown, c.replaces);
        // With no key to replace, the warning is only required to be hidden; its text is not
        // looked at.
        if (c.replaces) {
            EXPECT_EQ(seen.warning, sentKeyWarning);
        }
        EXPECT_EQ(seen.advice, sentKeyAdvice);
        EXPECT_EQ(seen.use, "&Use This Key");
        EXPECT_EQ(seen.cancel, "Cancel");
        EXPECT_EQ(seen.defaultButton, IDCANCEL) << "Enter alone never assigns a key";
        EXPECT_EQ(seen.focused, IDCANCEL);
    }
}

TEST_F(SentKeyDialog, OnlyTheUseButtonConfirms) {
    struct Case {
        How how;
        SentKeyAnswer answer;
    };
    const Case cases[] = {
        {How::useButton, SentKeyAnswer::confirmed},    {How::enter, SentKeyAnswer::cancelled},
        {How::cancelButton, SentKeyAnswer::cancelled}, {How::escape, SentKeyAnswer::cancelled},
        {How::closeBox, SentKeyAnswer::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        request_.chosen = 7; // left alone unless confirmed
        DialogSeen seen;
        std::thread user = answer(caption, c.how, seen);
        EXPECT_EQ(confirmSentKey(request_), c.answer);
        user.join();
        ASSERT_TRUE(seen.found);
        // The request has one key, so confirming sets index 0; the other ways of closing must
        // leave the 7.
        EXPECT_EQ(request_.chosen, c.answer == SentKeyAnswer::confirmed ? 0u : 7u);
    }
}

TEST_F(SentKeyDialog, OneOfSeveralKeysIsChosen) {
    // Added after the fixture's key, so this one has index 1, the entry picked below. The user id
    // is the same on purpose, leaving the key id as the only difference between the entries.
    keys_.add(bobFingerprint, "Alice Example <alice@example.org>");
    DialogSeen seen;
    std::thread user = answer(caption, How::useButton, seen, 1);
    EXPECT_EQ(confirmSentKey(request_), SentKeyAnswer::confirmed);
    user.join();
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.chooserEnabled);
    EXPECT_EQ(seen.keys,
              (std::vector<std::string>{"765E3CDC07AADDDA, Alice Example <alice@example.org>",
                                        "22DC768CE3ED1078, Alice Example <alice@example.org>"}))
        << "the same name twice: the key ids tell them apart";
    EXPECT_EQ(seen.fingerprint, "8C98 B24F 242D FBD8 BA40  6020 22DC 768C E3ED 1078")
        << "the chosen key's";
    EXPECT_EQ(request_.chosen, 1u);
}

TEST_F(SentKeyDialog, ALanguagePackTranslatesItsTexts) {
    host().setTranslation(caption, "Pellomar-Plugin - Empfangenen Schluessel verwenden");
    host().setTranslation("&Use This Key", "Schluessel &verwenden");
    host().setTranslation("Cancel", "Abbrechen");
    host().setTranslation(sentKeyAdvice, "Vergleichen Sie den Fingerabdruck.");
    host().setTranslation(sentKeyWarning, "Ein anderer Schluessel ist zugeordnet.");
    request_.replaces = true;
    DialogSeen seen;
    // The thread looks for the translated title, so a caption left in English would not be found
    // and found would stay false.
    std::thread user =
        answer("Pellomar-Plugin - Empfangenen Schluessel verwenden", How::escape, seen);
    EXPECT_EQ(confirmSentKey(request_), SentKeyAnswer::cancelled);
    user.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.use, "Schluessel &verwenden");
    EXPECT_EQ(seen.cancel, "Abbrechen");
    EXPECT_EQ(seen.advice, "Vergleichen Sie den Fingerabdruck.");
    EXPECT_EQ(seen.warning, "Ein anderer Schluessel ist zugeordnet.");
}

// The options page open while the user assigns a key through the contact
// menu: its row of the contact follows, the key chooser too, and Apply
// writes the key just assigned rather than the one the page showed before.
TEST_F(SentKeyDialog, TheOpenOptionsPageFollowsAKeyAssignedThroughTheMenu) {
    useKeyring();
    const std::string owner = keyLine(homes().owner), colon = keyLine(homes().colon);
    ListedKey listed;
    ASSERT_TRUE(findListedKey(publicKeyList, homes().owner.keyId.c_str(), listed));
    // Alice starts with the colon key while the key she sent is the owner's, so the assignment
    // replaces one and the two outcomes can be told apart.
    ContactHandle alice = addContact("Alice", colon);
    host().setService("CList/GetContactDisplayName", [](HostWord, HostWord) -> HostWord {
        // Static, because the service hands out the bare pointer and the array must outlive the
        // call.
        static const char name[] = "Alice";
        return reinterpret_cast<HostWord>(name);
    });
    // One line per key: the fingerprint, a comma and a space, the user id, then CR LF.
    host().setText(alice, "KeyBlockKeys",
                   std::string(listed.fingerprint) + ", " + homes().owner.userId + "\r\n");
    standin::OptionsWindow options;
    HWND page = options.page("Pellomar");
    ASSERT_NE(page, nullptr);
    options.show(0);
    HWND list = GetDlgItem(page, IDC_CONTACT_LIST);
    const int row = standin::rowOf(list, "Alice");
    // Selects Alice, so that the key chooser checked further down is showing her key.
    clickRow(list, row);
    ASSERT_EQ(rowText(list, row, 1), colon);

    DialogSeen seen;
    std::thread user = answer(caption, How::useButton, seen);
    UseSentKeySvc(alice, 0);
    user.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.assigned,
              gpgtest::printedFingerprint(gpgKind(), homes().own, homes().colon.keyId));
    // Lets this thread's windows handle messages still waiting before the row and the chooser are
    // read.
    standin::pumpMessages();
    EXPECT_EQ(stored(alice, "KeyUserID"), owner);
    EXPECT_EQ(rowText(list, row, 1), owner) << "the page's row follows";
    EXPECT_EQ(textOf(page, IDC_CONTACT_KEY), owner) << "and so does the key chooser";
    click(options.applyButton());
    standin::pumpMessages();
    // Had Apply written the key the page showed at first, the colon key would be stored again.
    EXPECT_EQ(stored(alice, "KeyUserID"), owner) << "Apply keeps the key just assigned";
    EXPECT_TRUE(notices().empty());
}

} // namespace
