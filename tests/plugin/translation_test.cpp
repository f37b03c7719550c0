// The translation files in lang/: the template holds every text the plugin
// asks the language pack for, the German translation translates each of them,
// and the stand-in's language pack reads the format. The dialogs' texts are
// proven under wine (tests/ui/translation_template_test_win32.cpp); here run
// the paths without a dialog, in both builds.
#include <algorithm>
#include <set>

#include "app/version.h"
#include "base/seams.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "plugin/text_scenarios.h"
#include "standin/host_standin.h"
#include "ui/prompt.h"

using namespace pellomar;
using namespace plugintest;
using standin::LanguagePack;

namespace {

// Keeps the order and any repeats of the file, so comparing two results also compares the order of
// their entries.
std::vector<std::string> englishTexts(const LanguagePack& pack) {
    std::vector<std::string> texts;
    for (const auto& entry : pack.entries)
        texts.push_back(entry.english);
    return texts;
}

// Ends each error with a newline: no errors give an empty string, and one gives the error plus
// "\n". The test of the faults relies on this to prove that a file yields exactly one error.
std::string joined(const std::vector<std::string>& errors) {
    std::string all;
    for (const std::string& e : errors)
        all += e + "\n";
    return all;
}

// --- the scenarios without a dialog ------------------------------------------------

class TextScenario : public ::testing::TestWithParam<std::size_t>, protected PluginFixture {
  protected:
    void SetUp() override { setUpPlugin(gpgtest::configurations().front().kind); }
    // Runs after a failed assertion too. Dialogs are stopped here again because an action that
    // throws skips the stop in its own lambda. The key lists are globals that outlive the test
    // object, so what one scenario loaded must not reach the next.
    void TearDown() override {
        stopAnsweringDialogs();
        freeKeyList(publicKeyList);
        freeKeyList(secretKeyList);
        resetKeyList(publicKeyList);
        resetKeyList(secretKeyList);
        tearDownPlugin();
    }
    static void stopAnsweringDialogs() { testutil::stopAnsweringDialogs(); }
};

// The parameter is an index into pluginScenarios(). The check goes both ways: each text in asks
// must have been requested, and each request must be in the template. If a scenario lists A and
// the plugin requests A and B, a template without B fails. A row needs at least one text in asks,
// or a run without requests would pass.
TEST_P(TextScenario, AsksOnlyForTextsOfTheTemplate) {
    const texttest::Scenario& scenario = texttest::pluginScenarios()[GetParam()];
    const LanguagePack templ = texttest::languagePackFile("template");
    // Stops before the scenario runs: with a template that was not read properly, a missing entry
    // would be blamed on the plugin.
    ASSERT_TRUE(templ.errors.empty()) << joined(templ.errors);

    // The members are filled by position, and the two lambdas have the same type, so swapping them
    // would still compile. The kind must be the one SetUp() used.
    texttest::Stage stage{gpgtest::configurations().front().kind, homes(), tempdir(),
                          [](const std::function<void()>& action) {
                              // The platform's own prompt, answered with Cancel.
                              usePassphraseSource(&passphraseDialog());
                              testutil::DialogHandlers cancel;
                              cancel.passphrase = [](const testutil::PromptShown&) {
                                  return std::optional<std::string>();
                              };
                              // Inside a lambda, a failed ASSERT leaves just the lambda: action is
                              // skipped and the failure recorded, but the scenario goes on.
                              ASSERT_TRUE(testutil::startAnsweringDialogs(cancel));
                              action();
                              testutil::stopAnsweringDialogs();
                          },
                          [](const std::function<void()>& action) {
                              // The answer is the index of the key to confirm, 0 for the first.
                              // Clearing afterwards keeps an unused answer from confirming a later
                              // question.
                              seen().keyAnswers.push_back(0);
                              action();
                              seen().keyAnswers.clear();
                          }};
    scenario.run(stage);

    const std::vector<std::string>& asked = standin::Host::current().translationRequests();
    for (const std::string& text : scenario.asks)
        EXPECT_NE(std::find(asked.begin(), asked.end(), text), asked.end())
            << "not asked for: " << text;
    for (const std::string& text : asked)
        EXPECT_NE(templ.find(text), nullptr) << "not in the template: [" << text << "]";
}

// Range leaves out its end, so three scenarios give the indices 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Texts, TextScenario,
                         ::testing::Range<std::size_t>(0, texttest::pluginScenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // GoogleTest accepts letters, digits and underscores here and needs
                             // each name to be unique within the suite.
                             return std::string(texttest::pluginScenarios()[info.param].name);
                         });

