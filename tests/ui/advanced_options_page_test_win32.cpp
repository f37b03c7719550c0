// The options page "Pellomar Advanced": switches, tags, command lines, the
// temporary directory and the debug log, through its real controls.
#include <windows.h>

#include <memory>
#include <string>

#include "config/settings.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "platform/files.h"
#include "standin/test_data.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"
#include "ui/resource.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

// One row of the table the tests loop over: a control of the page, the key its text is stored
// under and the default built into the plugin. For the Tempdir row the page shows something else
// than fallback, so expected texts are taken from defaultOf(), not from this member.
struct Field {
    int control;
    const char* key;
    const char* fallback;
};

class AdvancedOptionsPage : public UiTest {
  protected:
    // The page shows PluginSettings as it stands at this moment, so a test sets its values before
    // calling this. A failed ASSERT_NE returns from open() only; the calling test runs on with a
    // null page_.
    void open() {
        options_ = std::make_unique<standin::OptionsWindow>();
        page_ = options_->page("Pellomar Advanced");
        ASSERT_NE(page_, nullptr);
        options_->show(1);
    }
    HWND control(int id) const { return GetDlgItem(page_, id); }
    bool ticked(int id) const { return IsDlgButtonChecked(page_, id) == BST_CHECKED; }
    bool changed() const { return options_->applyEnabled(); }
    // A missing value is reported with EXPECT, since ASSERT can't be used in a function that
    // returns a value. The 99 then differs from the 0 or 1 a switch is compared with, so the
    // caller's comparison fails too.
    std::uint32_t storedNumber(const char* key) {
        auto value = host().get(0, key);
        EXPECT_TRUE(value && value->type == settingDword) << key << " is not a stored dword";
        return value ? value->number : 99;
    }

    std::unique_ptr<standin::OptionsWindow> options_;
    // Looked up by open() and not owned here. After options_.reset() it is stale until the next
    // open().
    HWND page_ = nullptr;
    // The user's own temporary folder is one of the test's: with no C:\TEMP
    // (the tests' wine prefix has none) it is the default Tempdir.
    const testutil::TempDir userTemp_;
    // Built from userTemp_, so it must stay declared after it. Destruction runs the other way
    // round: this object goes first, then the folder is removed, and options_ goes last.
    const testutil::UserTempFolder pointed_{userTemp_.str()};

    // A field's default as the page shows it: for Tempdir the user's own
    // temporary folder, written out.
    std::string defaultOf(const Field& f) const {
        return f.control == IDC_TEMPDIR ? userTemp_.str() : std::string(f.fallback);
    }
};

// The texts that are stored only when they were stored before, changed or reset; the tags and the
// log file are written at every apply and so are not listed. The order counts: the Reset test
// takes Tempdir as commandFields[8], so a row added above it would shift that index.
const Field commandFields[] = {
    {IDC_LIST_PUBLIC, "ListPublicKeys", defaults::ListPublicKeys},
    {IDC_LIST_SECRET, "ListSecretKeys", defaults::ListSecretKeys},
    {IDC_IMPORT, "ImportPublicKey", defaults::ImportPublicKey},
    {IDC_EXPORT, "ExportPublicKey", defaults::ExportPublicKey},
    {IDC_DETECT, "DetectUserID", defaults::DetectUserID},
    {IDC_ENCRYPT, "Encrypt", defaults::Encrypt},
    {IDC_DECRYPT, "Decrypt", defaults::Decrypt},
    {IDC_SIGN_ENCRYPT, "SignEncrypt", defaults::SignEncrypt},
    {IDC_TEMPDIR, "Tempdir", defaults::Tempdir},
};

TEST_F(AdvancedOptionsPage, AFreshProfileShowsTheDefaultsWithTheTagsEscaped) {
    loadSettings();
    open();
    EXPECT_TRUE(ticked(IDC_STORE_PASSPHRASES));
    EXPECT_TRUE(ticked(IDC_AUTO_IMPORT));
    EXPECT_FALSE(ticked(IDC_LOGGING_ON));
    // The tag in memory ends in a real CR and LF; the edit shows them as the four characters \r\n,
    // which the doubled backslashes here spell out.
    EXPECT_EQ(textOf(page_, IDC_START_TAG), "<Pellomar Plugin>\\r\\n");
    EXPECT_EQ(textOf(page_, IDC_END_TAG), "\\r\\n</Pellomar Plugin>");
    for (const Field& f : commandFields)
        EXPECT_EQ(textOf(page_, f.control), defaultOf(f)) << f.key;
    EXPECT_EQ(textOf(page_, IDC_LOG_FILE), "c:\\miranda-pellomar.log");
    EXPECT_STREQ(PluginSettings.StartTag, defaults::StartTag) << "the in-memory tag stays";
    // An edit can send the same change notice for text set by the program as for typing, so
    // filling the page must not count as the user's doing.
    EXPECT_FALSE(changed()) << "setting the texts on opening is no change";
}

