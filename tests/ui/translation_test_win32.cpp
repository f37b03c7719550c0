// A language pack that translates the pages' texts: titles, labels, column
// headers and the word that stands for no key, which is still stored as the
// empty text.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "host/host.h"
#include "ui/resource.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

// The translations are set after the base SetUp and before a test opens a window, so the pages
// find them when they are created. The first word of each pair is the English text that the plugin
// looks up, and the ampersand belongs to it.
class Translated : public UiTest {
  protected:
    void SetUp() override {
        // The base goes first: it prepares the engine, the host's page support and the page hooks
        // that these tests rely on.
        UiTest::SetUp();
        const std::pair<const char*, const char*> german[] = {
            {"<none>", "<keiner>"},
            {"Pellomar Advanced", "Pellomar Erweitert"},
            {"Plugins", "Erweiterungen"},
            {"Pellomar Plugin", "Pellomar Erweiterung"},
            {"Basic", "Grundlegend"},
            {"Executable:", "Programm:"},
            {"Your Key", "Ihr Schluessel"},
            {"&Refresh", "&Neu laden"},
            {"Contact", "Kontakt"},
            {"Key and User ID", "Schluessel und Benutzer"},
            {"(Unknown Contact)", "(Unbekannt)"},
            {"Store Passphrases Temporary", "Kennwoerter merken"},
            {"&Reset", "&Zuruecksetzen"},
            {"Key received:", "Erhalten:"},
            {"&Import", "&Einlesen"},
        };
        for (auto [english, translated] : german)
            host().setTranslation(english, translated);
    }
};

// Covers a page title, both group names, control labels, a column header and the word for no key,
// then presses OK to see what is stored for that word.
TEST_F(Translated, TheOptionsPagesShowTheLanguagePacksTexts) {
    ContactHandle alice = addContact("Alice");
    // This name equals the translation of "(Unknown Contact)", so the list takes it for the
    // placeholder and drops the row. The contact added next carries the English text, which is an
    // ordinary name under this language pack.
    addContact("(Unbekannt)");
    ContactHandle english = addContact("(Unknown Contact)");
    standin::OptionsWindow options;
    ASSERT_EQ(options.pageCount(), 2u);
    EXPECT_EQ(options.added()[0].title, "Pellomar") << "no translation: the English title";
    EXPECT_EQ(options.added()[1].title, "Pellomar Erweitert");
    EXPECT_EQ(options.added()[0].group, "Erweiterungen");
    EXPECT_EQ(options.added()[1].group, "Erweiterungen");

    HWND keys = options.page(0);
    options.show(0);
    EXPECT_EQ(textOf(keys, IDC_BASIC_GROUP), "Grundlegend");
    EXPECT_EQ(textOf(keys, IDC_REFRESH_SECRET), "&Neu laden");
    // "R&efresh" is not in the table; "&Refresh" is. The two differ just in the place of the
    // ampersand, so this button keeps its English text.
    EXPECT_EQ(textOf(keys, IDC_REFRESH_PUBLIC), "R&efresh");
    EXPECT_EQ(textOf(GetDlgItem(keys, IDC_OWN_KEY)), "<keiner>");
    EXPECT_EQ(entries(GetDlgItem(keys, IDC_CONTACT_KEY)), std::vector<std::string>{"<keiner>"});
    HWND list = GetDlgItem(keys, IDC_CONTACT_LIST);
    // Three contacts were added and one is left out, hence two rows. The assertion is fatal
    // because the row checks below need both.
    ASSERT_EQ(rowCount(list), 2)
        << "the translated unknown contact is left out, the English one not";
    // Alice was added first but stands second: the rows do not follow the order of adding.
    EXPECT_EQ(rowText(list, 0, 0), "(Unknown Contact)");
    EXPECT_EQ(rowText(list, 1, 0), "Alice");
    EXPECT_EQ(rowText(list, 1, 1), "<keiner>");
    char title[64];
    LVCOLUMNA column{};
    // With LVCF_TEXT the list view writes the header into the buffer that pszText names, at most
    // cchTextMax characters. The ANSI message counts in char, so sizeof is the right length.
    column.mask = LVCF_TEXT;
    column.pszText = title;
    column.cchTextMax = sizeof title;
    SendMessageA(list, LVM_GETCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    EXPECT_STREQ(title, "Schluessel und Benutzer");
    EXPECT_FALSE(options.applyEnabled()) << "the translated <none> is found in the combos";

    HWND commands = options.page(1);
    EXPECT_EQ(textOf(commands, IDC_STORE_PASSPHRASES), "Kennwoerter merken");
    EXPECT_EQ(textOf(commands, IDC_RESET), "&Zuruecksetzen");

    click(options.okButton());
    // stored() gives "(missing)" for a setting that does not exist, so an empty result proves that
    // OK wrote the setting and did not write "<keiner>". Contact 0 below holds the user's own key.
    EXPECT_EQ(stored(alice, "KeyUserID"), "") << "the translated <none> is stored empty";
    EXPECT_EQ(stored(english, "KeyUserID"), "");
    EXPECT_EQ(stored(0, "KeyUserID"), "");
}

// Bob has no stored key and nothing received, so the three value fields fall back to the
// translated word for no key.
TEST_F(Translated, TheDetailsPageShowsTheLanguagePacksTexts) {
    ContactHandle bob = addContact("Bob");
    standin::DetailsWindow details(bob);
    ASSERT_EQ(details.pageCount(), 1u);
    EXPECT_EQ(details.added()[0].title, "Pellomar Erweiterung");
    HWND page = details.page(0);
    EXPECT_EQ(textOf(page, IDC_KEY_RECEIVED_LABEL), "Erhalten:");
    EXPECT_EQ(textOf(page, IDC_IMPORT_KEY), "&Einlesen");
    EXPECT_EQ(textOf(page, IDC_DETAILS_KEYID), "<keiner>");
    EXPECT_EQ(textOf(page, IDC_DETAILS_USERID), "<keiner>");
    EXPECT_EQ(textOf(page, IDC_KEY_RECEIVED), "<keiner>");
}

} // namespace
