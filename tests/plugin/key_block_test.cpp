// Received public key blocks through the incoming filter with a real gpg:
// the notice names each key the block brought (user id and fingerprint, as
// gpg prints them), the key is in the public key list at once, a key that is
// not the assigned one is told, and blocks that would plant a key are
// neither stored nor imported. Natively gpg 1.4 and 2.2, under wine the
// Windows gpg.exe 1.4 and 2.2.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/armor.h"
#include "engine/packets.h"
#include "gpg/planted_key.h"
#include "keys/keylist.h"
#include "plugin/key_block_fixture.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";
const std::string added = "You received a public key. It was added to your keyring.";
const std::string notAssigned = "\r\nThis is not the key you assigned to this contact. Compare its "
                                "fingerprint with the contact before you assign it.";
const std::string notVerified = "\r\nThis is not the key you verified for this contact: the "
                                "fingerprint differs from the one you compared with the contact.";
const std::string failed = "You received a public key. The import of the key failed. Please "
                           "verify your settings in M->Options->Plugins->Pellomar and Pellomar "
                           "Advanced.";

class KeyBlockTest : public KeyBlockFixture {};

TEST_P(KeyBlockTest, ReceivedKeyIsNamedAndInTheKeyListAtOnce) {
    const gpgtest::KeyPair& owner = homes().owner;
    EXPECT_TRUE(publicKeyLines().empty());
    const std::string block = exported(owner.keyId);
    EXPECT_EQ(deliver(block), startTag + added + named(owner) + endTag);
    EXPECT_EQ(publicKeyLines(), std::vector<std::string>{line(owner)}) << "no refresh asked for";
    // The same key again: the same notice.
    EXPECT_EQ(deliver(block), startTag + added + named(owner) + endTag);
    EXPECT_FALSE(logHas("the received key is")) << "no key assigned, nothing compared";
    EXPECT_TRUE(seen().notices.empty());
}

// The verified mark names one key by its fingerprint: a block that brings
// another key says so, whatever is assigned, and so does one after the
// assignment moved away from the verified key.
TEST_P(KeyBlockTest, KeyThatIsNotTheVerifiedOneIsTold) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    auto fingerprintOf = [&](const gpgtest::KeyPair& key) {
        std::string digits;
        for (char c : gpgtest::printedFingerprint(GetParam().kind, homes().own, key.keyId))
            if (c != ' ')
                digits += c;
        return digits;
    };
    struct Case {
        const char* name;
        std::string verified;
        std::string block;
        std::string ending;
    };
    const Case cases[] = {
        {"A verified, A sent", fingerprintOf(owner), exported(owner.keyId), ""},
        {"A verified, B sent", fingerprintOf(owner), exported(colon.keyId),
         notAssigned + notVerified},
        {"B verified before A was assigned, A sent", fingerprintOf(colon), exported(owner.keyId),
         notVerified},
        {"nothing verified, B sent", "", exported(colon.keyId), notAssigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        assign(line(owner));
        standin::Host::current().setText(contact_, "VerifiedKey", c.verified);
        const std::string notice = deliver(c.block);
        const std::string tail = c.ending + endTag;
        ASSERT_GE(notice.size(), tail.size()) << notice;
        EXPECT_EQ(notice.substr(notice.size() - tail.size()), tail) << notice;
        EXPECT_EQ(notice.find(notVerified) != std::string::npos,
                  !c.ending.empty() && c.ending.find(notVerified) != std::string::npos);
    }
}

