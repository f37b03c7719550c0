// The contact details page: the assigned key, the last key received and its
// import, for a contact and for the user's own details.
#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "base/notice.h"
#include "gpg/planted_key.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "ui/resource.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

// Opens the details window for one contact and reads its single page through the real controls.
// The window object owns the page, so page_ is valid only as long as details_ holds that window.
class UserInfoPage : public UiTest {
  protected:
    // The new window is created before the assignment destroys an earlier one. Tests that open
    // several therefore reset details_ in between, so that two windows do not exist side by side.
    void open(ContactHandle contact) {
        details_ = std::make_unique<standin::DetailsWindow>(contact);
        ASSERT_EQ(details_->pageCount(), 1u);
        page_ = details_->page(0);
        ASSERT_NE(page_, nullptr);
        details_->show(0);
    }
    // An id that the page lacks gives a null handle, which the two helpers below report as
    // disabled and hidden.
    HWND control(int id) const { return GetDlgItem(page_, id); }
    bool enabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }
    // Windows calls a control visible only if its parents are visible too, which is why open()
    // shows the page.
    bool visible(int id) const { return IsWindowVisible(control(id)) != FALSE; }

    // An armored public key that gpg accepts: the fixture owner's.
    std::string ownerKeyBlock() {
        std::string out = testutil::runShell(gpgtest::gpgCommand(gpgKind(), homes().own) +
                                             " --armor --export " + homes().owner.keyId);
        // The shell output may hold other lines of gpg before the block, so the text is cut to
        // start at the header line.
        auto begin = out.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
        EXPECT_NE(begin, std::string::npos) << out;
        // Without a header the test has already failed; the whole output is returned so that
        // substr is not called with npos.
        return begin == std::string::npos ? out : out.substr(begin);
    }

    std::unique_ptr<standin::DetailsWindow> details_;
    HWND page_ = nullptr;
};

