// The armor of received texts: our armor and its checksum against another
// writer's, the decoding of armor that others write (and of armor that
// nobody should), the blocks found where their lines are, and the walk over
// the armor lines of a text in linear time.
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/armor.h"
#include "engine/message_packets.h"
#include "unit/packet_bytes.h"

using namespace pellomar;
using namespace packettest;

namespace {

class ArmorTest : public HostTextTest {};

// Bytes 0, 1, ..., n - 1 (mod 256) times step, plus start.
Bytes run(std::size_t n, int step = 1, int start = 0) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i)
        out += static_cast<char>((start + static_cast<int>(i) * step) & 0xFF);
    return out;
}

// --- our armor, against another writer --------------------------------------------

// The expected texts were made once by tests/data/pgp_armor.py, a writer of
// its own in Python (base64 from its standard library, CRC-24 bit by bit):
//   python3 -c 'from pgp_armor import armor; print(repr(armor(DATA, LABEL)))'
// with LF line ends turned into CR LF, as our armor ends its lines.
TEST_F(ArmorTest, ArmorIsWhatAnotherWriterWrites) {
    struct Case {
        const char* name;
        Bytes bytes;
        ArmorKind kind;
        const char* expected;
    };
    const Case cases[] = {
        {"one byte, two padding characters", "\x01", ArmorKind::message,
         "-----BEGIN PGP MESSAGE-----\r\n\r\nAQ==\r\n=5yUo\r\n-----END PGP MESSAGE-----\r\n"},
        {"two bytes, one padding character", "\x01\x02", ArmorKind::message,
         "-----BEGIN PGP MESSAGE-----\r\n\r\nAQI=\r\n=FreF\r\n-----END PGP MESSAGE-----\r\n"},
        {"three bytes, no padding", "\x01\x02\x03", ArmorKind::message,
         "-----BEGIN PGP MESSAGE-----\r\n\r\nAQID\r\n=Z2GT\r\n-----END PGP MESSAGE-----\r\n"},
        {"exactly one line", run(48), ArmorKind::message,
         "-----BEGIN PGP MESSAGE-----\r\n\r\n"
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"
         "=+PDL\r\n-----END PGP MESSAGE-----\r\n"},
        {"one byte into the second line", run(49), ArmorKind::publicKey,
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\n"
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"
         "MA==\r\n=e65P\r\n-----END PGP PUBLIC KEY BLOCK-----\r\n"},
        {"three lines", run(100, 7, 3), ArmorKind::privateKey,
         "-----BEGIN PGP PRIVATE KEY BLOCK-----\r\n\r\n"
         "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVM\r\n"
         "U1phaG92fYSLkpmgp661vMPK0djf5u30+wIJEBceJSwzOkFIT1ZdZGtyeYCHjpWc\r\n"
         "o6qxuA==\r\n=LQoA\r\n-----END PGP PRIVATE KEY BLOCK-----\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(armored(c.bytes, c.kind), c.expected);
    }
    // No label for a block of another kind: nothing is made.
    const unsigned char one = 1;
    EXPECT_EQ(armor(&one, 1, ArmorKind::other), nullptr);
}

// The checksum four bytes a step and the rest one by one, against the values
// of the same writer's bit-by-bit CRC-24 (crc24 in tests/data/pgp_armor.py) of
// the bytes 1 .. n; "123456789" gives the check value of CRC-24/OpenPGP.
TEST_F(ArmorTest, ChecksumIsTheCrc24OfOpenPgp) {
    const std::uint32_t firstBytes[] = {0xB704CE, 0xE72528, 0x16B785, 0x676193, 0x7878CD,
                                        0x1CDA91, 0x348BBD, 0x4EBB96, 0xBB063E};
    for (std::size_t n = 0; n < std::size(firstBytes); ++n) {
        SCOPED_TRACE(n);
        const Bytes bytes = run(n, 1, 1);
        EXPECT_EQ(crc24(reinterpret_cast<const unsigned char*>(bytes.data()), n), firstBytes[n]);
    }
    const Bytes check = "123456789";
    EXPECT_EQ(crc24(reinterpret_cast<const unsigned char*>(check.data()), check.size()), 0x21CF02u);
    const Bytes kilobyte = run(1024);
    EXPECT_EQ(crc24(reinterpret_cast<const unsigned char*>(kilobyte.data()), kilobyte.size()),
              0x4A2642u);
}

// --- armor as others write it -------------------------------------------------------

// pgp_armor.py's armor of the bytes 0 .. 39 with two armor headers, as above.
const std::string withHeaders = "-----BEGIN PGP MESSAGE-----\n"
                                "Version: GnuPG v1\n"
                                "Comment: made elsewhere\n"
                                "\n"
                                "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==\n"
                                "=B0hJ\n"
                                "-----END PGP MESSAGE-----\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? "(" + from + " not in the text)"
                                   : text.replace(at, from.size(), to);
}

