// Other OpenPGP programs as the other side: OpenPGP.js and Sequoia's sq talk
// with gpg directly and with Alice, a profile of the messenger running the
// plugin with gpg. The peers write UTF-8; texts carry characters beyond
// ASCII and must arrive byte for byte, with nothing added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/profile_setup.h"
#include "gpg/gpg_setup.h"
#include "peers/peer_setup.h"
#include "standin/messenger.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

namespace fs = std::filesystem;

namespace {

using gpgtest::Kind;
using peers::Peer;

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string notSigned = "Not signed.\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";
const std::string armorStart = "-----BEGIN PGP MESSAGE-----";

// Texts as the peers' users write them, in UTF-8.
const std::string french = "À bientôt ! L'hôtel est près de la forêt, ça te va ?";
const std::string german = "Schöne Grüße aus Köln: Äpfel, Öl, Übermut und süße Straßen.";
const std::string russian = "Привет! Как дела? Всё хорошо, спасибо.";
const std::string emoji = "Bis bald 😀 👍";
const std::string ascii = "See you at ten.";

std::u16string wide(const std::string& utf8) {
    return standin::fromUtf8(utf8);
}

// The text in the code page, when it holds every character of it.
bool codePageHolds(unsigned codePage, const std::string& utf8) {
    const std::u16string text = wide(utf8);
    return testutil::codePageToUtf16(codePage, testutil::utf16ToCodePage(codePage, text)) == text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Shows bytes beyond ASCII and control bytes as \xNN, so that a trailing NUL
// or a changed byte is visible in a failure.
std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// --- Alice's own key, made once per program run and gpg configuration ---------------

// A home of Alice's that also holds a peer's public key, imported and nothing more.
struct Knowing {
    std::string home;
    std::string peerKeyId;
    std::string error;
};

struct Own {
    std::string root;
    std::string home;
    gpgtest::KeyPair key;
    std::string publicKey; // armored
    std::string error;
    std::map<Peer, Knowing> knowing; // made on first use
};

std::map<Kind, Own>& owns() {
    static std::map<Kind, Own> all;
    return all;
}

Own makeOwn(Kind kind) {
    Own own;
    own.root = gpgtest::makeTempDirectory("pmo");
    own.home = (fs::path(own.root) / "alice").string();
    own.key.passphrase = "alice's secret";
    if (!gpgtest::makeKeyPairHome(kind, own.home, "Alice Example", "alice@example.org", own.key,
                                  own.error, gpgtest::KeyForm::interoperable))
        return own;
    const std::string file = (fs::path(own.root) / "alice.asc").string();
    std::string log =
        gpgtest::runShell(gpgtest::gpgCommand(kind, own.home) + " --batch --yes --armor --output " +
                          gpgtest::shellArgument(file) + " --export " + own.key.keyId);
    gpgtest::stopAgents(kind, own.home);
    own.publicKey = testutil::readBytes(file);
    if (!contains(own.publicKey, "-----BEGIN PGP PUBLIC KEY BLOCK-----"))
        own.error = "the public key could not be exported:\n" + log;
    return own;
}

Own& ownOf(Kind kind) {
    auto it = owns().find(kind);
    if (it == owns().end())
        it = owns().emplace(kind, makeOwn(kind)).first;
    return it->second;
}

const Own& own(Kind kind) {
    return ownOf(kind);
}

const Knowing& knowing(Kind kind, Peer peer) {
    Own& o = ownOf(kind);
    auto it = o.knowing.find(peer);
    if (it != o.knowing.end())
        return it->second;
    Knowing& k = o.knowing[peer];
    k.home = (fs::path(o.root) / (peer == Peer::openpgpjs ? "alice-olga" : "alice-sam")).string();
    if (!gpgtest::copyHome(o.home, k.home)) {
        k.error = "Alice's home could not be copied to " + k.home;
        return k;
    }
    k.peerKeyId = peers::importPublicKey(kind, k.home, peers::peerKey(peer).publicKey, k.error);
    return k;
}

// Every key, laid out at the same time when the program starts: Alice's home
// for each gpg configuration and the peers' own.
class Keys : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!peers::available())
            return;
        std::future<void> peerKeys = std::async(std::launch::async, peers::makePeerKeys);
        std::vector<std::pair<Kind, std::future<Own>>> making;
        for (const gpgtest::Configuration& c : gpgtest::configurations())
            making.emplace_back(c.kind, std::async(std::launch::async, makeOwn, c.kind));
        for (auto& [kind, o] : making)
            owns().emplace(kind, o.get());
        peerKeys.get();
    }
    void TearDown() override {
        for (auto& [kind, o] : owns()) {
            gpgtest::stopAgents(kind, o.home);
            for (auto& [peer, k] : o.knowing)
                gpgtest::stopAgents(kind, k.home);
            gpgtest::removeTree(o.root);
        }
        owns().clear();
    }
};

