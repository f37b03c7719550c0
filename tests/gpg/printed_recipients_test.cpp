// The walk of a detection run's output without status lines (a stored
// template without --status-fd), on crafted outputs: the first user id gpg
// printed after one of its "encrypted with" lines, and that line's key id.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/text.h"
#include "engine/gpg_output.h"
#include "engine/gpg_status.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

struct OutputCase {
    const char* name;
    std::string output;
    std::string userId; // the first name
    std::string keyId;  // of the "encrypted with" line it follows
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintedRecipients : public ::testing::TestWithParam<OutputCase> {
  protected:
    void SetUp() override {
        host_.bindPlugin();
        // The escaped names below are Cyrillic.
        host_.setCodePage(1251);
    }
    standin::Host& host_ = standin::Host::fresh();
};

TEST_P(PrintedRecipients, GiveTheFirstNameAndItsKeyId) {
    const OutputCase& c = GetParam();
    GpgOutput lines;
    ASSERT_TRUE(lines.read(c.output.data(), c.output.size()));
    Recipients r;
    ASSERT_TRUE(readRecipients(lines, 0, r));
    EXPECT_FALSE(r.fromStatusLines);
    EXPECT_EQ(std::string(r.userId), c.userId);
    EXPECT_EQ(std::string(r.userIdKeyId), c.keyId);
}

const std::string gpg14 =
    "gpg: encrypted with 1024-bit RSA key, ID BB2A8DFF, created 2026-12-22\r\n"
    "      \"Test Key (work) <test@example.org>\"\r\n"
    "gpg: public key decryption failed: bad passphrase\r\n";
const std::string gpg22 =
    "gpg: encrypted with 1024-bit RSA key, ID 62E799AE4B92523F, created 2026-12-22\r\n"
    "      \"Test <t@x.org>\"\r\n";
const std::string encryptedWith = "gpg: encrypted with 2048-bit RSA key, ID 1, created x\r\n";

INSTANTIATE_TEST_SUITE_P(
    Outputs, PrintedRecipients,
    ::testing::Values(
        OutputCase{"QuotedOnTheLineAfterEncryptedWith", gpg14, "Test Key (work) <test@example.org>",
                   "BB2A8DFF"},
        OutputCase{"LongKeyIdOfGpg22", gpg22, "Test <t@x.org>", "62E799AE4B92523F"},
        OutputCase{"EmptyOutput", "", "", ""},
        OutputCase{"OnlyGpgLines", "gpg: one\r\ngpg: two\r\n", "", ""},
        // What gpg prints of a message's contents, or anything else that does
        // not follow gpg's own "encrypted with" line, names no user id.
        OutputCase{"QuotedLineNotAfterEncryptedWith", "gpg: one\r\n  \"not a user id\"\r\n", "",
                   ""},
        OutputCase{"QuotedFirstLine", "x \"Test Key (work) <test@example.org>\"\r\n", "", ""},
        OutputCase{"NoQuoteAfterEncryptedWith", encryptedWith + "    no quote here\r\n", "", ""},
        OutputCase{"NoUserIdFollows",
                   "gpg: encrypted with 1024-bit RSA key, ID BB2A8DFF, created x\r\n"
                   "gpg: decryption failed: secret key not available\r\n",
                   "", ""},
        OutputCase{"LaterRecipientNamed",
                   "gpg: encrypted with RSA key, ID 2D46AB86\r\n    unnamed\r\n" + encryptedWith +
                       "  \"Second\"\r\n",
                   "Second", "1"},
        OutputCase{"UnknownKeyThenKnownOne",
                   "gpg: encrypted with RSA key, ID 2D46AB86\r\n"
                   "gpg: encrypted with 2048-bit RSA key, ID 1234ABCD, created x\r\n"
                   "      \"Known <k@x.org>\"\r\n",
                   "Known <k@x.org>", "1234ABCD"},
        OutputCase{"FirstOfTwoRecipients",
                   "gpg: encrypted with RSA key, ID 2D46AB86\r\n  \"First\"\r\n" + encryptedWith +
                       "  \"Second\"\r\n",
                   "First", "2D46AB86"},
        OutputCase{"ConsoleWarningsOfAWindowsGpg",
                   "gpg: SetConsoleCP failed\r\nWarning: Garbled console data possible\r\n" +
                       encryptedWith + "      \"User <u@x.org>\"\r\n",
                   "User <u@x.org>", "1"},
        // A Windows gpg 2.x that cannot convert a name to its console's code
        // page says so between the two lines and prints the name escaped: it
        // is shown as the key lists show it.
        OutputCase{"GpgMessageBetweenEncryptedWithAndTheName",
                   encryptedWith +
                       "gpg: conversion from 'utf-8' to 'CP437' failed: Invalid or incomplete "
                       "multibyte or wide character\r\n      \"\\xd0\\x94 <d@x.org>\"\r\n",
                   "\xc4 <d@x.org>", "1"},
        // Only gpg's own lines are stepped over: a quote further on (a file
        // name in a packet listing, say) is no user id.
        OutputCase{"OtherLineDisarms",
                   encryptedWith + ":pubkey enc packet: version 3\r\n  name=\"planted\"\r\n", "",
                   ""},
        OutputCase{"PassphraseOnly",
                   "gpg: AES256 encrypted data\r\ngpg: encrypted with 1 passphrase\r\n"
                   "gpg: decryption failed: Bad session key\r\n",
                   "", ""},
        // An empty name names nobody: a later one does.
        OutputCase{"EmptyNameIsNone", encryptedWith + "  \"\"\r\n", "", ""},
        OutputCase{"EmptyNameThenAName",
                   "gpg: encrypted with RSA key, ID 2D46AB86\r\n  \"\"\r\n" + encryptedWith +
                       "  \"Second\"\r\n",
                   "Second", "1"},
        OutputCase{"OneQuoteGivesTheRest", encryptedWith + "  \"half open\r\n", "half open", "1"},
        OutputCase{"FirstTwoQuotesOfThree", encryptedWith + "a \"b\" c \"d\"", "b", "1"},
        OutputCase{"PrefixIsCaseSensitive", "GPG: encrypted with x\r\n  \"x\"\r\n", "", ""},
        OutputCase{"LfAloneDoesNotEndALine", "gpg: encrypted with a\n  \"x\"\n", "", ""},
        OutputCase{"LongLineIsCutTo511", encryptedWith + "\"" + std::string(600, 'u') + "\"\r\n",
                   std::string(510, 'u'), "1"},
        // The key id goes with the user id, and only what is a key id.
        OutputCase{"NoIdOnTheLine", "gpg: encrypted with something\r\n  \"Named\"\r\n", "Named",
                   ""},
        OutputCase{"WhatFollowsIdIsNoHex", "gpg: encrypted with RSA key, ID zz\r\n  \"N\"\r\n", "N",
                   ""},
        OutputCase{"LongerThanAKeyId",
                   "gpg: encrypted with RSA key, ID " + std::string(100, 'A') + "\r\n  \"N\"\r\n",
                   "N", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What a Recipients held before is not read again: an output never read
// names nobody.
TEST(PrintedRecipientsOf, AnOutputNeverReadNamesNobody) {
    standin::Host::fresh().bindPlugin();
    Recipients r;
    copyText(r.userId, sizeof r.userId, "before");
    copyText(r.userIdKeyId, sizeof r.userIdKeyId, "BB2A8DFF");
    ASSERT_TRUE(r.keyIds.append("BB2A8DFF00000000", keyIdHexSize));
    r.forPassphrase = true;
    const GpgOutput none;
    ASSERT_TRUE(readRecipients(none, 0, r));
    EXPECT_STREQ(r.userId, "");
    EXPECT_STREQ(r.userIdKeyId, "");
    EXPECT_EQ(r.count(), 0u);
    EXPECT_FALSE(r.forPassphrase);
}

} // namespace