TEST_F(ArmorTest, DearmorReadsArmorAsOthersWriteItAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        Dearmor expected;
    };
    std::string crlf;
    for (char c : withHeaders)
        crlf += c == '\n' ? std::string(" \t\r\n") : std::string(1, c);
    const Case cases[] = {
        {"LF line ends and armor headers", withHeaders, Dearmor::ok},
        {"blanks and CR LF at the ends of lines", crlf, Dearmor::ok},
        {"no armor headers",
         replaced(withHeaders, "Version: GnuPG v1\nComment: made elsewhere\n", ""), Dearmor::ok},
        {"no checksum line", replaced(withHeaders, "=B0hJ\n", ""), Dearmor::ok},
        {"a group split over two lines", replaced(withHeaders, "ODxA", "OD\nxA"), Dearmor::ok},
        {"a checksum of other bytes", replaced(withHeaders, "=B0hJ", "=B0hK"),
         Dearmor::badChecksum},
        {"a character outside base64", replaced(withHeaders, "ECAw", "EC*w"), Dearmor::malformed},
        {"a checksum line that is no base64", replaced(withHeaders, "=B0hJ", "=B0h*"),
         Dearmor::malformed},
        {"data behind the padding", replaced(withHeaders, "Jw==", "Jw==AQID"), Dearmor::malformed},
        {"a group cut short", replaced(withHeaders, "Jw==", "Jw="), Dearmor::malformed},
        {"a line behind the checksum", replaced(withHeaders, "=B0hJ\n", "=B0hJ\nAQID\n"),
         Dearmor::malformed},
        {"no end line", replaced(withHeaders, "-----END PGP MESSAGE-----\n", ""),
         Dearmor::malformed},
        {"the end line of another kind",
         replaced(withHeaders, "END PGP MESSAGE", "END PGP PUBLIC KEY BLOCK"), Dearmor::malformed},
        {"no data at all", "-----BEGIN PGP MESSAGE-----\n\n=twTO\n-----END PGP MESSAGE-----\n",
         Dearmor::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmorBlock block;
        ASSERT_TRUE(findArmorBlock(c.text.c_str(), block)) << c.text;
        platform::Buffer bytes;
        EXPECT_EQ(dearmor(block, bytes), c.expected) << c.text;
        if (c.expected == Dearmor::ok) {
            EXPECT_EQ(Bytes(bytes.data(), bytes.size()), run(40));
        }
    }
    // A block of a kind that is not read.
    const std::string signature = replaced(withHeaders, "MESSAGE", "SIGNATURE");
    ArmorBlock block;
    ASSERT_TRUE(findArmorBlock(signature.c_str(), block));
    platform::Buffer bytes;
    EXPECT_EQ(dearmor(block, bytes), Dearmor::malformed);
}

// --- the armor lines ---------------------------------------------------------------------

// Each block of a text, as its text and kind, walked from the end of one to
// the next.
std::vector<std::pair<std::string, ArmorKind>> blocksOf(const std::string& text) {
    std::vector<std::pair<std::string, ArmorKind>> found;
    ArmorBlock block;
    for (const char* from = text.c_str(); findArmorBlock(from, block); from = block.end)
        found.emplace_back(std::string(block.begin, block.end), block.kind);
    return found;
}

