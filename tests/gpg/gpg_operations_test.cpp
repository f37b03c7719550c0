// The eight operations against real gpg programs: natively gpg 1.4 with the
// default templates and gpg 2.2 with the templates for gpg 2.1 and later,
// under wine the Windows gpg.exe 1.4 and 2.2 in the same way.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/armor.h"
#include "engine/gpg.h"
#include "engine/gpg_version.h"
#include "engine/message_packets.h"
#include "engine/packets.h"
#include "engine/runner.h"
#include "gpg/gpg_test_fixture.h"
#include "keys/fingerprint.h"
#include "standin/test_data.h"

using namespace pellomar;
using gpgtest::Configuration;
using gpgtest::KeyPair;

namespace {

// A received text decrypted as the receive path does it: looked at first,
// then handed to gpg with the passphrase as typed.
DecryptResult decrypt(const std::string& message, const std::string& passphrase) {
    return gpgDecrypt(inspectMessage(message.c_str()), passphrase.c_str());
}

Recipients detect(const std::string& message) {
    return gpgDetectUserID(inspectMessage(message.c_str()));
}

const char* const messageBegin = "-----BEGIN PGP MESSAGE-----";
const char* const keyBlockBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";

class GpgTest : public ::testing::TestWithParam<Configuration>, protected gpgtest::EngineFixture {
  protected:
    void SetUp() override {
        setUpEngine();
        const gpgtest::KeyHomes& h = gpgtest::keyHomes(GetParam().kind);
        ASSERT_EQ(h.error, "") << "the fixture's keys could not be made";
        homes_ = &h;
        useGpg(GetParam().kind, h);
    }
    void TearDown() override { tearDownEngine(); }

    const gpgtest::KeyHomes& homes() const { return *homes_; }
    std::string made(const std::string& arguments);
    const KeyPair& owner() const { return homes_->owner; }
    const KeyPair& colon() const { return homes_->colon; }

    std::string encrypt(const KeyPair& key, const std::string& text) {
        const EncryptResult result = gpgEncrypt(key.keyId.c_str(), text.c_str());
        EXPECT_EQ(result.verdict, EncryptVerdict::encrypted) << log();
        return result.armored.c_str();
    }

    // Every temporary file an operation made is gone.
    void expectNoTemporaryFiles() {
        std::string left;
        for (const std::string& name : tempFiles())
            left += name + " ";
        EXPECT_EQ(left, "") << "temporary files left behind";
    }

  private:
    const gpgtest::KeyHomes* homes_ = nullptr;
};

TEST_P(GpgTest, EncryptedTextDecryptsToTheSameText) {
    const std::string texts[] = {
        "Hello",
        "two lines\r\nof text\r\n",
        "ANSI text: \xE4\xF6\xFC \xE9 \xA7 \"quoted\" %home% %userid%",
        std::string(5000, 'z') + "\r\nend",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 30));
        std::string message = encrypt(owner(), text);
        EXPECT_EQ(message.rfind(messageBegin, 0), 0u) << message;
        expectNoTemporaryFiles();

        const DecryptResult plain = decrypt(message, owner().passphrase);
        ASSERT_EQ(plain.verdict, DecryptVerdict::decrypted);
        EXPECT_EQ(plain.plain.c_str(), text);
        expectNoTemporaryFiles();
    }
    // The second key pair, with its own passphrase.
    std::string message = encrypt(colon(), "for the colon key");
    const DecryptResult plain = decrypt(message, colon().passphrase);
    ASSERT_EQ(plain.verdict, DecryptVerdict::decrypted);
    EXPECT_STREQ(plain.plain.c_str(), "for the colon key");
}

// What gpg itself decrypts from a message the engine made: the text's bytes,
// no NUL behind them (another OpenPGP program would show one to its user).
TEST_P(GpgTest, EncryptedPlainTextCarriesNoNul) {
    const testutil::TempDir dir;
    const std::string plainFile = dir.file("plain.bin");
    const std::string messageFile = dir.file("message.asc");
    std::string passphrase = "--passphrase " + gpgtest::shellArgument(owner().passphrase);
    if (GetParam().usesAgent)
        passphrase = "--pinentry-mode loopback " + passphrase;
    for (const std::string& text : {std::string("bient\xF4t !"), std::string("")}) {
        SCOPED_TRACE(text);
        testutil::writeBytes(messageFile, encrypt(owner(), text));
        std::string said = gpgtest::runShell(gpgtest::gpgCommand(GetParam().kind, homes().own) +
                                             " --batch --yes " + passphrase + " --output " +
                                             gpgtest::shellArgument(plainFile) + " --decrypt " +
                                             gpgtest::shellArgument(messageFile));
        EXPECT_EQ(testutil::readBytes(plainFile), text) << said;
    }
}

TEST_P(GpgTest, WrongPassphraseFailsAndLeavesNoPlainFile) {
    const std::string message = encrypt(owner(), "secret plain text");
    for (const std::string& wrong :
         {std::string("wrong"), std::string(""), colon().passphrase, owner().passphrase + "x"}) {
        SCOPED_TRACE(wrong);
        const DecryptResult plain = decrypt(message, wrong);
        EXPECT_NE(plain.verdict, DecryptVerdict::decrypted);
        EXPECT_EQ(plain.end, RunEnd::ok);
        EXPECT_EQ(plain.plain.get(), nullptr);
        expectNoTemporaryFiles();
    }
}

// gpg's own run of a message from a file: its exit code, what it said and the
// plain text it wrote.
struct DirectRun {
    int code;
    std::string said;
    std::string written;
};

