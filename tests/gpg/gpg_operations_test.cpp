// The seven operations against real gpg programs: natively gpg 1.4 with the
// default templates and gpg 2.2 with the templates for gpg 2.1 and later,
// under wine the Windows gpg.exe 1.4 and 2.2 in the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "engine/gpg.h"
#include "engine/openpgp.h"
#include "engine/runner.h"
#include "gpg/gpg_test_fixture.h"

using namespace pellomar;
using gpgtest::Configuration;
using gpgtest::KeyPair;

namespace {

const char* const messageBegin = "-----BEGIN PGP MESSAGE-----";
const char* const keyBlockBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";

class GpgTest : public ::testing::TestWithParam<Configuration>, protected gpgtest::EngineFixture {
  protected:
    void SetUp() override {
        setUpEngine();
        const gpgtest::KeyHomes& h = gpgtest::keyHomes(GetParam().kind);
        ASSERT_EQ(h.error, "") << "the fixture's keys could not be made";
        homes_ = &h;
        set(PluginSettings.Executable, gpgtest::executableOf(GetParam().kind));
        set(PluginSettings.HomeDirectory, h.own);
        useTemplates(gpgtest::templatesOf(GetParam().kind));
    }
    void TearDown() override { tearDownEngine(); }

    const gpgtest::KeyHomes& homes() const { return *homes_; }
    const KeyPair& owner() const { return homes_->owner; }
    const KeyPair& colon() const { return homes_->colon; }