TEST_F(ArmorTest, ArmorBlocksAreFoundWhereTheirLinesAre) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, ArmorKind>> expected;
    };
    const std::string m = "-----BEGIN PGP MESSAGE-----";
    const std::string e = "-----END PGP MESSAGE-----";
    const std::string k =
        "-----BEGIN PGP PUBLIC KEY BLOCK-----\n-----END PGP PUBLIC KEY BLOCK-----";
    const ArmorKind message = ArmorKind::message;
    const Case cases[] = {
        {"a block within chat",
         "hi\n" + m + "\nxx\n" + e + "\nbye",
         {{m + "\nxx\n" + e + "\n", message}}},
        {"blanks and CR behind the lines",
         m + " \t\r\nxx\n" + e + "\r\n",
         {{m + " \t\r\nxx\n" + e + "\r\n", message}}},
        {"a header behind other text on its line",
         "say: " + m + "\n" + e,
         {{m + "\n" + e, message}}},
        {"an end line behind other text is none",
         m + "\nx " + e + "\n",
         {{m + "\nx " + e + "\n", message}}},
        {"an end line of another label is none",
         m + "\n-----END PGP SIGNATURE-----\n" + e,
         {{m + "\n-----END PGP SIGNATURE-----\n" + e, message}}},
        {"text behind the dashes is no header",
         m + "x\n" + m + "\n" + e,
         {{m + "\n" + e, message}}},
        {"of two prefixes on one line the first",
         "-----BEGIN PGP -----BEGIN PGP MESSAGE-----\n" + e,
         {{"-----BEGIN PGP -----BEGIN PGP MESSAGE-----\n" + e, ArmorKind::other}}},
        {"a header of another kind without its end",
         "-----BEGIN PGP SIGNATURE-----\n" + m,
         {{"-----BEGIN PGP SIGNATURE-----\n" + m, ArmorKind::other}}},
        {"two blocks one behind the other",
         m + "\n" + e + "\n" + k,
         {{m + "\n" + e + "\n", message}, {k, ArmorKind::publicKey}}},
        {"no label", "-----BEGIN PGP -----\n", {}},
        {"no header", "-----BEGIN PGP MESSAGE----\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blocksOf(c.text), c.expected);
    }
}

// --- linear time ------------------------------------------------------------------------

// Texts of 4 MB in the shapes that made the walk quadratic: each must be read
// in a small part of a second, even under the sanitizers (a walk that
// restarts behind each header took 77 s for the first one, optimised).
TEST_F(ArmorTest, WalkOverMegabytesOfArmorLinesTakesLinearTime) {
    constexpr std::size_t size = 4 << 20;
    const std::string message =
        armored(sessionKey("0123456789ABCDEF") + protectedData(), ArmorKind::message);
    const std::string key = armored(keyPacket(4) + userId() + signature(), ArmorKind::publicKey);
    auto repeated = [](const std::string& piece) {
        std::string text;
        text.reserve(size + piece.size());
        while (text.size() < size)
            text += piece;
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        MessageKind message;
        KeyBlockKind keys;
    };
    const Case cases[] = {
        {"signature headers on every line, then a message",
         repeated("-----BEGIN PGP SIGNATURE-----\r\n") + message, MessageKind::encryptedToKey,
         KeyBlockKind::notPublicKeys},
        {"headers of other kinds on one line, then a message",
         repeated("-----BEGIN PGP SIGNATURE----- ") + "\r\n" + message, MessageKind::encryptedToKey,
         KeyBlockKind::notPublicKeys},
        {"prefixes of headers on one line, then a key block",
         repeated("-----BEGIN PGP ") + "\r\n" + key, MessageKind::unreadable,
         KeyBlockKind::publicKeys},
        {"empty key blocks, then a message",
         repeated(
             "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n-----END PGP PUBLIC KEY BLOCK-----\r\n") +
             message,
         MessageKind::encryptedToKey, KeyBlockKind::unreadable},
        {"key blocks, then a message", repeated(key) + message, MessageKind::encryptedToKey,
         KeyBlockKind::publicKeys},
    };
    using Clock = std::chrono::steady_clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(inspectMessage(c.text.c_str()).kind(), c.message);
        EXPECT_EQ(inspectKeyBlock(c.text.c_str(), nullptr), c.keys);
        ArmorBlock block;
        for (const char* from = c.text.c_str(); findArmorBlock(from, block); from = block.end) {
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_LT(seconds, 3.0) << "4 MB took " << seconds << " s";
    }
}

} // namespace