TEST_P(KeyBlockTest, KeyThatIsNotTheAssignedOneIsTold) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    const std::string shortId = owner.keyId.substr(owner.keyId.size() - 8);
    std::string lowerCase = line(owner);
    for (char& c : lowerCase)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    enum class Logged { assigned, notAssigned, both };
    struct Case {
        const char* name;
        std::string assigned;
        std::string block;
        bool warned;
        Logged logged;
    };
    const Case cases[] = {
        {"A assigned, B sent", line(owner), exported(colon.keyId), true, Logged::notAssigned},
        {"A assigned, A sent", line(owner), exported(owner.keyId), false, Logged::assigned},
        // Two keys under one name would be told nothing otherwise: each is
        // marked, and the warning stands for the one that is not assigned.
        {"A assigned, A and B sent", line(owner), exported(owner.keyId + " " + colon.keyId), true,
         Logged::both},
        {"A assigned by its short id", shortId + ", " + owner.userId, exported(owner.keyId), false,
         Logged::assigned},
        {"A assigned in lower case", lowerCase, exported(owner.keyId), false, Logged::assigned},
        {"a key id alone assigned", owner.keyId, exported(colon.keyId), true, Logged::notAssigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        assign(c.assigned);
        clearLog();
        const std::string notice = deliver(c.block);
        EXPECT_EQ(notice.rfind(startTag + added + "\r\n", 0), 0u) << notice;
        const bool warned = notice.find(notAssigned + endTag) != std::string::npos;
        EXPECT_EQ(warned, c.warned) << notice;
        const char* line = c.logged == Logged::assigned ? "the received key is the assigned one."
                           : c.logged == Logged::notAssigned
                               ? "the received key is not the assigned one."
                               : "the received keys are the assigned one and others.";
        EXPECT_TRUE(logHas("--- Pellomar.parse_pgp_public_key: " + std::string(line) + "\r\n"))
            << log();
        EXPECT_EQ(assigned(), c.assigned) << "the assignment is never changed";
    }
    // A block of both keys names each by its two lines, and marks each.
    assign(line(owner));
    const std::string both = deliver(exported(owner.keyId + " " + colon.keyId));
    EXPECT_NE(both.find(named(owner) + "\r\n(the key you assigned to this contact)"),
              std::string::npos)
        << both;
    EXPECT_NE(both.find(named(colon) + "\r\n(NOT the key you assigned to this contact)"),
              std::string::npos)
        << both;
}

// Stored templates of earlier versions: a listing without fingerprints (gpg
// 1.4 then names none), an import without status lines (keys are named by
// gpg's messages, gpg 1.4 by 8 hex digits). The keys are still named and
// compared.
TEST_P(KeyBlockTest, StoredTemplatesWithoutFingerprintsOrStatusLinesStillNameTheKeys) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    const gpgtest::Templates earlier = gpgtest::earlierTemplatesOf(GetParam().kind);
    const gpgtest::Templates today = gpgtest::templatesOf(GetParam().kind);
    const std::string fingerprint =
        gpgtest::printedFingerprint(GetParam().kind, homes().own, owner.keyId);
    // gpg 2.x lists fingerprints with or without the option.
    const std::string listedName = GetParam().usesAgent ? fingerprint : owner.keyId;
    struct Case {
        const char* name;
        const char* listing;
        const char* import;
        std::string shown; // the line after the user id
    };
    const Case cases[] = {
        {"listing without fingerprints", earlier.listPublicKeys, today.importPublicKey,
         fingerprint},
        {"import without status lines", today.listPublicKeys, earlier.importPublicKey, fingerprint},
        {"neither", earlier.listPublicKeys, earlier.importPublicKey, listedName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(PluginSettings.ListPublicKeys, c.listing);
        set(PluginSettings.ImportPublicKey, c.import);
        assign(line(colon));
        EXPECT_EQ(deliver(exported(owner.keyId)), startTag + added + "\r\n" + owner.userId +
                                                      "\r\n" + c.shown + notAssigned + endTag);
        EXPECT_EQ(publicKeyLines(), std::vector<std::string>{line(owner)});
        assign(line(owner));
        EXPECT_EQ(deliver(exported(owner.keyId)),
                  startTag + added + "\r\n" + owner.userId + "\r\n" + c.shown + endTag);
    }
}

