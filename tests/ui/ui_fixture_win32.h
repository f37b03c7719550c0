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
#include "standin/page_user_win32.h"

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

    // The Windows gpg the test runs: gpg 1.4, unless a fixture of the pages
    // with keys runs each.
    virtual gpgtest::Kind gpgKind() const { return gpgtest::Kind::gpg1Exe; }
    // That gpg with its templates and the fixture's two key pairs; both key
    // lists filled.
    void useKeyring();
    const gpgtest::KeyHomes& homes() const { return gpgtest::keyHomes(gpgKind()); }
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

// --- what a user does and sees (the stand-in's) ---------------------------------

using standin::click;
using standin::entries;
using standin::pressSpace;
using standin::rowCount;
using standin::rowData;
using standin::rowFocused;
using standin::rowText;
using standin::selectedRow;
using standin::textOf;
using standin::typeText;
using standin::waitForWindow;

// The stand-in's, failing the test when the entry or the row is not there.
void pickEntry(HWND combo, const std::string& text);
void clickRow(HWND list, int row);

} // namespace uitest
