// detectKeys on crafted colon listings: which records make key lines, and how.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/gpg_listing.h"
#include "gpg/gpg_setup.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

class DetectKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standin::Host::fresh().bindPlugin();
        // PluginSettings is a global, so it is reset both before and after a test. A log file or
        // logging flag set by one test would otherwise stay in force for the next one.
        PluginSettings = Settings{};
    }
    void TearDown() override {
        PluginSettings = Settings{};
        // The locals of a test body are destroyed before TearDown runs, so texts held in a
        // HostText are already released here. What is still counted was left behind by the code
        // under test, or by a test that holds a raw pointer and did not call freeText.
        EXPECT_EQ(standin::Host::current().liveBlocks(), 0u) << "a host text was not freed";
    }
    // The text is returned as a std::string copy because result, and the host text with it, goes
    // away when this function returns. The null check is part of every use: a listing without
    // matching keys must still give an empty text, not a null variable.
    std::string detect(const char* listing, const char* type) {
        HostText result;
        detectKeys(result.variable(), listing, type);
        EXPECT_NE(result.get(), nullptr);
        return result.c_str();
    }
};

// All four members point at string literals, which live as long as the program, so gtest can copy
// and keep the cases without any ownership. A listing whose text has to be put together at run
// time does not fit here and needs a std::string member instead.
struct ListingCase {
    const char* name;
    const char* listing;
    const char* type;
    const char* expected;
};

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// ListingCase. Without it a failing case would be reported as the raw bytes of the struct.
void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface is used rather than TestWithParam because DetectKeysTest already derives from
// testing::Test; TestWithParam would bring in that base a second time. This way the cases get the
// host set-up and the leak check too.
class DetectKeysCases : public DetectKeysTest, public ::testing::WithParamInterface<ListingCase> {};

// Fields are counted from zero. In "pub:u:1024:1:AAAA:2026:::u:Alice::e:" field 4 is AAAA and
// field 9 is Alice, which gives "AAAA, Alice" and a CRLF. The comma and blank are written even
// when a field is empty or absent, so a bare "pub" record gives ", " and a CRLF. A record counts
// only if its first field equals the wanted type in full and its line ends in CRLF.
TEST_P(DetectKeysCases, GivesTheKeyLines) {
    EXPECT_EQ(detect(GetParam().listing, GetParam().type), GetParam().expected);
}