TEST_F(UserInfoPage, ShowsTheAssignedKeyAndTheLastKeyReceived) {
    // A null pointer means that the setting is not stored at all, which is a different case from
    // an empty text. The last five members say what the page must show for it.
    struct Case {
        const char* name;
        const char* keyUserId; // null: not stored
        const char* keyModified;
        const char* key;
        const char* shownKeyId;
        const char* shownUserId;
        bool keyFieldsEnabled;
        const char* shownReceived;
        bool importEnabled;
    };
    const Case cases[] = {
        {"key line", "0123ABCD, Alice", "Mon Mar  2 14:05:09 2026", "KEY BLOCK", "0123ABCD",
         "Alice", true, "Mon Mar  2 14:05:09 2026", true},
        {"no comma", "0123ABCD Alice", nullptr, "KEY BLOCK", "0123ABCD Alice", "0123ABCD Alice",
         true, "<none>", true},
        {"only the first comma splits", "0123ABCD, Smith, Alice", "", nullptr, "0123ABCD",
         "Smith, Alice", true, "<none>", false},
        {"no key assigned", nullptr, nullptr, nullptr, "<none>", "<none>", false, "<none>", false},
        {"empty key", "", "Mon Mar  2 14:05:09 2026", "", "<none>", "<none>", false,
         "Mon Mar  2 14:05:09 2026", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactHandle contact = addContact(c.name);
        if (c.keyUserId)
            host().setText(contact, "KeyUserID", c.keyUserId);
        if (c.keyModified)
            host().setText(contact, "KeyModified", c.keyModified);
        if (c.key)
            host().setText(contact, "Key", c.key);
        open(contact);
        EXPECT_EQ(textOf(page_, IDC_DETAILS_KEYID), c.shownKeyId);
        EXPECT_EQ(textOf(page_, IDC_DETAILS_USERID), c.shownUserId);
        EXPECT_EQ(enabled(IDC_DETAILS_KEYID), c.keyFieldsEnabled);
        EXPECT_EQ(enabled(IDC_DETAILS_USERID), c.keyFieldsEnabled);
        EXPECT_EQ(textOf(page_, IDC_KEY_RECEIVED), c.shownReceived);
        // The date field is enabled exactly when it has a date to show.
        EXPECT_EQ(enabled(IDC_KEY_RECEIVED), std::string(c.shownReceived) != "<none>");
        EXPECT_EQ(textOf(page_, IDC_KEY_TEXT), c.key ? c.key : "");
        EXPECT_EQ(enabled(IDC_IMPORT_KEY), c.importEnabled);
        // The key lists are empty: no fingerprint for any of these.
        EXPECT_EQ(textOf(page_, IDC_DETAILS_FINGERPRINT), "<none>");
        EXPECT_FALSE(enabled(IDC_DETAILS_FINGERPRINT));
        for (int id : {IDC_KEY_RECEIVED_LABEL, IDC_KEY_RECEIVED, IDC_KEY_TEXT, IDC_IMPORT_KEY})
            EXPECT_TRUE(visible(id)) << id;
        // The window is closed within the loop, so the write count checked below also covers what
        // closing it does.
        details_.reset();
    }
    // The test's own setText calls are not among the counted writes.
    EXPECT_EQ(host().writes(), 0u) << "the page writes no setting";
}

// A change in the database does not reach an open page by itself. The old id stays until refresh()
// has the host ask again, and then both fields follow the new key line.
TEST_F(UserInfoPage, TheFieldsAreFilledOnlyWhenTheHostAsks) {
    ContactHandle alice = addContact("Alice", "0123ABCD, Alice");
    open(alice);
    EXPECT_EQ(textOf(page_, IDC_DETAILS_KEYID), "0123ABCD");
    host().setText(alice, "KeyUserID", "FFFF, Alice New");
    EXPECT_EQ(textOf(page_, IDC_DETAILS_KEYID), "0123ABCD");
    details_->refresh();
    EXPECT_EQ(textOf(page_, IDC_DETAILS_KEYID), "FFFF");
    EXPECT_EQ(textOf(page_, IDC_DETAILS_USERID), "Alice New");
}

// A refresh fills in the new texts but does not enable a field again. Bob starts without a key, so
// the field is disabled on opening; after the refresh it shows the new id and is still disabled.
// The import button behaves alike, although a key text is stored by then.
TEST_F(UserInfoPage, AFieldDisabledOnceStaysDisabled) {
    ContactHandle bob = addContact("Bob");
    open(bob);
    EXPECT_FALSE(enabled(IDC_DETAILS_KEYID));
    host().setText(bob, "KeyUserID", "0123ABCD, Bob");
    host().setText(bob, "Key", "KEY BLOCK");
    details_->refresh();
    EXPECT_EQ(textOf(page_, IDC_DETAILS_KEYID), "0123ABCD");
    EXPECT_FALSE(enabled(IDC_DETAILS_KEYID));
    EXPECT_FALSE(enabled(IDC_IMPORT_KEY));
}

TEST_F(UserInfoPage, TheOwnDetailsShowOnlyTheOwnKey) {
    host().setText(0, "KeyUserID", "89ABCDEF, Me <me@example.org>");
    host().setText(0, "Key", "not shown");
    open(0);
    EXPECT_EQ(textOf(page_, IDC_DETAILS_KEYID), "89ABCDEF");
    EXPECT_EQ(textOf(page_, IDC_DETAILS_USERID), "Me <me@example.org>");
    EXPECT_TRUE(visible(IDC_DETAILS_KEYID));
    EXPECT_TRUE(visible(IDC_DETAILS_USERID));
    for (int id : {IDC_KEY_RECEIVED_LABEL, IDC_KEY_RECEIVED, IDC_KEY_TEXT, IDC_IMPORT_KEY,
                   IDC_VERIFIED_STATE, IDC_VERIFY_KEY})
        EXPECT_FALSE(visible(id)) << id;
}

// The key line is cut before it is split. Of its 511 characters "ABCD, " takes 6, which leaves 505
// for the user id. The date and the key text are each cut to 8191 characters, one less than 8192
// for the closing null.
TEST_F(UserInfoPage, OverLongStoredTextsAreCutToTheWorkBuffers) {
    ContactHandle contact = addContact("Long");
    host().setText(contact, "KeyUserID", "ABCD, " + std::string(600, 'u'));
    host().setText(contact, "KeyModified", std::string(9000, 'm'));
    host().setText(contact, "Key", std::string(9000, 'k'));
    open(contact);
    EXPECT_EQ(textOf(page_, IDC_DETAILS_USERID), std::string(511 - 6, 'u'));
    EXPECT_EQ(textOf(page_, IDC_KEY_RECEIVED), std::string(8191, 'm'));
    EXPECT_EQ(textOf(page_, IDC_KEY_TEXT), std::string(8191, 'k'));
}

// Import and the fingerprints run gpg: with each Windows gpg and its templates.
class UserInfoPageImport : public UserInfoPage,
                           public ::testing::WithParamInterface<gpgtest::Configuration> {
  protected:
    // useKeyring(), homes() and ownerKeyBlock() all ask gpgKind(), so this one override makes the
    // whole fixture follow the parameter.
    gpgtest::Kind gpgKind() const override { return GetParam().kind; }
    // The expected text comes from gpg itself, run on the fixture's own key folder, so the test
    // has no need to know gpg's spacing.
    std::string printed(const gpgtest::KeyPair& key) const {
        return gpgtest::printedFingerprint(gpgKind(), homes().own, key.keyId);
    }
    // Whether the field's text fits its width, so that all of it can be read.
    bool fitsItsField(int id) const {
        HWND field = control(id);
        const std::string text = textOf(page_, id);
        HDC dc = GetDC(field);
        // A fresh device context has a default font. The field's own font must be selected, or the
        // measured width would not be that of the shown text.
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(field, WM_GETFONT, 0, 0)));
        RECT needed{0, 0, 0, 0};
        // DT_CALCRECT measures without drawing: it widens the rectangle to the text. DT_NOPREFIX
        // counts an ampersand as a character of its own.
        DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        // The old font goes back before the context is released, since the selected one belongs to
        // the control.
        SelectObject(dc, old);
        ReleaseDC(field, dc);
        RECT client;
        GetClientRect(field, &client);
        // Both rectangles start at 0, so their right edges are the widths.
        return needed.right <= client.right;
    }
};

