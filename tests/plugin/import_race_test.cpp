// Received key blocks imported one after the other on one thread while
// messages are received (decrypted) on two others and sent (encrypted) on two
// more (under wine one each), all in one keyring. gpg writes an import by
// renaming the keyring away and the new one into place, and the listing
// after it may rebuild the trust database: a run that opened the keyring in
// between failed. Each of the hundred blocks (tests/data/keys/import-keys.asc,
// made by make_import_keys.py) brings a key the keyring lacks, so every
// import writes it. No import, decryption or send may fail.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/seams.h"
#include "filters/passphrase_cache.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/passphrase_user.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";

std::mutex noticesLock;
std::vector<std::string> notices;
void keepNotice(const char*, const char* text) {
    std::lock_guard<std::mutex> hold(noticesLock);
    notices.push_back(text);
}

// What the next module got on this thread: a received text, a sent one.
thread_local std::string shownHere;
thread_local std::string sentHere;

// The passphrases are cached; a dialog means a decryption that failed.
std::atomic<int> dialogs{0};
standin::PassphraseUser noDialogExpected([](const char*) {
    ++dialogs;
    return standin::Typed{};
});

class ImportConcurrencyTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                              protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        home_ = gpgtest::makeTempDirectory("pmi") + "/gnupg";
        ASSERT_TRUE(gpgtest::copyHome(homes().own, home_));
        // gpg locks its random_seed file as it ends, and a run that finds it
        // locked sleeps 250 ms and more before it tries again: runs let go
        // together after an import meet there at once. That is gpg's own
        // wait, nothing of the keyring's; without the file the hundred
        // imports take seconds instead of a minute.
        testutil::writeBytes(home_ + "/gpg.conf", "no-random-seed-file\n");
        set(PluginSettings.HomeDirectory, home_);
        refreshKeyList(secretKeyList);
        refreshKeyList(publicKeyList);
        ASSERT_EQ(keyListCount(publicKeyList), 2);
        notices.clear();
        dialogs = 0;
        setNoticeSink(keepNotice);
        usePassphraseSource(&noDialogExpected);
        auto& host = standin::Host::current();
        host.setService("Proto/ChainRecv", [](HostWord, HostWord l) -> HostWord {
            auto* event =
                reinterpret_cast<ReceivedEvent*>(reinterpret_cast<ChainCall*>(l)->payload);
            shownHere = event->text;
            return chainResult;
        });
        host.setService("Proto/ChainSend", [](HostWord, HostWord l) -> HostWord {
            sentHere = reinterpret_cast<const char*>(reinterpret_cast<ChainCall*>(l)->payload);
            return chainResult;
        });
    }
    void TearDown() override {
        gpgtest::stopAgents(GetParam().kind, home_);
        tearDownPlugin();
        gpgtest::removeTree(home_.substr(0, home_.size() - std::string("/gnupg").size()));
    }

    std::string home_;
};

TEST_P(ImportConcurrencyTest, HundredImportsBesideMessagesEachWayFailNone) {
    const std::string keys = testutil::readBytes(gpgtest::testKeyFile("import-keys.asc"));
    std::vector<std::string> blocks;
    const std::string end = "-----END PGP PUBLIC KEY BLOCK-----\n";
    for (std::size_t from = keys.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
         from != std::string::npos;
         from = keys.find("-----BEGIN PGP PUBLIC KEY BLOCK-----", from + 1))
        blocks.push_back(keys.substr(from, keys.find(end, from) + end.size() - from));
    ASSERT_EQ(blocks.size(), 100u) << "import-keys.asc";

    // Messages for both keys of the user, their passphrases cached.
    const gpgtest::KeyPair* keyPairs[] = {&homes().owner, &homes().colon};
    std::vector<std::pair<std::string, std::string>> messages; // plain, armored
    for (int i = 0; i < 4; ++i) {
        const std::string text = "message " + std::to_string(i);
        EncryptResult made = gpgEncrypt(keyPairs[i % 2]->keyId.c_str(), text.c_str());
        ASSERT_EQ(made.verdict, EncryptVerdict::encrypted) << log();
        messages.push_back({text, made.armored.c_str()});
    }
    for (const gpgtest::KeyPair* key : keyPairs)
        cachePassphrase(key->userId.c_str(), key->passphrase.c_str());

    auto& host = standin::Host::current();
    const ContactHandle sender = host.addContact();   // sends the keys
    const ContactHandle writer = encryptingContact(); // the owner's key assigned
    std::atomic<bool> importing{true};
    std::atomic<int> received{0}, sent{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(failuresLock);
        failures.push_back(what);
    };

    // Under wine a gpg run costs a few tenths of a second: the hundred
    // imports with their listings alone take about a minute there, and each
    // waits for the runs beside it to end. One thread each way there, each
    // pausing between its messages, so that the messages add half a minute
    // and leave the other wine tests their share of the machine (without the
    // keyring's turn most imports still fail there).
    const int threadsEachWay = testutil::windowsBuild() ? 1 : 2;
    const auto pause = std::chrono::milliseconds(testutil::windowsBuild() ? 500 : 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsEachWay; ++t) {
        threads.emplace_back([&, t] {
            const ContactHandle contact = host.addContact();
            for (std::size_t i = t; importing.load(); i += threadsEachWay) {
                const auto& [plain, armored] = messages[i % messages.size()];
                Received r(contact, armored);
                receive(r.call);
                if (shownHere != startTag + notSigned + plain + endTag)
                    fail("received " + plain + " as: " + shownHere);
                ++received;
                std::this_thread::sleep_for(pause);
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; importing.load(); ++i) {
                std::string text = "sent " + std::to_string(t) + "." + std::to_string(i);
                sentHere.clear();
                ChainCall call{writer, 0, 0, reinterpret_cast<HostWord>(text.data())};
                if (send(call) != chainResult ||
                    sentHere.rfind("-----BEGIN PGP MESSAGE-----", 0) != 0)
                    fail("sent " + text + " as: " + sentHere);
                ++sent;
                std::this_thread::sleep_for(pause);
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Received r(sender, blocks[i]);
        receive(r.call);
        char number[24];
        std::snprintf(number, sizeof number, "%03zu", i + 1);
        if (shownHere.rfind(startTag +
                                "You received a public key. It was added to your keyring.\r\n"
                                "Import Key " +
                                number,
                            0) != 0)
            fail("key " + std::string(number) + ": " + shownHere);
    }
    importing = false;
    for (std::thread& thread : threads)
        thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures[0];
    EXPECT_TRUE(notices.empty()) << notices.size() << " notices, the first: " << notices[0];
    EXPECT_EQ(dialogs.load(), 0) << "a decryption failed and asked";
    // Each way had messages beside the imports.
    EXPECT_GE(received.load(), 4) << seconds << " s";
    EXPECT_GE(sent.load(), 4) << seconds << " s";
    EXPECT_FALSE(logHas("the keyring stayed busy past the time limit")) << seconds << " s";
    refreshKeyList(publicKeyList);
    EXPECT_EQ(keyListCount(publicKeyList), 102) << "every key imported";
    std::printf("100 imports in %.1f s beside %d messages received and %d sent\n", seconds,
                received.load(), sent.load());
}

INSTANTIATE_TEST_SUITE_P(Gpg, ImportConcurrencyTest,
                         ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