[[maybe_unused]] ::testing::Environment* const keys = ::testing::AddGlobalTestEnvironment(new Keys);

// A copy of Alice's home, holding the peer's public key when
// knowsPeer is set; empty, with a test failure, when it fails.
struct HomeCopy {
    std::string home;
    std::string peerKeyId;
};

HomeCopy copyOwnHome(Kind kind, const std::string& to, Peer peer, bool knowsPeer) {
    HomeCopy copy;
    std::string from = own(kind).home;
    if (knowsPeer) {
        const Knowing& k = knowing(kind, peer);
        if (k.peerKeyId.empty()) {
            ADD_FAILURE() << k.error;
            return copy;
        }
        from = k.home;
        copy.peerKeyId = k.peerKeyId;
    }
    if (!gpgtest::copyHome(from, to)) {
        ADD_FAILURE() << "Alice's home could not be copied to " << to;
        copy.peerKeyId.clear();
        return copy;
    }
    copy.home = to;
    return copy;
}

// --- the test parameters: a gpg configuration and a peer ---------------------------

struct Pairing {
    gpgtest::Configuration gpg;
    peers::Program peer;
};

void PrintTo(const Pairing& p, std::ostream* os) {
    *os << p.gpg.name << "/" << p.peer.name;
}

std::vector<Pairing> pairings(const std::vector<gpgtest::Configuration>& configurations) {
    std::vector<Pairing> all;
    for (const gpgtest::Configuration& gpg : configurations)
        for (const peers::Program& peer : peers::programs())
            all.push_back({gpg, peer});
    return all;
}

class PeersTest : public ::testing::TestWithParam<Pairing> {
  protected:
    void SetUp() override {
        if (!peers::available())
            GTEST_SKIP() << "no POSIX system below to run OpenPGP.js and sq on";
        ASSERT_EQ(own(kind()).error, "");
        ASSERT_EQ(peers::peerKey(peer()).error, "");
    }
    Kind kind() const { return GetParam().gpg.kind; }
    Peer peer() const { return GetParam().peer.peer; }
};

std::string pairingName(const ::testing::TestParamInfo<Pairing>& info) {
    return std::string(info.param.gpg.name) + "_" + info.param.peer.name;
}

INSTANTIATE_TEST_SUITE_P(Peers, PeersTest, ::testing::ValuesIn(pairings(gpgtest::configurations())),
                         pairingName);

// How the plugin reads a peer's decrypted text and chooses the encoding of
// its reply: whichever gpg decrypted, the bytes are the same. Under wine with
// the Windows gpg 1.4 alone.
class PeersTextTest : public PeersTest {};

INSTANTIATE_TEST_SUITE_P(Peers, PeersTextTest,
                         ::testing::ValuesIn(pairings(gpgtest::lightConfigurations())),
                         pairingName);

// --- the peer and gpg directly ---------------------------------------------------------

