// What the plugin reads in gpg's output, on what real gpgs printed (gpg 1.4.23
// and 2.2.40 in a pseudo-terminal, as the runner hands it over: CR LF line
// ends; cut to the lines around what is read, every line as gpg wrote it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gpg.h"
#include "engine/gpg_output.h"
#include "engine/gpg_phrases.h"
#include "engine/gpg_status.h"
#include "engine/gpg_version.h"
#include "host/host.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;
using platform::RunEnd;

namespace {

using testutil::crlf;

// --- detection runs -------------------------------------------------------------

// gpg 1.4, a message to [user, contact]; only the user's secret key is there.
const std::string gpg14DetectTwo = crlf(R"([GNUPG:] ENC_TO C61B311E1D0646C6 1 0
[GNUPG:] USERID_HINT C61B311E1D0646C6 User One <user@x.org>
[GNUPG:] NEED_PASSPHRASE C61B311E1D0646C6 0E8AAFC785001E4C 1 0
gpg: can't query passphrase in batch mode
[GNUPG:] MISSING_PASSPHRASE
[GNUPG:] BAD_PASSPHRASE C61B311E1D0646C6
[GNUPG:] ENC_TO 45839E1A2AED874D 1 0
gpg: encrypted with 1024-bit RSA key, ID 2AED874D, created 2026-12-25
      "Contact Two <contact@x.org>"
[GNUPG:] NO_SECKEY 45839E1A2AED874D
gpg: encrypted with 1024-bit RSA key, ID 1D0646C6, created 2026-12-25
      "User One <user@x.org>"
gpg: public key decryption failed: bad passphrase
[GNUPG:] ERROR pkdecrypt_failed 11
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_FAILED
gpg: decryption failed: secret key not available
[GNUPG:] END_DECRYPTION
)");

// gpg 2.2's packet listing of the same kind of message: no USERID_HINT, the
// names only on gpg's lines, the contact's printed first, the listing last.
const std::string gpg22DetectTwo = crlf(R"([GNUPG:] ENC_TO DC21EE20883FD1FA 1 0
[GNUPG:] KEY_CONSIDERED DDD153623E3324BB9A54DEBD040C62EEAD3A7DD7 0
[GNUPG:] ENC_TO 0451261D8C8C6A25 1 0
[GNUPG:] KEY_CONSIDERED 914522BCA1CCCE29A77C0B54067FBEEEFE90BA41 0
gpg: encrypted with 1024-bit RSA key, ID 0451261D8C8C6A25, created 2026-12-25
      "Contact Two <contact@x.org>"
[GNUPG:] NO_SECKEY 0451261D8C8C6A25
[GNUPG:] KEY_CONSIDERED DDD153623E3324BB9A54DEBD040C62EEAD3A7DD7 0
gpg: encrypted with 1024-bit RSA key, ID DC21EE20883FD1FA, created 2026-12-25
      "User One <user@x.org>"
gpg: public key decryption failed: Operation cancelled
[GNUPG:] ERROR pkdecrypt_failed 67108963
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_FAILED
gpg: decryption failed: No secret key
[GNUPG:] END_DECRYPTION
# off=0 ctb=84 tag=1 hlen=2 plen=140
:pubkey enc packet: version 3, algo 1, keyid DC21EE20883FD1FA
	data: [1022 bits]
# off=142 ctb=84 tag=1 hlen=2 plen=140
:pubkey enc packet: version 3, algo 1, keyid 0451261D8C8C6A25
	data: [1022 bits]
)");

// The key ids a run names, in their order.
std::vector<std::string> keyIdsIn(const Recipients& r) {
    std::vector<std::string> ids;
    // The ids are gathered as std::string, so a whole list can be compared with the expected one
    // by content, with order and count included. The tests read keyId() as a C string, for which
    // == would compare addresses.
    for (std::size_t i = 0; i < r.count(); ++i)
        ids.push_back(r.keyId(i));
    return ids;
}

// gpg's output of one run, read as the operations read it.
struct Read {
    // Filled by the constructor. If read() returns false, the test is marked as failed but goes
    // on, because EXPECT_TRUE does not leave the constructor; the reader under test then works on
    // whatever is in here.
    GpgOutput lines;
    explicit Read(const std::string& text) { EXPECT_TRUE(lines.read(text.data(), text.size())); }
};

// Runs one output through both steps, splitting into lines and then reading the recipients. The
// checks inside are EXPECT and not ASSERT, because ASSERT returns without a value and does not
// compile in a function that returns one. The tests here leave printedCodePage at 0.
Recipients recipientsOf(const std::string& output, unsigned printedCodePage = 0) {
    Recipients r;
    Read read(output);
    // A true result does not mean that a recipient was found: the empty output of the row
    // "nothing", and a message for a passphrase alone, have to return true as well, with a count
    // of 0. Whoever needs a recipient has to look at the count.
    EXPECT_TRUE(readRecipients(read.lines, printedCodePage, r));
    return r;
}

// Fixture for the tests that need a host. GoogleTest builds a new object of it for each TEST_F, so
// fresh() runs again before each one, and SetUp() then binds the plugin before the test body
// starts.
class GpgOutputTest : public ::testing::Test {
  protected:
    // Runs after the members are initialised, so host_ already refers to the host that fresh()
    // returned for this test.
    void SetUp() override { host_.bindPlugin(); }
    // A reference, not a copy: what a test sets through it, such as the code page in
    // NamesReadAsTheKeyListsShowThem, is set on the host that SetUp() bound.
    standin::Host& host_ = standin::Host::fresh();
};

TEST_F(GpgOutputTest, RecipientsComeFromTheStatusLinesInPacketOrder) {
    struct Case {
        const char* name;
        std::string output;
        // The expected ids in upper case and without repeats: C61B311E1D0646C6 followed by
        // c61b311e1d0646c6 gives one entry. Ids taken from gpg's own lines keep the length gpg
        // printed, as 2AED874D does with eight digits.
        std::vector<std::string> keyIds;
        // The first recipient with a name: its key id and name.
        std::string namedKeyId;
        // Empty together with namedKeyId when no recipient has a name. That is no error: the row
        // with 798AD43A2D46AB86 has a recipient and still expects both fields to be empty.
        std::string userId;
        // Tells where the recipients came from, not whether the output had status lines. The row
        // with just a KEY_CONSIDERED line expects false, because its recipient is taken from gpg's
        // own line.
        bool fromStatusLines;
    };
    // Two rows worth tracing. In "a status word inside a line is none", the first line starts with
    // "x ", the second has the word ENC_TOO, and the third has zz where a hex id belongs, so the
    // fourth line's key alone is left. In the row with 0012 and 12, the shorter id is not taken
    // for the end of the longer one, while the second 12 repeats the first: two recipients, and
    // the first name is "A".
    const Case cases[] = {
        {"gpg 1.4: the hint names the user, gpg's line the contact",
         gpg14DetectTwo,
         {"C61B311E1D0646C6", "45839E1A2AED874D"},
         "C61B311E1D0646C6",
         "User One <user@x.org>",
         true},
        {"gpg 2.2: each named by the line with its key id",
         gpg22DetectTwo,
         {"DC21EE20883FD1FA", "0451261D8C8C6A25"},
         "DC21EE20883FD1FA",
         "User One <user@x.org>",
         true},
        {"gpg 2.2: the first named is the first in packet order, not the first printed",
         crlf("[GNUPG:] ENC_TO DC21EE20883FD1FA 1 0\n[GNUPG:] ENC_TO 0451261D8C8C6A25 1 0\n"
              "gpg: encrypted with 1024-bit RSA key, ID 0451261D8C8C6A25, created 2026-12-25\n"
              "      \"Contact Two <contact@x.org>\"\n"),
         {"DC21EE20883FD1FA", "0451261D8C8C6A25"},
         "0451261D8C8C6A25",
         "Contact Two <contact@x.org>",
         true},
        {"a key gpg names no user id for",
         crlf("[GNUPG:] ENC_TO 798AD43A2D46AB86 1 0\n"
              "gpg: encrypted with RSA key, ID 798AD43A2D46AB86\n"
              "[GNUPG:] NO_SECKEY 798AD43A2D46AB86\n"),
         {"798AD43A2D46AB86"},
         "",
         "",
         true},
        // What follows the start of the data is no recipient: a text gpg
        // printed of a message can say anything.
        {"nothing after the data begins",
         crlf("[GNUPG:] ENC_TO C61B311E1D0646C6 1 0\n[GNUPG:] BEGIN_DECRYPTION\n"
              "[GNUPG:] PLAINTEXT 62 1798214796 x\n[GNUPG:] ENC_TO 0451261D8C8C6A25 1 0\n"
              "gpg: encrypted with 1024-bit RSA key, ID 1D0646C6, created 2026\n"
              "      \"Planted <p@x.org>\"\n"),
         {"C61B311E1D0646C6"},
         "",
         "",
         true},
        {"a status word inside a line is none",
         crlf("x [GNUPG:] ENC_TO C61B311E1D0646C6 1 0\n[GNUPG:] ENC_TOO 0451261D8C8C6A25\n"
              "[GNUPG:] ENC_TO zz 1 0\n[GNUPG:] ENC_TO 798AD43A2D46AB86 1 0\n"),
         {"798AD43A2D46AB86"},
         "",
         "",
         true},
        {"the same key twice is one recipient",
         crlf("[GNUPG:] ENC_TO C61B311E1D0646C6 1 0\n[GNUPG:] ENC_TO c61b311e1d0646c6 1 0\n"),
         {"C61B311E1D0646C6"},
         "",
         "",
         true},
        {"an empty name is none: the next recipient's",
         crlf("[GNUPG:] ENC_TO 00000000000000AA 1 0\n[GNUPG:] ENC_TO 00000000000000BB 1 0\n"
              "gpg: encrypted with RSA key, ID 00000000000000AA\n      \"\"\n"
              "gpg: encrypted with RSA key, ID 00000000000000BB\n      \"Bob <b@x.org>\"\n"),
         {"00000000000000AA", "00000000000000BB"},
         "00000000000000BB",
         "Bob <b@x.org>",
         true},
        // A stored template without --status-fd: gpg's lines, in their order.
        {"without status lines, gpg's lines",
         crlf("gpg: encrypted with 1024-bit RSA key, ID 2AED874D, created 2026-12-25\n"
              "      \"Contact Two <contact@x.org>\"\n"
              "gpg: encrypted with 1024-bit RSA key, ID 1D0646C6, created 2026-12-25\n"
              "      \"User One <user@x.org>\"\n"),
         {"2AED874D", "1D0646C6"},
         "2AED874D",
         "Contact Two <contact@x.org>",
         false},
        {"without status lines, a key id that ends another is another key",
         crlf("gpg: encrypted with RSA key, ID 0012\n      \"A\"\n"
              "gpg: encrypted with RSA key, ID 12\n      \"B\"\n"
              "gpg: encrypted with RSA key, ID 12\n      \"C\"\n"),
         {"0012", "12"},
         "0012",
         "A",
         false},
        {"status lines without a recipient: gpg's lines",
         crlf("[GNUPG:] KEY_CONSIDERED DDD153623E3324BB9A54DEBD040C62EEAD3A7DD7 0\n"
              "gpg: encrypted with 1024-bit RSA key, ID 1D0646C6, created 2026-12-25\n"
              "      \"User One <user@x.org>\"\n"),
         {"1D0646C6"},
         "1D0646C6",
         "User One <user@x.org>",
         false},
        {"nothing", "", {}, "", "", false},
    };
    for (const Case& c : cases) {
        // Adds the row's name to the message of a check that fails further down, also inside
        // recipientsOf(). Without it a failure would not say which row it belongs to.
        SCOPED_TRACE(c.name);
        const Recipients r = recipientsOf(c.output);
        EXPECT_EQ(keyIdsIn(r), c.keyIds);
        // Turned into std::string so that the text is compared and not an address; an empty field
        // then equals the "" of the rows without a name.
        EXPECT_EQ(std::string(r.userIdKeyId), c.namedKeyId);
        EXPECT_EQ(std::string(r.userId), c.userId);
        EXPECT_EQ(r.fromStatusLines, c.fromStatusLines);
    }
}

// However many keys a message names, each is kept: a cut-off would change
// whom the message is for.
TEST_F(GpgOutputTest, EveryRecipientIsKept) {
    std::string output;
    for (int i = 0; i < 1000; ++i) {
        // Large enough: "[GNUPG:] ENC_TO " has 16 characters, the id 16, " 1 0" 4 and CR LF 2, so
        // 38 and the closing zero. snprintf would cut a longer line silently, and the line end
        // would be lost with it.
        char line[64];
        // i + 1 makes a different id for each line, from 1 to 1000, so none is dropped as a repeat
        // and none is all zeros. CR LF is part of the format because this output does not go
        // through crlf().
        std::snprintf(line, sizeof line, "[GNUPG:] ENC_TO %016X 1 0\r\n", i + 1);
        output += line;
    }
    const Recipients r = recipientsOf(output);
    // ASSERT, because the next line reads index 999, which exists only if all the recipients were
    // kept.
    ASSERT_EQ(r.count(), 1000u);
    // The last line was written with i = 999, so its id is 1000, which is 3E8 in hex, filled up to
    // 16 digits. Finding it at the last index shows that the order was kept too.
    EXPECT_STREQ(r.keyId(999), "00000000000003E8");
}

TEST_F(GpgOutputTest, MessageForAPassphraseIsTold) {
    // The output has both the NEED_PASSPHRASE_SYM status line and gpg's own line "encrypted with 1
    // passphrase". The latter starts like the lines that name a key, but must not become a
    // recipient.
    const Recipients r = recipientsOf(crlf("gpg: AES encrypted data\n[GNUPG:] NEED_PASSPHRASE_SYM "
                                           "7 3 2\ngpg: encrypted with 1 passphrase\n"));
    EXPECT_TRUE(r.forPassphrase);
    // Passphrase and keys are told apart: the flag is set while the list of keys stays empty, so a
    // count of 0 alone does not mean that the message is for nobody.
    EXPECT_EQ(r.count(), 0u);
}

// The hint is gpg's UTF-8; gpg's line is in its own character set, with
// escapes, which gpg 2.3 and later write with the backslash doubled.
TEST_F(GpgOutputTest, NamesReadAsTheKeyListsShowThem) {
    // Has to come before the outputs are read, as the names expected below are in this code page.
    // In Windows-1251 the letter U+0414 is the single byte C4; in gpg's UTF-8 it is the two bytes
    // D0 94.
    host_.setCodePage(1251);
    struct Case {
        const char* name;
        std::string output;
        // The name as bytes of code page 1251, or with a visible escape where the name held a
        // control character: the byte 01 between a and z becomes the four characters \x01.
        const char* expected;
    };
    // The backslashes are escaped once more for C++: four in the source are two in gpg's output.
    // So \\xd0\\x94 as gpg prints it stands for the bytes D0 94, which are one UTF-8 letter and
    // end up as the one byte C4. Turning each escape into a letter of its own would give two wrong
    // ones, so the bytes have to be joined before the conversion.
    const Case cases[] = {
        {"USERID_HINT in UTF-8",
         crlf("[GNUPG:] ENC_TO C61B311E1D0646C6 1 0\n"
              "[GNUPG:] USERID_HINT C61B311E1D0646C6 \xd0\x94\xd0\xbc\xd0\xb8\xd1\x82\xd1\x80"
              "\xd0\xb8\xd0\xb9 <d@x.org>\n"),
         "\xc4\xec\xe8\xf2\xf0\xe8\xe9 <d@x.org>"},
        {"a control character in USERID_HINT stays an escape",
         crlf("[GNUPG:] ENC_TO C61B311E1D0646C6 1 0\n"
              "[GNUPG:] USERID_HINT C61B311E1D0646C6 a\x01z\n"),
         "a\\x01z"},
        // As gpg 2.4.8 printed the same name.
        {"gpg 2.4's doubled escapes",
         crlf("[GNUPG:] ENC_TO DC21EE20883FD1FA 1 0\n"
              "gpg: encrypted with rsa3072 key, ID DC21EE20883FD1FA, created 2026-12-25\n"
              "      \"\\\\xd0\\\\x94\\\\xd0\\\\xbc\\\\xd0\\\\xb8\\\\xd1\\\\x82\\\\xd1\\\\x80"
              "\\\\xd0\\\\xb8\\\\xd0\\\\xb9 <d@x.org>\"\n"),
         "\xc4\xec\xe8\xf2\xf0\xe8\xe9 <d@x.org>"},
        {"without status lines, 2.4's doubled escapes too",
         crlf("gpg: encrypted with rsa3072 key, ID DC21EE20883FD1FA, created 2026-12-25\n"
              "      \"\\\\xd0\\\\x94 <d@x.org>\"\n"),
         "\xc4 <d@x.org>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recipients r = recipientsOf(c.output);
        // Stops the test if the recipient itself was not found; a wrong name would otherwise be
        // reported for what is really a missing key.
        ASSERT_EQ(r.count(), 1u);
        EXPECT_STREQ(r.userId, c.expected);
    }
}

// --- decryption runs ------------------------------------------------------------

struct DecryptionCase {
    // Also serves as the test's name, from which the generator at the end of the table drops all
    // but letters and digits. Two rows must therefore differ in more than blanks and punctuation.
    const char* name;
    std::string output;
    // What is known of the run besides its output. In order, the rows give how the run ended,
    // gpg's exit code, whether a plain file is there, whether the message is for a passphrase
    // alone, and whether the data is AEAD. Fields a row leaves out are set by the type's defaults,
    // so inserting a field in the middle would shift the rows silently.
    DecryptionFacts facts;
    DecryptVerdict verdict;
    // In these rows it is the text of the last "gpg: " line without that prefix, and empty where
    // there is none. The line "encrypted with 1024-bit RSA key" is no reason: gpg14Decrypted has
    // it and expects "". A reason can also come with a message that was decrypted, as with an
    // unknown signer.
    const char* reason;
    // True in the rows where the signer's key is unknown and the message still counts as
    // decrypted. It stays last with a default so that the other rows can leave it out. The row
    // where "Can't check signature" is followed by the warning of a manipulated message expects
    // false.
    bool signatureUnchecked = false;
};

// The run ended by itself with exit code 0 and left a plain file. That alone does not make a
// message decrypted: the rows without integrity protection use the same facts and expect
// notIntegrityProtected.
constexpr DecryptionFacts ranOk{RunEnd::ok, 0, true};
constexpr DecryptionFacts failedNoFile{RunEnd::ok, 2, false};
// Exit code 2 with a plain file, which settles nothing by itself. An unknown signer gives these
// facts for a message that was decrypted; a manipulated one, and one cut at --max-output, give
// them too and must not count as decrypted.
constexpr DecryptionFacts failedWithFile{RunEnd::ok, 2, true};

// Used by two rows, once with ranOk and once for a message for a passphrase alone; both expect
// decrypted. Its first line has neither the status prefix nor "gpg: " and has to be passed over.
const std::string gpg14Decrypted = crlf(R"(Reading passphrase from file descriptor 0 ...
[GNUPG:] ENC_TO C61B311E1D0646C6 1 0
[GNUPG:] USERID_HINT C61B311E1D0646C6 User One <user@x.org>
[GNUPG:] NEED_PASSPHRASE C61B311E1D0646C6 0E8AAFC785001E4C 1 0
[GNUPG:] GOOD_PASSPHRASE
gpg: encrypted with 1024-bit RSA key, ID 1D0646C6, created 2026-12-25
      "User One <user@x.org>"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9
[GNUPG:] PLAINTEXT 62 1798214796 plain.txt
[GNUPG:] PLAINTEXT_LENGTH 6
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
)");

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Its rows copy strings such as gpg14Decrypted, which are defined above it in the same
// source file and so are initialised first.
const std::vector<DecryptionCase>& decryptionCases() {
    // Two fields are worth tracing. ERROR pkdecrypt_failed 67108875 is 4 * 16777216 + 11, and code
    // 11 means a bad passphrase; 67108963 is the same source with code 99 and is a plain failure.
    // Comparing the whole number with 11 would miss the first. In DECRYPTION_INFO, "2 9" has
    // integrity protection, "0 9" and "0 9 0" have none, and "0 9 2" is AEAD data, so a leading 0
    // is not enough to refuse a message.
    static const std::vector<DecryptionCase> cases = {
        {"gpg 1.4 decrypted", gpg14Decrypted, ranOk, DecryptVerdict::decrypted, ""},
        {"gpg 2.2 decrypted",
         crlf("[GNUPG:] ENC_TO DC21EE20883FD1FA 1 0\n"
              "[GNUPG:] DECRYPTION_KEY 11F552FDECB7CED3AD4E4D2CDC21EE20883FD1FA "
              "DDD153623E3324BB9A54DEBD040C62EEAD3A7DD7 u\n"
              "[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9 0\n"
              "[GNUPG:] PLAINTEXT 62 1798214796 plain.txt\n[GNUPG:] DECRYPTION_OKAY\n"
              "[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         ranOk, DecryptVerdict::decrypted, ""},
        {"gpg 1.4, signer unknown: exit code 2",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9\n"
              "[GNUPG:] PLAINTEXT 62 1798214837 plain.txt\n"
              "gpg: Signature made Fri Dec 25 16:07:17 2026 UTC using RSA key ID 2AED874D\n"
              "[GNUPG:] ERRSIG 45839E1A2AED874D 1 8 00 1798214837 9\n"
              "[GNUPG:] NO_PUBKEY 45839E1A2AED874D\n"
              "gpg: Can't check signature: public key not found\n[GNUPG:] DECRYPTION_OKAY\n"
              "[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         failedWithFile, DecryptVerdict::decrypted, "Can't check signature: public key not found",
         true},
        {"gpg 2.2, signer unknown: exit code 2",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9 0\n"
              "[GNUPG:] PLAINTEXT 62 1798214837 plain.txt\n[GNUPG:] NEWSIG contact@x.org\n"
              "gpg: Signature made Fri Dec 25 16:07:17 2026 UTC\n"
              "[GNUPG:] ERRSIG 0451261D8C8C6A25 1 10 00 1798214837 9 "
              "CF2897F024F2ACE4CCB81C180451261D8C8C6A25\n"
              "[GNUPG:] NO_PUBKEY 0451261D8C8C6A25\n"
              "gpg: Can't check signature: No public key\n[GNUPG:] DECRYPTION_OKAY\n"
              "[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         failedWithFile, DecryptVerdict::decrypted, "Can't check signature: No public key", true},
        {"gpg 1.4, wrong passphrase",
         crlf("[GNUPG:] ENC_TO C61B311E1D0646C6 1 0\n"
              "[GNUPG:] BAD_PASSPHRASE C61B311E1D0646C6\n"
              "gpg: public key decryption failed: bad passphrase\n"
              "[GNUPG:] ERROR pkdecrypt_failed 11\n[GNUPG:] BEGIN_DECRYPTION\n"
              "[GNUPG:] DECRYPTION_FAILED\n"
              "gpg: decryption failed: secret key not available\n[GNUPG:] END_DECRYPTION\n"),
         failedNoFile, DecryptVerdict::badPassphrase,
         "decryption failed: secret key not available"},
        // No BAD_PASSPHRASE: the agent's error source with code 11.
        {"gpg 2.2 with the loopback pinentry, wrong passphrase",
         crlf("[GNUPG:] ENC_TO DC21EE20883FD1FA 1 0\n"
              "gpg: public key decryption failed: Bad passphrase\n"
              "[GNUPG:] ERROR pkdecrypt_failed 67108875\n[GNUPG:] BEGIN_DECRYPTION\n"
              "[GNUPG:] DECRYPTION_FAILED\ngpg: decryption failed: No secret key\n"
              "[GNUPG:] END_DECRYPTION\n"),
         failedNoFile, DecryptVerdict::badPassphrase, "decryption failed: No secret key"},
        {"gpg 2.2, the agent cancelled: not a passphrase",
         crlf("[GNUPG:] ENC_TO DC21EE20883FD1FA 1 0\n"
              "[GNUPG:] ERROR pkdecrypt_failed 67108963\n[GNUPG:] BEGIN_DECRYPTION\n"
              "[GNUPG:] DECRYPTION_FAILED\n[GNUPG:] END_DECRYPTION\n"),
         failedNoFile, DecryptVerdict::failed, ""},
        {"gpg 1.4, for a passphrase alone, wrong",
         crlf("gpg: AES encrypted data\n[GNUPG:] NEED_PASSPHRASE_SYM 7 3 2\n"
              "gpg: encrypted with 1 passphrase\n[GNUPG:] BEGIN_DECRYPTION\n"
              "[GNUPG:] DECRYPTION_INFO 2 7\n[GNUPG:] DECRYPTION_FAILED\n"
              "gpg: decryption failed: bad key\n[GNUPG:] END_DECRYPTION\n"),
         failedNoFile, DecryptVerdict::badPassphrase, "decryption failed: bad key"},
        {"gpg 2.2, for a passphrase alone, wrong",
         crlf("[GNUPG:] NEED_PASSPHRASE_SYM 9 3 2\ngpg: encrypted with 1 passphrase\n"
              "[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9 0\n"
              "[GNUPG:] ERROR symkey_decrypt.maybe_error 11_BAD_PASSPHRASE\n"
              "[GNUPG:] DECRYPTION_FAILED\ngpg: decryption failed: Bad session key\n"
              "[GNUPG:] END_DECRYPTION\n"),
         failedNoFile, DecryptVerdict::badPassphrase, "decryption failed: Bad session key"},
        // The message was looked at before: a session key for a passphrase
        // and none for a key. Whatever gpg says of a failed attempt, the
        // passphrase was wrong; a run that never started says nothing of it.
        {"for a passphrase alone, gpg's words of no secret key",
         crlf("gpg: decryption failed: secret key not available\n"),
         {RunEnd::ok, 2, false, true},
         DecryptVerdict::badPassphrase,
         "decryption failed: secret key not available"},
        {"for a passphrase alone, a failure without NEED_PASSPHRASE_SYM",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_FAILED\n"
              "gpg: decryption failed: invalid packet\n[GNUPG:] END_DECRYPTION\n"),
         {RunEnd::ok, 2, false, true},
         DecryptVerdict::badPassphrase,
         "decryption failed: invalid packet"},
        {"for a passphrase alone, decrypted",
         gpg14Decrypted,
         {RunEnd::ok, 0, true, true},
         DecryptVerdict::decrypted,
         ""},
        {"for a passphrase alone, too large",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n"),
         {RunEnd::fileTooLong, 0, true, true},
         DecryptVerdict::tooLarge,
         ""},
        {"for a passphrase alone, gpg not run",
         "",
         {RunEnd::spawnFailed, 0, false, true},
         DecryptVerdict::failed,
         ""},
        {"gpg 1.4, no secret key",
         crlf("[GNUPG:] ENC_TO 45839E1A2AED874D 1 0\n"
              "gpg: encrypted with 1024-bit RSA key, ID 2AED874D, created 2026-12-25\n"
              "      \"Contact Two <contact@x.org>\"\n[GNUPG:] NO_SECKEY 45839E1A2AED874D\n"
              "[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_FAILED\n"
              "gpg: decryption failed: secret key not available\n[GNUPG:] END_DECRYPTION\n"),
         failedNoFile, DecryptVerdict::noSecretKey, "decryption failed: secret key not available"},
        {"gpg 2.2, no secret key",
         crlf("[GNUPG:] ENC_TO 0451261D8C8C6A25 1 0\n[GNUPG:] NO_SECKEY 0451261D8C8C6A25\n"
              "[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_FAILED\n"
              "gpg: decryption failed: No secret key\n[GNUPG:] END_DECRYPTION\n"),
         failedNoFile, DecryptVerdict::noSecretKey, "decryption failed: No secret key"},
        // gpg 1.4 decrypts data without integrity protection with a warning
        // and exit code 0; 2.2 forces it to fail. Neither is shown.
        {"gpg 1.4, not integrity protected",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 0 9\n"
              "[GNUPG:] PLAINTEXT 62 1798214837 plain.txt\n[GNUPG:] DECRYPTION_OKAY\n"
              "gpg: WARNING: message was not integrity protected\n[GNUPG:] END_DECRYPTION\n"),
         ranOk, DecryptVerdict::notIntegrityProtected,
         "WARNING: message was not integrity protected"},
        {"gpg 1.4 in another language, not integrity protected",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 0 9\n"
              "[GNUPG:] DECRYPTION_OKAY\ngpg: WARNUNG: Botschaft war nicht "
              "integrit\xe4tsgesch\xfctzt\n[GNUPG:] END_DECRYPTION\n"),
         ranOk, DecryptVerdict::notIntegrityProtected,
         "WARNUNG: Botschaft war nicht integrit\xe4tsgesch\xfctzt"},
        {"gpg 2.2, not integrity protected",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 0 9 0\n"
              "[GNUPG:] PLAINTEXT 62 1798216035 plain.txt\n"
              "gpg: WARNING: message was not integrity protected\n"
              "gpg: decryption forced to fail!\n[GNUPG:] DECRYPTION_FAILED\n"
              "[GNUPG:] END_DECRYPTION\n"),
         failedWithFile, DecryptVerdict::notIntegrityProtected, "decryption forced to fail!"},
        {"AEAD data with integrity (DECRYPTION_INFO 0 9 2)",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 0 9 2\n"
              "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         ranOk, DecryptVerdict::decrypted, ""},
        {"changed on its way",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9\n"
              "gpg: WARNING: encrypted message has been manipulated!\n[GNUPG:] BADMDC\n"
              "[GNUPG:] DECRYPTION_FAILED\n[GNUPG:] END_DECRYPTION\n"),
         failedWithFile, DecryptVerdict::failed,
         "WARNING: encrypted message has been manipulated!"},
        // gpg 1.4 skips an AEAD packet without a word, with exit code 0.
        {"gpg 1.4, a packet it skips",
         crlf("[GNUPG:] ENC_TO C61B311E1D0646C6 1 0\n"
              "[GNUPG:] USERID_HINT C61B311E1D0646C6 User One <user@x.org>\n"
              "[GNUPG:] NEED_PASSPHRASE C61B311E1D0646C6 0E8AAFC785001E4C 1 0\n"
              "[GNUPG:] GOOD_PASSPHRASE\n"),
         {RunEnd::ok, 0, false},
         DecryptVerdict::nothingWritten,
         ""},
        // DECRYPTION_OKAY after gpg stopped writing: the file is cut.
        {"gpg 1.4 stopped at --max-output",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9\n"
              "[GNUPG:] PLAINTEXT_LENGTH 6000000\n"
              "gpg: Error writing to `C:\\TEMP\\pmx\\pmy': exceeded --max-output limit\n\n"
              "gpg: handle plaintext failed: file write error\n[GNUPG:] DECRYPTION_OKAY\n"
              "[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         failedWithFile, DecryptVerdict::tooLarge, "handle plaintext failed: file write error"},
        {"gpg 2.2 stopped at --max-output",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9 0\n"
              "gpg: error writing to '/tmp/pmx/pmy': exceeded --max-output limit\n\n"
              "gpg: handle plaintext failed: Provided object is too large\n"
              "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         failedWithFile, DecryptVerdict::tooLarge,
         "handle plaintext failed: Provided object is too large"},
        {"the runner ended gpg for its file",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n"),
         {RunEnd::fileTooLong, 0, true},
         DecryptVerdict::tooLarge,
         ""},
        {"gpg not run", "", {RunEnd::spawnFailed, 0, false}, DecryptVerdict::failed, ""},
        // A signer's user id is the sender's to choose: it says nothing.
        {"a signer named like gpg's words",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9 0\n"
              "gpg: Good signature from \"exceeded --max-output limit\" [unknown]\n"
              "gpg: Good signature from \"x not integrity protected\" [unknown]\n"
              "[GNUPG:] GOODSIG 0451261D8C8C6A25 x\n[GNUPG:] DECRYPTION_OKAY\n"
              "[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         ranOk, DecryptVerdict::decrypted,
         "Good signature from \"x not integrity protected\" [unknown]"},
        {"exit code 2 without a signature: not decrypted",
         crlf("[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9 0\n"
              "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n[GNUPG:] END_DECRYPTION\n"),
         failedWithFile, DecryptVerdict::failed, ""},
        {"DECRYPTION_OKAY without a plain file",
         crlf("[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n"),
         {RunEnd::ok, 0, false},
         DecryptVerdict::nothingWritten,
         ""},
        // A stored template without --status-fd: gpg's messages, as before.
        {"no status lines: exit code 0", "", ranOk, DecryptVerdict::decrypted, ""},
        {"no status lines: signer unknown",
         crlf("gpg: Signature made Fri Dec 25 16:07:17 2026 UTC using RSA key ID 2AED874D\n"
              "gpg: Can't check signature: public key not found\n"),
         failedWithFile, DecryptVerdict::decrypted, "Can't check signature: public key not found",
         true},
        {"no status lines: wrong passphrase",
         crlf("gpg: encrypted with 1024-bit RSA key, ID 1D0646C6, created 2026-12-25\n"
              "      \"User One <user@x.org>\"\n"
              "gpg: public key decryption failed: bad passphrase\n"
              "gpg: decryption failed: secret key not available\n"),
         failedNoFile, DecryptVerdict::badPassphrase,
         "decryption failed: secret key not available"},
        {"no status lines: no secret key",
         crlf("gpg: decryption failed: secret key not available\n"), failedNoFile,
         DecryptVerdict::noSecretKey, "decryption failed: secret key not available"},
        {"no status lines: gpg 1.4's exit code 0 without protection",
         crlf("gpg: WARNING: message was not integrity protected\n"), ranOk,
         DecryptVerdict::notIntegrityProtected, "WARNING: message was not integrity protected"},
        {"no status lines: exit code 0, nothing written",
         "",
         {RunEnd::ok, 0, false},
         DecryptVerdict::nothingWritten,
         ""},
        {"no status lines: --max-output",
         crlf("gpg: Error writing to `x': exceeded --max-output limit\n"), failedWithFile,
         DecryptVerdict::tooLarge, "Error writing to `x': exceeded --max-output limit"},
        {"no status lines: a signature and a failure",
         crlf("gpg: Can't check signature: public key not found\n"
              "gpg: WARNING: encrypted message has been manipulated!\n"),
         failedWithFile, DecryptVerdict::failed,
         "WARNING: encrypted message has been manipulated!"},
    };
    return cases;
}

// Not derived from GpgOutputTest, so this suite makes and binds no host of its own. A change that
// lets readDecryption() depend on a bound host would need another fixture here.
class DecryptionVerdicts : public ::testing::TestWithParam<DecryptionCase> {};

// Runs once for each row of decryptionCases(). The output and the facts go in together, because
// neither decides alone: DECRYPTION_OKAY without a plain file is nothingWritten, and the empty
// output is decrypted, failed or nothingWritten depending on the facts.
TEST_P(DecryptionVerdicts, FollowWhatGpgSays) {
    const DecryptionCase& c = GetParam();
    DecryptResult outcome;
    // Starts from a verdict the row does not expect: failed where decrypted is expected, decrypted
    // everywhere else. If readDecryption() left the field as it was, the check below would fail
    // instead of passing by luck.
    outcome.verdict =
        DecryptVerdict::decrypted == c.verdict ? DecryptVerdict::failed : DecryptVerdict::decrypted;
    Read read(c.output);
    readDecryption(read.lines, c.facts, outcome);
    EXPECT_EQ(outcome.verdict, c.verdict);
    EXPECT_STREQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.signatureUnchecked, c.signatureUnchecked);
    // The expected value is worked out from the output itself, so a row needs no field for it.
    // Unlike the flag of the same name in Recipients, this one is true as soon as a status line is
    // there, whatever it says.
    EXPECT_EQ(outcome.fromStatusLines, c.output.find("[GNUPG:] ") != std::string::npos);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecryptionCase. It prints the row's name where a dump of the object's bytes would appear
// otherwise.
void PrintTo(const DecryptionCase& c, std::ostream* os) {
    *os << c.name;
}

// Makes one test per row. The last argument gives the test its name; GoogleTest takes only
// letters, digits and underscores there and refuses empty or repeated names, so a new row needs a
// name that is still different without its punctuation.
INSTANTIATE_TEST_SUITE_P(Outputs, DecryptionVerdicts, ::testing::ValuesIn(decryptionCases()),
                         [](const auto& info) {
                             std::string name;
                             // Keeps letters and digits and drops the rest: "gpg 1.4 decrypted"
                             // becomes "gpg14decrypted". The cast is needed because std::isalnum
                             // is undefined for negative values, which a plain char above 127 can
                             // have.
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// --- signatures inside a decrypted message -----------------------------------------

// What the status lines of a decryption say of the signatures, as gpg 1.4
// (no NEWSIG, ERRSIG without the fingerprint), 2.2 and 2.4 (FAILURE gpg-exit
// after a nonzero exit) printed them for the messages of
// tests/data/signatures, and whether the text may be shown.
struct ExpectedSignature {
    SignatureState state;
    // The id of the key that signed, which need not be the primary key. In the rows with a signing
    // fingerprint it is the last 16 digits of that one: 1F120423579D2A95 ends aliceSigning, while
    // alicePrimary ends in 765E3CDC07AADDDA.
    const char* keyId;
    const char* primary; // VALIDSIG's last field
    const char* signing; // VALIDSIG's first, or ERRSIG's seventh
};
// One run with the signatures expected from it. The verdict says whether the text may be shown and
// the list says what is known of the signers; the two are checked apart because a message with a
// bad signature can still count as decrypted.
struct SignatureCase {
    const char* name;
    std::string output;
    DecryptionFacts facts;
    DecryptVerdict verdict;
    // In the order gpg reports them. The pointers inside refer to string literals, so copying a
    // row is harmless; a pointer into a temporary std::string would dangle here.
    std::vector<ExpectedSignature> signatures;
    // Signatures beyond those the list can hold. With six in the output and four kept it is 2; the
    // other rows leave it out and get 0.
    std::size_t more = 0;
};

// The start shared by the rows, with bare LF: the rows join the pieces first and put the whole
// through crlf() once. "2 9 0" announces data with integrity protection that is not AEAD, so a
// GOODMDC line is still needed to confirm it.
const std::string decrypting = "[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO 2 9 0\n"
                               "[GNUPG:] PLAINTEXT 62 1704070800 plain.txt\n";
// The end of a run that gpg carried through. Rows without it, or with just a part of it, are runs
// where the integrity of the data was not confirmed; that is what separates unverifiedSignature
// from decrypted for a signature that is not good.
const std::string decrypted = "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n"
                              "[GNUPG:] END_DECRYPTION\n";
// The two lines belong together: GOODSIG gives the outcome, the key id and the user id, and the
// VALIDSIG after it adds the fingerprints. Its first field is the key that signed, its last the
// primary key, and here they differ.
const std::string goodByAlice =
    "[GNUPG:] GOODSIG 1F120423579D2A95 Alice Example <alice@example.org>\n"
    "[GNUPG:] VALIDSIG CD414108C33599988E2073831F120423579D2A95 2024-01-01 1704070800 0 4 0 1 10 "
    "00 FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA\n";
// The last field of the VALIDSIG lines above and below. It is a constexpr pointer to a literal, so
// the rows can keep it without copying it.
constexpr const char* alicePrimary = "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA";
// The first field of VALIDSIG. Being different from alicePrimary, it lets a test notice when the
// two fingerprints are swapped.
constexpr const char* aliceSigning = "CD414108C33599988E2073831F120423579D2A95";
// This ERRSIG ends after the reason code 9, so the row that uses it expects an empty signing
// fingerprint. The NO_PUBKEY line repeats the key id and must not count as a second signature.
const std::string signerUnknown14 = "[GNUPG:] ERRSIG 9AB1B4D432970617 1 10 00 1704070800 9\n"
                                    "[GNUPG:] NO_PUBKEY 9AB1B4D432970617\n";
// Here the fingerprint follows the 9 as the seventh field and is expected as the signing one. The
// primary fingerprint stays empty, because no VALIDSIG comes with a key the keyring lacks.
const std::string signerUnknown22 = "[GNUPG:] ERRSIG 9AB1B4D432970617 1 10 00 1704070800 9 "
                                    "67DFFB7F673DF4D61FA6E7959AB1B4D432970617\n"
                                    "[GNUPG:] NO_PUBKEY 9AB1B4D432970617\n";
// No VALIDSIG follows a bad signature, so both fingerprints are expected to be empty. The second
// line is gpg's wording of the same outcome and must not add another signature.
const std::string badByAlice =
    "[GNUPG:] BADSIG 1F120423579D2A95 Alice Example <alice@example.org>\n"
    "gpg: BAD signature from \"Alice Example <alice@example.org>\" [unknown]\n";
// Expired, but mathematically valid, so gpg adds VALIDSIG and the fingerprints are expected as for
// a good signature. The expiry field is 1704240000, 86400 seconds or one day after the signing
// time 1704153600; in goodByAlice it is 0.
const std::string expiredByAlice =
    "[GNUPG:] EXPSIG 1F120423579D2A95 Alice Example <alice@example.org>\n"
    "[GNUPG:] VALIDSIG CD414108C33599988E2073831F120423579D2A95 2024-01-02 1704153600 1704240000 4 "
    "0 1 10 00 FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA\n";
// Exit code 1 with a plain file, used for bad and expired signatures. Rows with these facts expect
// decrypted as well as unverifiedSignature, so the exit code cannot be what decides: the integrity
// line in the output does.
constexpr DecryptionFacts exitOne{RunEnd::ok, 1, true};

// Built on the first call like decryptionCases(), after the strings above that its rows are joined
// from.
const std::vector<SignatureCase>& signatureCases() {
    using S = SignatureState;
    // The rule behind the verdicts: with a signature that is bad, expired or made by a revoked
    // key, the text counts as decrypted only if GOODMDC confirms it, or if the facts say the data
    // is AEAD, which has its own check. The two rows with the same BADSIG output and no GOODMDC
    // differ in that fact alone. ERRSIG with reason 9 is a missing key, with reason 4 a signature
    // that cannot be checked. KEYEXPIRED, SIGEXPIRED and KEYREVOKED start no signature, and a
    // SIGEXPIRED between EXPKEYSIG and its VALIDSIG does not part them.
    static const std::vector<SignatureCase> cases = {
        {"gpg 1.4: good, no NEWSIG",
         crlf(decrypting + goodByAlice + decrypted),
         ranOk,
         DecryptVerdict::decrypted,
         {{S::good, "1F120423579D2A95", alicePrimary, aliceSigning}}},
        {"gpg 2.2: good",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" + goodByAlice + decrypted),
         ranOk,
         DecryptVerdict::decrypted,
         {{S::good, "1F120423579D2A95", alicePrimary, aliceSigning}}},
        {"gpg 1.4: good and a signer the keyring lacks, one after the other",
         crlf(decrypting + goodByAlice + signerUnknown14 + decrypted),
         failedWithFile,
         DecryptVerdict::decrypted,
         {{S::good, "1F120423579D2A95", alicePrimary, aliceSigning},
          {S::missingKey, "9AB1B4D432970617", "", ""}}},
        {"gpg 2.4: good and a signer the keyring lacks, FAILURE gpg-exit",
         crlf(decrypting + "[GNUPG:] NEWSIG alice@example.org\n" + goodByAlice +
              "[GNUPG:] NEWSIG\n" + signerUnknown22 + decrypted +
              "[GNUPG:] FAILURE gpg-exit 33554433\n"),
         failedWithFile,
         DecryptVerdict::decrypted,
         {{S::good, "1F120423579D2A95", alicePrimary, aliceSigning},
          {S::missingKey, "9AB1B4D432970617", "", "67DFFB7F673DF4D61FA6E7959AB1B4D432970617"}}},
        {"gpg 2.4 alone: a signer the keyring lacks decrypts",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" + signerUnknown22 + decrypted +
              "[GNUPG:] FAILURE gpg-exit 33554433\n"),
         failedWithFile,
         DecryptVerdict::decrypted,
         {{S::missingKey, "9AB1B4D432970617", "", "67DFFB7F673DF4D61FA6E7959AB1B4D432970617"}}},
        {"gpg 2.2 with --batch stops at BADSIG",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" + badByAlice),
         exitOne,
         DecryptVerdict::unverifiedSignature,
         {{S::bad, "1F120423579D2A95", "", ""}}},
        {"gpg 2.4 with --batch stops at EXPSIG",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" + expiredByAlice +
              "[GNUPG:] FAILURE gpg-exit 33554433\n"),
         exitOne,
         DecryptVerdict::unverifiedSignature,
         {{S::expiredSignature, "1F120423579D2A95", alicePrimary, aliceSigning}}},
        {"gpg 2.2 without --batch goes on to GOODMDC after BADSIG",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" + badByAlice + decrypted),
         exitOne,
         DecryptVerdict::decrypted,
         {{S::bad, "1F120423579D2A95", "", ""}}},
        {"gpg 2.4 without --batch: EXPSIG, GOODMDC and FAILURE gpg-exit",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" + expiredByAlice + decrypted +
              "[GNUPG:] FAILURE gpg-exit 33554433\n"),
         exitOne,
         DecryptVerdict::decrypted,
         {{S::expiredSignature, "1F120423579D2A95", alicePrimary, aliceSigning}}},
        {"BADSIG and DECRYPTION_OKAY without GOODMDC: no integrity confirmed",
         crlf(decrypting + badByAlice + "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] END_DECRYPTION\n"),
         exitOne,
         DecryptVerdict::unverifiedSignature,
         {{S::bad, "1F120423579D2A95", "", ""}}},
        {"AEAD data: BADSIG and DECRYPTION_OKAY, its own check",
         crlf(decrypting + badByAlice + "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] END_DECRYPTION\n"),
         {RunEnd::ok, 1, true, false, true},
         DecryptVerdict::decrypted,
         {{S::bad, "1F120423579D2A95", "", ""}}},
        {"gpg 1.4: EXPKEYSIG among SIGEXPIRED lines",
         crlf(decrypting +
              "[GNUPG:] KEYEXPIRED 1704193200\n"
              "[GNUPG:] SIGEXPIRED deprecated-use-keyexpired-instead\n"
              "[GNUPG:] EXPKEYSIG 62CEF98B0C89D591 Bob Example <bob@example.org>\n"
              "[GNUPG:] SIGEXPIRED deprecated-use-keyexpired-instead\n"
              "[GNUPG:] VALIDSIG 8B05BBC4485FC38CE0F3044662CEF98B0C89D591 "
              "2024-01-01 1704070800 0 4 0 1 10 00 "
              "8C98B24F242DFBD8BA40602022DC768CE3ED1078\n" +
              decrypted),
         ranOk,
         DecryptVerdict::decrypted,
         {{S::expiredKey, "62CEF98B0C89D591", "8C98B24F242DFBD8BA40602022DC768CE3ED1078",
           "8B05BBC4485FC38CE0F3044662CEF98B0C89D591"}}},
        {"gpg 2.2: REVKEYSIG",
         crlf(decrypting +
              "[GNUPG:] NEWSIG\n"
              "[GNUPG:] REVKEYSIG 868C2C32903B8843 Carol Contact <carol@example.org>\n"
              "[GNUPG:] VALIDSIG 740499A666A30A8C7A29616E868C2C32903B8843 2024-01-01 1704070800 0 "
              "4 0 1 10 00 1B6A40138C8B973C5DD7342B35FF9347000556B9\n[GNUPG:] KEYREVOKED\n" +
              decrypted),
         ranOk,
         DecryptVerdict::decrypted,
         {{S::revokedKey, "868C2C32903B8843", "1B6A40138C8B973C5DD7342B35FF9347000556B9",
           "740499A666A30A8C7A29616E868C2C32903B8843"}}},
        {"REVKEYSIG and no GOODMDC",
         crlf(decrypting + "[GNUPG:] REVKEYSIG 868C2C32903B8843 Carol\n"
                           "[GNUPG:] DECRYPTION_OKAY\n"),
         ranOk,
         DecryptVerdict::unverifiedSignature,
         {{S::revokedKey, "868C2C32903B8843", "", ""}}},
        {"ERRSIG of an algorithm gpg lacks",
         crlf(decrypting +
              "[GNUPG:] NEWSIG\n"
              "[GNUPG:] ERRSIG 1122334455667788 "
              "99 10 00 1704070800 4\n" +
              decrypted),
         failedWithFile,
         DecryptVerdict::decrypted,
         {{S::uncheckable, "1122334455667788", "", ""}}},
        // VALIDSIG belongs to the good outcome before it: after BADSIG, or
        // with none before it, it says nothing.
        {"a VALIDSIG without a good outcome before it",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" +
              "[GNUPG:] VALIDSIG CD414108C33599988E2073831F120423579D2A95 x x 0 4 0 1 10 00 "
              "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA\n" +
              badByAlice +
              "[GNUPG:] VALIDSIG CD414108C33599988E2073831F120423579D2A95 x x 0 4 0 1 10 00 "
              "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA\n" +
              decrypted),
         exitOne,
         DecryptVerdict::decrypted,
         {{S::bad, "1F120423579D2A95", "", ""}}},
        {"not signed", crlf(decrypting + decrypted), ranOk, DecryptVerdict::decrypted, {}},
        {"six signatures: four kept, two counted",
         crlf(decrypting + "[GNUPG:] NEWSIG\n" + goodByAlice + "[GNUPG:] NEWSIG\n" + goodByAlice +
              "[GNUPG:] NEWSIG\n" + goodByAlice + "[GNUPG:] NEWSIG\n" + goodByAlice +
              "[GNUPG:] NEWSIG\n" + goodByAlice + "[GNUPG:] NEWSIG\n" + badByAlice + decrypted),
         exitOne,
         DecryptVerdict::decrypted,
         {{S::good, "1F120423579D2A95", alicePrimary, aliceSigning},
          {S::good, "1F120423579D2A95", alicePrimary, aliceSigning},
          {S::good, "1F120423579D2A95", alicePrimary, aliceSigning},
          {S::good, "1F120423579D2A95", alicePrimary, aliceSigning}},
         2},
    };
    return cases;
}