TEST_F(AdvancedOptionsPage, ApplyWritesEveryFieldWithItsTypeAndTheTagsUnescaped) {
    loadSettings();
    open();
    // OK is pressed on a page nobody touched, and the switches, tags and log file are still
    // written.
    click(options_->okButton());
    EXPECT_EQ(storedNumber("StorePassphrases"), 1u);
    EXPECT_EQ(storedNumber("AutoImportPublicKeys"), 1u);
    EXPECT_EQ(storedNumber("LoggingOn"), 0u);
    EXPECT_EQ(stored(0, "StartTag"), "<Pellomar Plugin>\r\n");
    EXPECT_EQ(stored(0, "EndTag"), "\r\n</Pellomar Plugin>");
    EXPECT_EQ(stored(0, "LogFile"), "c:\\miranda-pellomar.log");
    // A default shown and left as it was stays a default: it follows the gpg
    // in use, not stored.
    for (const Field& f : commandFields) {
        EXPECT_FALSE(host().get(0, f.key)) << f.key;
        // The store has no entry, yet the setting in memory holds the full default, so the
        // commands work without one.
        EXPECT_EQ(findTextSetting(f.key)->in(PluginSettings), defaultOf(f)) << f.key;
    }
}

TEST_F(AdvancedOptionsPage, ApplyWritesACommandFieldStoredOrChangedOrReset) {
    // Stored before loadSettings(), which carries it into PluginSettings and so onto the page.
    // With this, Encrypt is the stored field, Decrypt the changed one and DetectUserID the
    // untouched one.
    host().setText(0, "Encrypt", "stored encrypt");
    loadSettings();
    open();
    typeText(control(IDC_DECRYPT), "typed decrypt");
    click(options_->applyButton());
    EXPECT_EQ(stored(0, "Encrypt"), "stored encrypt") << "stored, shown as it was";
    EXPECT_EQ(stored(0, "Decrypt"), "typed decrypt") << "a default the user changed";
    EXPECT_FALSE(host().get(0, "DetectUserID")) << "a default left as it was";

    // What Reset put back is applied as shown.
    click(control(IDC_RESET));
    // After Reset the same fields end differently: Encrypt loses its stored text to the default,
    // and DetectUserID, which had no entry after the first Apply, now gets one.
    click(options_->applyButton());
    for (const Field& f : commandFields)
        EXPECT_EQ(stored(0, f.key), defaultOf(f)) << f.key;
}

TEST_F(AdvancedOptionsPage, TypedValuesReachMemoryAndStore) {
    open();
    // Each of these flips a box, so the values expected below rest on the switches starting as 1,
    // 1 and 0.
    click(control(IDC_STORE_PASSPHRASES));
    pressSpace(control(IDC_AUTO_IMPORT));
    click(control(IDC_LOGGING_ON));
    typeText(control(IDC_START_TAG), "[\\t]\\n");
    typeText(control(IDC_END_TAG), "a\\xb\\r\\n");
    for (const Field& f : commandFields)
        typeText(control(f.control), std::string("typed ") + f.key);
    typeText(control(IDC_LOG_FILE), "C:\\logs\\p.log");
    // Up to here nothing has been stored, so the values below can only come from Apply.
    EXPECT_EQ(host().writes(), 0u);
    click(options_->applyButton());

    EXPECT_EQ(PluginSettings.StorePassphrases, 0u);
    EXPECT_EQ(PluginSettings.AutoImportPublicKeys, 0u);
    EXPECT_EQ(PluginSettings.LoggingOn, 1u);
    EXPECT_EQ(storedNumber("StorePassphrases"), 0u);
    EXPECT_EQ(storedNumber("AutoImportPublicKeys"), 0u);
    EXPECT_EQ(storedNumber("LoggingOn"), 1u);
    EXPECT_EQ(stored(0, "StartTag"), "[\t]\n");
    EXPECT_EQ(stored(0, "EndTag"), "a\\xb\r\n") << "an unknown escape stays as typed";
    EXPECT_STREQ(PluginSettings.StartTag, "[\t]\n");
    for (const Field& f : commandFields)
        EXPECT_EQ(stored(0, f.key), std::string("typed ") + f.key);
    EXPECT_STREQ(PluginSettings.Decrypt, "typed Decrypt");
    EXPECT_STREQ(PluginSettings.Tempdir, "typed Tempdir");
    EXPECT_EQ(stored(0, "LogFile"), "C:\\logs\\p.log");
    EXPECT_STREQ(PluginSettings.LogFile, "C:\\logs\\p.log");
}