// A directory of one test, with a copy of Alice's home in it; removed, its
// agents stopped, when the test ends.
class Scratch {
  public:
    Scratch(Kind kind, Peer peer, bool knowsPeer)
        : kind_(kind), path_(gpgtest::makeTempDirectory("pmh")),
          copy(copyOwnHome(kind, (fs::path(path_) / "gnupg").string(), peer, knowsPeer)) {}
    ~Scratch() {
        if (!copy.home.empty())
            gpgtest::stopAgents(kind_, copy.home);
        gpgtest::removeTree(path_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const char* name) const { return (fs::path(path_) / name).string(); }

  private:
    Kind kind_;
    std::string path_;

  public:
    const HomeCopy copy;
};

// gpg decrypts a message with the passphrase of Alice's key: the plain bytes,
// or "" with a test failure.
std::string gpgDecrypt(Kind kind, const std::string& home, const std::string& message) {
    const fs::path dir(home);
    const std::string in = (dir / "in.asc").string();
    const std::string out = (dir / "out.bin").string();
    const std::string pass = (dir / "pass.txt").string();
    testutil::writeBytes(in, message);
    testutil::writeBytes(pass, own(kind).key.passphrase);
    std::string log =
        gpgtest::runShell(gpgtest::gpgCommand(kind, home) + " --batch --yes" +
                          (gpgtest::usesAgent(kind) ? " --pinentry-mode loopback" : "") +
                          " --passphrase-file " + gpgtest::shellArgument(pass) + " --output " +
                          gpgtest::shellArgument(out) + " --decrypt " + gpgtest::shellArgument(in));
    std::error_code ec;
    if (!fs::is_regular_file(out, ec))
        ADD_FAILURE() << "gpg wrote no plain text:\n" << log;
    std::string plain = testutil::readBytes(out);
    for (const std::string& file : {in, out, pass})
        fs::remove(file, ec);
    return plain;
}

TEST_P(PeersTest, PeerMessagesDecryptWithGpgToTheirUtf8) {
    const std::vector<std::string> texts = {french, german, russian, emoji};
    const Scratch scratch(kind(), peer(), false);
    const HomeCopy& copy = scratch.copy;
    ASSERT_FALSE(copy.home.empty());
    for (bool sign : {false, true}) {
        std::vector<peers::Made> messages =
            peers::encryptEach(peer(), own(kind()).publicKey, texts, sign);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE((sign ? "signed: " : "") + texts[i]);
            ASSERT_TRUE(messages[i].ok) << messages[i].log;
            EXPECT_TRUE(contains(messages[i].bytes, armorStart)) << messages[i].bytes;
            EXPECT_FALSE(contains(messages[i].bytes, texts[i]));
            // A signer that gpg does not know changes nothing in the plain text.
            EXPECT_EQ(visible(gpgDecrypt(kind(), copy.home, messages[i].bytes)), visible(texts[i]));
        }
    }
}

TEST_P(PeersTest, GpgMessagesDecryptAtThePeerByteForByte) {
    const Scratch scratch(kind(), peer(), true);
    const HomeCopy& copy = scratch.copy;
    ASSERT_FALSE(copy.peerKeyId.empty());
    const std::string plain = scratch.file("plain.txt");
    const std::string cipher = scratch.file("cipher.asc");
    // The peer hands over the literal bytes, whatever they are: UTF-8, ANSI,
    // and a NUL that a sender left in.
    const std::vector<std::string> texts = {french, emoji, "\xC4pfel und \xD6l",
                                            std::string("zwei\0", 5)};
    // gpg encrypts to the key as it came, trusted no more than the plugin's
    // Encrypt templates trust it.
    std::vector<std::string> messages;
    for (const std::string& text : texts) {
        testutil::writeBytes(plain, text);
        int code = 0;
        std::string log =
            gpgtest::runShell(gpgtest::gpgCommand(kind(), copy.home) +
                                  " --batch --yes --armor --trust-model always --recipient " +
                                  copy.peerKeyId + " --output " + gpgtest::shellArgument(cipher) +
                                  " --encrypt " + gpgtest::shellArgument(plain),
                              &code);
        ASSERT_EQ(code, 0) << log;
        messages.push_back(testutil::readBytes(cipher));
    }
    std::vector<peers::Made> decrypted = peers::decryptEach(peer(), messages);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(visible(texts[i]));
        ASSERT_TRUE(decrypted[i].ok) << decrypted[i].log;
        EXPECT_EQ(visible(decrypted[i].bytes), visible(texts[i]));
    }
}

// --- the peer and Alice, through the messenger -----------------------------------------

// Alice, a profile running the plugin with gpg, and the peer as her contact.
// The peer's messenger is a second profile on the network whose plugin never
// starts: what the peer program made goes out from it as it is, and what
// Alice sends arrives on the wire. Ending it unloads Alice's plugin and
// checks that it gave back every host allocation, left nothing in Tempdir
// and handed the host's records back as they came.
class PeerTalk {
  public:
    PeerTalk(Kind kind, Peer peer, bool knowsPeer)
        : m(PM_PLUGIN_PATH), alice(m.profile("Alice")),
          peerSide(m.profile(peer == Peer::openpgpjs ? "Olga" : "Sam")), kind_(kind), peer_(peer) {
        auto contacts = m.connect(alice, peerSide);
        peerAtAlice = contacts.first;
        aliceAtPeer = contacts.second;
        EXPECT_TRUE(m.answering()) << "the dialogs cannot be answered";
        copy = copyOwnHome(kind, (fs::path(alice.directory()) / "gnupg").string(), peer, knowsPeer);
        e2e::useGpg(alice, kind, copy.home, tempdir(),
                    own(kind).key.keyId + ", " + own(kind).key.userId);
    }