// A suite of its own beside DecryptionVerdicts, because its rows carry a list of signatures; both
// go through readDecryption(). It binds no host either.
class SignatureReading : public ::testing::TestWithParam<SignatureCase> {};

// Signatures are counted by their outcome lines and not by NEWSIG: the gpg 1.4 row with two
// signers has no NEWSIG and expects two entries, and a NEWSIG followed by a stray VALIDSIG and a
// BADSIG expects one.
TEST_P(SignatureReading, EachSignatureInGpgsOrder) {
    const SignatureCase& c = GetParam();
    DecryptResult outcome;
    Read read(c.output);
    readDecryption(read.lines, c.facts, outcome);
    EXPECT_EQ(outcome.verdict, c.verdict);
    const Signatures& s = outcome.signatures;
    // True for the unsigned message too. It says that status lines were there to judge by, so that
    // "not signed" can be told from "not known"; the number of signatures is in count and more.
    EXPECT_TRUE(s.read);
    // ASSERT, because the loop below uses s.count to index the row's list as well. With a
    // signature too many it would read past the end of the expected ones.
    ASSERT_EQ(s.count, c.signatures.size());
    // Checked apart from count: reading that drops the fifth and sixth signature without counting
    // them would still give the right four entries.
    EXPECT_EQ(s.more, c.more);
    for (std::size_t i = 0; i < s.count; ++i) {
        // Puts the index of the signature into the message of a failed check, since several
        // signatures of one row can look alike.
        SCOPED_TRACE(i);
        EXPECT_EQ(s.list[i].state, c.signatures[i].state);
        EXPECT_STREQ(s.list[i].keyId, c.signatures[i].keyId);
        EXPECT_STREQ(s.list[i].primaryFingerprint, c.signatures[i].primary);
        EXPECT_STREQ(s.list[i].signingFingerprint, c.signatures[i].signing);
    }
    // The counted ones are in the states too: the BAD one beyond the four.
    EXPECT_EQ(s.any(SignatureState::bad), c.output.find("BADSIG") != std::string::npos);
}

