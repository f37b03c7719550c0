// Received messages delivered on four threads at once, for two user ids: each
// decrypts to its own text, one passphrase dialog is open at a time, the
// typed passphrase reaches only the request it was typed for, and the cache
// ends up with one right entry per user id.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "filters/passphrase_cache.h"
#include "host/test_hooks.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"

using namespace pellomar;
using namespace plugintest;

namespace {

struct Dialogs {
    std::atomic<int> open{0};
    std::atomic<int> mostOpen{0};
    std::atomic<int> shown{0};
    std::map<std::string, std::string> passphrases; // by user id, read only while running
};
Dialogs* dialogs = nullptr;

int answerForTheUserIdShown(const char* userId) {
    int open = ++dialogs->open;
    int most = dialogs->mostOpen;
    while (open > most && !dialogs->mostOpen.compare_exchange_weak(most, open)) {
    }
    ++dialogs->shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the user types
    auto it = dialogs->passphrases.find(userId);
    int result = 2;
    if (it != dialogs->passphrases.end()) {
        std::memset(dialogPassphrase, 0, sizeof dialogPassphrase);
        copyText(dialogPassphrase, sizeof dialogPassphrase, it->second.c_str());
        result = 1;
    }
    --dialogs->open;
    return result;
}

thread_local std::string shownOnThisThread;

class ConcurrencyTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                        protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        dialogs_.passphrases[homes().owner.userId] = homes().owner.passphrase;
        dialogs_.passphrases[homes().colon.userId] = homes().colon.passphrase;
        dialogs = &dialogs_;
        setPassphrasePrompter(answerForTheUserIdShown);
        standin::Host::current().setService(
            "Proto/ChainRecv", [](HostWord, HostWord l) -> HostWord {
                auto* event =
                    reinterpret_cast<ReceivedEvent*>(reinterpret_cast<ChainCall*>(l)->payload);
                shownOnThisThread = event->text;
                return chainResult;
            });
        for (int i = 0; i < 8; ++i) {
            const gpgtest::KeyPair& key = i % 2 ? homes().colon : homes().owner;
            std::string text = "message " + std::to_string(i);
            HostText armored;
            ASSERT_EQ(gpgEncrypt(armored.variable(), key.keyId.c_str(), text.c_str()), gpgOk);
            messages_.push_back({text, armored.c_str()});
        }
    }
    void TearDown() override {
        dialogs = nullptr;
        tearDownPlugin();
    }

    // Four threads, each delivering two of the messages; what each showed.
    std::vector<std::string> deliverOnFourThreads() {
        std::vector<std::string> shown(messages_.size());
        ContactHandle contact = standin::Host::current().addContact();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < static_cast<int>(messages_.size()); i += 4) {
                    Received r(contact, messages_[i].second);
                    receive(r.call);
                    shown[i] = shownOnThisThread;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        return shown;
    }
    void expectOwnTexts(const std::vector<std::string>& shown) {
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i],
                      "<Pellomar Plugin>\r\n" + messages_[i].first + "\r\n</Pellomar Plugin>")
                << i;
    }

    Dialogs dialogs_;
    std::vector<std::pair<std::string, std::string>> messages_; // plain, armored
};

TEST_P(ConcurrencyTest, EveryMessageAsksWhenNothingIsStored) {
    PluginSettings.StorePassphrases = 0;
    expectOwnTexts(deliverOnFourThreads());
    EXPECT_EQ(dialogs_.shown, 8);
    EXPECT_EQ(dialogs_.mostOpen, 1) << "two dialogs were open at once";
}

TEST_P(ConcurrencyTest, TheCacheFillsOncePerUserId) {
    expectOwnTexts(deliverOnFourThreads());
    EXPECT_EQ(dialogs_.shown, 2) << "one dialog per user id, the rest from the cache";
    EXPECT_EQ(dialogs_.mostOpen, 1);
    ASSERT_EQ(passphraseCache.count, 2);
    EXPECT_EQ(std::string(findPassphrase(homes().owner.userId.c_str())),
              homes().owner.passphrase + "\r\n");
    EXPECT_EQ(std::string(findPassphrase(homes().colon.userId.c_str())),
              homes().colon.passphrase + "\r\n");
}

// The options page refreshes the secret key list on its own thread while the
// received messages look their keys up in it.
TEST_P(ConcurrencyTest, TheSecretKeyListMayBeRefreshedMeanwhile) {
    refreshKeyList(secretKeyList);
    std::atomic<bool> delivering{true};
    std::thread page([&] {
        while (delivering.load())
            refreshKeyList(secretKeyList);
    });
    std::vector<std::string> shown = deliverOnFourThreads();
    delivering.store(false);
    page.join();
    expectOwnTexts(shown);
    EXPECT_EQ(dialogs_.shown, 2) << "one dialog per user id, whether the list held the key or not";
    EXPECT_EQ(passphraseCache.count, 2);
    freeKeyList(secretKeyList);
    resetKeyList(secretKeyList);
}

INSTANTIATE_TEST_SUITE_P(Gpg, ConcurrencyTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