TEST_P(GpgTest, SignedMessageDecryptsThoughGpgCannotCheckTheSignature) {
    // First, that gpg really writes the plain text of this message and then
    // ends with a nonzero exit code (the signer's key is unknown here).
    const testutil::TempDir probeDirFolder;
    const std::string probeDir = probeDirFolder.str();
    const std::string probe = probeDir + "/plain.txt";
    const std::string message = probeDir + "/signed.asc";
    testutil::writeBytes(message, homes().signedMessage);
    std::string passphrase = "--passphrase " + gpgtest::shellArgument(owner().passphrase);
    if (GetParam().usesAgent)
        passphrase = "--pinentry-mode loopback " + passphrase;
    int code = 0;
    std::string said =
        gpgtest::runShell(gpgtest::gpgCommand(GetParam().kind, homes().own) + " --batch --yes " +
                              passphrase + " --output " + gpgtest::shellArgument(probe) +
                              " --decrypt " + gpgtest::shellArgument(message),
                          &code);
    EXPECT_NE(code, 0) << said;
    EXPECT_EQ(testutil::readBytes(probe), homes().signedText) << said;

    // The right passphrase decrypted it: that is no wrong passphrase.
    startLog();
    const DecryptResult plain = decrypt(homes().signedMessage, owner().passphrase);
    ASSERT_EQ(plain.verdict, DecryptVerdict::decrypted) << log();
    EXPECT_TRUE(plain.signatureUnchecked);
    EXPECT_EQ(plain.plain.c_str(), homes().signedText);
    EXPECT_NE(log().find("--- Pellomar.gpgDecrypt: decrypted; gpg could not check the "
                         "signature inside\r\n"),
              std::string::npos);
    expectNoTemporaryFiles();
    // A wrong passphrase still fails, signature or not.
    const DecryptResult none = decrypt(homes().signedMessage, "wrong");
    EXPECT_EQ(none.verdict, DecryptVerdict::badPassphrase);
    EXPECT_EQ(none.plain.get(), nullptr);
}

// The signed messages of tests/data/signatures, decrypted by each gpg with
// its default template: each signature as gpg's status lines tell it, by
// the fingerprint of its primary key, and the text where gpg confirmed its
// integrity, also below a bad or expired signature.
struct SignedCase {
    const char* file;
    std::vector<std::pair<SignatureState, const char*>> signatures; // state, primary fingerprint
    const char* text;
};

constexpr const char* alice = "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA";
constexpr const char* alice2048 = "F0D16BBB21630418F61DAF62E7E26111ECB8C766";

const SignedCase signedCases[] = {
    {"by-alice.asc", {{SignatureState::good, alice}}, "signed plain text"},
    {"by-alice-2048.asc", {{SignatureState::good, alice2048}}, "signed plain text"},
    {"expired-signature.asc", {{SignatureState::expiredSignature, alice}}, "signed plain text"},
    {"by-bob.asc",
     {{SignatureState::expiredKey, "8C98B24F242DFBD8BA40602022DC768CE3ED1078"}},
     "signed plain text"},
    {"by-carol.asc",
     {{SignatureState::revokedKey, "1B6A40138C8B973C5DD7342B35FF9347000556B9"}},
     "signed plain text"},
    {"alice-and-signer.asc",
     {{SignatureState::good, alice}, {SignatureState::missingKey, ""}},
     "signed plain text"},
    {"bad-signature.asc", {{SignatureState::bad, ""}}, "signed plain test"},
};

TEST_P(GpgTest, SignaturesInsideAreToldByTheDecryptionItself) {
    const std::string& home = gpgtest::signaturesHome(GetParam().kind);
    ASSERT_FALSE(home.empty());
    set(PluginSettings.HomeDirectory, home);
    for (const SignedCase& c : signedCases) {
        SCOPED_TRACE(c.file);
        const DecryptResult result = decrypt(gpgtest::signedMessage(c.file), owner().passphrase);
        ASSERT_EQ(result.verdict, DecryptVerdict::decrypted) << log();
        EXPECT_EQ(result.plain.c_str(), std::string(c.text));
        const Signatures& s = result.signatures;
        ASSERT_TRUE(s.read);
        ASSERT_EQ(s.count, c.signatures.size());
        for (std::size_t i = 0; i < s.count; ++i) {
            EXPECT_EQ(s.list[i].state, c.signatures[i].first) << i;
            EXPECT_STREQ(s.list[i].primaryFingerprint, c.signatures[i].second) << i;
            EXPECT_EQ(std::strlen(s.list[i].keyId), 16u) << i;
        }
        expectNoTemporaryFiles();
    }
    // The key gpg lacks: its key id, and the fingerprint where gpg names it
    // (2.2 and later).
    const DecryptResult two =
        decrypt(gpgtest::signedMessage("alice-and-signer.asc"), owner().passphrase);
    ASSERT_EQ(two.signatures.count, 2u);
    EXPECT_STREQ(two.signatures.list[1].keyId, "9AB1B4D432970617");
    EXPECT_STREQ(two.signatures.list[1].signingFingerprint,
                 GetParam().usesAgent ? "67DFFB7F673DF4D61FA6E7959AB1B4D432970617" : "");
    // Not signed: none, and read.
    const DecryptResult none = decrypt(encrypt(owner(), "plain"), owner().passphrase);
    ASSERT_EQ(none.verdict, DecryptVerdict::decrypted);
    EXPECT_TRUE(none.signatures.read);
    EXPECT_EQ(none.signatures.count, 0u);
}

// A template stored with --batch (the 2.1 default of earlier versions; any
// gpg with it): gpg stops at a bad or an expired signature before it checks
// the data's integrity. The text is not given, although gpg wrote it.
TEST_P(GpgTest, AStoppedCheckGivesNoText) {
    const std::string& home = gpgtest::signaturesHome(GetParam().kind);
    ASSERT_FALSE(home.empty());
    set(PluginSettings.HomeDirectory, home);
    std::string batch = PluginSettings.Decrypt;
    if (batch.find("--batch") == std::string::npos)
        batch = "--batch " + batch;
    const std::size_t noTty = batch.find("--no-tty ");
    if (noTty != std::string::npos)
        batch.erase(noTty, 9);
    set(PluginSettings.Decrypt, batch);
    startLog();
    for (const char* file : {"bad-signature.asc", "expired-signature.asc"}) {
        SCOPED_TRACE(file);
        const DecryptResult result = decrypt(gpgtest::signedMessage(file), owner().passphrase);
        EXPECT_EQ(result.verdict, DecryptVerdict::unverifiedSignature) << log();
        EXPECT_EQ(result.plain.get(), nullptr);
        expectNoTemporaryFiles();
    }
    EXPECT_TRUE(logHas("gpgDecrypt: not decrypted: gpg stopped at a bad or expired signature"));
    // A good signature goes through.
    EXPECT_EQ(decrypt(gpgtest::signedMessage("by-alice.asc"), owner().passphrase).verdict,
              DecryptVerdict::decrypted);
}