    std::string encrypt(const KeyPair& key, const std::string& text) {
        HostText result;
        GpgStatus status = gpgEncrypt(result.variable(), key.keyId.c_str(), text.c_str());
        EXPECT_EQ(status, gpgOk) << log();
        return result.c_str();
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

        HostText plain;
        ASSERT_EQ(gpgDecrypt(plain.variable(), message.c_str(), owner().passphrase.c_str()), gpgOk);
        EXPECT_EQ(plain.c_str(), text);
        expectNoTemporaryFiles();
    }
    // The second key pair, with its own passphrase.
    std::string message = encrypt(colon(), "for the colon key");
    HostText plain;
    ASSERT_EQ(gpgDecrypt(plain.variable(), message.c_str(), colon().passphrase.c_str()), gpgOk);
    EXPECT_STREQ(plain.c_str(), "for the colon key");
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
        HostText plain;
        EXPECT_EQ(gpgDecrypt(plain.variable(), message.c_str(), wrong.c_str()), gpgRunFailed);
        EXPECT_EQ(plain.get(), nullptr);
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
    HostText plain;
    ASSERT_EQ(
        gpgDecrypt(plain.variable(), homes().signedMessage.c_str(), owner().passphrase.c_str()),
        gpgOk)
        << log();
    EXPECT_EQ(plain.c_str(), homes().signedText);
    EXPECT_NE(log().find("--- Pellomar.gpgDecrypt: decrypted; gpg could not check the "
                         "signature inside\r\n"),
              std::string::npos);
    expectNoTemporaryFiles();
    // A wrong passphrase still fails, signature or not.
    HostText none;
    EXPECT_EQ(gpgDecrypt(none.variable(), homes().signedMessage.c_str(), "wrong"), gpgRunFailed);
    EXPECT_EQ(none.get(), nullptr);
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
    HostText plain;
    startLog();
    EXPECT_EQ(gpgDecrypt(plain.variable(), message.c_str(), owner().passphrase.c_str()),
              gpgRunFailed);
    EXPECT_NE(log().find("manipulated"), std::string::npos) << log();
    EXPECT_EQ(plain.get(), nullptr);
    expectNoTemporaryFiles();
}

TEST_P(GpgTest, TextOfTwoMessagesDecryptsItsFirstOnly) {
    // gpg given both would decrypt one and end with exit code 2 on the other;
    // it is given the first one alone.
    const std::string both = encrypt(owner(), "first") + "chat\r\n" + encrypt(owner(), "second");
    HostText plain;
    ASSERT_EQ(gpgDecrypt(plain.variable(), both.c_str(), owner().passphrase.c_str()), gpgOk)
        << log();
    EXPECT_STREQ(plain.c_str(), "first");
    char userId[lineSize] = "";
    EXPECT_EQ(gpgDetectUserID(userId, sizeof userId, both.c_str()), gpgOk);
    EXPECT_EQ(std::string(userId), owner().userId);
}

TEST_P(GpgTest, DecryptedTextLongerThanTheLimitIsNotReadBack) {
    // Zeros compress to almost nothing: a short message that decrypts to
    // more than the plugin takes in.
    const std::string large(gpgDataLimit + 1, '0');
    const std::string message = encrypt(owner(), large);
    ASSERT_LT(message.size(), large.size() / 50) << "the text should compress";
    HostText plain;
    startLog();
    EXPECT_EQ(gpgDecrypt(plain.variable(), message.c_str(), owner().passphrase.c_str()),
              gpgTooLarge);
    EXPECT_EQ(plain.get(), nullptr);
    EXPECT_NE(log().find("--- Pellomar.readFromFile: file longer than 4 MB, not read:"),
              std::string::npos);
    expectNoTemporaryFiles();
}

TEST_P(GpgTest, DetectUserIdNamesTheKeyTheMessageWasMadeFor) {
    for (const KeyPair* key : {&owner(), &colon()}) {
        SCOPED_TRACE(key->userId);
        const std::string message = encrypt(*key, "who is this for?");
        char userId[lineSize] = "what was there before";
        EXPECT_EQ(gpgDetectUserID(userId, sizeof userId, message.c_str()), gpgOk) << log();
        EXPECT_EQ(std::string(userId), key->userId);
        expectNoTemporaryFiles();

        // A smaller buffer gets the beginning of the user id.
        char small[10];
        EXPECT_EQ(gpgDetectUserID(small, sizeof small, message.c_str()), gpgOk);
        EXPECT_EQ(std::string(small), key->userId.substr(0, 9));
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
        HostText stored;
        PluginSettings.LoggingOn = 0;
        ASSERT_EQ(gpgEncrypt(stored.variable(), "", text.c_str()), gpgOk);
        startLog();
        const std::size_t logged = log().size();
        char userId[lineSize] = "what was there before";
        EXPECT_EQ(gpgDetectUserID(userId, sizeof userId, stored.c_str()), gpgRunFailed);
        EXPECT_STREQ(userId, "");
        HostText plain;
        EXPECT_EQ(gpgDecrypt(plain.variable(), stored.c_str(), "any passphrase"), gpgRunFailed);
        EXPECT_EQ(plain.get(), nullptr);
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
    HostText publicKeys;
    ASSERT_EQ(gpgListPublicKeys(publicKeys.variable()), gpgOk);
    EXPECT_EQ(publicKeys.c_str(), expected);
    HostText secretKeys;
    ASSERT_EQ(gpgListSecretKeys(secretKeys.variable()), gpgOk);
    EXPECT_EQ(secretKeys.c_str(), expected);

    // An empty keyring lists nothing (the other home may hold imported keys,
    // but never a secret one).
    set(PluginSettings.HomeDirectory, homes().other);
    HostText none;
    ASSERT_EQ(gpgListSecretKeys(none.variable()), gpgOk);
    EXPECT_STREQ(none.c_str(), "");
}

TEST_P(GpgTest, ExportedKeyImportsIntoAnotherHome) {
    HostText exported;
    ASSERT_EQ(gpgExportPublicKey(exported.variable(), owner().keyId.c_str()), gpgOk);
    EXPECT_NE(std::strstr(exported.c_str(), keyBlockBegin), nullptr) << exported.c_str();
    EXPECT_NE(std::strstr(exported.c_str(), "-----END PGP PUBLIC KEY BLOCK-----"), nullptr);

    set(PluginSettings.HomeDirectory, homes().other);
    EXPECT_EQ(gpgImportPublicKey(std::strstr(exported.c_str(), keyBlockBegin)), gpgOk) << log();
    expectNoTemporaryFiles();
    HostText listed;
    ASSERT_EQ(gpgListPublicKeys(listed.variable()), gpgOk);
    EXPECT_NE(std::string(listed.c_str()).find(owner().keyId + ", " + owner().userId + "\r\n"),
              std::string::npos)
        << listed.c_str();
    EXPECT_EQ(std::string(listed.c_str()).find(colon().keyId), std::string::npos);
}

TEST_P(GpgTest, RejectedKeyBlockFailsAndLeavesNoKeyFile) {
    set(PluginSettings.HomeDirectory, homes().other);
    for (const char* block : {"not a key at all", "",
                              "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n"
                              "-----END PGP PUBLIC KEY BLOCK-----\n"}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(gpgImportPublicKey(block), gpgRunFailed);
        expectNoTemporaryFiles();
    }
}

TEST_P(GpgTest, ExportComesBackWholeHoweverLong) {
    // A key with many signatures passes 8 KB; a key block cut short would not
    // import at the contact's end. An export text of about 12000 characters:
    // 9000 random bytes in armor, all of which gpg writes with exit code 0.
    set(PluginSettings.ExportPublicKey, "--homedir \"%home%\" --armor --gen-random 0 9000");
    HostText big;
    ASSERT_EQ(gpgExportPublicKey(big.variable(), owner().keyId.c_str()), gpgOk);
    EXPECT_GT(std::strlen(big.c_str()), 12000u);
    EXPECT_EQ(standin::Host::current().blockSize(big.get()), std::strlen(big.c_str()) + 1);
}

TEST_P(GpgTest, FailedRunsLeaveResultsAsDesigned) {
    // gpg ends with a nonzero exit code on an option it does not know.
    set(PluginSettings.ListPublicKeys, "--homedir \"%home%\" --with-colon --list-public-keys "
                                       "--no-such-option");
    set(PluginSettings.ListSecretKeys, "--homedir \"%home%\" --no-such-option");
    set(PluginSettings.ExportPublicKey, "--homedir \"%home%\" --no-such-option");
    HostText listed;
    EXPECT_EQ(gpgListPublicKeys(listed.variable()), gpgRunFailed);
    EXPECT_EQ(gpgListSecretKeys(listed.variable()), gpgRunFailed);
    EXPECT_EQ(listed.get(), nullptr);
    HostText exported;
    appendText(exported.variable(), "what was there before", 0);
    EXPECT_EQ(gpgExportPublicKey(exported.variable(), owner().keyId.c_str()), gpgRunFailed);
    EXPECT_EQ(exported.get(), nullptr);

    // No key for the recipient: the plain file goes; gpg made no cipher file.
    HostText message;
    EXPECT_EQ(gpgEncrypt(message.variable(), "nobody@example.org", "plain text"), gpgRunFailed);
    EXPECT_EQ(message.get(), nullptr);
    expectNoTemporaryFiles();

    // A damaged message: no plain file.
    std::string damaged = encrypt(owner(), "text");
    damaged.replace(damaged.find("\n\n") + 2, 20, std::string(20, 'A'));
    HostText plain;
    EXPECT_EQ(gpgDecrypt(plain.variable(), damaged.c_str(), owner().passphrase.c_str()),
              gpgRunFailed);
    EXPECT_EQ(plain.get(), nullptr);
    expectNoTemporaryFiles();
}

TEST_P(GpgTest, PassphraseIsNeitherLoggedNorOnTheCommandLine) {
    startLog();
    const std::string message = encrypt(owner(), "logged plain text");
    char userId[lineSize];
    ASSERT_EQ(gpgDetectUserID(userId, sizeof userId, message.c_str()), gpgOk);
    HostText plain;
    ASSERT_EQ(gpgDecrypt(plain.variable(), message.c_str(), owner().passphrase.c_str()), gpgOk);
    HostText failed;
    const std::string wrong = "Wr0ng-Passphrase-Mark";
    ASSERT_EQ(gpgDecrypt(failed.variable(), message.c_str(), wrong.c_str()), gpgRunFailed);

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