// Prints the row by its name in failure messages; like the one for DecryptionCase, it has to be in
// the namespace of its type to be found.
void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

// The prefix Outputs may be used again because the suite is another one. The names need to be
// unique within this table only.
INSTANTIATE_TEST_SUITE_P(Outputs, SignatureReading, ::testing::ValuesIn(signatureCases()),
                         [](const auto& info) {
                             std::string name;
                             // The same reduction as for the decryption rows: "gpg 2.2: good"
                             // becomes "gpg22good". A row called "gpg 2.2, good" would get the
                             // same name and be refused.
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// The counterpart to SignatureReading. Without status lines the message is still decrypted, by
// exit code 0 and the plain file, but nothing is claimed of its signatures, even though gpg's own
// line speaks of a good one.
TEST_F(GpgOutputTest, SignaturesWithoutStatusLinesAreNotRead) {
    DecryptResult outcome;
    const std::string output =
        crlf("gpg: Good signature from \"Alice Example <alice@example.org>\"\n");
    Read read(output);
    readDecryption(read.lines, ranOk, outcome);
    EXPECT_EQ(outcome.verdict, DecryptVerdict::decrypted);
    EXPECT_FALSE(outcome.signatures.read) << "gpg's words say nothing the line may claim";
    // The count is 0 here just as for an unsigned message, so whoever shows the result has to look
    // at read first.
    EXPECT_EQ(outcome.signatures.count, 0u);
}

// A signer's user id is the sender's to choose: it is one line, whatever it holds.
TEST_F(GpgOutputTest, SignersUserIdKeepsNoLineBreak) {
    DecryptResult outcome;
    // A bare CR stays inside the status line; shown as its escape.
    const std::string output =
        crlf(decrypting) +
        "[GNUPG:] GOODSIG 1F120423579D2A95 Eve\rSigned by the key you verified\r\n" +
        crlf(decrypted);
    Read read(output);
    readDecryption(read.lines, ranOk, outcome);
    // ASSERT, because the next line reads the first entry. A count of 2 would mean that the CR had
    // split the status line and its rest had been taken for something of its own.
    ASSERT_EQ(outcome.signatures.count, 1u);
    // Copied into a std::string so that the whole text is compared, and a failure prints it.
    const std::string userId = outcome.signatures.list[0].userId;
    // The CR, byte 0D, has become the four characters \x0d, so the text after it stays on the
    // signer's line and cannot pass for a line of the plugin. The double backslash is the C++
    // spelling of a single one.
    EXPECT_EQ(userId, "Eve\\x0dSigned by the key you verified");
}

// --- signing runs ------------------------------------------------------------------

TEST_F(GpgOutputTest, SigningRunsSayWhetherGpgSignedAndWhyNot) {
    struct Case {
        const char* name;
        std::string output;
        // Expected to be true only in the row with SIG_CREATED. BEGIN_SIGNING is no proof: the
        // rows for gpg 2.2 and 2.4 have it and fail afterwards because of the passphrase.
        bool made;
        // Covers a wrong passphrase and one that was not given at all. False together with made
        // means that signing failed for another reason, as with an own key that does not exist.
        bool badPassphrase;
    };
    // gpg 1.4 tells of the wrong passphrase by BAD_PASSPHRASE; the later ones by the number in
    // FAILURE sign-encrypt, which holds a source and a code. 67108875 is 67108864 + 11, a bad
    // passphrase, and 67109041 is 67108864 + 177, none given. The 17 in the last row is neither,
    // so badPassphrase stays false there.
    const Case cases[] = {
        {"gpg 1.4 signed",
         crlf("[GNUPG:] USERID_HINT C8A9FEAF7B804411 Test Key (work) <test@example.org>\n"
              "[GNUPG:] GOOD_PASSPHRASE\n[GNUPG:] BEGIN_SIGNING\n"
              "[GNUPG:] SIG_CREATED S 1 10 00 1799034695 06D3F794FA30D46F96384DBFC8A9FEAF7B804411\n"
              "[GNUPG:] BEGIN_ENCRYPTION 2 9\n[GNUPG:] END_ENCRYPTION\n"),
         true, false},
        {"gpg 1.4, wrong passphrase",
         crlf("[GNUPG:] NEED_PASSPHRASE C8A9FEAF7B804411 A45DAC9360B532D4 1 0\n"
              "[GNUPG:] BAD_PASSPHRASE C8A9FEAF7B804411\n"
              "gpg: p.txt: sign+encrypt failed: bad passphrase\n"),
         false, true},
        {"gpg 2.2, wrong passphrase",
         crlf("[GNUPG:] BEGIN_SIGNING H10\ngpg: signing failed: Bad passphrase\n"
              "[GNUPG:] BEGIN_ENCRYPTION 2 9\n[GNUPG:] FAILURE sign-encrypt 67108875\n"),
         false, true},
        {"gpg 2.4, no passphrase given",
         crlf("[GNUPG:] BEGIN_ENCRYPTION 2 9\n[GNUPG:] BEGIN_SIGNING H10\n"
              "gpg: signing failed: No passphrase given\n"
              "[GNUPG:] FAILURE sign-encrypt 67109041\n"),
         false, true},
        {"gpg 2.2, no such own key",
         crlf("gpg: skipped \"X\": No secret key\n[GNUPG:] INV_SGNR 9 X\n"
              "[GNUPG:] FAILURE sign-encrypt 17\n"),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read read(c.output);
        // Works from the lines alone: unlike readDecryption() it is given neither the exit code
        // nor whether a file was written, so a caller has to weigh those itself.
        const SigningWords words = readSigning(read.lines);
        EXPECT_EQ(words.signatureMade, c.made);
        EXPECT_EQ(words.badPassphrase, c.badPassphrase);
    }
}

// Covers two limits on the reason at once: its length and the characters it may hold. A control
// character is dropped here, whereas in a signer's user id it is shown as an escape.
TEST_F(GpgOutputTest, ReasonIsCutAndKeepsNoControlCharacter) {
    DecryptResult outcome;
    // The literal is split after \x01 because a hex escape takes in all the hex digits that
    // follow: "\x01b" would be the single character 1B and not 01 followed by b.
    const std::string output = crlf("[GNUPG:] BEGIN_DECRYPTION\ngpg: a\x01"
                                    "b" +
                                    std::string(300, 'r') + "\n[GNUPG:] DECRYPTION_FAILED\n");
    Read read(output);
    readDecryption(read.lines, failedNoFile, outcome);
    // The expected text has 2 + (gpgReasonSize - 3) characters, which is gpgReasonSize - 1 and
    // leaves room for the closing zero. The 300 letters have to be enough to fill that: with
    // gpgReasonSize above 303 nothing would be cut, and the test would need a longer line.
    EXPECT_EQ(std::string(outcome.reason), "ab" + std::string(gpgReasonSize - 3, 'r'));
}

// --- import runs ----------------------------------------------------------------

struct Key {
    // The full fingerprint where IMPORT_OK gave it, otherwise the key id in the length gpg printed
    // it, which is 8 digits in some rows and 16 in another.
    std::string id;
    // The first number of IMPORT_OK: 1 for the new key, 0 for the unchanged one. Without status
    // lines it is 0 even for a key that was just imported, so there it does not tell new from old.
    unsigned reasons;
};

// Needed to compare whole vectors of keys below; it has to be in the namespace of Key to be found
// from inside the standard library.
bool operator==(const Key& a, const Key& b) {
    return a.id == b.id && a.reasons == b.reasons;
}

// Lets a failed comparison of two key lists print as id/reasons instead of raw bytes.
void PrintTo(const Key& k, std::ostream* os) {
    *os << k.id << "/" << k.reasons;
}

// IMPORT_OK lines name the keys where there are status lines; gpg's "gpg: key" lines do so
// otherwise. The first row has both for the same key and expects one entry, the one with the
// fingerprint. An unchanged key counts as imported, because it is in the keyring after the run.
TEST_F(GpgOutputTest, ImportNamesTheKeysGpgPutInTheKeyring) {
    struct Case {
        const char* name;
        std::string output;
        // Not the same as asking whether keys is empty: the row in another language expects
        // imported with no keys at all, because none of gpg's words are recognised there. Code
        // that uses the first key has to look at the count.
        ImportVerdict verdict;
        std::vector<Key> keys;
        // Stands for two expectations: that the result came from status lines, and that each key
        // in it is a fingerprint. It is true as well for the rows where IMPORT_RES is the only
        // status line and no key is named.
        bool byFingerprint;
    };
    // In the row "a user id that says imported", the word stands inside the quoted user id, and
    // the quote that really ends it comes after the word. Nothing follows that quote, so the line
    // names no key, and a search for "imported" anywhere in the line would be fooled. New user IDs
    // added to a known key do count as an import.
    const Case cases[] = {
        {"gpg 1.4, a new key",
         crlf("gpg: key 6FBF6A00: public key \"Contact Two <contact@x.org>\" imported\n"
              "[GNUPG:] IMPORTED 4363A9CE6FBF6A00 Contact Two <contact@x.org>\n"
              "[GNUPG:] IMPORT_OK 1 77D9D47715EB211FF94D21CF4363A9CE6FBF6A00\n"
              "gpg: Total number processed: 1\ngpg:               imported: 1  (RSA: 1)\n"
              "[GNUPG:] IMPORT_RES 1 0 1 1 0 0 0 0 0 0 0 0 0 0\n"),
         ImportVerdict::imported,
         {{"77D9D47715EB211FF94D21CF4363A9CE6FBF6A00", 1}},
         true},
        {"gpg 2.2, the same key again",
         crlf("[GNUPG:] IMPORT_OK 0 914522BCA1CCCE29A77C0B54067FBEEEFE90BA41\n"
              "gpg: key 067FBEEEFE90BA41: \"Contact Two <contact@x.org>\" not changed\n"
              "gpg: Total number processed: 1\ngpg:              unchanged: 1\n"
              "[GNUPG:] IMPORT_RES 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0\n"),
         ImportVerdict::imported,
         {{"914522BCA1CCCE29A77C0B54067FBEEEFE90BA41", 0}},
         true},
        // gpg 2.2 skips a PGP 2 key, and a key without a user id, with exit code 0.
        {"gpg 2.2 skips a version 3 key",
         crlf("gpg: Total number processed: 1\ngpg:     skipped PGP-2 keys: 1\n"
              "[GNUPG:] IMPORT_RES 1 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n"),
         ImportVerdict::noneImported,
         {},
         true},
        {"gpg 2.2 skips a key without a user id",
         crlf("gpg: key 067FBEEEFE90BA41: new key but contains no user ID - skipped\n"
              "gpg: Total number processed: 1\ngpg:           w/o user IDs: 1\n"
              "[GNUPG:] IMPORT_RES 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n"),
         ImportVerdict::noneImported,
         {},
         true},
        // A stored template without --status-fd: the keys by their key ids.
        {"no status lines: a new and an unchanged key",
         crlf("gpg: key 6FBF6A00: public key \"Contact Two <contact@x.org>\" imported\n"
              "gpg: key 85001E4C: \"User One <user@x.org>\" not changed\n"
              "gpg: Total number processed: 2\ngpg:               imported: 1  (RSA: 1)\n"
              "gpg:              unchanged: 1\n"),
         ImportVerdict::imported,
         {{"6FBF6A00", 0}, {"85001E4C", 0}},
         false},
        {"no status lines: new parts of a key",
         crlf("gpg: key 067FBEEEFE90BA41: \"Contact Two <contact@x.org>\" 1 new user ID\n"
              "gpg: Total number processed: 1\ngpg:           new user IDs: 1\n"),
         ImportVerdict::imported,
         {{"067FBEEEFE90BA41", 0}},
         false},
        {"no status lines: gpg 2.2 skips a version 3 key",
         crlf("gpg: Total number processed: 1\ngpg:     skipped PGP-2 keys: 1\n"),
         ImportVerdict::noneImported,
         {},
         false},
        {"no status lines: gpg 2.2 skips a key without a user id",
         crlf("gpg: key 067FBEEEFE90BA41: new key but contains no user ID - skipped\n"
              "gpg: Total number processed: 1\ngpg:           w/o user IDs: 1\n"),
         ImportVerdict::noneImported,
         {},
         false},
        {"no status lines: nothing processed",
         crlf("gpg: Total number processed: 0\n"),
         ImportVerdict::noneImported,
         {},
         false},
        // The user id is the sender's: only gpg's words after it count.
        {"no status lines: a user id that says imported",
         crlf("gpg: key 6FBF6A00: skipped user ID \"x\" imported\"\n"
              "gpg: key 6FBF6A01: no valid user IDs\n"
              "gpg: Total number processed: 1\ngpg:           w/o user IDs: 1\n"),
         ImportVerdict::noneImported,
         {},
         false},
        {"no status lines in another language: as gpg's exit code says",
         crlf("gpg: Schl\xfcssel 6FBF6A00: \xd6"
              "ffentlicher Schl\xfcssel importiert\n"),
         ImportVerdict::imported,
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new result for each row, so that no key or verdict of the row before is left in it.
        ImportResult result;
        Read read(c.output);
        readImport(read.lines, result);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.fromStatusLines, c.byFingerprint);
        std::vector<Key> keys;
        // Copies the entries into the comparable Key type and checks the kind of id on the way.
        // With no keys the loop does nothing, so fromStatusLines above is then the only check of
        // byFingerprint.
        for (std::size_t i = 0; i < result.count; ++i) {
            keys.push_back({result.keys[i].id, result.keys[i].reasons});
            EXPECT_EQ(result.keys[i].isFingerprint, c.byFingerprint);
        }
        // Compares number, order and content in one go: the row with a new and an unchanged key
        // expects them in the order of gpg's lines.
        EXPECT_EQ(keys, c.keys);
    }
}

// --- the version run ---------------------------------------------------------------

TEST(GpgHome, IsReadFromTheVersionOutputWhenUsable) {
    struct Case {
        const char* name;
        std::string output;
        // Empty where the output gives no usable directory; the loop below takes that to mean that
        // parseGpgHome() has to return false.
        std::string home;
    };
    // The lines gpg prints ahead of the directory. CR LF is written out because these outputs are
    // passed on without crlf(), some of them ending in the middle of a line.
    const std::string before = "gpg (GnuPG) 2.2.40\r\nlibgcrypt 1.10.1\r\n\r\n";
    // The last two rows are the two sides of the size limit. A slash and homeDirectorySize - 2
    // letters are homeDirectorySize - 1 characters, which fit with the closing zero. One letter
    // more leaves no room for it, and the path is refused as a whole: a cut path would name
    // another directory.
    const Case cases[] = {
        {"gpg 1.4 natively", "gpg (GnuPG) 1.4.23\r\n\r\nHome: ~/.gnupg\r\nSupported", "~/.gnupg"},
        {"gpg 2.2 natively", before + "Home: /root/.gnupg\r\nSupported algorithms:\r\n",
         "/root/.gnupg"},
        {"the Windows gpgs",
         "gpg: SetConsoleCP failed: Invalid access.\r\ngpg: Warning: Garbled console data "
         "possible\r\n" +
             before + "Home: C:/users/root/AppData/Roaming/gnupg\r\nSupported algorithms:\r\n",
         "C:/users/root/AppData/Roaming/gnupg"},
        {"the Windows gpg 2.4, with backslashes",
         before + "Home: C:\\users\\root\\AppData\\Roaming\\gnupg\r\nSupported algorithms:\r\n",
         "C:\\users\\root\\AppData\\Roaming\\gnupg"},
        {"a blank in it", "Home: C:/Users/Anna Maria/gnupg\r\n", "C:/Users/Anna Maria/gnupg"},
        {"the last line, without CR LF", "Home: /h", "/h"},
        {"none", before, ""},
        {"empty", "Home: \r\nSupported", ""},
        {"not at a line's start", "x Home: /h\r\n", ""},
        {"a double quote would end the template's quotes", "Home: /h\" --x \"\r\n", ""},
        {"a control character", "Home: /h\x01\r\n", ""},
        {"longer than HomeDirectory's field",
         "Home: /" + std::string(homeDirectorySize - 1, 'h') + "\r\n", ""},
        {"as long as the field holds", "Home: /" + std::string(homeDirectorySize - 2, 'h') + "\r\n",
         "/" + std::string(homeDirectorySize - 2, 'h')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand so that a buffer left untouched is noticed: the rows without a usable
        // directory expect it to be empty afterwards, not just the return value to be false.
        char home[homeDirectorySize] = "before";
        // The return value has to agree with the buffer: true exactly in the rows that expect a
        // directory. An empty "Home: " line therefore counts as none, like a missing one.
        EXPECT_EQ(parseGpgHome(c.output.c_str(), home), !c.home.empty());
        EXPECT_EQ(std::string(home), c.home);
    }
}

} // namespace