// gpg 1.4 gives the user id in field 9 of "pub" and "sec"; gpg 2.1 and later
// leave it empty and give it on the "uid" record that follows.
INSTANTIATE_TEST_SUITE_P(
    Listings, DetectKeysCases,
    ::testing::Values(
        ListingCase{"TwoPubsInListingOrder",
                    "tru:o:1:1797910310:1:3:1:5\r\n"
                    "pub:u:1024:1:7A152CDE352034EB:2026-12-22:::u:Alice <a@x.org>::escaESCA:\r\n"
                    "sub:u:1024:1:7FC48833A4D49D71:2026-12-22::::::esa:\r\n"
                    "uid:u::::2026-12-22::1234::Alice at work <w@x.org>:\r\n"
                    "pub:-:1024:1:798AD43A2D46AB86:2026-12-22:::-:Bob::escaESCA:\r\n"
                    "sub:-:1024:1:A285E194546F9252:2026-12-22::::::esa:\r\n",
                    "pub", "7A152CDE352034EB, Alice <a@x.org>\r\n798AD43A2D46AB86, Bob\r\n"},
        ListingCase{"EscapedColonIsUndone",
                    "pub:u:1024:1:798AD43A2D46AB86:2026-12-22:::u:Colon\\x3a Tester\\x3a "
                    "<c@x.org>::escaESCA:\r\n",
                    "pub", "798AD43A2D46AB86, Colon: Tester: <c@x.org>\r\n"},
        // A backslash of the name is as its owner wrote it; what is not one
        // of gpg's own escapes stays.
        ListingCase{"BackslashUndoneOtherEscapesStay",
                    "pub:u:1024:1:AAAA:2026:::u:Back\\x5cslash \\x3A::e:\r\n", "pub",
                    "AAAA, Back\\slash \\x3A\r\n"},
        ListingCase{"SecInPublicListingAddsNothing",
                    "sec::1024:1:7A152CDE352034EB:2026-12-22::::Alice <a@x.org>:::\r\n"
                    "ssb::1024:1:7FC48833A4D49D71:2026-12-22:::::::\r\n",
                    "pub", ""},
        ListingCase{"PubInSecretListingAddsNothing",
                    "pub:u:1024:1:7A152CDE352034EB:2026-12-22:::u:Alice::escaESCA:\r\n"
                    "sec::1024:1:798AD43A2D46AB86:2026-12-22::::Bob:::\r\n",
                    "sec", "798AD43A2D46AB86, Bob\r\n"},
        ListingCase{
            "TypeThatOnlyBeginsWithTheWantedOneAddsNothing",
            "pubx:u:1024:1:AAAA:2026:::u:Alice::e:\r\npu:u:1024:1:BBBB:2026:::u:Bob::e:\r\n", "pub",
            ""},
        ListingCase{"LastLineWithoutLineBreakIsNotExamined",
                    "pub:u:1024:1:AAAA:2026:::u:Alice::e:\r\npub:u:1024:1:BBBB:2026:::u:Bob::e:",
                    "pub", "AAAA, Alice\r\n"},
        ListingCase{"LinesEndingInLfAloneAreNotLines",
                    "pub:u:1024:1:AAAA:2026:::u:Alice::e:\npub:u:1024:1:BBBB:2026:::u:Bob::e:\n",
                    "pub", ""},
        ListingCase{"EmptyFieldNineGivesKeyIdAlone",
                    "pub:u:1024:1:AAAA:2026:::u:::e:\r\nsub:u:1024:1:CCCC:2026::::::e:\r\n", "pub",
                    "AAAA, \r\n"},
        ListingCase{"ShortRecordsGiveWhatTheyHave", "pub:u:1024:1:AAAA\r\npub\r\n", "pub",
                    "AAAA, \r\n, \r\n"},
        ListingCase{"EmptyListing", "", "pub", ""},
        ListingCase{"Gpg2PublicListingTakesTheFollowingUid",
                    "tru:o:1:1797910317:1:3:1:5\r\n"
                    "pub:u:1024:1:483F1A247ECC46BD:1797910315:::u:::escaESCA::::::::0:\r\n"
                    "fpr:::::::::98FEB46418D933D2A10F9FA8483F1A247ECC46BD:\r\n"
                    "uid:u::::1797910315::AF95B9C12C6EEC6CD927CDE9168078D196B619DD::Colon\\x3a "
                    "Tester <c@x.org>::::::::::0:\r\n"
                    "uid:u::::1797910315::AF95B9C12C6EEC6CD927CDE9168078D196B619DE::Second "
                    "<s@x.org>::::::::::0:\r\n"
                    "sub:u:1024:1:FA295F2044535DA4:1797910315::::::esa:::::::\r\n"
                    "fpr:::::::::1D2562F29BA2C3E38AF869C6FA295F2044535DA4:\r\n"
                    "pub:u:1024:1:E99701F161F72BD3:1797910318:::u:::escaESCA::::::::0:\r\n"
                    "fpr:::::::::26D6F597A43AE1A5DCB36A36E99701F161F72BD3:\r\n"
                    "uid:u::::1797910318::9E01212938459C17477B892BCE3006538DD8C0F5::Test Key "
                    "(work) <t@x.org>::::::::::0:\r\n",
                    "pub",
                    "483F1A247ECC46BD, Colon: Tester <c@x.org>\r\n"
                    "E99701F161F72BD3, Test Key (work) <t@x.org>\r\n"},
        ListingCase{"Gpg2SecretListingTakesTheUidAfterItsGroupRecords",
                    "sec:u:1024:1:483F1A247ECC46BD:1797910315:::u:::escaESCA:::+:::::0:\r\n"
                    "fpr:::::::::98FEB46418D933D2A10F9FA8483F1A247ECC46BD:\r\n"
                    "grp:::::::::9F4DE50B7077A19AB9511ACF9E45B25423A66B91:\r\n"
                    "uid:u::::1797910315::AF95B9C12C6EEC6CD927CDE9168078D196B619DD::Alice "
                    "<a@x.org>::::::::::0:\r\n"
                    "ssb:u:1024:1:FA295F2044535DA4:1797910315::::::esa:::+::::\r\n",
                    "sec", "483F1A247ECC46BD, Alice <a@x.org>\r\n"},
        ListingCase{"UidIsSoughtOnlyUpToTheNextKey",
                    "pub:u:1024:1:AAAA:2026:::u:::e:\r\n"
                    "sec:u:1024:1:BBBB:2026:::u:::e:\r\n"
                    "uid:u::::2026::H::Not mine::::\r\n"
                    "pub:u:1024:1:CCCC:2026:::u:::e:\r\n"
                    "pub:u:1024:1:DDDD:2026:::u:Dora::e:\r\n"
                    "uid:u::::2026::H::Not hers either::::\r\n",
                    "pub", "AAAA, \r\nCCCC, \r\nDDDD, Dora\r\n"},
        ListingCase{"UidWithoutLineBreakIsNotTaken",
                    "pub:u:1024:1:AAAA:2026:::u:::e:\r\nuid:u::::2026::H::Alice::::", "pub",
                    "AAAA, \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit applies to the whole record, not to the user id, so a longer head leaves less room for
// the name. The second key in the first listing shows that the rest of an over-long line is
// skipped and not taken for a record of its own.
TEST_F(DetectKeysTest, OverLongLineIsCutAndTheWalkGoesOn) {
    // A record of 700 characters: the key line keeps the key id and the part of
    // the user id within the first 511 characters of the record.
    const std::string head = "pub:u:1024:1:7A152CDE352034EB:2026-12-22:::u:";
    // The head is 45 characters long, so the user id gets 655 and the two together make 700.
    const std::string userId(700 - head.size(), 'u');
    const std::string listing = head + userId + "::escaESCA:\r\n" +
                                "pub:u:1024:1:798AD43A2D46AB86:2026-12-22:::u:Bob::escaESCA:\r\n";
    // With the 511 characters that fit, 511 - 45 = 466 characters of the user id remain. The colon
    // that would end the field lies beyond the cut, so the field simply ends where the kept text
    // does.
    const std::string kept = userId.substr(0, lineSize - 1 - head.size());
    EXPECT_EQ(detect(listing.c_str(), "pub"),
              "7A152CDE352034EB, " + kept + "\r\n798AD43A2D46AB86, Bob\r\n");

    // The uid record of gpg 2.1 and later is cut the same way.
    const std::string uidHead = "uid:u::::1797910315::AF95B9C12C6EEC6CD927CDE9168078D196B619DD::";
    // Field 9 of the pub record is empty, so the name has to come from the uid record. That
    // record's head takes 63 characters, which leaves 511 - 63 = 448 of the 600 in the key line.
    const std::string gpg2 = "pub:u:1024:1:483F1A247ECC46BD:1797910315:::u:::escaESCA:\r\n" +
                             uidHead + std::string(600, 'v') + "::::::::::0:\r\n";
    EXPECT_EQ(detect(gpg2.c_str(), "pub"),
              "483F1A247ECC46BD, " + std::string(lineSize - 1 - uidHead.size(), 'v') + "\r\n");
}

// The result variable is an in-out parameter: detectKeys must give up the text it finds there and
// may not append to it. The raw pointer is used here instead of detect so that the same variable
// can be passed twice.
TEST_F(DetectKeysTest, ReplacesTheTextTheVariableHeld) {
    char* result = nullptr;
    // The old text is made longer than the new one so that a leftover tail would show in the
    // comparison. Without an old text the test would prove nothing, hence ASSERT.
    ASSERT_TRUE(appendText(&result, "an old text that is longer than the new one", 0));
    detectKeys(&result, "pub:u:1024:1:AAAA:2026:::u:Alice::e:\r\n", "pub");
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "AAAA, Alice\r\n");
    // A listing without keys also replaces the old text. EXPECT_STREQ tells a null pointer from an
    // empty string, so this checks that the variable is set to an empty text and not to null.
    detectKeys(&result, "", "pub");
    EXPECT_STREQ(result, "");
    // No HostText owns this pointer, so it has to be freed by hand or the block count in TearDown
    // fails.
    freeText(&result);
}

// The result grows far beyond a single line: the shortest key line, "KEY0, User: 0" with its CRLF,
// has 15 characters, so 3000 of them pass 45000. A text that is cut, reordered or damaged while it
// grows would differ from the expected one.
TEST_F(DetectKeysTest, ManyKeysComeOutWholeAndInOrder) {
    std::string listing;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        std::string id = "KEY" + std::to_string(i);
        // Every name carries an escaped colon, so unescaping is exercised on each line as well.
        // For i = 7 the record gives "KEY7, User: 7".
        listing += "pub:u:1024:1:" + id + ":2026:::u:User\\x3a " + std::to_string(i) + "::e:\r\n";
        // A sub record after each key must add nothing, and must not be mistaken for the next key.
        listing += "sub:u:1024:1:SUB" + std::to_string(i) + ":2026::::::e:\r\n";
        expected += id + ", User: " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(detect(listing.c_str(), "pub"), expected);
}

// With no variable to write to, detectKeys must return without touching the listing's keys and say
// so in the log. The whole log file is compared, so any further entry would fail the test as well.
TEST_F(DetectKeysTest, WithoutResultVariableOnlyLogs) {
    const testutil::TempDir dirFolder;
    const std::string dir = dirFolder.str();
    std::string log = dir + "/log.txt";
    // LogFile is a fixed character array inside the settings, so the path is copied with the
    // array's size as the limit.
    copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile, log.c_str());
    PluginSettings.LoggingOn = 1;
    detectKeys(nullptr, "pub:u:1024:1:AAAA:2026:::u:Alice::e:\r\n", "pub");
    EXPECT_EQ(testutil::readBytes(log), "--- Pellomar.detectKeys: no result variable given.\r\n");
}

// A null listing is handled like an empty one. As detect also checks the pointer, the result has
// to be an empty text and not null.
TEST_F(DetectKeysTest, NullListingGivesAnEmptyText) {
    EXPECT_EQ(detect(nullptr, "pub"), "");
}

// The subkey lines of a secret listing lead from the key id gpg names while
// detecting (a subkey's) to the key.
TEST_F(DetectKeysTest, SubkeyLinesLeadToTheirKey) {
    // Each expected line is an id, a comma and blank, and the id of the key it belongs to. A key
    // also gets a line leading to itself, so a lookup works the same whether gpg named the key or
    // one of its subkeys.
    struct Case {
        const char* name;
        const char* listing;
        const char* type;
        const char* expected;
    };
    // The latest key record of the wanted type owns the subkeys after it. In the first case
    // A5D6C2797835CB6D and 1111222233334444 both lead to AB4BD862228F94BC, the second sec record,
    // and no longer to the first. Subkeys are "ssb" for type "sec" and "sub" for "pub"; with no
    // wanted key before them they are dropped.
    const Case cases[] = {
        {"gpg 1.4 secret listing",
         "sec::1024:1:DA62CDB464F163DE:2026-12-22::::J\xC3\xBCrgen <j@x.org>:::\r\n"
         "ssb::1024:1:D8E31E6EC7031879:2026-12-22:::::::\r\n"
         "sec::1024:1:AB4BD862228F94BC:2026-12-22::::Bob:::\r\n"
         "ssb::1024:1:A5D6C2797835CB6D:2026-12-22:::::::\r\n"
         "ssb::1024:1:1111222233334444:2026-12-22:::::::\r\n",
         "sec",
         "DA62CDB464F163DE, DA62CDB464F163DE\r\nD8E31E6EC7031879, DA62CDB464F163DE\r\n"
         "AB4BD862228F94BC, AB4BD862228F94BC\r\nA5D6C2797835CB6D, AB4BD862228F94BC\r\n"
         "1111222233334444, AB4BD862228F94BC\r\n"},
        {"gpg 2.2 secret listing",
         "sec:u:1024:1:28C55FA0343CC0FD:1797937408:::u:::escaESCA:::+:::::0:\r\n"
         "fpr:::::::::9F4DE50B7077A19AB9511ACF28C55FA0343CC0FD:\r\n"
         "uid:u::::1797937408::5456::Alice <a@x.org>::::::::::0:\r\n"
         "ssb:u:1024:1:BE341029425330F5:1797937408::::::esa:::+::::\r\n",
         "sec", "28C55FA0343CC0FD, 28C55FA0343CC0FD\r\nBE341029425330F5, 28C55FA0343CC0FD\r\n"},
        {"subkeys of a public key in a secret listing are not taken",
         "pub:u:1024:1:AAAA:2026:::u:Pat::e:\r\nsub:u:1024:1:BBBB:2026::::::e:\r\n"
         "ssb::1024:1:CCCC:2026:::::::\r\n",
         "sec", ""},
        {"a subkey before any key", "ssb::1024:1:CCCC:2026:::::::\r\n", "sec", ""},
        {"public listing",
         "pub:u:1024:1:AAAA:2026:::u:Pat::e:\r\nsub:u:1024:1:BBBB:2026::::::e:\r\n", "pub",
         "AAAA, AAAA\r\nBBBB, AAAA\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostText result;
        // True is expected for the cases with an empty result too: finding no subkeys is not a
        // failure.
        EXPECT_TRUE(detectSubkeys(result.variable(), c.listing, c.type));
        EXPECT_STREQ(result.c_str(), c.expected);
    }
}

// The fingerprint beside each key line: the "fpr" record right after the
// key's own record, never a later one (gpg 2.x follows each subkey with its
// fingerprint too).
TEST_F(DetectKeysTest, FingerprintsAreTheOnesRightAfterEachKey) {
    // The last 16 digits of each fingerprint are the long key id used in the gpg-like listings
    // below. Other cases put fpr1 beside the key id AAAA, so the pairing rests on the position of
    // the record alone and not on matching ids.
    const char* const fpr1 = "0AE83C000D6DE3AB7F686FDA53CF48D53E5DD749";
    const char* const fpr2 = "147BE47DEA8B439295AA2D3A98217A63628AD863";
    // The listing and the expected text are std::string here, unlike in the subkey test, because
    // several are joined from literals and the fingerprints above.
    struct Case {
        const char* name;
        std::string listing;
        const char* type;
        std::string expected;
    };
    // A field counts as a fingerprint when it is all hex digits and 32, 40 or 64 of them long. The
    // rejected ones are 20 digits, 40 characters ending in G, an empty field and a record with no
    // field 9. Each still gives a line, an empty one, so four such keys give four CRLFs.
    const Case cases[] = {
        {"gpg 1.4 with --with-fingerprint",
         std::string("pub:u:1024:1:53CF48D53E5DD749:2026-12-25:::u:Test <t@x.org>::escaESCA:\r\n"
                     "fpr:::::::::") +
             fpr1 +
             ":\r\n"
             "sub:u:1024:1:FD830814552D41A5:2026-12-25::::::esa:\r\n",
         "pub", std::string(fpr1) + "\r\n"},
        {"gpg 1.4 without it: none, also where a subkey follows",
         "pub:u:1024:1:53CF48D53E5DD749:2026-12-25:::u:Test::escaESCA:\r\n"
         "sub:u:1024:1:FD830814552D41A5:2026-12-25::::::esa:\r\n"
         "pub:u:1024:1:98217A63628AD863:2026-12-25:::u:Bob::escaESCA:\r\n",
         "pub", "\r\n\r\n"},
        {"gpg 2.2 secret listing: the key's, not its subkey's",
         std::string("sec:u:1024:1:98217A63628AD863:1798219965:::u:::escaESCA:::+:::::0:\r\n"
                     "fpr:::::::::") +
             fpr2 +
             ":\r\n"
             "grp:::::::::9976350D650563D3883904DA828FA61060D74E69:\r\n"
             "uid:u::::1798219965::2B38::Test <t@x.org>::::::::::0:\r\n"
             "ssb:u:1024:1:99BC91386AA5C281:1798219965::::::esa:::+::::\r\n"
             "fpr:::::::::5D084A958C6867BE8369441B99BC91386AA5C281:\r\n",
         "sec", std::string(fpr2) + "\r\n"},
        {"a key whose own fpr is missing does not take its subkey's",
         "pub:u:1024:1:98217A63628AD863:1798219965:::u:::escaESCA:\r\n"
         "uid:u::::1798219965::2B38::Test::::::::::0:\r\n"
         "sub:u:1024:1:99BC91386AA5C281:1798219965::::::esa:\r\n"
         "fpr:::::::::5D084A958C6867BE8369441B99BC91386AA5C281:\r\n",
         "pub", "\r\n"},
        {"lower case is shown in upper case",
         "pub:u:1024:1:AAAA:2026:::u:A::e:\r\nfpr:::::::::0ae83c000d6de3ab7f686fda53cf48d53e5dd749:"
         "\r\n",
         "pub", std::string(fpr1) + "\r\n"},
        {"fields that are no fingerprint give none",
         "pub:u:1024:1:AAAA:2026:::u:A::e:\r\nfpr:::::::::0AE83C000D6DE3AB7F68:\r\n"
         "pub:u:1024:1:BBBB:2026:::u:B::e:\r\nfpr:::::::::0AE83C000D6DE3AB7F686FDA53CF48D53E5DD7"
         "4G:\r\n"
         "pub:u:1024:1:CCCC:2026:::u:C::e:\r\nfpr:::::::::\r\n"
         "pub:u:1024:1:DDDD:2026:::u:D::e:\r\nfpr\r\n",
         "pub", "\r\n\r\n\r\n\r\n"},
        {"a version 3 fingerprint (32 digits) and a version 5 one (64)",
         "pub:u:1024:1:AAAA:2026:::u:A::e:\r\nfpr:::::::::0123456789ABCDEF0123456789ABCDEF:\r\n"
         "pub:u:1024:1:BBBB:2026:::u:B::e:\r\nfpr:::::::::"
         "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF:\r\n",
         "pub",
         "0123456789ABCDEF0123456789ABCDEF\r\n"
         "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\r\n"},
        {"an fpr record without its line break is not read",
         std::string("pub:u:1024:1:AAAA:2026:::u:A::e:\r\nfpr:::::::::") + fpr1 + ":", "pub",
         "\r\n"},
        {"records of the other type are not counted",
         std::string("sec::1024:1:AAAA:2026::::A:::\r\nfpr:::::::::") + fpr1 +
             ":\r\npub:u:1024:1:BBBB:2026:::u:B::e:\r\nfpr:::::::::" + fpr2 + ":\r\n",
         "pub", std::string(fpr2) + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostText fingerprints;
        EXPECT_TRUE(detectFingerprints(fingerprints.variable(), c.listing.c_str(), c.type));
        EXPECT_EQ(fingerprints.c_str(), c.expected);
        // One fingerprint line per key line.
        HostText keys;
        // detectKeys runs on the same listing and type because the two results are matched by line
        // number: line n of one belongs to line n of the other. Leaving out the line of a key
        // without a fingerprint would shift all later ones to the wrong key.
        detectKeys(keys.variable(), c.listing.c_str(), c.type);
        const std::string keyLines = keys.c_str();
        // Counts line breaks, stepping two characters on so that each CRLF is counted once. Two
        // empty lines, CRLF CRLF, count as 2.
        const auto lines = [](const std::string& text) {
            std::size_t n = 0;
            for (std::size_t at = text.find("\r\n"); at != std::string::npos;
                 at = text.find("\r\n", at + 2))
                ++n;
            return n;
        };
        EXPECT_EQ(lines(fingerprints.c_str()), lines(keyLines));
    }
}

} // namespace
