// Received messages delivered on four threads at once, for two user ids: each
// decrypts to its own text, one passphrase dialog is open at a time, the
// typed passphrase reaches only the request it was typed for, and the cache
// ends up with one right entry per user id. The options page's Apply and
// Unload meet receives on other threads: with a dialog open, and while
// messages are decrypted and cached.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "filters/passphrase_cache.h"
#include "host/startup.h"
#include "host/test_hooks.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"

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

// A dialog the user leaves open until the test lets go: the receive's thread
// waits in it, and the test acts meanwhile.
class HeldDialog {
  public:
    // Blocks the dialog's thread until release(); then answers as given.
    int hold(const char* userId) {
        std::unique_lock<std::mutex> lock(lock_);
        shownFor_ = userId;
        open_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        open_ = false;
        return answer_;
    }
    // True once a dialog is open (waits at most ten seconds).
    bool waitOpen() {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }
    // The first answer counts.
    void release(int answer) {
        std::lock_guard<std::mutex> lock(lock_);
        if (released_)
            return;
        answer_ = answer;
        released_ = true;
        changed_.notify_all();
    }
    std::string shownFor() {
        std::lock_guard<std::mutex> lock(lock_);
        return shownFor_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    bool released_ = false;
    int answer_ = 2;
    std::string shownFor_;
};
HeldDialog* heldDialog = nullptr;
std::string heldPassphrase;

int answerWhenReleased(const char* userId) {
    int answer = heldDialog->hold(userId);
    if (answer == 1) {
        std::memset(dialogPassphrase, 0, sizeof dialogPassphrase);
        copyText(dialogPassphrase, sizeof dialogPassphrase, heldPassphrase.c_str());
    }
    return answer;
}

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
        testutil::stopAnsweringDialogs();
        dialogs = nullptr;
        heldDialog = nullptr;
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

// The user switches "Store Passphrases Temporary" and applies while a dialog
// is open for a receive on another thread: the typed passphrase is kept only
// when the switch is on at the moment the decryption has worked.
TEST_P(ConcurrencyTest, ApplyWhileADialogIsOpenDecidesWhetherTheTypedPassphraseIsKept) {
    struct Case {
        std::uint32_t before, applied;
        bool kept;
    };
    for (const Case& c : {Case{1, 0, false}, Case{0, 1, true}, Case{1, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.applied));
        wipePassphrases();
        applyStorePassphrases(c.before);
        HeldDialog dialog;
        heldDialog = &dialog;
        heldPassphrase = homes().owner.passphrase;
        setPassphrasePrompter(answerWhenReleased);
        std::string shown;
        std::thread receiving([&] {
            Received r(standin::Host::current().addContact(), messages_[0].second);
            receive(r.call);
            shown = shownOnThisThread;
        });
        ASSERT_TRUE(dialog.waitOpen());
        applyStorePassphrases(c.applied);
        dialog.release(1);
        receiving.join();
        EXPECT_EQ(shown, "<Pellomar Plugin>\r\n" + messages_[0].first + "\r\n</Pellomar Plugin>");
        EXPECT_EQ(passphraseCache.count, c.kept ? 1 : 0);
        EXPECT_EQ(findPassphrase(homes().owner.userId.c_str()) != nullptr, c.kept);
    }
}

// Apply switches caching off and on again, over and over, while four threads
// decrypt and cache: every message still decrypts to its own text, and what
// the cache holds at the end is right.
TEST_P(ConcurrencyTest, ApplyWipingWhileReceivesRunLosesNoMessage) {
    std::atomic<bool> done{false};
    std::atomic<int> wipes{0};
    std::thread options([&] {
        while (!done.load()) {
            applyStorePassphrases(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            applyStorePassphrases(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++wipes;
        }
    });
    expectOwnTexts(deliverOnFourThreads());
    done = true;
    options.join();
    EXPECT_GT(wipes.load(), 0);
    EXPECT_LE(passphraseCache.count, 2);
    for (const gpgtest::KeyPair* key : {&homes().owner, &homes().colon}) {
        if (const char* stored = findPassphrase(key->userId.c_str())) {
            EXPECT_EQ(std::string(stored), key->passphrase + "\r\n");
        }
    }
}

// Unload comes while a receive on another thread waits in the passphrase
// prompt: the platform's own prompt, which the user leaves open (natively;
// the Windows test program carries no dialog template), and a prompt the
// user confirms with the right passphrase just after Unload began. Either
// way the receive passes its text on exactly as received before Unload
// returns, and nothing is cached.
TEST_P(ConcurrencyTest, UnloadWhileAReceiveWaitsInThePromptPassesItsTextOnAsReceived) {
    struct Case {
        const char* name;
        bool platformPrompt;
    };
    for (const Case& c : {Case{"the platform's prompt, left open", true},
                          Case{"a prompt confirmed just after Unload began", false}}) {
        if (c.platformPrompt && testutil::windowsBuild())
            continue;
        SCOPED_TRACE(c.name);
        resetPassphraseCache(); // as Load leaves them
        startReceiving();

        std::mutex lock;
        std::condition_variable changed;
        bool promptOpen = false, leave = false;
        HeldDialog dialog;
        if (c.platformPrompt) {
            testutil::DialogHandlers user;
            user.passphrase = [&](const testutil::PromptShown&) -> std::optional<std::string> {
                std::unique_lock<std::mutex> hold(lock);
                promptOpen = true;
                changed.notify_all();
                changed.wait_for(hold, std::chrono::seconds(60), [&] { return leave; });
                return homes().owner.passphrase; // typed only after the plugin has gone
            };
            setPassphrasePrompter(nullptr);
            ASSERT_TRUE(testutil::startAnsweringDialogs(user));
        } else {
            heldDialog = &dialog;
            heldPassphrase = homes().owner.passphrase;
            setPassphrasePrompter(answerWhenReleased);
        }

        std::atomic<bool> received{false};
        std::string shown;
        char* hostText = nullptr;
        char* textDuringTheCall = nullptr;
        standin::Host::current().setService(
            "Proto/ChainRecv", [&](HostWord, HostWord l) -> HostWord {
                auto* event =
                    reinterpret_cast<ReceivedEvent*>(reinterpret_cast<ChainCall*>(l)->payload);
                textDuringTheCall = event->text;
                shownOnThisThread = event->text;
                return chainResult;
            });
        std::thread receiving([&] {
            Received r(standin::Host::current().addContact(), messages_[0].second);
            hostText = r.event.text;
            receive(r.call);
            shown = shownOnThisThread;
            received = true;
        });
        bool opened;
        if (c.platformPrompt) {
            std::unique_lock<std::mutex> hold(lock);
            opened = changed.wait_for(hold, std::chrono::seconds(20), [&] { return promptOpen; });
        } else {
            opened = dialog.waitOpen();
        }
        std::atomic<bool> unloadBegun{false};
        std::thread user([&] {
            if (c.platformPrompt)
                return;
            while (!unloadBegun.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            dialog.release(1);
        });
        unloadBegun = true;
        pluginUnload();
        bool receivedBeforeUnloadReturned = received.load();
        {
            std::lock_guard<std::mutex> hold(lock);
            leave = true;
            changed.notify_all();
        }
        dialog.release(2); // unless the user did already
        user.join();
        receiving.join();
        testutil::stopAnsweringDialogs();
        heldDialog = nullptr;

        EXPECT_TRUE(opened) << "the prompt never opened";
        EXPECT_TRUE(receivedBeforeUnloadReturned)
            << "Unload returned while the receive was still in the plugin";
        EXPECT_EQ(textDuringTheCall, hostText) << "not the text as received";
        EXPECT_EQ(shown, messages_[0].second);
        EXPECT_EQ(passphraseCache.count, 0);
        EXPECT_EQ(passphraseCache.entries, nullptr);
        cachePassphrase(homes().owner.userId.c_str(), "after unload\r\n");
        EXPECT_EQ(passphraseCache.count, 0) << "the cache took a passphrase after Unload";
    }
}

// Unload while four threads receive and cache: every message goes on, either
// decrypted or as received; nothing is cached after Unload has returned, and
// a receive that comes after Unload passes its text on as received at once.
TEST_P(ConcurrencyTest, UnloadWhileReceivesRunLeavesEveryMessageWhole) {
    std::vector<std::string> shown;
    std::thread unloading([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pluginUnload();
    });
    shown = deliverOnFourThreads();
    unloading.join();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        bool decrypted =
            shown[i] == "<Pellomar Plugin>\r\n" + messages_[i].first + "\r\n</Pellomar Plugin>";
        EXPECT_TRUE(decrypted || shown[i] == messages_[i].second) << i << ": " << shown[i];
    }
    EXPECT_EQ(passphraseCache.count, 0);
    EXPECT_EQ(passphraseCache.entries, nullptr);

    int asked = dialogs_.shown;
    Received late(standin::Host::current().addContact(), messages_[1].second);
    EXPECT_EQ(receive(late.call), chainResult);
    EXPECT_EQ(shownOnThisThread, messages_[1].second);
    EXPECT_EQ(dialogs_.shown, asked) << "a dialog after Unload";
}

INSTANTIATE_TEST_SUITE_P(Gpg, ConcurrencyTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