    ~PeerTalk() {
        alice.stop();
        EXPECT_EQ(alice.host().liveBlocks(), 0u) << "host allocations not given back";
        EXPECT_EQ(alice.host().badFrees(), 0u);
        EXPECT_EQ(gpgtest::directoryEntries(tempdir()), std::vector<std::string>())
            << "files left in Tempdir";
        EXPECT_EQ(m.faults(), std::vector<std::string>());
        if (!copy.home.empty())
            gpgtest::stopAgents(kind_, copy.home);
    }

    bool start() {
        if (alice.start())
            return true;
        ADD_FAILURE() << "Alice did not start: " << alice.error();
        return false;
    }

    // Alice writes to the peer encrypted, to the peer's key in her keyring.
    void encryptToPeer(const std::string& keyId) {
        alice.setText("KeyUserID", keyId + ", " + peers::peerKey(peer_).userId, peerAtAlice);
        alice.setByte("UseEncryption", 1, peerAtAlice);
    }

    // The peer writes a text to Alice's key; its messenger sends the armor,
    // delivered to Alice as Unicode or as ANSI text. False (with a test
    // failure) when the peer could not encrypt.
    bool peerWrites(const std::string& text, bool deliversUnicode, bool sign = false) {
        peers::Made message = peers::encrypt(peer_, own(kind_).publicKey, text, sign);
        if (!message.ok) {
            ADD_FAILURE() << message.log;
            return false;
        }
        peerSays(message.bytes, deliversUnicode);
        return true;
    }

    // The peer's messenger sends a text as it is.
    void peerSays(const std::string& bytes, bool deliversUnicode) {
        peerSide.setDeliversUnicode(aliceAtPeer, deliversUnicode);
        peerSide.sendAnsi(aliceAtPeer, bytes, false);
    }

    // What the peer reads of the last message on the wire: the exact bytes.
    peers::Made peerReadsLast() {
        if (m.wire().empty())
            return {false, {}, "nothing on the wire"};
        return peers::decrypt(peer_, m.wire().back().text);
    }

    const std::vector<standin::WindowMessage>& window() const { return alice.window(peerAtAlice); }

    standin::Messenger m;
    standin::Profile& alice;
    standin::Profile& peerSide;
    standin::ContactHandle peerAtAlice = 0;
    standin::ContactHandle aliceAtPeer = 0;
    HomeCopy copy;

  private:
    std::string tempdir() const { return (fs::path(alice.directory()) / "tmp").string(); }
    Kind kind_;
    Peer peer_;
};