// One run signs and encrypts: gpg's own --verify of what it decrypts names the
// own key's fingerprint. A wrong or empty passphrase signs nothing.
TEST_P(GpgTest, SignedAndEncryptedInOneRun) {
    const std::string fingerprint =
        gpgtest::printedFingerprint(GetParam().kind, homes().own, owner().keyId);
    startLog();
    const EncryptResult wrong =
        gpgSignEncrypt(colon().keyId.c_str(), owner().keyId.c_str(), "signed", "wrong passphrase");
    EXPECT_EQ(wrong.verdict, EncryptVerdict::badPassphrase) << log();
    EXPECT_EQ(wrong.armored.get(), nullptr);
    EXPECT_EQ(gpgSignEncrypt(colon().keyId.c_str(), owner().keyId.c_str(), "signed", "").verdict,
              EncryptVerdict::badPassphrase);
    expectNoTemporaryFiles();

    const EncryptResult made = gpgSignEncrypt(colon().keyId.c_str(), owner().keyId.c_str(),
                                              "signed text", owner().passphrase.c_str());
    ASSERT_EQ(made.verdict, EncryptVerdict::encrypted) << log();
    EXPECT_TRUE(made.signedByGpg);
    EXPECT_EQ(std::string(made.armored.c_str()).rfind(messageBegin, 0), 0u);
    EXPECT_EQ(log().find(owner().passphrase), std::string::npos) << "a passphrase in the log";
    expectNoTemporaryFiles();

    // gpg's own reading, as the colon key's owner.
    const testutil::TempDir dir;
    testutil::writeBytes(dir.file("m.asc"), made.armored.c_str());
    std::string passphrase = "--passphrase " + gpgtest::shellArgument(colon().passphrase);
    if (GetParam().usesAgent)
        passphrase = "--pinentry-mode loopback " + passphrase;
    const std::string said = gpgtest::runShell(
        gpgtest::gpgCommand(GetParam().kind, homes().own) + " --batch --yes --status-fd 1 " +
        passphrase + " --output " + gpgtest::shellArgument(dir.file("plain.txt")) + " --decrypt " +
        gpgtest::shellArgument(dir.file("m.asc")));
    EXPECT_EQ(testutil::readBytes(dir.file("plain.txt")), "signed text") << said;
    EXPECT_NE(said.find("[GNUPG:] GOODSIG "), std::string::npos) << said;
    std::string compact;
    for (char c : fingerprint)
        if (c != ' ')
            compact += c;
    ASSERT_EQ(compact.size(), 40u) << fingerprint;
    const std::size_t valid = said.find("[GNUPG:] VALIDSIG ");
    ASSERT_NE(valid, std::string::npos) << said;
    const std::string line = said.substr(valid, said.find('\n', valid) - valid);
    EXPECT_NE(line.find(compact), std::string::npos) << line << " is not by " << compact;
}

// The message with the last byte of its encrypted data changed: gpg decrypts
// all of it, writes the plain text, and only then finds the change.
std::string tampered(const std::string& message) {
    ArmorBlock block;
    platform::Buffer bytes;
    if (!findArmorBlock(message.c_str(), block) || dearmor(block, bytes) != Dearmor::ok)
        return {};
    bytes.data()[bytes.size() - 1] ^= 0x01;
    HostText again(armor(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         ArmorKind::message));
    return again.c_str();
}

TEST_P(GpgTest, ChangedMessageFailsAfterGpgWroteThePlainFileAndLeavesNone) {
    const std::string message = tampered(encrypt(owner(), "the plain text"));
    ASSERT_FALSE(message.empty());
    startLog();
    const DecryptResult outcome = decrypt(message, owner().passphrase);
    EXPECT_NE(log().find("manipulated"), std::string::npos) << log();
    EXPECT_EQ(outcome.verdict, DecryptVerdict::failed);
    EXPECT_EQ(outcome.end, RunEnd::ok);
    EXPECT_TRUE(outcome.fromStatusLines);
    EXPECT_NE(std::string(outcome.reason), "");
    EXPECT_EQ(outcome.plain.get(), nullptr);
    expectNoTemporaryFiles();
}

TEST_P(GpgTest, TextOfTwoMessagesDecryptsItsFirstOnly) {
    // gpg given both would decrypt one and end with exit code 2 on the other;
    // it is given the first one alone.
    const std::string both = encrypt(owner(), "first") + "chat\r\n" + encrypt(owner(), "second");
    const DecryptResult plain = decrypt(both, owner().passphrase);
    ASSERT_EQ(plain.verdict, DecryptVerdict::decrypted) << log();
    EXPECT_STREQ(plain.plain.c_str(), "first");
    const Recipients recipients = detect(both);
    EXPECT_EQ(recipients.verdict, DetectVerdict::detected);
    EXPECT_EQ(std::string(recipients.userId), owner().userId);
}