// --- the files ----------------------------------------------------------------------------

TEST(TranslationFiles, TheTemplateIsSortedAndUntranslated) {
    const LanguagePack templ = texttest::languagePackFile("template");
    ASSERT_TRUE(templ.errors.empty()) << joined(templ.errors);
    // A new version number therefore has to go into the template's header, and into the German
    // file's too, which is held against the template's.
    EXPECT_EQ(templ.headerValue("Plugin"), std::string("Pellomar Plugin ") + PELLOMAR_VERSION_TEXT);
    ASSERT_FALSE(templ.entries.empty());
    const std::vector<std::string> texts = englishTexts(templ);
    // std::string compares bytes as unsigned values, so capitals sort before small letters: "Ok"
    // (4F) comes before "a" (61).
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end())) << "entries in byte order";
    for (const auto& entry : templ.entries) {
        EXPECT_EQ(entry.translation, "") << entry.english;
        EXPECT_FALSE(entry.comment.empty()) << "no source named for " << entry.english;
    }
}

TEST(TranslationFiles, TheGermanTranslationTranslatesEveryEntryOfTheTemplate) {
    const LanguagePack templ = texttest::languagePackFile("template");
    const LanguagePack german = texttest::languagePackFile("german");
    ASSERT_TRUE(german.errors.empty()) << joined(german.errors);
    EXPECT_EQ(german.headerValue("Language"), "German");
    EXPECT_EQ(german.headerValue("Locale"), "0407");
    EXPECT_EQ(german.headerValue("Codepage"), "1252");
    EXPECT_EQ(german.headerValue("Plugin"), templ.headerValue("Plugin"));
    EXPECT_EQ(englishTexts(german), englishTexts(templ)) << "the template's entries, in its order";

    for (const auto& entry : german.entries) {
        SCOPED_TRACE(entry.english);
        EXPECT_NE(entry.translation, "") << "not translated";
        // A key's accelerator and a label's colon stay.
        auto count = [](const std::string& s, char c) { return std::count(s.begin(), s.end(), c); };
        // The position of the ampersand is free, so a translation may choose another letter as its
        // accelerator.
        EXPECT_EQ(count(entry.translation, '&'), count(entry.english, '&')) << entry.translation;
        EXPECT_EQ(entry.translation.back() == ':', entry.english.back() == ':')
            << entry.translation;
    }
}

// The file is stored in its code page, 1252: every byte is a character of
// it, and it was not saved as UTF-8 by mistake.
TEST(TranslationFiles, TheGermanTranslationIsStoredInCodePage1252) {
    const std::string bytes = testutil::readBytes(texttest::languagePackPath("german"));
    ASSERT_FALSE(bytes.empty());
    // The loop below would let the mark pass, since EF, BB and BF are all characters of code page
    // 1252.
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF") << "a UTF-8 byte order mark";
    int umlauts = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, E4 would be -28 and fail the comparison with 0x20.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        SCOPED_TRACE("byte " + std::to_string(i));
        // A raw tab fails as well; texts that need one spell it \t.
        EXPECT_TRUE(byte >= 0x20 || byte == '\r' || byte == '\n') << "a control character";
        // Code page 1252 leaves five bytes unassigned.
        EXPECT_TRUE(byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D);
        // UTF-8's two-byte forms of the Latin-1 letters begin with C3.
        if (byte == 0xC3 && i + 1 < bytes.size()) {
            // A small a umlaut is the single byte E4 in code page 1252 but C3 A4 in UTF-8. C3
            // before a plain letter stays allowed, as it is a capital A with a grave accent.
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0xBF) << "UTF-8, not code page 1252";
        }
        // Adds 1 for each match. Pure ASCII, with "ae" written for an umlaut, would pass the
        // checks above and is caught by this count.
        umlauts += byte == 0xE4 || byte == 0xF6 || byte == 0xFC || byte == 0xDF;
    }
    EXPECT_GT(umlauts, 0) << "German without a single \xE4, \xF6, \xFC or \xDF";
    const std::u16string wide = testutil::codePageToUtf16(1252, bytes);
    EXPECT_EQ(wide.find(u'\uFFFD'), std::u16string::npos);
}

