// The fixture of the dialog tests: the plugin's pages in the stand-in's
// options and details windows, the dialog templates from this program's own
// resources, the Windows gpg with the fixture's key pairs, and what a user
// does with the real controls.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gpg/gpg_test_fixture.h"
#include "standin/host_standin.h"
#include "standin/page_host_win32.h"

namespace uitest {

using pellomar::ContactHandle;

struct ShownNotice {
    std::string caption;
    std::string text;
};

class UiTest : public ::testing::Test, protected gpgtest::EngineFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    standin::Host& host() { return standin::Host::current(); }
    // A contact that the contact list names (an empty name is allowed).
    ContactHandle addContact(const std::string& name);
    ContactHandle addContact(const std::string& name, const std::string& key);

    // The Windows gpg with the fixture's two key pairs; both key lists filled.
    void useKeyring();
    const gpgtest::KeyHomes& homes() const { return gpgtest::keyHomes(gpgtest::Kind::gpgExe); }
    // The key line of a key pair, as the key lists hold it.
    static std::string keyLine(const gpgtest::KeyPair& key) {
        return key.keyId + ", " + key.userId;
    }

    // The notices shown so far.
    std::vector<ShownNotice>& notices();
    // The stored text of a setting, or "(missing)".
    std::string stored(ContactHandle contact, const std::string& key);

  private:
    std::map<ContactHandle, std::string> names_;
};

// --- what a user does ---------------------------------------------------------

// Focuses the edit, selects its whole text and types text over it.
void typeText(HWND edit, const std::string& text);
// Focuses the combo box and moves its selection with the arrow keys to the
// entry that is exactly text.
void pickEntry(HWND combo, const std::string& text);
// Clicks a row of a list control with the mouse.
void clickRow(HWND list, int row);
// Clicks a button or check box with the mouse.
void click(HWND button);
// Presses and releases the space bar on a focused button or check box.
void pressSpace(HWND button);

// --- what the user sees ---------------------------------------------------------

std::string textOf(HWND window);
std::string textOf(HWND dialog, int control);
std::vector<std::string> entries(HWND combo);
int rowCount(HWND list);
std::string rowText(HWND list, int row, int column);
// The row's item data.
LPARAM rowData(HWND list, int row);
int selectedRow(HWND list);
bool rowFocused(HWND list, int row);

// --- other threads --------------------------------------------------------------

// Waits up to seconds for a visible top-level window of this caption.
HWND waitForWindow(const std::string& caption, double seconds = 20);

} // namespace uitest