// Zeros compress to almost nothing: a short message that decrypts to more
// than the plugin takes in. gpg itself stops at --max-output (the default
// templates); with a stored template without it, the plain file is refused
// (or the runner ends gpg for it). Nothing of the text is read.
TEST_P(GpgTest, DecompressionBombIsStoppedAndNothingOfItIsRead) {
    const std::string message = encrypt(owner(), std::string(6 * 1024 * 1024, '0'));
    ASSERT_LT(message.size(), 20000u) << "the text should compress";
    struct Case {
        const char* name;
        std::string decryptTemplate;
        const char* logged;
    };
    const Case cases[] = {
        {"gpg stops at --max-output", gpgtest::templatesOf(GetParam().kind).decrypt,
         "exceeded --max-output limit"},
        {"a stored template without it", gpgtest::earlierTemplatesOf(GetParam().kind).decrypt,
         "longer than 4 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(PluginSettings.Decrypt, c.decryptTemplate);
        clearLog();
        startLog();
        const DecryptResult outcome = decrypt(message, owner().passphrase);
        EXPECT_EQ(outcome.verdict, DecryptVerdict::tooLarge) << log();
        EXPECT_EQ(outcome.plain.get(), nullptr);
        EXPECT_TRUE(logHas(c.logged)) << log();
        expectNoTemporaryFiles();
    }
    // A text of exactly the limit is no bomb: it decrypts whole.
    set(PluginSettings.Decrypt, gpgtest::templatesOf(GetParam().kind).decrypt);
    const std::string atLimit(gpgDataLimit, 'x');
    const DecryptResult plain = decrypt(encrypt(owner(), atLimit), owner().passphrase);
    ASSERT_EQ(plain.verdict, DecryptVerdict::decrypted);
    EXPECT_EQ(std::strlen(plain.plain.c_str()), gpgDataLimit);
}

// gpg run directly in the own home, for a message the engine does not make.
std::string GpgTest::made(const std::string& arguments) {
    const testutil::TempDir dir;
    const std::string out = dir.file("made.asc");
    const std::string plain = dir.file("plain.txt");
    testutil::writeBytes(plain, "made by gpg itself");
    int code = 0;
    std::string said = gpgtest::runShell(
        gpgtest::gpgCommand(GetParam().kind, homes().own) + " --batch --yes --armor " + arguments +
            " --output " + gpgtest::shellArgument(out) + " " + gpgtest::shellArgument(plain),
        &code);
    EXPECT_EQ(code, 0) << said;
    return testutil::readBytes(out);
}

// What a failed decryption was, read from gpg's status lines (the default
// templates) and from its messages (a template stored by an earlier version).
TEST_P(GpgTest, DecryptionSaysWhatWentWrong) {
    const bool agent = GetParam().usesAgent;
    const std::string loopback = agent ? "--pinentry-mode loopback " : "";
    const std::string toOwner = encrypt(owner(), "secret plain text");
    const std::string forPassphrase = made(
        loopback + "--passphrase " + gpgtest::shellArgument("only a passphrase") + " --symmetric");
    // gpg 1.4 leaves integrity protection out when told to; 2.2 as RFC 2440 did.
    const std::string unprotected =
        made(std::string(agent ? "--rfc2440" : "--disable-mdc") +
             " --trust-model always --recipient " + owner().keyId + " --encrypt");
    ASSERT_FALSE(forPassphrase.empty());
    ASSERT_FALSE(unprotected.empty());
    struct Case {
        const char* name;
        const std::string& message;
        std::string passphrase;
        bool otherHome; // whose keyring holds no secret key
        DecryptVerdict verdict;
        bool signatureUnchecked;
    };
    const Case cases[] = {
        {"right passphrase", toOwner, owner().passphrase, false, DecryptVerdict::decrypted, false},
        {"wrong passphrase", toOwner, "wrong", false, DecryptVerdict::badPassphrase, false},
        {"no secret key", toOwner, owner().passphrase, true, DecryptVerdict::noSecretKey, false},
        {"for a passphrase, right", forPassphrase, "only a passphrase", false,
         DecryptVerdict::decrypted, false},
        {"for a passphrase, wrong", forPassphrase, "wrong", false, DecryptVerdict::badPassphrase,
         false},
        {"not integrity protected", unprotected, owner().passphrase, false,
         DecryptVerdict::notIntegrityProtected, false},
        {"signer unknown", homes().signedMessage, owner().passphrase, false,
         DecryptVerdict::decrypted, true},
    };
    for (bool statusLines : {true, false}) {
        useTemplates(statusLines ? gpgtest::templatesOf(GetParam().kind)
                                 : gpgtest::earlierTemplatesOf(GetParam().kind));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (statusLines ? "" : ", without status lines"));
            set(PluginSettings.HomeDirectory, c.otherHome ? homes().other : homes().own);
            clearLog();
            startLog();
            const DecryptResult outcome = decrypt(c.message, c.passphrase);
            EXPECT_EQ(outcome.verdict, c.verdict) << log();
            EXPECT_EQ(outcome.signatureUnchecked, c.signatureUnchecked);
            const bool decrypted = c.verdict == DecryptVerdict::decrypted;
            EXPECT_EQ(outcome.plain.get() != nullptr, decrypted);
            // Only a message without integrity protection is refused before gpg runs.
            EXPECT_EQ(outcome.end, c.verdict == DecryptVerdict::notIntegrityProtected
                                       ? RunEnd::notRun
                                       : RunEnd::ok);
            // A verdict gpg ran for: gpg's reason goes with a failure.
            if (!decrypted && logHas("pxExecute: output:")) {
                EXPECT_STRNE(outcome.reason, "") << log();
            }
            expectNoTemporaryFiles();
        }
    }
}

// A message to two of the user's keys: every recipient, in the order of the
// message's packets, each with the key id that leads to its secret key.
TEST_P(GpgTest, DetectionNamesEveryRecipient) {
    const std::string message = made("--trust-model always --recipient " + owner().keyId +
                                     " --recipient " + colon().keyId + " --encrypt");
    const KeyListing secret = gpgListSecretKeys();
    ASSERT_EQ(secret.verdict, ListVerdict::listed);
    // The primary key id a recipient's key id (a subkey's) belongs to.
    auto primaryOf = [&](const std::string& keyId) {
        std::stringstream lines(secret.subkeys.c_str());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t comma = line.find(", ");
            if (comma != std::string::npos && comma >= keyId.size() &&
                line.compare(comma - keyId.size(), keyId.size(), keyId) == 0)
                return line.substr(comma + 2, line.find('\r') - comma - 2);
        }
        return std::string();
    };
    for (bool statusLines : {true, false}) {
        SCOPED_TRACE(statusLines ? "status lines" : "without status lines");
        useTemplates(statusLines ? gpgtest::templatesOf(GetParam().kind)
                                 : gpgtest::earlierTemplatesOf(GetParam().kind));
        const Recipients recipients = detect(message);
        ASSERT_EQ(recipients.verdict, DetectVerdict::detected) << log();
        EXPECT_EQ(recipients.fromStatusLines, statusLines);
        ASSERT_EQ(recipients.count(), 2u);
        std::set<std::string> seen;
        for (std::size_t i = 0; i < recipients.count(); ++i) {
            const std::string keyId = recipients.keyId(i);
            const std::string primary = primaryOf(keyId);
            const KeyPair& key = primary == owner().keyId ? owner() : colon();
            EXPECT_EQ(primary, key.keyId) << keyId;
            seen.insert(primary);
        }
        EXPECT_EQ(seen.size(), 2u);
        if (statusLines) {
            EXPECT_EQ(std::strlen(recipients.keyId(0)), 16u);
        }
        // gpg names both keys: the first recipient is the first named, with
        // the name of its own key.
        EXPECT_STREQ(recipients.userIdKeyId, recipients.keyId(0));
        const KeyPair& first = primaryOf(recipients.keyId(0)) == owner().keyId ? owner() : colon();
        EXPECT_EQ(std::string(recipients.userId), first.userId);
        expectNoTemporaryFiles();
    }
}