// The fingerprint of the assigned key, exactly as gpg prints it: a
// contact's from the public key list, the user's own from the secret key
// list, for the user to read it out.
TEST_P(UserInfoPageImport, ShowsTheFingerprintOfTheAssignedAndOfTheOwnKey) {
    useKeyring();
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    // The user's own key is the colon pair and not the owner's, so a page that took the wrong
    // contact or the wrong key would show a different fingerprint.
    host().setText(0, "KeyUserID", keyLine(colon));
    struct Case {
        const char* name;
        ContactHandle contact;
        std::string shown;
    };
    const Case cases[] = {
        {"a contact", addContact("Alice", keyLine(owner)), printed(owner)},
        {"a contact, assigned by the short id",
         addContact("Alice", owner.keyId.substr(8) + ", " + owner.userId), printed(owner)},
        {"the user's own details", 0, printed(colon)},
        {"a key the list lacks", addContact("Bob", "0123456789ABCDEF, Nobody"), "<none>"},
        {"no key assigned", addContact("Carol"), "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.contact);
        EXPECT_EQ(textOf(page_, IDC_DETAILS_FINGERPRINT), c.shown);
        EXPECT_EQ(enabled(IDC_DETAILS_FINGERPRINT), c.shown != "<none>");
        EXPECT_TRUE(visible(IDC_DETAILS_FINGERPRINT));
        // The user is to read the fingerprint out, so a text clipped at the field's edge counts as
        // a failure.
        EXPECT_TRUE(fitsItsField(IDC_DETAILS_FINGERPRINT))
            << textOf(page_, IDC_DETAILS_FINGERPRINT);
        details_.reset();
    }
    // A stored listing template without --with-fingerprint: gpg 1.4 names
    // no fingerprint, gpg 2.x names it all the same.
    set(PluginSettings.ListPublicKeys, gpgtest::earlierTemplatesOf(gpgKind()).listPublicKeys);
    // A changed template has no effect on a list already read; the new listing has to be made
    // before the page opens.
    refreshKeyList(publicKeyList);
    open(addContact("Dave", keyLine(owner)));
    // usesAgent serves here to tell gpg 2.x from gpg 1.4.
    EXPECT_EQ(textOf(page_, IDC_DETAILS_FINGERPRINT),
              GetParam().usesAgent ? printed(owner) : std::string("<none>"));
    EXPECT_EQ(textOf(page_, IDC_DETAILS_KEYID), owner.keyId) << "the key is listed all the same";
}

// The block is exported from the fixture's own keyring, while the import goes to a new, empty home
// folder. A key found there afterwards can only have come from the click.
TEST_P(UserInfoPageImport, PutsTheShownKeyIntoTheKeyring) {
    useKeyring();
    const std::string block = ownerKeyBlock();
    ContactHandle alice = addContact("Alice");
    host().setText(alice, "Key", block);
    const testutil::TempDir homeFolder;
    const std::string home = homeFolder.str();
    set(PluginSettings.HomeDirectory, home);
    open(alice);
    click(control(IDC_IMPORT_KEY));
    EXPECT_TRUE(notices().empty()) << "a key that gpg takes gives no message";
    std::string listing =
        testutil::runShell(gpgtest::gpgCommand(gpgKind(), home) + " --with-colons --list-keys");
    EXPECT_NE(listing.find(homes().owner.keyId), std::string::npos) << listing;
    // And in the key list of the options page at once.
    char line[keyLineSize];
    ASSERT_TRUE(copyKeyListLine(publicKeyList, 0, line));
    EXPECT_EQ(line, keyLine(homes().owner));
    EXPECT_FALSE(copyKeyListLine(publicKeyList, 1, line));
    // The import may leave no temporary file behind.
    EXPECT_EQ(tempFiles().size(), 0u);
    // The page is closed and any agent serving this home is stopped before homeFolder goes out of
    // scope and its folder is removed.
    details_.reset();
    gpgtest::stopAgents(gpgKind(), home);
}

// The text has an armor header but no key data, so the button is enabled and the failure comes
// from the import. Exactly one notice is expected, and the key text stays in its field.
TEST_P(UserInfoPageImport, ThatFailsTellsTheUser) {
    useKeyring();
    ContactHandle alice = addContact("Alice");
    host().setText(alice, "Key", "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nbroken\r\n");
    open(alice);
    click(control(IDC_IMPORT_KEY));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].caption, titleError);
    EXPECT_EQ(notices()[0].text, std::string("The import of the key failed. ") + settingsHint);
    EXPECT_EQ(textOf(page_, IDC_KEY_TEXT),
              "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nbroken\r\n");
}

