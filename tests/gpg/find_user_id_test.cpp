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
const std::string encryptedWith = "gpg: encrypted with 2048-bit RSA key, ID 1, created x\r\n";

INSTANTIATE_TEST_SUITE_P(
    Outputs, FindUserIdCases,
    ::testing::Values(
        OutputCase{"QuotedOnTheLineAfterEncryptedWith", gpg14, lineSize,
                   "Test Key (work) <test@example.org>"},
        OutputCase{"CutToTheCallersBuffer", gpg14, 9, "Test Key"},
        OutputCase{"EmptyOutput", "", lineSize, ""},
        OutputCase{"OnlyGpgLines", "gpg: one\r\ngpg: two\r\n", lineSize, ""},
        // What gpg prints of a message's contents, or anything else that does
        // not follow gpg's own "encrypted with" line, names no user id.
        OutputCase{"QuotedLineNotAfterEncryptedWith", "gpg: one\r\n  \"not a user id\"\r\n",
                   lineSize, ""},
        OutputCase{"QuotedFirstLine", "x \"Test Key (work) <test@example.org>\"\r\n", lineSize, ""},
        OutputCase{"NoQuoteAfterEncryptedWith", encryptedWith + "    no quote here\r\n", lineSize,
                   ""},
        OutputCase{"LaterRecipientNamed",
                   encryptedWith + "    unnamed\r\n" + encryptedWith + "  \"Second\"\r\n", lineSize,
                   "Second"},
        OutputCase{"UnknownKeyThenKnownOne",
                   "gpg: encrypted with RSA key, ID 2D46AB86\r\n" + encryptedWith +
                       "      \"Known <k@x.org>\"\r\n",
                   lineSize, "Known <k@x.org>"},
        OutputCase{"FirstOfTwoRecipients",
                   encryptedWith + "  \"First\"\r\n" + encryptedWith + "  \"Second\"\r\n", lineSize,
                   "First"},
        OutputCase{"ConsoleWarningsOfAWindowsGpg",
                   "gpg: SetConsoleCP failed\r\nWarning: Garbled console data possible\r\n" +
                       encryptedWith + "      \"User <u@x.org>\"\r\n",
                   lineSize, "User <u@x.org>"},
        OutputCase{"PassphraseOnly",
                   "gpg: AES256 encrypted data\r\ngpg: encrypted with 1 passphrase\r\n"
                   "gpg: decryption failed: Bad session key\r\n",
                   lineSize, ""},
        OutputCase{"OneQuoteGivesTheRest", encryptedWith + "  \"half open\r\n", lineSize,
                   "half open"},
        OutputCase{"FirstTwoQuotesOfThree", encryptedWith + "a \"b\" c \"d\"", lineSize, "b"},
        OutputCase{"PrefixIsCaseSensitive", "GPG: encrypted with x\r\n  \"x\"\r\n", lineSize, ""},
        OutputCase{"LfAloneDoesNotEndALine", "gpg: encrypted with a\n  \"x\"\n", lineSize, ""},
        OutputCase{"LongLineIsCutTo511", encryptedWith + "\"" + std::string(600, 'u') + "\"\r\n",
                   4096, std::string(510, 'u')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindUserId, AbsentOutputGivesAnEmptyText) {
    char userId[8] = "before";
    findUserId(userId, sizeof userId, nullptr);
    EXPECT_STREQ(userId, "");
}

} // namespace
