// The walk of a detection run's output for the user id, on crafted outputs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/gpg.h"

using namespace pellomar;

namespace {

struct OutputCase {
    const char* name;
    std::string output;
    std::size_t capacity;
    std::string expected;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class FindUserIdCases : public ::testing::TestWithParam<OutputCase> {};

TEST_P(FindUserIdCases, GivesTheUserId) {
    const OutputCase& c = GetParam();
    std::string buffer(c.capacity, 'Z');
    findUserId(buffer.data(), buffer.size(), c.output.c_str());
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
}

const std::string gpg14 =
    "gpg: encrypted with 1024-bit RSA key, ID BB2A8DFF, created 2026-12-22\r\n"
    "      \"Test Key (work) <test@example.org>\"\r\n"
    "gpg: public key decryption failed: bad passphrase\r\n";

INSTANTIATE_TEST_SUITE_P(
    Outputs, FindUserIdCases,
    ::testing::Values(
        OutputCase{"QuotedOnTheLineAfterGpgLines", gpg14, lineSize,
                   "Test Key (work) <test@example.org>"},
        OutputCase{"CutToTheCallersBuffer", gpg14, 9, "Test Key"},
        OutputCase{"EmptyOutput", "", lineSize, ""},
        OutputCase{"OnlyGpgLinesEndingInCrLf", "gpg: one\r\ngpg: two\r\n", lineSize, ""},
        OutputCase{"OnlyGpgLinesLastWithoutCrLf", "gpg: one\r\ngpg: two", lineSize, ""},
        OutputCase{"NoQuoteGivesTheWholeLine", "gpg: x\r\n    no quote here\r\n", lineSize,
                   "    no quote here"},
        OutputCase{"OneQuoteGivesTheRest", "gpg: x\r\n  \"half open\r\n", lineSize, "half open"},
        OutputCase{"FirstTwoQuotesOfThree", "a \"b\" c \"d\"", lineSize, "b"},
        OutputCase{"PrefixIsCaseSensitive", "GPG: shouted\r\n", lineSize, "GPG: shouted"},
        OutputCase{"ShortLineIsNoGpgLine", "gpg\r\n\"x\"\r\n", lineSize, "gpg"},
        OutputCase{"LfAloneDoesNotEndALine", "gpg: a\n  \"x\"\n", lineSize, ""},
        OutputCase{"EmptyLineAfterGpgLinesEndsTheWalk", "gpg: a\r\n\r\n\"x\"\r\n", lineSize, ""},
        OutputCase{"LongLineIsCutTo511", "gpg: a\r\n" + std::string(600, 'u') + "\r\n", 4096,
                   std::string(511, 'u')},
        OutputCase{"QuoteBeyondTheCutIsNotSeen", std::string(520, 'u') + "\"beyond\"", 4096,
                   std::string(511, 'u')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindUserId, AbsentOutputGivesAnEmptyText) {
    char userId[8] = "before";
    findUserId(userId, sizeof userId, nullptr);
    EXPECT_STREQ(userId, "");
}

} // namespace
