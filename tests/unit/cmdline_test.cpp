/*
 * Checks how splitArguments cuts a command line into arguments, with a table of lines and the
 * argument lists they must give.
 */
#include <gtest/gtest.h>

#include "standin/test_util.h"

using testutil::splitArguments;
using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheTemplatesRules) {
    struct Case {
        const char* line;
        // Quotes group and then vanish: a"b c"d gives the one argument ab cd, while "" still gives
        // an empty one.
        Args args;
    } cases[] = {
        {"gpg --batch  --yes", {"gpg", "--batch", "--yes"}},
        {"gpg --homedir \"C:\\My Keys\" --x", {"gpg", "--homedir", "C:\\My Keys", "--x"}},
        {"gpg --comment \"\" --no-version", {"gpg", "--comment", "", "--no-version"}},
        {"gpg a\"b c\"d", {"gpg", "ab cd"}},
        {"  gpg\t-a  ", {"gpg", "-a"}},
        {"gpg \"unterminated arg", {"gpg", "unterminated arg"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitArguments(c.line), c.args) << c.line;
    EXPECT_TRUE(splitArguments(nullptr).empty());
}
