// Telling UTF-8 from ANSI, and the conversions between UTF-8, UTF-16 and the
// language pack's code page.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/charset.h"
#include "host/host.h"
#include "standin/host_standin.h"
#include "standin/messenger.h"
#include "standin/test_data.h"
#include "standin/test_platform.h"

using namespace pellomar;
using testutil::inCodePage;

namespace {

// gtest builds a new fixture object for each test, and the initializer of host_ runs with it, so
// SetUp binds the plugin to a host that holds nothing from the test before. The display tests rely
// on this binding: they set the code page on host_ and the functions they call take none as an
// argument.
class CharsetTest : public ::testing::Test {
  protected:
    void SetUp() override { host_.bindPlugin(); }
    standin::Host& host_ = standin::Host::fresh();
};

// Takes its length from unitCount and not from a terminating zero, so a conversion that gave too
// many or too few units shows up in the comparison.
std::u16string unitsText(const platform::Buffer& units) {
    return std::u16string(reinterpret_cast<const char16_t*>(unitsOf(units)), unitCount(units));
}

// Copies unit by unit: a character outside the BMP stays a surrogate pair and fills two elements,
// which is why a '?' for each unit gives two of them for one emoji.
std::vector<std::uint16_t> unitsFrom(const std::u16string& text) {
    return std::vector<std::uint16_t>(text.begin(), text.end());
}

// Real sentences as users write them, each in the code page of its language.
struct Sentences {
    unsigned codePage;
    std::vector<std::string> texts; // in UTF-8, converted for the test
};

// A sentence added here has to meet two conditions. Each of its characters must exist in the code
// page, or the ASSERT on the way back stops the test. And it needs at least one character outside
// ASCII, because pure ASCII is not multi-byte UTF-8 and the check of the UTF-8 form would fail.
const Sentences realSentences[] = {
    {1252,
     {
         "Schöne Grüße aus Köln, wir sehen uns nächste Woche.",
         "Bitte schicke mir die Unterlagen bis Freitag, danke schön!",
         "Äpfel, Öl und Übermut: die Straße ist naß.",
         "À bientôt ! L'hôtel est près de la forêt, ça te va ?",
         "Où est le café ? Je n'ai pas reçu ta réponse.",
         "¿Dónde está la estación? Mañana llegaré a las ocho.",
         "Não sei se consigo chegar, está a chover muito em Lisboa.",
         "Vi ses på fredag, jag har köpt smör och bröd.",
         "Hvor er øl og smørbrød? Vi spiser klokken åtte.",
         "Perché non mi hai chiamato? Sarò lì alle tre.",
         "Prijs: 25 € (incl. BTW) – graag vóór maandag betalen.",
         "Das kostet 12,50 €, also „nicht viel“ – oder?",
         "«Ça marche», a-t-il dit… puis il est parti.",
     }},
    {1251,
     {
         "Привет! Как дела? Всё хорошо, спасибо.",
         "Её нет дома, позвони завтра утром.",
         "Съешь же ещё этих мягких французских булок, да выпей чаю.",
         "Встретимся в пятницу у входа в метро «Площадь Революции».",
         "Цена — 500 рублей, оплата до конца недели.",
         "Добрий день! Як справи? Все гаразд, дякую.",
         "Їжак з’їв ґудзик і сміявся цілий вечір.",
         "Здравей! Ще се видим ли утре вечерта?",
         "Ћирилица: љубав, њива, џеп и ђак.",
         "Жёлтый ёжик, №5, ждёт тебя у подъезда.",
     }},
};

TEST_F(CharsetTest, RealAnsiSentencesAreNeverTakenForUtf8) {
    for (const Sentences& language : realSentences) {
        for (const std::string& text : language.texts) {
            SCOPED_TRACE(text + ", code page " + std::to_string(language.codePage));
            const std::string ansi = inCodePage(language.codePage, text);
            // Checks the test data before the detection is tried. A character missing from the
            // code page would not come back as itself, and the bytes tested below would no longer
            // be the sentence a user writes.
            ASSERT_EQ(testutil::codePageToUtf16(language.codePage, ansi), standin::fromUtf8(text))
                << "the sentence does not fit its code page";
            // The decision rests on byte patterns. "Привет" in 1251 begins CF F0: CF could lead a
            // two-byte sequence, but F0 is not in the continuation range 80 to BF, so the text is
            // not UTF-8. In 1252 the ü of "Grüße" is FC, which cannot start a sequence at all.
            EXPECT_FALSE(isMultiByteUtf8(ansi.c_str()));
            // The same sentence written in UTF-8 is read as UTF-8.
            EXPECT_TRUE(isMultiByteUtf8(text.c_str()));
        }
    }
}

TEST_F(CharsetTest, WhatCountsAsMultiByteUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
        // Set only for input that is valid UTF-8 without holding a multi-byte sequence: ASCII and
        // the empty text. Detection answers false for these while the conversion still succeeds,
        // so one flag could not describe both results.
        bool wellFormed = false;
    };
    // The refused sequences have the right shape but a forbidden value, or a broken shape. F4 90
    // 80 80 would decode to 0x110000, one past the highest code point; C0 AF and E0 80 AF both
    // spell 2F, the slash, in more bytes than it needs; ED A0 80 would be the surrogate D800.
    const Case cases[] = {
        {"ASCII alone reads the same either way", "plain ASCII text", false, true},
        {"empty", "", false, true},
        {"two-byte sequence", "gr\xC3\xBC\xC3\x9F", true},
        {"three-byte sequence", "\xE2\x82\xAC 5", true},
        {"four-byte sequence", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"lone continuation byte", "abc\x80", false},
        {"lead byte without continuation at the end", "abc\xC3", false},
        {"lead byte followed by ASCII", "\xC3z", false},
        {"three-byte sequence cut short", "\xE2\x82", false},
        {"one bad byte after good ones", "gr\xC3\xBC\xFC", false},
        {"byte FF", "\xFF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isMultiByteUtf8(c.bytes.data(), c.bytes.size()), c.utf8);
        platform::Buffer units;
        // The conversion is strict: malformed input makes it return false instead of putting in
        // replacement characters. A caller can therefore use the result to tell broken text from
        // converted text.
        EXPECT_EQ(utf8ToWide(c.bytes.data(), c.bytes.size(), units), c.utf8 || c.wellFormed);
    }
    // The form without a length takes a null pointer and answers as it does for the empty text.
    EXPECT_FALSE(isMultiByteUtf8(nullptr));
}

TEST_F(CharsetTest, Utf8AndUtf16ConvertExactlyBothWays) {
    const std::string texts[] = {"",    "ascii",        "Grüße",           "Привет",
                                 "€ 5", "Bis bald 😀 👍", "\xF4\x8F\xBF\xBF"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        platform::Buffer units;
        ASSERT_TRUE(utf8ToWide(text.data(), text.size(), units));
        // The units are checked on their own before the way back. A round trip alone would also
        // pass if both directions made the same mistake and it cancelled out.
        EXPECT_EQ(unitsText(units), standin::fromUtf8(text));
        platform::Buffer back;
        ASSERT_TRUE(wideToUtf8(unitsOf(units), unitCount(units), back));
        // The empty text may leave the buffer without any data, and a std::string must not be
        // built from a null pointer.
        EXPECT_EQ(std::string(back.data() ? back.data() : "", back.size()), text);
    }
    // A lone surrogate has no UTF-8: it becomes U+FFFD, the text around it stays.
    const std::vector<std::uint16_t> lone = {'a', 0xD83D, 'b', 0xDC00};
    platform::Buffer out;
    ASSERT_TRUE(wideToUtf8(lone.data(), lone.size(), out));
    // The literal is split because a hex escape takes in every hex digit that follows: "\xBDb"
    // would be read as one escape and not as BD and the letter b. The tables below split their
    // literals for the same reason.
    EXPECT_EQ(std::string(out.data(), out.size()), "a\xEF\xBF\xBD"
                                                   "b\xEF\xBF\xBD");
}

TEST_F(CharsetTest, CodePageConversionMarksWhatItLacks) {
    struct Case {
        unsigned codePage;
        std::string utf8;
        std::string ansi; // the bytes in the code page
        // False when a '?' stands in for something the code page lacks. The expected bytes alone
        // do not say so, since a '?' could also have been in the text.
        bool roundTrips;
    };
    const Case cases[] = {
        {1252, "Grüße, €5",
         "Gr\xFC\xDF"
         "e, \x80"
         "5",
         true},
        {1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2", true},
        {1252, "Привет", "??????", false},
        {1251, "Grüße", "Gr??e", false},
        // Each unit of a pair the code page lacks is one '?'.
        {1252, "ok 😀", "ok ??", false},
        // No look-alikes: a full-width quote and a Latin letter with a macron
        // are not made into a quote or a plain letter.
        {1252, "\xEF\xBC\x82x\xC4\x81", "?x?", false},
        // Nor is a character that a conversion drops left out: the tag
        // characters (a language tag, a cancel tag) are two '?' each. In
        // UTF-8 they are themselves.
        {1252,
         "a\xF3\xA0\x80\x81"
         "b\xF3\xA0\x81\xBF",
         "a??b??", false},
        {65001, "a\xF3\xA0\x80\x81", "a\xF3\xA0\x80\x81", true},
        {1252, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8 + ", code page " + std::to_string(c.codePage));
        const std::vector<std::uint16_t> units = unitsFrom(standin::fromUtf8(c.utf8));
        platform::Buffer ansi;
        // Returns true even where characters are lost, so success says nothing about the text
        // being whole. Code that must not lose any has to ask roundTripsThroughCodePage.
        ASSERT_TRUE(wideToAnsi(c.codePage, units.data(), units.size(), ansi));
        EXPECT_EQ(std::string(ansi.data() ? ansi.data() : "", ansi.size()), c.ansi);
        EXPECT_EQ(roundTripsThroughCodePage(c.codePage, units.data(), units.size()), c.roundTrips);
        if (c.roundTrips) {
            platform::Buffer back;
            ASSERT_TRUE(ansiToWideUnits(c.codePage, c.ansi.c_str(), back));
            EXPECT_EQ(unitsText(back), standin::fromUtf8(c.utf8));
        }
    }
}

TEST_F(CharsetTest, UserIdsAsGpgPrintsThemReadInTheLanguagePacksCodePage) {
    struct Case {
        const char* name;
        unsigned codePage;
        std::string printed;
        std::string shown;
    };
    // Printed text passes through two steps: escapes are undone, then the resulting bytes are
    // converted if they are UTF-8 and kept if they are not. The escapes are read in a single pass,
    // so \x5cx3a gives a backslash followed by the plain letters x3a, and not a colon. Only
    // lower-case hex digits count, which leaves \x3A and \xC3 as printed.
    const Case cases[] = {
        {"listing: UTF-8 Latin-1 name under 1252", 1252, "J\xC3\xBCrgen M\xC3\xBCller <j@x.org>",
         "J\xFCrgen M\xFCller <j@x.org>"},
        {"listing: UTF-8 Cyrillic name under 1251", 1251,
         "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9 <d@x.org>",
         "\xC4\xEC\xE8\xF2\xF0\xE8\xE9 <d@x.org>"},
        {"listing: Cyrillic under 1252 has no letters for it", 1252, "\xD0\x94\xD0\xBC <d@x.org>",
         "?? <d@x.org>"},
        {"detection: the Latin-1 gpg 1.4 prints without a UTF-8 locale stays", 1252,
         "J\xFCrgen M\xFCller <j@x.org>", "J\xFCrgen M\xFCller <j@x.org>"},
        {"detection: escaped UTF-8 bytes of a Cyrillic name", 1251,
         "\\xd0\\x94\\xd0\\xbc\\xd0\\xb8\\xd1\\x82\\xd1\\x80\\xd0\\xb8\\xd0\\xb9 <d@x.org>",
         "\xC4\xEC\xE8\xF2\xF0\xE8\xE9 <d@x.org>"},
        {"escaped colon", 1252, "Colon\\x3a Tester", "Colon: Tester"},
        {"control characters and upper-case escapes stay escaped, the backslash is undone", 1252,
         "a\\x0ab\\x5c\\x3A\\xC3\\xBC", "a\\x0ab\\\\x3A\\xC3\\xBC"},
        // "\x3a" as a name's own letters: gpg escapes its backslash.
        {"what an escape gives is not read again", 1252, "\\x5cx3a", "\\x3a"},
        {"an escape cut off at the end", 1252, "abc\\xc", "abc\\xc"},
        {"ASCII", 1252, "Alice <a@x.org>", "Alice <a@x.org>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the call, in each round: the function asks the host for the code
        // page, and the cases switch between 1252 and 1251.
        host_.setCodePage(c.codePage);
        char shown[512];
        EXPECT_TRUE(userIdForDisplay(shown, sizeof shown, c.printed.c_str()));
        EXPECT_EQ(std::string(shown), c.shown);
    }
    // Cut to the caller's buffer.
    char small[4];
    // The cut is made after the conversion. Four bytes hold three characters and the terminator,
    // here J, FC and r; cutting the UTF-8 first would have used two of the three places for the ü.
    // A shortened name still counts as success.
    EXPECT_TRUE(userIdForDisplay(small, sizeof small, "J\xC3\xBCrgen"));
    EXPECT_EQ(std::string(small), "J\xFCr");
}

// gpg 2.3 and later print a backslash in a name doubled: as gpg 2.4.8 printed
// the Cyrillic name that gpg 2.2 prints with single backslashes.
TEST_F(CharsetTest, NamesGpgPrintedReadAlikeFromEveryVersion) {
    // One code page serves the whole table, since the cases differ only in how the backslashes are
    // printed.
    host_.setCodePage(1251);
    const char* const cyrillic = "\xC4\xEC\xE8\xF2\xF0\xE8\xE9 <d@x.org>";
    struct Case {
        const char* name;
        const char* printed;
        const char* shown;
    };
    // Single and doubled backslashes lead to the same bytes: both spellings of d0 and 94 give D0
    // 94, which is U+0414 and in 1251 the byte C4. A doubled backslash that starts no escape, as
    // in a\\b, becomes a single one.
    const Case cases[] = {
        {"gpg 2.2",
         "\\xd0\\x94\\xd0\\xbc\\xd0\\xb8\\xd1\\x82\\xd1\\x80\\xd0\\xb8\\xd0\\xb9 <d@x.org>",
         cyrillic},
        {"gpg 2.4",
         "\\\\xd0\\\\x94\\\\xd0\\\\xbc\\\\xd0\\\\xb8\\\\xd1\\\\x82\\\\xd1\\\\x80\\\\xd0\\\\xb8"
         "\\\\xd0\\\\xb9 <d@x.org>",
         cyrillic},
        // gpg 2.3 and later double the backslash of the name itself: read once;
        // a control character stays visible as its escape.
        {"a doubled backslash is the name's own", "a\\\\b \\\\x0a", "a\\b \\x0a"},
        {"a doubled escape of the colon", "Colon\\\\x3a Tester", "Colon: Tester"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char shown[512];
        EXPECT_TRUE(printedUserIdForDisplay(shown, sizeof shown, c.printed));
        EXPECT_EQ(std::string(shown), c.shown);
    }
}

// A user id as gpg holds it (a status line's UTF-8): converted, a control
// character shown as its escape.
TEST_F(CharsetTest, Utf8UserIdsReadInTheLanguagePacksCodePage) {
    struct Case {
        const char* name;
        unsigned codePage;
        std::string bytes;
        std::string shown;
    };
    // This input was not printed with escapes, so nothing is undone: the four characters \xd0 stay
    // four characters. Escapes are only added, for control characters, where 0A becomes \x0a and
    // 7F becomes \x7f.
    const Case cases[] = {
        {"Cyrillic under 1251", 1251, "\xD0\x94\xD0\xBC <d@x.org>", "\xC4\xEC <d@x.org>"},
        {"Latin-1 under 1252", 1252, "J\xC3\xBCrgen", "J\xFCrgen"},
        {"a line break stays an escape", 1252, "a\nb\x7f", "a\\x0ab\\x7f"},
        {"a backslash is a backslash", 1252, "a\\xd0", "a\\xd0"},
        {"not UTF-8: as it is", 1252, "J\xFCrgen", "J\xFCrgen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.setCodePage(c.codePage);
        char shown[512];
        // Takes the byte count, as the input need not end in a zero. Bytes that are not UTF-8 are
        // passed on unchanged and still reported as success.
        EXPECT_TRUE(utf8UserIdForDisplay(shown, sizeof shown, c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(std::string(shown), c.shown);
    }
}

} // namespace
