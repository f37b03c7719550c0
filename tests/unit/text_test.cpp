#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

class TextTest : public ::testing::Test {
  protected:
    void SetUp() override { standin::Host::fresh().bindPlugin(); }
    void TearDown() override { EXPECT_EQ(host().liveBlocks(), 0u) << "a host text was not freed"; }
    standin::Host& host() { return standin::Host::current(); }
};

struct ReplaceCase {
    const char* text;
    const char* find;
    const char* replacement;
    const char* expected;
};

// Deriving from TextTest gives each parameter case its own fresh host and leak check.
class ReplaceAllTest : public TextTest, public ::testing::WithParamInterface<ReplaceCase> {};

// Both variants must give the same result for the same input, so one table serves the in-place
// version and the copying one.
TEST_P(ReplaceAllTest, InPlaceAndCopyAgree) {
    const ReplaceCase& c = GetParam();
    char buffer[64];
    std::strcpy(buffer, c.text);
    ASSERT_TRUE(replaceAll(buffer, sizeof buffer, c.find, c.replacement));
    EXPECT_STREQ(buffer, c.expected);

    HostText copy(replaceAllCopy(c.text, c.find, c.replacement));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_STREQ(copy.get(), c.expected);
}

// Matches are taken from left to right and the search goes on behind each one: in "aaa" the first
// "aa" becomes "b" and a single "a" is left, giving "ba". Inserted text is not searched again;
// otherwise "a%home%b" for "%home%" would never come to an end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    ::testing::Values(ReplaceCase{"%home%\\%home%", "%home%", "C:\\g", "C:\\g\\C:\\g"},
                      ReplaceCase{"aaa", "aa", "b", "ba"},                         // no overlap
                      ReplaceCase{"x%home%y", "%home%", "a%home%b", "xa%home%by"}, // no rescan
                      ReplaceCase{"a\\x3ab\\x3a", "\\x3a", ":", "a:b:"},           // shrinks
                      ReplaceCase{"nothing here", "%", "#", "nothing here"},
                      ReplaceCase{"", "a", "b", ""}, ReplaceCase{"abc", "abc", "", ""}));

TEST_F(TextTest, ReplaceAllRefusesWhatWouldNotFitAndLeavesTheText) {
    char buffer[8] = "a%x%b";
    // Five characters minus the three of the match plus six make 8, and the NUL would need a ninth
    // byte. With five inserted characters the result is 7 and fills the buffer exactly.
    EXPECT_FALSE(replaceAll(buffer, sizeof buffer, "%x%", "123456"));
    EXPECT_STREQ(buffer, "a%x%b");
    EXPECT_TRUE(replaceAll(buffer, sizeof buffer, "%x%", "12345")); // exactly 7 characters
    EXPECT_STREQ(buffer, "a12345b");
}

