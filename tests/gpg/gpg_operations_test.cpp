// The seven operations against real gpg programs: natively gpg 1.4 with the
// default templates and gpg 2.2 with the templates for gpg 2.1 and later,
// under wine the Windows gpg.exe 1.4 and 2.2 in the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "engine/gpg.h"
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

TEST_P(GpgTest, DecryptionFailingAfterGpgWroteThePlainFileLeavesNone) {
    // First, that gpg really writes the plain text of this message and then
    // ends with a nonzero exit code.
    const std::string probeDir = gpgtest::makeTempDirectory("pmp");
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
    gpgtest::removeTree(probeDir);

    HostText plain;
    EXPECT_EQ(
        gpgDecrypt(plain.variable(), homes().signedMessage.c_str(), owner().passphrase.c_str()),
        gpgRunFailed);
    EXPECT_EQ(plain.get(), nullptr);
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

// gpg --decrypt of a message that only stores its text prints that text: a
// way to let real gpg print the lines that the detection walks. The lines end
// in CR LF, as gpg's own messages do on Windows (gpg.exe writes the stored
// text as it is).
struct DetectCase {
    const char* name;
    std::string printed;
    std::string expected;
};

TEST_P(GpgTest, DetectUserIdTakesTheFirstLineNotFromGpg) {
    const std::string longLine(600, 'l');
    const DetectCase cases[] = {
        {"QuotedUserId", "      \"Test Key (work)\"\r\n", "Test Key (work)"},
        {"TextBetweenFirstTwoQuotes", "  \"one\" and \"two\"\r\n", "one"},
        {"OnlyOneQuote", "  before \"after the quote\r\n", "after the quote"},
        {"NoQuoteGivesTheWholeLine", "   no quote here\r\n", "   no quote here"},
        {"GpgLinesArePassedOver", "gpg: not this one\r\n\"this one\"\r\n", "this one"},
        {"PrefixIsCaseSensitive", "GPG: shouting\r\n", "GPG: shouting"},
        {"NothingPrinted", "", ""},
        {"OverLongLineIsCut", longLine + "\r\n", longLine.substr(0, lineSize - 1)},
    };
    set(PluginSettings.Encrypt,
        "--homedir \"%home%\" --batch --yes --armor --output \"%cipherfile%\" --store "
        "\"%plainfile%\"");
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostText stored;
        ASSERT_EQ(gpgEncrypt(stored.variable(), "", c.printed.c_str()), gpgOk) << log();
        char userId[lineSize] = "what was there before";
        EXPECT_EQ(gpgDetectUserID(userId, sizeof userId, stored.c_str()), gpgOk);
        EXPECT_EQ(std::string(userId), c.expected);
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
    char exported[exportResultSize] = "";
    ASSERT_EQ(gpgExportPublicKey(exported, sizeof exported, owner().keyId.c_str()), gpgOk);
    EXPECT_NE(std::strstr(exported, keyBlockBegin), nullptr) << exported;
    EXPECT_NE(std::strstr(exported, "-----END PGP PUBLIC KEY BLOCK-----"), nullptr);

    set(PluginSettings.HomeDirectory, homes().other);
    EXPECT_EQ(gpgImportPublicKey(std::strstr(exported, keyBlockBegin)), gpgOk) << log();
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

TEST_P(GpgTest, ExportIsCutToItsBuffer) {
    char whole[exportResultSize] = "";
    ASSERT_EQ(gpgExportPublicKey(whole, sizeof whole, owner().keyId.c_str()), gpgOk);
    ASSERT_GT(std::strlen(whole), 100u);
    char small[100] = "";
    ASSERT_EQ(gpgExportPublicKey(small, sizeof small, owner().keyId.c_str()), gpgOk);
    EXPECT_EQ(std::string(small), std::string(whole).substr(0, 99));

    // An export text of more than 8191 characters: 9000 random bytes in
    // armor make about 12000, all of which gpg writes with exit code 0.
    set(PluginSettings.ExportPublicKey, "--homedir \"%home%\" --armor --gen-random 0 9000");
    startLog();
    char big[exportResultSize + 16];
    std::memset(big, '#', sizeof big);
    ASSERT_EQ(gpgExportPublicKey(big, exportResultSize, owner().keyId.c_str()), gpgOk);
    EXPECT_EQ(std::strlen(big), exportResultSize - 1);
    EXPECT_EQ(big[exportResultSize], '#') << "written past the buffer";
    EXPECT_NE(log().find("--- Pellomar.gpgExportPublicKey: export text cut to fit its buffer\r\n"),
              std::string::npos);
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
    char exported[exportResultSize] = "what was there before";
    EXPECT_EQ(gpgExportPublicKey(exported, sizeof exported, owner().keyId.c_str()), gpgRunFailed);
    EXPECT_STREQ(exported, "");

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