TEST_F(AdvancedOptionsPage, LongTextsAreCutToTheirBuffers) {
    open();
    // 130 characters: 65 escaped line feeds; the cut at 127 halves the last one.
    std::string escapes;
    for (int i = 0; i < 65; ++i)
        escapes += "\\n";
    typeText(control(IDC_START_TAG), escapes);
    typeText(control(IDC_ENCRYPT), std::string(600, 'e'));
    typeText(control(IDC_TEMPDIR), std::string(1100, 't'));
    click(options_->applyButton());
    // The cut comes before the unescaping: 127 typed characters are 63 whole pairs and one
    // backslash, which has nothing to escape and stays. Were the text unescaped first, all 65 line
    // feeds would fit.
    EXPECT_EQ(stored(0, "StartTag"), std::string(63, '\n') + "\\");
    // Of 600 and 1100 typed characters 511 and 1023 remain, the last place of each buffer being
    // kept for the terminating zero.
    EXPECT_EQ(stored(0, "Encrypt"), std::string(511, 'e'));
    EXPECT_EQ(stored(0, "Tempdir"), std::string(1023, 't'));
}

TEST_F(AdvancedOptionsPage, LongestTagsAreShownWholeEscaped) {
    // 127 control characters: the escaped form is 254 characters long.
    std::string tag(127, '\t');
    copyText(PluginSettings.StartTag, sizeof PluginSettings.StartTag, tag.c_str());
    copyText(PluginSettings.EndTag, sizeof PluginSettings.EndTag, std::string(127, '\r').c_str());
    open();
    std::string shown;
    for (int i = 0; i < 127; ++i)
        shown += "\\t";
    EXPECT_EQ(textOf(page_, IDC_START_TAG), shown);
    // Escaping doubles the length, so the edit must take 254 characters although the tag itself
    // has 127.
    EXPECT_EQ(textOf(page_, IDC_END_TAG).size(), 254u);
}

// Each edit, and each check box by mouse or space bar, marks the page
// changed when the user uses it.
TEST_F(AdvancedOptionsPage, WhatTheUserChangesMarksThePage) {
    const int edits[] = {IDC_START_TAG, IDC_END_TAG,      IDC_LIST_PUBLIC, IDC_LIST_SECRET,
                         IDC_IMPORT,    IDC_EXPORT,       IDC_DETECT,      IDC_ENCRYPT,
                         IDC_DECRYPT,   IDC_SIGN_ENCRYPT, IDC_TEMPDIR,     IDC_LOG_FILE};
    for (int id : edits) {
        SCOPED_TRACE(id);
        // A new window for each control: once one edit has enabled Apply, it would stay enabled
        // and hide a later edit that marks nothing.
        open();
        ASSERT_FALSE(changed());
        typeText(control(id), "x");
        EXPECT_TRUE(changed());
        // Closed before the next round, because open() creates the new window before it lets go of
        // the old one.
        options_.reset();
    }
    for (int id : {IDC_STORE_PASSPHRASES, IDC_AUTO_IMPORT, IDC_LOGGING_ON}) {
        for (bool mouse : {true, false}) {
            SCOPED_TRACE(std::to_string(id) + (mouse ? " mouse" : " space bar"));
            open();
            // Read from the page because the boxes start differently: logging is off, the other
            // two are on. Nothing is applied, so each round finds the same state.
            bool before = ticked(id);
            if (mouse)
                click(control(id));
            else
                pressSpace(control(id));
            EXPECT_NE(ticked(id), before);
            EXPECT_TRUE(changed());
            options_.reset();
        }
    }
}

TEST_F(AdvancedOptionsPage, OnlyASwitchOfExactlyOneShowsTicked) {
    PluginSettings.LoggingOn = 2;
    PluginSettings.StorePassphrases = 1;
    PluginSettings.AutoImportPublicKeys = 0;
    open();
    EXPECT_FALSE(ticked(IDC_LOGGING_ON)) << "2 leaves logging off";
    EXPECT_TRUE(ticked(IDC_STORE_PASSPHRASES));
    EXPECT_FALSE(ticked(IDC_AUTO_IMPORT));
    click(options_->okButton());
    // The 2 does not survive an apply: the box was shown clear, and a clear box is stored as 0.
    EXPECT_EQ(storedNumber("LoggingOn"), 0u);
}

