#include <gtest/gtest.h>

#include "engine/cmdline.h"

using pellomar::splitCommandLine;
using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheTemplatesRules) {
    struct Case {
        const char* line;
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
        EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
    EXPECT_TRUE(splitCommandLine(nullptr).empty());
}