TEST_P(PeersTest, KeysAndMessagesGoBothWaysThroughTheMessenger) {
    PeerTalk talk(kind(), peer(), false);
    ASSERT_TRUE(talk.start());
    talk.alice.willEnterPassphrase(own(kind()).key.passphrase);

    // Alice sends her key; the peer writes to the key as it came over the wire.
    ASSERT_TRUE(talk.alice.clickMenuItem("Send Pellomar Key", talk.peerAtAlice));
    ASSERT_EQ(talk.m.wire().size(), 1u);
    const std::string aliceKey = talk.m.wire()[0].text;
    ASSERT_TRUE(contains(aliceKey, "-----BEGIN PGP PUBLIC KEY BLOCK-----")) << aliceKey;
    std::vector<peers::Made> messages = peers::encryptEach(peer(), aliceKey, {ascii, ascii});
    for (bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "delivered as Unicode" : "delivered as ANSI");
        const peers::Made& message = messages[unicode ? 1 : 0];
        ASSERT_TRUE(message.ok) << message.log;
        talk.peerSays(message.bytes, unicode);
        ASSERT_FALSE(talk.window().empty());
        EXPECT_EQ(talk.window().back().unicode, unicode);
        EXPECT_EQ(talk.window().back().text, startTag + notSigned + ascii + endTag);
    }
    EXPECT_EQ(talk.alice.prompts().size(), 1u) << "the passphrase is asked once, then cached";

    // The peer sends its key: stored with the contact and imported.
    const std::vector<std::string> before = gpgtest::publicKeyIds(kind(), talk.copy.home);
    talk.peerSays(peers::peerKey(peer()).publicKey, false);
    ASSERT_EQ(talk.window().size(), 3u);
    std::optional<std::string> stored = talk.alice.text("Key", talk.peerAtAlice);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(contains(*stored, "-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    std::vector<std::string> added;
    for (const std::string& id : gpgtest::publicKeyIds(kind(), talk.copy.home))
        if (std::find(before.begin(), before.end(), id) == before.end())
            added.push_back(id);
    ASSERT_EQ(added.size(), 1u) << "the peer's key in Alice's keyring";
    // The notice names the peer's key by its user id and fingerprint.
    EXPECT_EQ(talk.window().back().text,
              startTag + "You received a public key. It was added to your keyring.\r\n" +
                  peers::peerKey(peer()).userId + "\r\n" +
                  gpgtest::printedFingerprint(kind(), talk.copy.home, added[0]) + endTag);

    // Alice writes to the imported key, once it is assigned; the peer reads it.
    talk.encryptToPeer(added[0]);
    talk.alice.sendUnicode(talk.peerAtAlice, ascii);
    ASSERT_EQ(talk.m.wire().size(), 5u);
    EXPECT_TRUE(contains(talk.m.wire().back().text, armorStart));
    EXPECT_FALSE(contains(talk.m.wire().back().text, ascii));
    peers::Made read = talk.peerReadsLast();
    ASSERT_TRUE(read.ok) << read.log;
    EXPECT_EQ(read.bytes.compare(0, ascii.size(), ascii), 0) << visible(read.bytes);
    EXPECT_TRUE(talk.alice.notices().empty());
}

struct Shown {
    unsigned codePage;
    const std::string* text;
};

// Waits for decrypted text that is UTF-8 to be read as UTF-8.
TEST_P(PeersTextTest, PeerMessagesShowExactly) {
    const Shown cases[] = {
        {1252, &french}, {1252, &german}, {1251, &russian}, {1252, &russian}, {1252, &emoji},
    };
    for (const Shown& c : cases) {
        for (bool unicode : {true, false}) {
            SCOPED_TRACE(*c.text + ", code page " + std::to_string(c.codePage) +
                         (unicode ? ", delivered as Unicode" : ", delivered as ANSI"));
            PeerTalk talk(kind(), peer(), false);
            talk.alice.setCodePage(c.codePage);
            ASSERT_TRUE(talk.start());
            talk.alice.willEnterPassphrase(own(kind()).key.passphrase);
            ASSERT_TRUE(talk.peerWrites(*c.text, unicode));

            ASSERT_EQ(talk.window().size(), 1u);
            const standin::WindowMessage& shown = talk.window()[0];
            const std::u16string framed = wide(startTag + notSigned + *c.text + endTag);
            EXPECT_EQ(shown.unicode, unicode);
            // The ANSI part: the text as far as the code page holds it.
            EXPECT_EQ(visible(shown.ansi), visible(testutil::utf16ToCodePage(c.codePage, framed)));
            if (unicode) {
                EXPECT_EQ(shown.wide, framed);
            }
            if (unicode || codePageHolds(c.codePage, *c.text)) {
                EXPECT_EQ(shown.text, startTag + notSigned + *c.text + endTag);
            }
            EXPECT_EQ(talk.alice.prompts().size(), 1u);
        }
    }
}

struct Sent {
    unsigned codePage;
    const std::string* text;
    bool unicodeWindow;
};

// Waits for the plain text to go out without a NUL behind it, and as UTF-8
// when the code page lacks one of its characters.
TEST_P(PeersTest, AliceMessagesArriveExactlyAtThePeer) {
    const Sent cases[] = {
        {1252, &ascii, true},   {1252, &french, true},   {1252, &german, false},
        {1251, &russian, true}, {1251, &russian, false}, {1252, &russian, true},
        {1252, &emoji, true},
    };
    for (const Sent& c : cases) {
        SCOPED_TRACE(*c.text + ", code page " + std::to_string(c.codePage) +
                     (c.unicodeWindow ? ", Unicode window" : ", ANSI window"));
        PeerTalk talk(kind(), peer(), true);
        talk.alice.setCodePage(c.codePage);
        talk.encryptToPeer(talk.copy.peerKeyId);
        ASSERT_TRUE(talk.start());
        if (c.unicodeWindow)
            talk.alice.sendUnicode(talk.peerAtAlice, *c.text);
        else
            talk.alice.send(talk.peerAtAlice, *c.text);
        ASSERT_EQ(talk.m.wire().size(), 1u);
        EXPECT_TRUE(contains(talk.m.wire()[0].text, armorStart));

        peers::Made read = talk.peerReadsLast();
        ASSERT_TRUE(read.ok) << read.log;
        // What the code page holds goes as ANSI, as to a peer of the plugin's
        // own kind; anything else as UTF-8, so that nothing is lost.
        const std::string expected = codePageHolds(c.codePage, *c.text)
                                         ? testutil::utf16ToCodePage(c.codePage, wide(*c.text))
                                         : *c.text;
        EXPECT_EQ(visible(read.bytes), visible(expected));
    }
}

// Waits for the plugin to write in UTF-8 to a contact whose message it read as UTF-8.
TEST_P(PeersTextTest, ReplyToAPeerWritingUtf8IsUtf8) {
    PeerTalk talk(kind(), peer(), true);
    talk.encryptToPeer(talk.copy.peerKeyId);
    ASSERT_TRUE(talk.start());
    talk.alice.willEnterPassphrase(own(kind()).key.passphrase);
    ASSERT_TRUE(talk.peerWrites(german, true));
    ASSERT_EQ(talk.window().size(), 1u);
    EXPECT_EQ(talk.window()[0].text, startTag + notSigned + german + endTag);

    // French fits code page 1252, yet goes out as UTF-8 to this contact,
    // also after a restart of the messenger.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first reply" : "after a restart");
        if (run == 1) {
            talk.alice.stop();
            ASSERT_TRUE(talk.start());
        }
        talk.alice.sendUnicode(talk.peerAtAlice, french);
        peers::Made read = talk.peerReadsLast();
        ASSERT_TRUE(read.ok) << read.log;
        EXPECT_EQ(visible(read.bytes), visible(french));
    }
}