// A key block stored by an earlier version that holds a planted version 3
// key, with the key id and user id of a real key: never imported.
TEST_P(UserInfoPageImport, RefusesAPlantedOldVersionKey) {
    useKeyring();
    std::string said;
    const std::string planted =
        gpgtest::plantedKey(homes().owner.keyId, homes().owner.userId, said);
    // With an empty block the import button would be disabled and the test would prove nothing, so
    // it stops here and prints what the generator said.
    ASSERT_FALSE(planted.empty()) << "the generator failed:\n" << said;
    ContactHandle alice = addContact("Alice");
    host().setText(alice, "Key", planted);
    const testutil::TempDir homeFolder;
    set(PluginSettings.HomeDirectory, homeFolder.str());
    open(alice);
    click(control(IDC_IMPORT_KEY));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].text, std::string("The import of the key failed. ") + settingsHint);
    // The keyring is read through gpg as well: the notice alone would not show that nothing was
    // added.
    EXPECT_TRUE(gpgtest::publicKeyIds(gpgKind(), homeFolder.str()).empty()) << "not imported";
    details_.reset();
    gpgtest::stopAgents(gpgKind(), homeFolder.str());
}

// The button beside the fingerprint: a question that shows the fingerprint,
// the mark stored as the key's fingerprint on Yes and nothing on No, taken
// back by a second press, and no longer holding once another key is assigned.
TEST_P(UserInfoPageImport, TheVerifyButtonMarksTheFingerprintAfterItsQuestion) {
    useKeyring();
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    const ContactHandle alice = addContact("Alice", keyLine(owner));
    std::string digits;
    for (char c : printed(owner))
        if (c != ' ')
            digits += c;
    const std::string notVerified = "Not verified: compare the fingerprint with the contact.";
    const std::string verified = "Verified: you compared this fingerprint with the contact.";
    open(alice);
    EXPECT_EQ(textOf(page_, IDC_VERIFIED_STATE), notVerified);
    EXPECT_EQ(textOf(page_, IDC_VERIFY_KEY), "&Verify...");
    EXPECT_TRUE(enabled(IDC_VERIFY_KEY));

    // Presses the button; the user answers the question with the button given.
    auto press = [&](int answer) {
        std::string shownThere;
        bool asked = false;
        std::thread user([&] {
            HWND question = waitForWindow("Pellomar Plugin - Verify the key");
            if (!question)
                return;
            asked = true;
            shownThere = textOf(question, IDC_VERIFY_FINGERPRINT);
            PostMessageA(GetDlgItem(question, answer), BM_CLICK, 0, 0);
        });
        click(control(IDC_VERIFY_KEY));
        user.join();
        EXPECT_TRUE(asked);
        EXPECT_EQ(shownThere, printed(owner));
    };
    press(IDCANCEL);
    EXPECT_FALSE(host().get(alice, "VerifiedKey").has_value()) << "No marks nothing";
    EXPECT_EQ(textOf(page_, IDC_VERIFIED_STATE), notVerified);

    press(IDOK);
    ASSERT_TRUE(host().get(alice, "VerifiedKey").has_value());
    EXPECT_EQ(host().get(alice, "VerifiedKey")->text, digits);
    EXPECT_EQ(textOf(page_, IDC_VERIFIED_STATE), verified);
    EXPECT_EQ(textOf(page_, IDC_VERIFY_KEY), "&Take back");

    // The second press takes it back, without a question.
    click(control(IDC_VERIFY_KEY));
    EXPECT_EQ(host().get(alice, "VerifiedKey")->text, "");
    EXPECT_EQ(textOf(page_, IDC_VERIFIED_STATE), notVerified);

    // Marked again, then another key assigned: the mark stays with the old key.
    press(IDOK);
    host().setText(alice, "KeyUserID", keyLine(colon));
    details_->refresh();
    EXPECT_EQ(textOf(page_, IDC_VERIFIED_STATE),
              "Not verified: the key you verified is no longer the one assigned.");
    EXPECT_EQ(textOf(page_, IDC_VERIFY_KEY), "&Verify...");
    EXPECT_EQ(host().get(alice, "VerifiedKey")->text, digits);

    // No key the lists know: nothing to verify.
    details_.reset();
    open(addContact("Bob", "0123456789ABCDEF, Nobody"));
    EXPECT_FALSE(enabled(IDC_VERIFY_KEY));
    EXPECT_EQ(textOf(page_, IDC_VERIFIED_STATE), "");
}

// Runs the import tests once for each gpg configuration and puts the configuration's name into the
// test's name.
INSTANTIATE_TEST_SUITE_P(Gpg, UserInfoPageImport, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
