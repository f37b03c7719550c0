// The walk of a detection run's output for the user id, on crafted outputs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/gpg.h"
#include "engine/gpg_output.h"

using namespace pellomar;

namespace {

// The capacity is the size of the caller's buffer including the terminating NUL, so a case can
// separate a cut made by the buffer from one made by the line limit.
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
    // The buffer starts full of Z, so a function that wrote nothing, or forgot the terminator,
    // would leave Zs in the compared text. This matters most for the cases that expect an empty
    // user id.
    std::string buffer(c.capacity, 'Z');
    findUserId(buffer.data(), buffer.size(), c.output.c_str());
    // Going through c_str stops at the first NUL. Comparing the buffer itself would include the Zs
    // left behind the terminator.
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
}

const std::string gpg14 =
    "gpg: encrypted with 1024-bit RSA key, ID BB2A8DFF, created 2026-12-22\r\n"
    "      \"Test Key (work) <test@example.org>\"\r\n"
    "gpg: public key decryption failed: bad passphrase\r\n";
// It ends in CRLF, so whatever a case appends starts the next line, which is where the user id is
// looked for.
const std::string encryptedWith = "gpg: encrypted with 2048-bit RSA key, ID 1, created x\r\n";

// An "encrypted with" line arms the search, further gpg lines keep it armed, and any other line
// either supplies the quoted name or ends the search until the next such line. A capacity of 9
// leaves 8 characters and the NUL, "Test Key". In the 600-character case the first 511 characters
// of the line hold the opening quote and 510 letters; the closing quote is lost, so the rest of
// the line is taken. A last line without CRLF is still read, unlike in detectKeys.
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
        // A Windows gpg 2.x that cannot convert a name to its console's code
        // page says so between the two lines and prints the name escaped.
        OutputCase{"GpgMessageBetweenEncryptedWithAndTheName",
                   encryptedWith +
                       "gpg: conversion from 'utf-8' to 'CP437' failed: Invalid or incomplete "
                       "multibyte or wide character\r\n      \"\\xd0\\x94 <d@x.org>\"\r\n",
                   lineSize, "\\xd0\\x94 <d@x.org>"},
        // Only gpg's own lines are stepped over: a quote further on (a file
        // name in a packet listing, say) is no user id.
        OutputCase{"OtherLineDisarms",
                   encryptedWith + ":pubkey enc packet: version 3\r\n  name=\"planted\"\r\n",
                   lineSize, ""},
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

// The key id goes with the user id: of the "encrypted with" line the user id
// follows, and only when one follows.
TEST(FindUserId, NamesTheKeyIdOfTheLineTheUserIdFollows) {
    struct Case {
        const char* name;
        std::string output;
        std::string keyId;
    };
    const std::string gpg22 =
        "gpg: encrypted with 1024-bit RSA key, ID 62E799AE4B92523F, created 2026-12-22\r\n"
        "      \"Test <t@x.org>\"\r\n";
    // Where two "encrypted with" lines stand before one name, the id must come from the later
    // line, 1234ABCD and not 2D46AB86. An id that does not fit the buffer is dropped and not
    // shortened, since a part of it would name another key or none.
    const Case cases[] = {
        {"gpg 1.4: the short id", gpg14, "BB2A8DFF"},
        {"gpg 2.2: the long id", gpg22, "62E799AE4B92523F"},
        {"no user id follows",
         "gpg: encrypted with 1024-bit RSA key, ID BB2A8DFF, created x\r\n"
         "gpg: decryption failed: secret key not available\r\n",
         ""},
        {"the recipient named, not an earlier one",
         "gpg: encrypted with RSA key, ID 2D46AB86\r\n"
         "gpg: encrypted with 2048-bit RSA key, ID 1234ABCD, created x\r\n  \"Known\"\r\n",
         "1234ABCD"},
        {"no ID on the line", "gpg: encrypted with something\r\n  \"Named\"\r\n", ""},
        {"what follows ID is no hex", "gpg: encrypted with RSA key, ID zz\r\n  \"N\"\r\n", ""},
        {"longer than a key id buffer",
         "gpg: encrypted with RSA key, ID " + std::string(100, 'A') + "\r\n  \"N\"\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char userId[lineSize];
        // The old content makes sure the key id is cleared when none is found; otherwise the cases
        // expecting an empty id would report "stale".
        char keyId[keyIdSize] = "stale";
        // The address of the whole array is passed, so its type carries the size keyIdSize and no
        // separate length is needed. The argument can be left out, as the other calls do.
        findUserId(userId, sizeof userId, c.output.c_str(), &keyId);
        EXPECT_EQ(std::string(keyId), c.keyId);
    }
}

// A null output must still overwrite the buffer with an empty text, so a caller never reads what
// stood there before.
TEST(FindUserId, AbsentOutputGivesAnEmptyText) {
    char userId[8] = "before";
    findUserId(userId, sizeof userId, nullptr);
    EXPECT_STREQ(userId, "");
}

} // namespace