TEST_P(GpgTest, DetectUserIdNamesTheKeyTheMessageWasMadeFor) {
    for (const KeyPair* key : {&owner(), &colon()}) {
        SCOPED_TRACE(key->userId);
        const std::string message = encrypt(*key, "who is this for?");
        const Recipients recipients = detect(message);
        EXPECT_EQ(recipients.verdict, DetectVerdict::detected) << log();
        EXPECT_EQ(recipients.end, RunEnd::ok);
        EXPECT_EQ(std::string(recipients.userId), key->userId);
        expectNoTemporaryFiles();
    }
}

TEST_P(GpgTest, MessageThatWasNeverEncryptedIsNotHandedToGpg) {
    // gpg --decrypt of a message that only stores its text prints that text,
    // and gpg's messages and the text arrive in one pipe: a text may make up
    // any line of gpg's, the user id of the user's own key included. Such a
    // message is not run through gpg at all.
    set(PluginSettings.Encrypt,
        "--homedir \"%home%\" --batch --yes --armor --output \"%cipherfile%\" --store "
        "\"%plainfile%\"");
    const std::string texts[] = {
        "x \"" + owner().userId + "\"\r\n",
        "gpg: encrypted with 1024-bit RSA key, ID BB2A8DFF, created 2026-12-22\r\n"
        "      \"" +
            owner().userId + "\"\r\n",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        PluginSettings.LoggingOn = 0;
        const EncryptResult stored = gpgEncrypt("", text.c_str());
        ASSERT_EQ(stored.verdict, EncryptVerdict::encrypted);
        startLog();
        const std::size_t logged = log().size();
        const Recipients recipients = detect(stored.armored.c_str());
        EXPECT_EQ(recipients.verdict, DetectVerdict::notEncrypted);
        EXPECT_EQ(recipients.end, RunEnd::notRun);
        EXPECT_STREQ(recipients.userId, "");
        EXPECT_EQ(recipients.count(), 0u);
        const DecryptResult plain = decrypt(stored.armored.c_str(), "any passphrase");
        EXPECT_EQ(plain.verdict, DecryptVerdict::notEncrypted);
        EXPECT_EQ(plain.end, RunEnd::notRun);
        EXPECT_EQ(plain.plain.get(), nullptr);
        const std::string l = log().substr(logged);
        EXPECT_EQ(l.find("pxExecute"), std::string::npos) << "gpg was run";
        EXPECT_NE(l.find("--- Pellomar.gpgDetectUserID: not an encrypted message, not run\r\n"),
                  std::string::npos);
        expectNoTemporaryFiles();
    }
}

TEST_P(GpgTest, ListingsGiveAKeyLinePerKeyWithColonsRestored) {
    const std::string expected = owner().keyId + ", " + owner().userId + "\r\n" + colon().keyId +
                                 ", " + colon().userId + "\r\n";
    const KeyListing publicKeys = gpgListPublicKeys();
    ASSERT_EQ(publicKeys.verdict, ListVerdict::listed);
    EXPECT_EQ(publicKeys.keys.c_str(), expected);
    const KeyListing secretKeys = gpgListSecretKeys();
    ASSERT_EQ(secretKeys.verdict, ListVerdict::listed);
    EXPECT_EQ(secretKeys.keys.c_str(), expected);

    // An empty keyring lists nothing (the other home may hold imported keys,
    // but never a secret one).
    set(PluginSettings.HomeDirectory, homes().other);
    const KeyListing none = gpgListSecretKeys();
    ASSERT_EQ(none.verdict, ListVerdict::listed);
    EXPECT_STREQ(none.keys.c_str(), "");
}

std::vector<std::string> linesOf(const char* text) {
    std::vector<std::string> lines;
    std::string rest = text ? text : "";
    for (std::size_t end; (end = rest.find("\r\n")) != std::string::npos; rest.erase(0, end + 2))
        lines.push_back(rest.substr(0, end));
    return lines;
}

// Each key line has its fingerprint beside it, exactly as gpg prints that
// key's; a stored listing template without --with-fingerprint gives the
// same key lines (gpg 1.4 then names no fingerprint, gpg 2.x still does).
TEST_P(GpgTest, ListingsNameEachKeysFingerprintAsGpgPrintsIt) {
    const std::vector<std::string> printed = {
        gpgtest::printedFingerprint(GetParam().kind, homes().own, owner().keyId),
        gpgtest::printedFingerprint(GetParam().kind, homes().own, colon().keyId)};
    const gpgtest::Templates earlier = gpgtest::earlierTemplatesOf(GetParam().kind);
    for (bool withOption : {true, false}) {
        SCOPED_TRACE(withOption ? "the default templates" : "templates without the option");
        if (!withOption) {
            set(PluginSettings.ListPublicKeys, earlier.listPublicKeys);
            set(PluginSettings.ListSecretKeys, earlier.listSecretKeys);
        }
        const KeyListing publicKeys = gpgListPublicKeys();
        ASSERT_EQ(publicKeys.verdict, ListVerdict::listed);
        const KeyListing secretKeys = gpgListSecretKeys();
        ASSERT_EQ(secretKeys.verdict, ListVerdict::listed);
        EXPECT_EQ(publicKeys.keys.c_str(), owner().keyId + ", " + owner().userId + "\r\n" +
                                               colon().keyId + ", " + colon().userId + "\r\n");
        EXPECT_STREQ(secretKeys.keys.c_str(), publicKeys.keys.c_str());
        const bool named = withOption || GetParam().usesAgent;
        for (const HostText* fingerprints : {&publicKeys.fingerprints, &secretKeys.fingerprints}) {
            const std::vector<std::string> lines = linesOf(fingerprints->c_str());
            ASSERT_EQ(lines.size(), 2u) << fingerprints->c_str();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (!named) {
                    EXPECT_EQ(lines[i], "");
                    continue;
                }
                char shown[shownFingerprintSize];
                showFingerprint(shown, lines[i].c_str());
                EXPECT_EQ(shown, printed[i]) << lines[i];
            }
        }
    }
}