// The peers sign as other messengers do. The line above the text names the
// signer by the fingerprint of its key: the key assigned to the contact,
// another key of the keyring (Alice's own assigned to the contact, the
// peer's user id beside it), a key the keyring lacks, or a signature that no
// longer matches its text (made with OpenPGP.js's packet tools).
TEST_P(PeersTest, PeerSignaturesAreToldByTheirKeysFingerprint) {
    const std::string assignedLine = "Signed by the key assigned to this contact. Not verified: "
                                     "compare its fingerprint with the contact.\r\n";
    const std::string userId = peers::peerKey(peer()).userId;
    {
        PeerTalk talk(kind(), peer(), true);
        ASSERT_FALSE(talk.copy.peerKeyId.empty());
        talk.encryptToPeer(talk.copy.peerKeyId);
        ASSERT_TRUE(talk.start());
        talk.alice.willEnterPassphrase(own(kind()).key.passphrase);
        ASSERT_TRUE(talk.peerWrites(ascii, false, true));
        ASSERT_EQ(talk.window().size(), 1u);
        EXPECT_EQ(talk.window().back().text, startTag + assignedLine + ascii + endTag);

        // Another key assigned: the peer's signature is by another key.
        talk.alice.setText("KeyUserID", own(kind()).key.keyId + ", " + own(kind()).key.userId,
                           talk.peerAtAlice);
        ASSERT_TRUE(talk.peerWrites(ascii, true, true));
        ASSERT_EQ(talk.window().size(), 2u);
        EXPECT_EQ(
            talk.window().back().text,
            startTag + "Signed by ANOTHER key, not the one assigned to this contact: " + userId +
                " (" + gpgtest::printedFingerprint(kind(), talk.copy.home, talk.copy.peerKeyId) +
                ")\r\n" + ascii + endTag);

        // The text changed after signing: a warning, and the text as it came,
        // since gpg confirmed the data's integrity.
        talk.encryptToPeer(talk.copy.peerKeyId);
        const peers::Made bad = peers::encryptBadlySigned(peer(), own(kind()).publicKey, ascii);
        ASSERT_TRUE(bad.ok) << bad.log;
        talk.peerSays(bad.bytes, false);
        ASSERT_EQ(talk.window().size(), 3u);
        const std::string& shown = talk.window().back().text;
        const std::string warning = startTag + "WARNING: a BAD signature: the text is not what "
                                               "the key signed. Key id: ";
        EXPECT_EQ(shown.rfind(warning, 0), 0u) << shown;
        const std::string tail = " " + userId + "\r\nSee you at tenx" + endTag;
        ASSERT_GE(shown.size(), tail.size());
        EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
        EXPECT_EQ(talk.alice.prompts().size(), 1u);
        EXPECT_TRUE(talk.alice.notices().empty());
    }
    // A keyring without the peer's key: the signature could not be checked.
    PeerTalk talk(kind(), peer(), false);
    ASSERT_TRUE(talk.start());
    talk.alice.willEnterPassphrase(own(kind()).key.passphrase);
    ASSERT_TRUE(talk.peerWrites(ascii, false, true));
    ASSERT_EQ(talk.window().size(), 1u);
    const std::string& shown = talk.window().back().text;
    const std::string lacks = startTag + "Signed by a key you do not have: the signature could "
                                         "not be checked. Key id: ";
    EXPECT_EQ(shown.rfind(lacks, 0), 0u) << shown;
    EXPECT_NE(shown.find("\r\n" + ascii + endTag), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Fingerprint: ") != std::string::npos, gpgtest::usesAgent(kind()))
        << "gpg 2.2 and later name the signing key's fingerprint: " << shown;
}

// Alice's messages, signed with her key in the run that encrypts them, read
// at the peer as signed by her key: the peer's own verification against her
// public key. Against another key, or unsigned, they are not.
TEST_P(PeersTest, SignedMessagesVerifyAtThePeerAsAlicesKey) {
    PeerTalk talk(kind(), peer(), true);
    ASSERT_FALSE(talk.copy.peerKeyId.empty());
    talk.encryptToPeer(talk.copy.peerKeyId);
    talk.alice.setText("SignEncrypt", gpgtest::templatesOf(kind()).signEncrypt);
    talk.alice.setDword("SignMessages", 1);
    ASSERT_TRUE(talk.start());
    talk.alice.willEnterPassphrase(own(kind()).key.passphrase);
    talk.alice.sendUnicode(talk.peerAtAlice, ascii);
    ASSERT_EQ(talk.m.wire().size(), 1u);
    EXPECT_EQ(talk.alice.prompts().size(), 1u) << "the own key's passphrase";
    const std::string signedMessage = talk.m.wire().back().text;
    const peers::Made read = peers::decryptVerified(peer(), own(kind()).publicKey, signedMessage);
    ASSERT_TRUE(read.ok) << read.log;
    EXPECT_EQ(visible(read.bytes), visible(ascii));
    EXPECT_FALSE(peers::decryptVerified(peer(), peers::peerKey(peer()).publicKey, signedMessage).ok)
        << "verified against a key that did not sign it";

    // "Sign my messages" off: today's message, which no key verifies.
    talk.alice.stop();
    talk.alice.setDword("SignMessages", 0);
    ASSERT_TRUE(talk.start());
    talk.alice.sendUnicode(talk.peerAtAlice, ascii);
    ASSERT_EQ(talk.m.wire().size(), 2u);
    EXPECT_FALSE(
        peers::decryptVerified(peer(), own(kind()).publicKey, talk.m.wire().back().text).ok);
    const peers::Made plain = talk.peerReadsLast();
    ASSERT_TRUE(plain.ok) << plain.log;
    EXPECT_EQ(visible(plain.bytes), visible(ascii));
}

// Waits for a message from a signer Alice's keyring lacks to count as
// decrypted: the plain text written, not a wrong passphrase.
TEST_P(PeersTest, SignedPeerMessageArrivesDecrypted) {
    for (bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "delivered as Unicode" : "delivered as ANSI");
        PeerTalk talk(kind(), peer(), false);
        ASSERT_TRUE(talk.start());
        talk.alice.willEnterPassphrase(own(kind()).key.passphrase);
        ASSERT_TRUE(talk.peerWrites(ascii, unicode, true));

        std::vector<standin::Prompt> prompts = talk.alice.prompts();
        ASSERT_EQ(prompts.size(), 1u) << "the right passphrase works the first time";
        EXPECT_TRUE(prompts[0].answered);
        ASSERT_EQ(talk.window().size(), 1u);
        const std::string& shown = talk.window()[0].text;
        EXPECT_EQ(shown.rfind(startTag, 0), 0u) << shown;
        EXPECT_TRUE(contains(shown, ascii)) << shown;
        EXPECT_FALSE(contains(shown, armorStart)) << shown;
    }
}

} // namespace
