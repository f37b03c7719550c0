// The fixture of the fault tests: the engine with fresh settings, a fresh
// temporary directory and log, the test child standing in for a gpg that
// misbehaves, and the seven operations in one table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/runner.h"
#include "engine/tempfile.h"
#include "gpg/gpg_test_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

namespace faults {

using namespace pellomar;

// What an operation gave: whether its verdict is the one it gives when it
// did its job (listed, imported, exported, encrypted, decrypted, detected),
// how its run ended, and what it made (nullopt for no text; the import makes
// none).
struct Outcome {
    bool done;
    RunEnd end;
    std::optional<std::string> result;
};

inline std::optional<std::string> held(const HostText& text) {
    if (!text.get())
        return std::nullopt;
    return std::string(text.get());
}

const char* const armoredMessage = testutil::minimalEncryptedMessage;

// What the fake gpg prints in the scenarios where it fails: the lines a
// detection run reads, as gpg 1.4 writes them.
const char* const detectionText =
    "gpg: encrypted with 1024-bit RSA key, ID BB2A8DFF, created 2026-12-22\\n"
    "      \\qTest Key (work) <test@example.org>\\q\\n";
const char* const detectedUserId = "Test Key (work) <test@example.org>";

struct Operation {
    const char* name;
    char (Settings::*commandTemplate)[512];
    // The placeholder of the file gpg writes, or null.
    const char* outputFile;
    // What a failed run leaves in the result.
    std::optional<std::string> failedResult;
    // A template of the test child that does the operation's job, and what
    // the operation then gives.
    const char* workingTemplate;
    std::optional<std::string> workingResult;
    Outcome (*run)();
};

// The key of the setting that holds an operation's template.
inline const char* templateKey(const Operation& op) {
    for (const TextSetting& setting : textSettings)
        if (setting.in(PluginSettings) == PluginSettings.*op.commandTemplate)
            return setting.key;
    return nullptr;
}

inline const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = {
        {"gpgListPublicKeys", &Settings::ListPublicKeys, nullptr, std::nullopt,
         "say \"pub:u:1024:1:7A152CDE352034EB:2026-12-22:::u:Alice <a@x.org>::e:\\n\"",
         "7A152CDE352034EB, Alice <a@x.org>\r\n",
         [] {
             KeyListing r = gpgListPublicKeys();
             return Outcome{r.verdict == ListVerdict::listed, r.end, held(r.keys)};
         }},
        {"gpgListSecretKeys", &Settings::ListSecretKeys, nullptr, std::nullopt,
         "say \"sec::1024:1:7A152CDE352034EB:2026-12-22::::Alice <a@x.org>:::\\n\"",
         "7A152CDE352034EB, Alice <a@x.org>\r\n",
         [] {
             KeyListing r = gpgListSecretKeys();
             return Outcome{r.verdict == ListVerdict::listed, r.end, held(r.keys)};
         }},
        {"gpgImportPublicKey", &Settings::ImportPublicKey, nullptr, std::nullopt,
         "say \"gpg: key 7A152CDE: public key imported\\n\"", std::nullopt,
         [] {
             ImportResult r = gpgImportPublicKey(testutil::minimalPublicKeyBlock);
             return Outcome{r.verdict == ImportVerdict::imported, r.end, std::nullopt};
         }},
        {"gpgExportPublicKey", &Settings::ExportPublicKey, nullptr, std::nullopt,
         "say \"-----BEGIN PGP PUBLIC KEY BLOCK-----\\n\\nmQENBF\\n-----END PGP PUBLIC KEY "
         "BLOCK-----\\n\"",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nmQENBF\r\n-----END PGP PUBLIC KEY "
         "BLOCK-----\r\n",
         [] {
             ExportResult r = gpgExportPublicKey("7A152CDE352034EB");
             return Outcome{r.verdict == ExportVerdict::exported, r.end, held(r.block)};
         }},
        {"gpgEncrypt", &Settings::Encrypt, "%cipherfile%", std::nullopt,
         "say \"\" \"%cipherfile%\" \"-----BEGIN PGP MESSAGE-----\\n\\nhQEMA\\n-----END PGP "
         "MESSAGE-----\\n\"",
         "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n",
         [] {
             EncryptResult r = gpgEncrypt("7A152CDE352034EB", "plain text");
             return Outcome{r.verdict == EncryptVerdict::encrypted, r.end, held(r.armored)};
         }},
        {"gpgDecrypt", &Settings::Decrypt, "%plainfile%", std::nullopt,
         "say \"\" \"%plainfile%\" \"the plain text\"", "the plain text",
         [] {
             InspectedMessage message = inspectMessage(armoredMessage);
             DecryptResult r = gpgDecrypt(message, "a passphrase");
             return Outcome{r.verdict == DecryptVerdict::decrypted, r.end, held(r.plain)};
         }},
        {"gpgDetectUserID", &Settings::DetectUserID, nullptr, "",
         "say \"gpg: encrypted with RSA key, ID 2D46AB86\\n      \\qAlice <a@x.org>\\q\\n\"",
         "Alice <a@x.org>",
         [] {
             InspectedMessage message = inspectMessage(armoredMessage);
             Recipients r = gpgDetectUserID(message);
             return Outcome{r.verdict == DetectVerdict::detected, r.end, std::string(r.userId)};
         }},
    };
    return table;
}

inline bool writesTempFile(const Operation& op) {
    return op.commandTemplate == &Settings::ImportPublicKey ||
           op.commandTemplate == &Settings::Encrypt || op.commandTemplate == &Settings::Decrypt ||
           op.commandTemplate == &Settings::DetectUserID;
}

inline bool examinesOutputWhateverTheExitCode(const Operation& op) {
    return op.commandTemplate == &Settings::DetectUserID;
}

inline std::string shown(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "null";
}

class FaultTest : public ::testing::Test, protected gpgtest::EngineFixture {
  protected:
    void SetUp() override {
        setUpEngine();
        ASSERT_EQ(runTimeLimitMs, 120000u) << "the product's time limit is two minutes";
        set(PluginSettings.Executable, PM_CHILD_PATH);
        set(PluginSettings.HomeDirectory, home_.str());
        PluginSettings.LoggingOn = 1;
    }
    void TearDown() override {
        runTimeLimitMs = 120000;
        setTempNameRandomSource(nullptr);
        EXPECT_EQ(host_.badFrees(), 0u);
        tearDownEngine(); // checks that every host block was freed
    }

    // Every operation's template set to the same text.
    static void allTemplates(const std::string& commandTemplate) {
        for (const Operation& op : operations())
            set(PluginSettings.*op.commandTemplate, commandTemplate);
    }
    // How many entries Tempdir holds.
    std::size_t tempFiles() const { return EngineFixture::tempFiles().size(); }

    standin::Host& host_ = standin::Host::current();
    testutil::TempDir home_;
    const testutil::TempDir& temp_ = tempFolder_;
    const testutil::TempDir& logs_ = logFolder_;
};

} // namespace faults