TEST_P(GpgTest, ExportedKeyImportsIntoAnotherHome) {
    const ExportResult exported = gpgExportPublicKey(owner().keyId.c_str());
    ASSERT_EQ(exported.verdict, ExportVerdict::exported);
    const char* block = exported.block.c_str();
    EXPECT_NE(std::strstr(block, keyBlockBegin), nullptr) << block;
    EXPECT_NE(std::strstr(block, "-----END PGP PUBLIC KEY BLOCK-----"), nullptr);

    set(PluginSettings.HomeDirectory, homes().other);
    EXPECT_EQ(gpgImportPublicKey(std::strstr(block, keyBlockBegin)).verdict,
              ImportVerdict::imported)
        << log();
    expectNoTemporaryFiles();
    const KeyListing listed = gpgListPublicKeys();
    ASSERT_EQ(listed.verdict, ListVerdict::listed);
    const std::string keys = listed.keys.c_str();
    EXPECT_NE(keys.find(owner().keyId + ", " + owner().userId + "\r\n"), std::string::npos) << keys;
    EXPECT_EQ(keys.find(colon().keyId), std::string::npos);
}

TEST_P(GpgTest, RejectedKeyBlockFailsAndLeavesNoKeyFile) {
    set(PluginSettings.HomeDirectory, homes().other);
    for (const char* block : {"not a key at all", "",
                              "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n"
                              "-----END PGP PUBLIC KEY BLOCK-----\n"}) {
        SCOPED_TRACE(block);
        const ImportResult result = gpgImportPublicKey(block);
        EXPECT_EQ(result.verdict, ImportVerdict::notPublicKeys);
        EXPECT_EQ(result.end, RunEnd::notRun);
        expectNoTemporaryFiles();
    }
}

// The fingerprint of every key gpg lists in a home, by gpg itself.
std::vector<std::string> fingerprintsIn(gpgtest::Kind kind, const std::string& home) {
    std::stringstream lines(gpgtest::runShell(gpgtest::gpgCommand(kind, home) +
                                              " --batch --with-colons --fingerprint --list-keys"));
    std::vector<std::string> fingerprints;
    bool afterKey = false;
    for (std::string line; std::getline(lines, line);) {
        if (afterKey && line.rfind("fpr:", 0) == 0)
            fingerprints.push_back(line.substr(line.find_first_not_of(':', 4),
                                               line.find(':', line.find_first_not_of(':', 4)) -
                                                   line.find_first_not_of(':', 4)));
        afterKey = line.rfind("pub:", 0) == 0;
    }
    return fingerprints;
}

// The public key block of one key, with nothing behind its key packet when
// keyOnly is set: a key without a user id, which gpg 2.2 skips with exit code 0.
std::string keyBlock(const std::string& exported, bool keyOnly) {
    ArmorBlock block;
    platform::Buffer bytes;
    if (!findArmorBlock(exported.c_str(), block) || dearmor(block, bytes) != Dearmor::ok)
        return {};
    Packet packet;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (PacketWalker(data, bytes.size()).next(packet) != PacketWalk::ok)
        return {};
    HostText again(armor(data, keyOnly ? packet.length() : bytes.size(), ArmorKind::publicKey));
    return again.c_str();
}