TEST_F(AdvancedOptionsPage, ResetPutsBackTheTemplatesAndTempdirAtOnceAndStoresNothing) {
    loadSettings();
    host().setText(0, "Encrypt", "stored encrypt");
    // loadSettings() has already run, so the text stored above does not reach memory by itself;
    // store and memory are made to agree by hand.
    copyText(PluginSettings.Encrypt, sizeof PluginSettings.Encrypt, "stored encrypt");
    copyText(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir, "D:\\tmp");
    open();
    typeText(control(IDC_START_TAG), "[start]");
    click(control(IDC_LOGGING_ON));
    click(control(IDC_STORE_PASSPHRASES));
    typeText(control(IDC_LOG_FILE), "C:\\other.log");
    typeText(control(IDC_DECRYPT), "typed decrypt");
    // Counted after the test's own setText(), so that only writes made by Reset or later would
    // show.
    const std::size_t writes = host().writes();
    options_->cancelButton(); // the Apply state is checked after Reset alone
    // The machine running the test may have this folder, so its state before and after Reset is
    // compared instead of expecting it to be absent.
    const bool hadDefaultFolder = platform::directoryExists("C:\\TEMP");
    click(control(IDC_RESET));

    for (const Field& f : commandFields)
        EXPECT_EQ(textOf(page_, f.control), defaultOf(f)) << f.key;
    EXPECT_STREQ(PluginSettings.Encrypt, defaults::Encrypt) << "in use at once";
    EXPECT_EQ(PluginSettings.Tempdir, defaultOf(commandFields[8]));
    EXPECT_EQ(platform::directoryExists("C:\\TEMP"), hadDefaultFolder) << "never made";
    EXPECT_EQ(textOf(page_, IDC_START_TAG), "[start]");
    EXPECT_EQ(textOf(page_, IDC_LOG_FILE), "C:\\other.log");
    EXPECT_TRUE(ticked(IDC_LOGGING_ON));
    EXPECT_FALSE(ticked(IDC_STORE_PASSPHRASES));
    EXPECT_TRUE(changed());
    EXPECT_EQ(host().writes(), writes) << "Reset stores nothing";

    click(options_->cancelButton());
    ASSERT_TRUE(options_->closed());
    // Cancel doesn't undo Reset: memory keeps the default while the store keeps the old text,
    // which the next loadSettings() would bring back.
    EXPECT_STREQ(PluginSettings.Encrypt, defaults::Encrypt) << "the defaults stay in use";
    EXPECT_STREQ(PluginSettings.StartTag, defaults::StartTag) << "the typed tag was not applied";
    EXPECT_EQ(stored(0, "Encrypt"), "stored encrypt");
}

TEST_F(AdvancedOptionsPage, ResetMarksThePageChangedByItself) {
    open();
    ASSERT_FALSE(changed());
    // Reset is the sole action here; in the test above, typing had already marked the page.
    click(control(IDC_RESET));
    EXPECT_TRUE(changed());
}

TEST_F(AdvancedOptionsPage, ApplyingWithoutStoredPassphrasesWipesTheCache) {
    struct Case {
        const char* name;
        bool untick;
        int entriesAfter;
    };
    for (const Case& c : {Case{"ticked", false, 2}, Case{"cleared", true, 0}}) {
        SCOPED_TRACE(c.name);
        PluginSettings.StorePassphrases = 1;
        resetPassphraseCache();
        cachePassphrase("Alice <alice@example.org>", "alice pass");
        cachePassphrase("Bob <bob@example.org>", "bob pass");
        // Taken while the cache holds both passphrases, so its block is included. The exact
        // difference of one below also shows that the two entries share a block and that the
        // closed page kept none.
        const std::size_t blocks = host().liveBlocks();
        open();
        if (c.untick)
            click(control(IDC_STORE_PASSPHRASES));
        click(options_->okButton());
        EXPECT_EQ(cachedPassphraseCount(), c.entriesAfter);
        if (c.entriesAfter == 0) {
            EXPECT_FALSE(passphraseCacheHoldsMemory());
            EXPECT_EQ(host().liveBlocks(), blocks - 1) << "the cache's block went back";
            EXPECT_EQ(testutil::cachedPassphrase("Alice <alice@example.org>"), std::nullopt);
        } else {
            EXPECT_EQ(testutil::cachedPassphrase("Bob <bob@example.org>"), "bob pass");
        }
        // The ticked case leaves two passphrases behind, which would otherwise be counted in the
        // next round.
        wipePassphrases();
        resetPassphraseCache();
        options_.reset();
    }
}

TEST_F(AdvancedOptionsPage, EveryApplyWithTheBoxClearWipesAgain) {
    PluginSettings.StorePassphrases = 0;
    open();
    cachePassphrase("Carol", "carol pass");
    // Apply is disabled on an unchanged page. Reset enables it without touching the check box, so
    // the wipe can't depend on the box having just been cleared.
    click(control(IDC_RESET));
    click(options_->applyButton());
    EXPECT_EQ(cachedPassphraseCount(), 0) << "the box was clear already";
}

} // namespace