TEST_F(TextTest, NullArgumentsDoNothing) {
    char buffer[8] = "abc";
    EXPECT_FALSE(replaceAll(nullptr, 8, "a", "b"));
    EXPECT_FALSE(replaceAll(buffer, sizeof buffer, nullptr, "b"));
    EXPECT_FALSE(replaceAll(buffer, sizeof buffer, "a", nullptr));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(replaceAllCopy(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(replaceAllCopy("abc", "a", nullptr), nullptr);
    EXPECT_EQ(normalizeLineBreaks(nullptr), nullptr);
    EXPECT_EQ(freeText(nullptr), 0);
    EXPECT_FALSE(appendText(nullptr, "x", 0));
}

TEST_F(TextTest, ReplaceAllCopyOfTextWithoutMatchIsAnExactCopy) {
    HostText copy(replaceAllCopy("abc", "x", "yy"));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_STREQ(copy.get(), "abc");
    // One allocation is enough when nothing matches.
    EXPECT_EQ(host().totalAllocations(), 1u);
}

TEST_F(TextTest, FailedAllocationGivesNull) {
    host().failAllocations(1);
    EXPECT_EQ(replaceAllCopy("abc", "b", "x"), nullptr);
    // normalizeLineBreaks frees its intermediate copy when the second one fails.
    host().failAllocationAfter(1);
    EXPECT_EQ(normalizeLineBreaks("a\nb"), nullptr);
}

TEST_F(TextTest, SplitAtWalksPieceByPiece) {
    char piece[16];
    // A separator at the end leaves an empty but non-null rest, so one more, empty piece follows.
    // Only null says that no separator was found and the walk is over.
    const char* rest = splitAt(piece, sizeof piece, "abc\r\n", "\r\n");
    EXPECT_STREQ(piece, "abc");
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "");
    EXPECT_EQ(splitAt(piece, sizeof piece, rest, "\r\n"), nullptr);
    EXPECT_STREQ(piece, "");

    // Only the first separator splits; the later ", " stays in the rest.
    rest = splitAt(piece, sizeof piece, "key, user, id", ", ");
    EXPECT_STREQ(piece, "key");
    EXPECT_STREQ(rest, "user, id");
}

TEST_F(TextTest, SplitAtWithAbsentTextLeavesThePiece) {
    char piece[8] = "before";
    EXPECT_EQ(splitAt(piece, sizeof piece, nullptr, ","), nullptr);
    EXPECT_STREQ(piece, "before");
}

TEST_F(TextTest, SplitAtCutsALongPieceAndSaysSo) {
    char piece[4];
    bool cut = false;
    // The rest starts behind the separator, not where the piece was cut, so "def" is lost and the
    // flag is the only sign of it.
    const char* rest = splitAt(piece, sizeof piece, "abcdef,g", ",", &cut);
    EXPECT_STREQ(piece, "abc");
    EXPECT_TRUE(cut);
    EXPECT_STREQ(rest, "g");
    // The flag is written on this call too, so an old true does not linger.
    splitAt(piece, sizeof piece, "abc", ",", &cut);
    EXPECT_FALSE(cut);
}

TEST_F(TextTest, AppendTextGrowsAndStopsAtNul) {
    HostText text;
    // A length of 0 means the whole text up to its NUL. Any other length is an upper bound: 10
    // still stops at the NUL after "def", and 2 takes only "gh".
    ASSERT_TRUE(appendText(text.variable(), "abc", 0)); // a null variable gets a new text
    EXPECT_STREQ(text.get(), "abc");
    const char withNul[10] = {'d', 'e', 'f', '\0', 'x', 'x', 'x', 'x', 'x', 'x'};
    ASSERT_TRUE(appendText(text.variable(), withNul, 10));
    EXPECT_STREQ(text.get(), "abcdef");
    ASSERT_TRUE(appendText(text.variable(), "ghij", 2));
    EXPECT_STREQ(text.get(), "abcdefgh");
}

TEST_F(TextTest, AppendTextKeepsTheTextWhenTheHostCannotGrowIt) {
    HostText text;
    appendText(text.variable(), "abc", 0);
    host().failAllocations(1);
    // On failure the variable still owns its old block, which the HostText frees later.
    EXPECT_FALSE(appendText(text.variable(), "def", 0));
    EXPECT_STREQ(text.get(), "abc");
}

TEST_F(TextTest, FreeTextOnNullVariableOnlyReturnsZero) {
    char* text = nullptr;
    // A null text must not be passed on to the host as a block to free, and a second free of a
    // cleared variable is harmless for that reason.
    EXPECT_EQ(freeText(&text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(host().badFrees(), 0u);
}

TEST_F(TextTest, NormalizeLineBreaks) {
    struct Case {
        const char* in;
        // A lone line feed gains a carriage return, an existing pair stays single, and a carriage
        // return without a line feed is dropped: "b\rc" becomes "bc".
        const char* out;
    } cases[] = {{"a\nb", "a\r\nb"}, {"a\r\nb\r\n", "a\r\nb\r\n"}, {"a\r\nb\rc\n", "a\r\nbc\r\n"}};
    for (const Case& c : cases) {
        HostText result(normalizeLineBreaks(c.in));
        ASSERT_NE(result.get(), nullptr);
        EXPECT_STREQ(result.get(), c.out) << c.in;
    }
}

TEST_F(TextTest, BuildCommandLine) {
    struct Case {
        const char* executable;
        const char* line;
    };
    const Case cases[] = {
        {"C:\\gpg\\gpg.exe", "C:\\gpg\\gpg.exe --batch --list-keys"},
        // A blank: quoted, or C:\Program.exe would be run when it exists.
        {"C:\\Program Files\\GnuPG\\bin\\gpg.exe",
         "\"C:\\Program Files\\GnuPG\\bin\\gpg.exe\" --batch --list-keys"},
        {"/opt/my\tgpg/gpg", "\"/opt/my\tgpg/gpg\" --batch --list-keys"},
        // A double quote cannot be quoted: the path goes as it is.
        {"/opt/a\"b c/gpg", "/opt/a\"b c/gpg --batch --list-keys"},
    };
    for (const Case& c : cases) {
        char line[64];
        ASSERT_TRUE(buildCommandLine(line, sizeof line, c.executable, "--batch --list-keys"));
        EXPECT_STREQ(line, c.line);
    }
    // sizeof counts the quotes and the NUL: seven characters and one byte more. With one byte less
    // the call must fail, so the added quotes are part of the bounds check.
    char quotedFits[sizeof "\"a b\" x"];
    EXPECT_TRUE(buildCommandLine(quotedFits, sizeof quotedFits, "a b", "x"));
    EXPECT_FALSE(buildCommandLine(quotedFits, sizeof quotedFits - 1, "a b", "x"));

    char small[8];
    EXPECT_FALSE(buildCommandLine(small, sizeof small, "gpg", "--long"));
    // A line that does not fit is emptied, so no shortened command can be run by mistake.
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(buildCommandLine(small, sizeof small, "gpg", "-ab")); // exactly 7 characters
}

TEST_F(TextTest, CopyTextIsBounded) {
    char buffer[4];
    // Unlike replaceAll, a copy that does not fit leaves the part that does, with its NUL, and
    // reports false. A null source counts as an empty text and succeeds.
    EXPECT_FALSE(copyText(buffer, sizeof buffer, "abcdef"));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(copyText(buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, "");
}

} // namespace