// The stand-in's language pack reads what the format allows and names the
// line of every fault.
TEST(TranslationFiles, TheLanguagePackReadsTheFormat) {
    // The sample mixes CRLF and LF endings on purpose. The doubled backslashes are C++ escapes:
    // the file itself holds a backslash and a letter.
    const LanguagePack pack = standin::parseLanguagePack("; a comment\r\n"
                                                         "Language: German\r\n"
                                                         "Codepage:  1252\n"
                                                         "\r\n"
                                                         "; where it is used\r\n"
                                                         "[Ok]\r\n"
                                                         "OK\r\n"
                                                         "[Tags [x]]\n"
                                                         "\n"
                                                         "[Line\\r\\nbreak\\tTab\\\\ C:\\TEMP]\n"
                                                         "Zeile\\r\\nUmbruch\\tTab\\\\ C:\\TEMP\n");
    EXPECT_TRUE(pack.errors.empty()) << joined(pack.errors);
    EXPECT_EQ(pack.headerValue("Language"), "German");
    EXPECT_EQ(pack.headerValue("Codepage"), "1252");
    EXPECT_EQ(pack.headerValue("Locale"), "");
    ASSERT_EQ(pack.entries.size(), 3u);
    EXPECT_EQ(pack.entries[0].english, "Ok");
    EXPECT_EQ(pack.entries[0].translation, "OK");
    // The comment at the top of the file, followed by header lines, does not become part of the
    // entry's comment.
    EXPECT_EQ(pack.entries[0].comment, "where it is used");
    // Counted from 1, with comments, headers and blank lines included: five lines precede [Ok].
    EXPECT_EQ(pack.entries[0].line, 6);
    EXPECT_EQ(pack.entries[1].english, "Tags [x]");
    EXPECT_EQ(pack.entries[1].translation, "") << "an empty line: not translated";
    // \T is no escape and stays as it is, unlike \t, while a doubled backslash becomes one.
    EXPECT_EQ(pack.entries[2].english, "Line\r\nbreak\tTab\\ C:\\TEMP");
    EXPECT_EQ(pack.entries[2].translation, "Zeile\r\nUmbruch\tTab\\ C:\\TEMP");
    for (const auto& entry : pack.entries)
        EXPECT_EQ(standin::unescapeLanguagePackText(standin::escapeLanguagePackText(entry.english)),
                  entry.english);

    standin::Host& host = standin::Host::fresh();
    EXPECT_EQ(host.loadLanguagePack(pack), 2u) << "the untranslated entry is left out";
    EXPECT_EQ(host.translated("Ok"), "OK");
    EXPECT_EQ(host.translated("Tags [x]"), "Tags [x]");
}

TEST(TranslationFiles, TheLanguagePackNamesTheLineOfEveryFault) {
    const struct {
        const char* name;
        // A std::string with an explicit length, because a C string would end at the NUL byte and
        // lose the last three of the nine bytes.
        std::string file;
        const char* error;
    } cases[] = {
        {"no closing bracket", "[Ok\nOK\n", "line 1: an entry line must end in ']'"},
        {"no translation line", "[Ok]\nOK\n[Cancel]",
         "line 3: no translation line below the entry"},
        {"twice", "[Ok]\nOK\n\n[Ok]\nGut\n", "line 4: [Ok] is there already (line 1)"},
        {"stray text", "[Ok]\nOK\nAbbrechen\n",
         "line 3: neither a header line, an entry nor a comment"},
        {"header after an entry", "[Ok]\nOK\nLocale: 0407\n",
         "line 3: a header line after the first entry"},
        {"empty entry", "[]\nnichts\n", "line 1: an entry without its English text"},
        {"NUL byte", std::string("[Ok]\nO\0K\n", 9), "line 1: the file holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the joined text also proves that no follow-up error appears: after "[Ok"
        // without its bracket, the "OK" below must not be reported as stray text.
        EXPECT_EQ(joined(standin::parseLanguagePack(c.file).errors), std::string(c.error) + "\n");
    }
}

} // namespace