// Which keys an import brought, from gpg's status lines (by fingerprint) or
// its messages (by key id); an import in which gpg took no key fails.
TEST_P(GpgTest, ImportNamesTheKeysItBrought) {
    const ExportResult exported = gpgExportPublicKey(owner().keyId.c_str());
    ASSERT_EQ(exported.verdict, ExportVerdict::exported);
    const std::string whole = keyBlock(exported.block.c_str(), false);
    const std::string keyAlone = keyBlock(exported.block.c_str(), true);
    ASSERT_FALSE(keyAlone.empty());
    const std::vector<std::string> ownFingerprints = fingerprintsIn(GetParam().kind, homes().own);
    const std::string fingerprint = ownFingerprints.empty() ? "" : ownFingerprints.front();
    ASSERT_EQ(fingerprint.size(), 40u);

    const testutil::TempDir fresh;
    set(PluginSettings.HomeDirectory, fresh.str());
    struct Step {
        const char* name;
        const std::string& block;
        bool statusLines;
        ImportVerdict verdict;
        std::string key;
        unsigned reasons;
    };
    const std::string shortId = owner().keyId.substr(owner().keyId.size() - 8);
    // The Linux gpg 2.2 skips a key without a user id ("new key but contains
    // no user ID - skipped") and ends with exit code 0; gpg 1.4 and the
    // Windows gpg 2.2 ("no user ID") end with 2. Once the key is in the
    // keyring, such a block merges into it.
    const ImportVerdict skipped = GetParam().kind == gpgtest::Kind::gpg2
                                      ? ImportVerdict::noneImported
                                      : ImportVerdict::failed;
    const Step steps[] = {
        {"a key without a user id", keyAlone, true, skipped, "", 0},
        {"without status lines, a key without a user id", keyAlone, false, skipped, "", 0},
        {"the key, new", whole, true, ImportVerdict::imported, fingerprint, 1},
        {"the key again", whole, true, ImportVerdict::imported, fingerprint, 0},
        {"without status lines", whole, false, ImportVerdict::imported,
         GetParam().usesAgent ? owner().keyId : shortId, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        set(PluginSettings.ImportPublicKey,
            step.statusLines ? gpgtest::templatesOf(GetParam().kind).importPublicKey
                             : gpgtest::earlierTemplatesOf(GetParam().kind).importPublicKey);
        const ImportResult result = gpgImportPublicKey(step.block.c_str());
        EXPECT_EQ(result.verdict, step.verdict) << log();
        EXPECT_EQ(result.end, RunEnd::ok);
        EXPECT_EQ(result.fromStatusLines, step.statusLines);
        ASSERT_EQ(result.count, step.key.empty() ? 0u : 1u);
        if (!step.key.empty()) {
            EXPECT_EQ(std::string(result.keys[0].id), step.key);
            EXPECT_EQ(result.keys[0].isFingerprint, step.statusLines);
            EXPECT_EQ(result.keys[0].reasons, step.reasons);
        }
        expectNoTemporaryFiles();
    }
    gpgtest::stopAgents(GetParam().kind, fresh.str());
}

// The keys of a key block, listed without importing them: gpg 1.4 lists the
// file, gpg 2.x shows what an import would bring. Each gives the key lines
// and fingerprints of the public key listing; the keyring is left as it was.
// A user id whose self-signature does not hold is listed by gpg 1.4 as the
// file has it, by gpg 2.x not at all (nor, by some builds, its key); a block
// that is not public keys alone is refused before gpg runs.
TEST_P(GpgTest, KeyBlockIsListedWithoutImportingIt) {
    // As the start-up's look at gpg's version leaves it.
    useTemplateSet(GetParam().usesAgent ? TemplateSet::gpg21 : TemplateSet::gpg14);
    const std::string exported =
        gpgtest::runShell(gpgtest::gpgCommand(GetParam().kind, homes().own) +
                          " --batch --armor --export " + owner().keyId + " " + colon().keyId);
    ASSERT_NE(exported.find(keyBlockBegin), std::string::npos) << exported;
    const std::string both = exported.substr(exported.find(keyBlockBegin));
    const std::vector<std::string> ownFingerprints = fingerprintsIn(GetParam().kind, homes().own);
    ASSERT_EQ(ownFingerprints.size(), 2u);

    // The owner's block with a user id its self-signature does not cover.
    const std::string ownerBlock =
        keyBlock(gpgExportPublicKey(owner().keyId.c_str()).block.c_str(), false);
    std::string bytes = testutil::bytesOf(ownerBlock);
    const std::size_t name = bytes.find("Test Key (work)");
    ASSERT_NE(name, std::string::npos);
    bytes.replace(name, 4, "Best");
    const std::string forged = testutil::armored(bytes, ArmorKind::publicKey);

    const testutil::TempDir fresh;
    set(PluginSettings.HomeDirectory, fresh.str());
    startLog();
    struct Case {
        const char* name;
        const std::string& block;
        std::set<std::string> lines; // key line and fingerprint, each
    };
    const std::string ownerLine = owner().keyId + ", " + owner().userId;
    const std::string colonLine = colon().keyId + ", " + colon().userId;
    const std::string forgedLine = owner().keyId + ", Best Key (work) <test@example.org>";
    const std::string& ownerFingerprint =
        ownFingerprints[0].substr(24) == owner().keyId ? ownFingerprints[0] : ownFingerprints[1];
    const std::string& colonFingerprint =
        &ownerFingerprint == &ownFingerprints[0] ? ownFingerprints[1] : ownFingerprints[0];
    // gpg 2.x lists the key without that user id (the Linux gpg 2.2) or not
    // at all (the Windows gpg 2.2, gpg 2.4): the lines it may give.
    const std::set<std::string> keyWithoutUserId = {owner().keyId + ",  " + ownerFingerprint};
    const std::set<std::string> forgedLines = {forgedLine + " " + ownerFingerprint};
    const Case cases[] = {
        {"two keys",
         both,
         {ownerLine + " " + ownerFingerprint, colonLine + " " + colonFingerprint}},
        {"a user id without its self-signature", forged, forgedLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyListing listed = gpgListKeyBlock(c.block.c_str());
        EXPECT_EQ(listed.verdict, ListVerdict::listed) << log();
        std::set<std::string> lines;
        std::stringstream keys(listed.keys.c_str()), fingerprints(listed.fingerprints.c_str());
        for (std::string key, fingerprint;
             std::getline(keys, key) && std::getline(fingerprints, fingerprint);)
            lines.insert(key.substr(0, key.size() - 1) + " " +
                         fingerprint.substr(0, fingerprint.size() - 1));
        if (&c.block == &forged && GetParam().usesAgent) {
            EXPECT_TRUE(lines.empty() || lines == keyWithoutUserId) << listed.keys.c_str();
        } else {
            EXPECT_EQ(lines, c.lines) << listed.keys.c_str();
        }
        EXPECT_TRUE(fingerprintsIn(GetParam().kind, fresh.str()).empty()) << "nothing imported";
        expectNoTemporaryFiles();
    }

    const std::string secret = gpgtest::armoredBlock(
        testutil::readBytes(gpgtest::testKeyFile("carol.asc")), "PRIVATE KEY BLOCK");
    ASSERT_FALSE(secret.empty());
    clearLog();
    const KeyListing refused = gpgListKeyBlock(secret.c_str());
    EXPECT_EQ(refused.verdict, ListVerdict::failed);
    EXPECT_EQ(refused.end, RunEnd::notRun);
    EXPECT_TRUE(logHas("--- Pellomar.gpgListKeyBlock: the key block holds a secret key, not "
                       "listed\r\n"))
        << log();
    EXPECT_FALSE(logHas("pxExecute")) << "gpg never saw it";
    gpgtest::stopAgents(GetParam().kind, fresh.str());
    useTemplateSet(TemplateSet::gpg14);
}

// A key of version 3 (PGP 2): its key id is the low bits of its modulus, so
// anyone can make one with somebody else's key id. Such a block is refused
// before gpg sees it; gpg itself would not import it either (1.4 for want of
// a self-signature here, 2.2 skips such keys).
TEST_P(GpgTest, KeyOfAnOldVersionIsNotImported) {
    // Version 3 RSA public key: created, validity, algorithm, n (1024 bits), e.
    std::vector<unsigned char> key = {3, 0x5F, 0x5E, 0x10, 0x00, 0, 0, 1, 0x04, 0x00};
    for (int i = 0; i < 128; ++i)
        key.push_back(static_cast<unsigned char>(i == 0 ? 0x80 | 7 : 0x10 + i));
    key.insert(key.end(), {0x00, 0x11, 0x01, 0x00, 0x01});
    std::vector<unsigned char> packets = {0x99, 0x00, static_cast<unsigned char>(key.size())};
    packets.insert(packets.end(), key.begin(), key.end());
    const std::string name = "Planted <p@x.org>";
    packets.push_back(0xB4);
    packets.push_back(static_cast<unsigned char>(name.size()));
    packets.insert(packets.end(), name.begin(), name.end());
    HostText block(armor(packets.data(), packets.size(), ArmorKind::publicKey));

    const testutil::TempDir fresh;
    set(PluginSettings.HomeDirectory, fresh.str());
    startLog();
    const ImportResult result = gpgImportPublicKey(block.c_str());
    EXPECT_EQ(result.count, 0u);
    EXPECT_NE(result.verdict, ImportVerdict::imported);
    if (inspectKeyBlock(block.c_str(), nullptr) == KeyBlockKind::oldKeyVersion) {
        EXPECT_EQ(result.verdict, ImportVerdict::oldKeyVersion);
        EXPECT_TRUE(logHas("--- Pellomar.gpgImportPublicKey: the key block holds a key of a "
                           "version below 4, not imported\r\n"));
        EXPECT_FALSE(logHas("pxExecute"));
    }
    EXPECT_TRUE(fingerprintsIn(GetParam().kind, fresh.str()).empty());
    gpgtest::stopAgents(GetParam().kind, fresh.str());
}

// The home gpg names for itself, for a profile without HomeDirectory.
TEST_P(GpgTest, VersionRunNamesGpgsOwnHome) {
    GpgVersion version;
    char home[homeDirectorySize] = "before";
    ASSERT_TRUE(gpgVersion(version, &home));
    EXPECT_EQ(templateSetFor(&version),
              GetParam().usesAgent ? TemplateSet::gpg21 : TemplateSet::gpg14);
    const std::string named = home;
    EXPECT_NE(named.find("gnupg"), std::string::npos) << named;
    // gpg 1.4 and 2.2 write it with "/", the Windows gpg 2.4 with "\\".
    std::string slashed = named;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (testutil::windowsBuild())
        EXPECT_EQ(slashed.rfind("/AppData/Roaming/gnupg"), slashed.size() - 22) << named;
    else if (!GetParam().usesAgent)
        EXPECT_EQ(named, "~/.gnupg");
    else
        EXPECT_EQ(named.front(), '/') << named;
}

TEST_P(GpgTest, ExportComesBackWholeHoweverLong) {
    // A key with many signatures passes 8 KB; a key block cut short would not
    // import at the contact's end. An export text of more than 12000
    // characters: the key block with 200 comment lines of 70 characters in
    // its armor, from an options file, all of which gpg writes with exit code 0.
    const testutil::TempDir folder;
    std::string options;
    for (int i = 0; i < 200; ++i)
        options += "comment " + std::string(62, 'c') + "\n";
    const std::string optionsFile = folder.file("options");
    testutil::writeBytes(optionsFile, options);
    set(PluginSettings.ExportPublicKey,
        "--homedir \"%home%\" --options \"" + optionsFile + "\" --armor --export \"%userid%\"");
    const ExportResult big = gpgExportPublicKey(owner().keyId.c_str());
    ASSERT_EQ(big.verdict, ExportVerdict::exported);
    EXPECT_GT(std::strlen(big.block.c_str()), 12000u);
    EXPECT_NE(std::strstr(big.block.c_str(), "-----END PGP PUBLIC KEY BLOCK-----"), nullptr);
    EXPECT_EQ(standin::Host::current().blockSize(big.block.get()),
              std::strlen(big.block.c_str()) + 1);
}

TEST_P(GpgTest, FailedRunsLeaveResultsAsDesigned) {
    // gpg ends with a nonzero exit code on an option it does not know.
    set(PluginSettings.ListPublicKeys, "--homedir \"%home%\" --with-colon --list-public-keys "
                                       "--no-such-option");
    set(PluginSettings.ListSecretKeys, "--homedir \"%home%\" --no-such-option");
    set(PluginSettings.ExportPublicKey, "--homedir \"%home%\" --no-such-option");
    for (KeyListing (*list)() : {gpgListPublicKeys, gpgListSecretKeys}) {
        const KeyListing listed = list();
        EXPECT_EQ(listed.verdict, ListVerdict::failed);
        EXPECT_EQ(listed.end, RunEnd::ok);
        EXPECT_EQ(listed.keys.get(), nullptr);
        EXPECT_EQ(listed.fingerprints.get(), nullptr);
        EXPECT_EQ(listed.subkeys.get(), nullptr);
    }
    const ExportResult exported = gpgExportPublicKey(owner().keyId.c_str());
    EXPECT_EQ(exported.verdict, ExportVerdict::failed);
    EXPECT_EQ(exported.end, RunEnd::ok);
    EXPECT_EQ(exported.block.get(), nullptr);

    // No key for the recipient: the plain file goes; gpg made no cipher file.
    const EncryptResult message = gpgEncrypt("nobody@example.org", "plain text");
    EXPECT_EQ(message.verdict, EncryptVerdict::failed);
    EXPECT_EQ(message.end, RunEnd::ok);
    EXPECT_EQ(message.armored.get(), nullptr);
    expectNoTemporaryFiles();

    // A damaged message: no plain file.
    std::string damaged = encrypt(owner(), "text");
    damaged.replace(damaged.find("\n\n") + 2, 20, std::string(20, 'A'));
    const DecryptResult plain = decrypt(damaged, owner().passphrase);
    EXPECT_NE(plain.verdict, DecryptVerdict::decrypted);
    EXPECT_EQ(plain.plain.get(), nullptr);
    expectNoTemporaryFiles();
}

TEST_P(GpgTest, PassphraseIsNeitherLoggedNorOnTheCommandLine) {
    startLog();
    const std::string message = encrypt(owner(), "logged plain text");
    ASSERT_EQ(detect(message).verdict, DetectVerdict::detected);
    ASSERT_EQ(decrypt(message, owner().passphrase).verdict, DecryptVerdict::decrypted);
    const std::string wrong = "Wr0ng-Passphrase-Mark";
    ASSERT_EQ(decrypt(message, wrong).verdict, DecryptVerdict::badPassphrase);

    const std::string written = log();
    for (const char* entry : {"--- Pellomar.gpgEncrypt\r\n", "--- Pellomar.gpgDetectUserID\r\n",
                              "--- Pellomar.gpgDecrypt\r\n", "--- Pellomar.pxExecute: commandline:",
                              "--- Pellomar.pxExecute: output:"})
        EXPECT_NE(written.find(entry), std::string::npos) << entry << " missing from\n" << written;
    // The file names stand in the template's quotes: cipher file after --output,
    // plain file after --encrypt, both in Tempdir.
    const std::string sep = tempdir().find('\\') != std::string::npos ? "\\" : "/";
    const std::size_t encrypt = written.find("--encrypt \"" + tempdir() + sep);
    ASSERT_NE(encrypt, std::string::npos) << written;
    const std::size_t lineStart = written.rfind('\n', encrypt);
    EXPECT_NE(written.find("--output \"" + tempdir() + sep, lineStart), std::string::npos);
    EXPECT_LT(written.find("--output \"" + tempdir() + sep, lineStart), encrypt);
    EXPECT_EQ(written.find(owner().passphrase), std::string::npos) << written;
    EXPECT_EQ(written.find(wrong), std::string::npos) << written;
}

} // namespace

namespace gpgtest {
void PrintTo(const Configuration& c, std::ostream* os) {
    *os << c.name;
}
} // namespace gpgtest

namespace {

INSTANTIATE_TEST_SUITE_P(Gpg, GpgTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