// Beside the stored block, the keys gpg named in it, by full fingerprint
// and user id (what the contact menu offers): those its import brought, or,
// with Import Public Keys Automatically off, those a listing of it shows
// (nothing imported). A block gpg names no key in keeps none, and each
// block's keys replace those of the one before.
TEST_P(KeyBlockTest, TheKeysGpgNamedAreKeptBesideTheBlock) {
    const gpgtest::KeyPair& owner = homes().owner;
    const gpgtest::KeyPair& colon = homes().colon;
    const std::string bytes = testutil::bytesOf(exported(owner.keyId));
    Packet key;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    ASSERT_EQ(PacketWalker(data, bytes.size()).next(key), PacketWalk::ok);
    const std::string keyAlone =
        testutil::armored(bytes.substr(0, key.length()), ArmorKind::publicKey);
    const gpgtest::Templates earlier = gpgtest::earlierTemplatesOf(GetParam().kind);
    const gpgtest::Templates today = gpgtest::templatesOf(GetParam().kind);
    auto lines = [](const std::string& text) {
        std::multiset<std::string> found;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);)
            found.insert(line);
        return found;
    };
    struct Case {
        const char* name;
        bool autoImport;
        const char* importTemplate;
        std::string block;
        std::string kept;
    };
    // The keyring is empty until the first import: a key without a user id
    // would merge into the key once it is there.
    const Case cases[] = {
        {"listed", false, today.importPublicKey, exported(owner.keyId), sentKey(owner)},
        {"two keys listed", false, today.importPublicKey, exported(owner.keyId + " " + colon.keyId),
         sentKey(owner) + sentKey(colon)},
        {"a key without a user id, listed", false, today.importPublicKey, keyAlone, ""},
        {"a key without a user id, imported", true, today.importPublicKey, keyAlone, ""},
        {"imported", true, today.importPublicKey, exported(owner.keyId), sentKey(owner)},
        {"two keys imported", true, today.importPublicKey,
         exported(owner.keyId + " " + colon.keyId), sentKey(owner) + sentKey(colon)},
        {"imported without status lines", true, earlier.importPublicKey, exported(colon.keyId),
         sentKey(colon)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginSettings.AutoImportPublicKeys = c.autoImport ? 1 : 0;
        set(PluginSettings.ImportPublicKey, c.importTemplate);
        // What a block before left goes with it.
        standin::Host::current().setText(contact_, "KeyBlockKeys", sentKey(colon));
        deliver(c.block);
        EXPECT_EQ(lines(storedSentKeys()), lines(c.kept));
        if (!c.autoImport) {
            EXPECT_TRUE(gpgtest::publicKeyIds(GetParam().kind, home_.str()).empty())
                << "a listing imports nothing";
        }
    }
}

TEST_P(KeyBlockTest, KeyThatGpgSkipsIsNeverSaidToBeAdded) {
    // The owner's key packet alone, without its user id: gpg 1.4 and the
    // Windows gpg 2.2 refuse it (exit code 2), the Linux gpg 2.2 skips it and
    // ends with exit code 0.
    const std::string bytes = testutil::bytesOf(exported(homes().owner.keyId));
    Packet key;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    ASSERT_EQ(PacketWalker(data, bytes.size()).next(key), PacketWalk::ok);
    const std::string keyAlone =
        testutil::armored(bytes.substr(0, key.length()), ArmorKind::publicKey);
    EXPECT_EQ(deliver(keyAlone), startTag + failed + endTag);
    EXPECT_TRUE(publicKeyLines().empty());
    EXPECT_TRUE(standin::Host::current().get(contact_, "Key")) << "stored, for a later import";
}

// The attack itself: a version 3 key (PGP 2), made in a fraction of a second,
// that carries the key id and the user id of a real key. gpg 1.4 would take
// it for that key; gpg 2.2 skips it and ends with exit code 0.
TEST_P(KeyBlockTest, PlantedOldVersionKeyIsNeitherStoredNorImported) {
    const gpgtest::KeyPair& owner = homes().owner;
    std::string said;
    const std::string planted = gpgtest::plantedKey(owner.keyId, owner.userId, said);
    ASSERT_FALSE(planted.empty()) << "the generator failed:\n" << said;
    // Alone, and behind the real key of the same id.
    const std::string cases[] = {"Here is my key:\n" + planted, exported(owner.keyId) + planted};
    auto& host = standin::Host::current();
    for (const std::string& text : cases) {
        clearLog();
        EXPECT_EQ(deliver(text), startTag +
                                     "You received a key block that holds a key of an old "
                                     "version (PGP 2), whose key id anybody can copy. It was "
                                     "neither stored nor imported." +
                                     endTag);
        EXPECT_FALSE(host.get(contact_, "Key")) << "not stored";
        EXPECT_FALSE(host.get(contact_, "KeyModified"));
        EXPECT_FALSE(host.get(contact_, "KeyBlockKeys")) << "no key to offer";
        EXPECT_TRUE(gpgtest::publicKeyIds(GetParam().kind, home_.str()).empty()) << "not imported";
        EXPECT_TRUE(logHas("--- Pellomar.parse_pgp_public_key: the key block holds a key of a "
                           "version below 4, neither stored nor imported.\r\n"));
        EXPECT_FALSE(logHas("pxExecute")) << "gpg never saw it";
        // The details page's import refuses it too.
        ImportResult result = gpgImportPublicKey(text.c_str());
        EXPECT_EQ(result.verdict, ImportVerdict::oldKeyVersion);
        EXPECT_EQ(result.end, RunEnd::notRun);
    }
    EXPECT_TRUE(seen().notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Gpg, KeyBlockTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
