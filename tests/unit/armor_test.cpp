// The armor of received texts: the blocks found where their lines are, and
// the walk over the armor lines of a text in linear time.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/armor.h"
#include "engine/inspect.h"
#include "unit/packet_bytes.h"

using namespace pellomar;
using namespace packettest;

namespace {

class ArmorTest : public HostTextTest {};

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
