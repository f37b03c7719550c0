// The passphrase dialog, answered from a second thread as a user answers it:
// typing into the masked field, then the Ok button, Enter, the Cancel button,
// Escape or the close box.
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/secure.h"
#include "ui/prompt.h"
#include "ui/resource.h"
#include "ui/ui.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

enum class How { okButton, enter, cancelButton, escape, closeBox };

// Filled by the answering thread and read by the test only after that thread is joined, so it
// needs no lock. If the window never turns up, found stays false and the other fields keep their
// defaults.
struct DialogSeen {
    bool found = false;
    std::string caption, prompt, userId, ok, cancel;
    bool masked = false;
};

BOOL CALLBACK findPrompt(HWND child, LPARAM l) {
    // A static text without an id of its own carries -1, which reads back as -1 or as its 16-bit
    // form 0xFFFF, so both are accepted.
    if (GetDlgCtrlID(child) == -1 || GetDlgCtrlID(child) == 0xFFFF) {
        *reinterpret_cast<std::string*>(l) = textOf(child);
        // Returning FALSE ends the enumeration, so the first such child is the one recorded.
        return FALSE;
    }
    return TRUE;
}

std::thread answer(const std::string& caption, const std::string& typed, How how,
                   DialogSeen& seen) {
    // The strings are captured by copy because the thread outlives this call and the temporaries
    // its arguments may be. seen is captured by reference, so the caller must keep it alive until
    // the join.
    return std::thread([=, &seen] {
        HWND dialog = waitForWindow(caption);
        if (!dialog)
            return;
        seen.found = true;
        seen.caption = textOf(dialog);
        seen.userId = textOf(dialog, IDC_USERID);
        seen.ok = textOf(dialog, IDOK);
        seen.cancel = textOf(dialog, IDCANCEL);
        EnumChildWindows(dialog, findPrompt, reinterpret_cast<LPARAM>(&seen.prompt));
        HWND edit = GetDlgItem(dialog, IDC_PASSPHRASE);
        seen.masked = (GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD) != 0;
        // Each character is sent, not posted, so the field has handled the whole text before the
        // closing action is queued. The cast keeps a byte above 0x7F from being sign-extended into
        // a different character code.
        for (char c : typed)
            SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
        // The closing action is posted so that the dialog's own message loop retrieves it. That
        // matters for Enter and Escape: the loop turns these keys into Ok and Cancel, and a key
        // sent straight to the field would bypass it.
        switch (how) {
        case How::okButton:
            PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
            break;
        case How::enter:
            PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 0x001C0001);
            break;
        case How::cancelButton:
            PostMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
            break;
        case How::escape:
            PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            break;
        case How::closeBox:
            PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        }
    });
}

class PassphraseDialog : public UiTest {
  protected:
    void TearDown() override {
        // The buffer is shared by all tests of the program, so what one test typed or filled in is
        // wiped before the next.
        platform::secureZero(dialogPassphrase, sizeof dialogPassphrase);
        UiTest::TearDown();
    }
    // Fills the buffer as a caller that did not clear it would leave it.
    static void fillBuffer() { std::memset(dialogPassphrase, 'z', sizeof dialogPassphrase - 1); }
    static bool bufferUntouched() {
        // The last byte is left out because fillBuffer does not write it either.
        for (std::size_t i = 0; i + 1 < sizeof dialogPassphrase; ++i)
            if (dialogPassphrase[i] != 'z')
                return false;
        return true;
    }
};

const char* const caption = "Pellomar Plugin - Passphrase";

TEST_F(PassphraseDialog, ConfirmingHandsBackTheTypedText) {
    struct Case {
        const char* name;
        How how;
        std::string typed;
        std::string expected;
    };
    // The last case overruns the buffer: of 300 typed characters 255 come back, which leaves room
    // for the terminating zero.
    const Case cases[] = {
        {"Ok button", How::okButton, "s3cret pass", "s3cret pass"},
        {"Enter", How::enter, "s3cret pass", "s3cret pass"},
        {"empty field", How::okButton, "", ""},
        {"300 characters", How::enter, std::string(300, 'p'), std::string(255, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillBuffer();
        DialogSeen seen;
        std::thread user = answer(caption, c.typed, c.how, seen);
        // The call blocks this thread until the dialog closes, so the answering thread has to be
        // started before it.
        int result = passphrasePrompt("Test Key (work) <test@example.org>");
        // The join comes before any assertion, since a fatal one returns from the test and
        // destroying a thread that is still joinable ends the program.
        user.join();
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(std::string(dialogPassphrase), c.expected);
        // For "s3cret pass" the check starts at index 11, the terminator, and for the empty field
        // at 0. Any 'z' left over from fillBuffer fails it.
        for (std::size_t i = c.expected.size(); i < sizeof dialogPassphrase; ++i)
            ASSERT_EQ(dialogPassphrase[i], 0) << "the rest of the buffer is zeroed, at " << i;
    }
}

TEST_F(PassphraseDialog, CancellingLeavesTheBufferAlone) {
    for (How how : {How::cancelButton, How::escape, How::closeBox}) {
        SCOPED_TRACE(static_cast<int>(how));
        fillBuffer();
        DialogSeen seen;
        std::thread user = answer(caption, "typed but cancelled", how, seen);
        int result = passphrasePrompt("Alice");
        user.join();
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(result, 2);
        // The text was typed before cancelling, so an intact fill shows that none of it reached
        // the buffer.
        EXPECT_TRUE(bufferUntouched());
    }
}

TEST_F(PassphraseDialog, ShowsTheCallersTextAndAMaskedField) {
    DialogSeen seen;
    const std::string userId = "Colon: Tester <colon@example.org> " + std::string(200, 'x');
    std::thread user = answer(caption, "", How::cancelButton, seen);
    passphrasePrompt(userId.c_str());
    user.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.userId, userId) << "exactly the caller's text, however long";
    EXPECT_EQ(seen.prompt, "Enter passphrase for the secret key of user:");
    EXPECT_EQ(seen.ok, "Ok");
    EXPECT_EQ(seen.cancel, "Cancel");
    EXPECT_TRUE(seen.masked);
}

TEST_F(PassphraseDialog, ALanguagePackTranslatesItsTexts) {
    // The translations must be in place before the prompt opens, as the answering thread looks for
    // the window by its German caption.
    host().setTranslation("Pellomar Plugin - Passphrase", "Pellomar Plugin - Kennwort");
    host().setTranslation("Enter passphrase for the secret key of user:",
                          "Kennwort des geheimen Schluessels von:");
    host().setTranslation("Ok", "Gut");
    host().setTranslation("Cancel", "Abbrechen");
    DialogSeen seen;
    std::thread user = answer("Pellomar Plugin - Kennwort", "", How::escape, seen);
    EXPECT_EQ(passphrasePrompt("Bob"), 2);
    user.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, "Pellomar Plugin - Kennwort");
    EXPECT_EQ(seen.prompt, "Kennwort des geheimen Schluessels von:");
    EXPECT_EQ(seen.ok, "Gut");
    EXPECT_EQ(seen.cancel, "Abbrechen");
    EXPECT_EQ(seen.userId, "Bob");
}

} // namespace
