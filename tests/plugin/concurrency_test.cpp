// Received messages delivered on four threads at once, for two user ids: each
// decrypts to its own text, one passphrase dialog is open at a time, the
// typed passphrase reaches only the request it was typed for, and the cache
// ends up with one right entry per user id. The options page's Apply and
// Unload meet receives on other threads: with a dialog open, and while
// messages are decrypted and cached.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/startup.h"
#include "base/seams.h"
#include "engine/runner.h"
#include "filters/passphrase_cache.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/passphrase_user.h"
#include "standin/test_data.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"
#include "ui/pages.h"
#include "ui/prompt.h"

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

// The user types the passphrase of the user id the dialog shows.
standin::PassphraseUser answerForTheUserIdShown([](const char* userId) {
    int open = ++dialogs->open;
    int most = dialogs->mostOpen;
    while (open > most && !dialogs->mostOpen.compare_exchange_weak(most, open)) {
    }
    ++dialogs->shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the user types
    auto it = dialogs->passphrases.find(userId);
    standin::Typed typed;
    if (it != dialogs->passphrases.end())
        typed = {PromptAnswer::confirmed, it->second};
    --dialogs->open;
    return typed;
});

thread_local std::string shownOnThisThread;

// A dialog the user leaves open until the test lets go: the receive's thread
// waits in it, and the test acts meanwhile.
class HeldDialog {
  public:
    // Blocks the dialog's thread until release(); then answers as given.
    PromptAnswer hold(const char* userId) {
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
    void release(PromptAnswer answer) {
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
    PromptAnswer answer_ = PromptAnswer::cancelled;
    std::string shownFor_;
};
HeldDialog* heldDialog = nullptr;
std::string heldPassphrase;

// The user leaves the dialog open until the test lets go, then types the
// held passphrase or cancels.
standin::PassphraseUser answerWhenReleased([](const char* userId) {
    PromptAnswer answer = heldDialog->hold(userId);
    return standin::Typed{answer, answer == PromptAnswer::confirmed ? heldPassphrase : ""};
});

class ConcurrencyTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                        protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        dialogs_.passphrases[homes().owner.userId] = homes().owner.passphrase;
        dialogs_.passphrases[homes().colon.userId] = homes().colon.passphrase;
        dialogs = &dialogs_;
        usePassphraseSource(&answerForTheUserIdShown);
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
            EncryptResult encrypted = gpgEncrypt(key.keyId.c_str(), text.c_str());
            ASSERT_EQ(encrypted.verdict, EncryptVerdict::encrypted);
            messages_.push_back({text, encrypted.armored.c_str()});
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
        bool whole = true;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const std::string wanted =
                "<Pellomar Plugin>\r\n" + notSigned + messages_[i].first + "\r\n</Pellomar Plugin>";
            EXPECT_EQ(shown[i], wanted) << i;
            whole = whole && shown[i] == wanted;
        }
        if (!whole)
            ADD_FAILURE() << "the runs:\n" << log();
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

// Each user id's passphrase, typed once, decrypts the rest of its messages
// from the cache, which holds it exactly as typed.
TEST_P(ConcurrencyTest, TheCacheFillsOncePerUserId) {
    expectOwnTexts(deliverOnFourThreads());
    EXPECT_EQ(dialogs_.shown, 2) << "one dialog per user id, the rest from the cache";
    EXPECT_EQ(dialogs_.mostOpen, 1);
    ASSERT_EQ(cachedPassphraseCount(), 2);
    EXPECT_EQ(testutil::cachedPassphrase(homes().owner.userId), homes().owner.passphrase);
    EXPECT_EQ(testutil::cachedPassphrase(homes().colon.userId), homes().colon.passphrase);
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
    EXPECT_EQ(cachedPassphraseCount(), 2);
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
        usePassphraseSource(&answerWhenReleased);
        std::string shown;
        std::thread receiving([&] {
            Received r(standin::Host::current().addContact(), messages_[0].second);
            receive(r.call);
            shown = shownOnThisThread;
        });
        ASSERT_TRUE(dialog.waitOpen());
        applyStorePassphrases(c.applied);
        dialog.release(PromptAnswer::confirmed);
        receiving.join();
        EXPECT_EQ(shown, "<Pellomar Plugin>\r\n" + notSigned + messages_[0].first +
                             "\r\n</Pellomar Plugin>");
        EXPECT_EQ(cachedPassphraseCount(), c.kept ? 1 : 0);
        EXPECT_EQ(testutil::cachedPassphrase(homes().owner.userId),
                  c.kept ? std::optional<std::string>(homes().owner.passphrase) : std::nullopt);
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
    EXPECT_LE(cachedPassphraseCount(), 2);
    for (const gpgtest::KeyPair* key : {&homes().owner, &homes().colon}) {
        if (std::optional<std::string> stored = testutil::cachedPassphrase(key->userId)) {
            EXPECT_EQ(*stored, key->passphrase);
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
        allowRuns();            // as Load leaves them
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
            usePassphraseSource(&passphraseDialog()); // as the start-up installs it
            ASSERT_TRUE(testutil::startAnsweringDialogs(user));
        } else {
            heldDialog = &dialog;
            heldPassphrase = homes().owner.passphrase;
            usePassphraseSource(&answerWhenReleased);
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
            dialog.release(PromptAnswer::confirmed);
        });
        unloadBegun = true;
        pluginUnload();
        bool receivedBeforeUnloadReturned = received.load();
        {
            std::lock_guard<std::mutex> hold(lock);
            leave = true;
            changed.notify_all();
        }
        dialog.release(PromptAnswer::cancelled); // unless the user did already
        user.join();
        receiving.join();
        testutil::stopAnsweringDialogs();
        heldDialog = nullptr;

        EXPECT_TRUE(opened) << "the prompt never opened";
        EXPECT_TRUE(receivedBeforeUnloadReturned)
            << "Unload returned while the receive was still in the plugin";
        EXPECT_EQ(textDuringTheCall, hostText) << "not the text as received";
        EXPECT_EQ(shown, messages_[0].second);
        EXPECT_EQ(cachedPassphraseCount(), 0);
        EXPECT_FALSE(passphraseCacheHoldsMemory());
        cachePassphrase(homes().owner.userId.c_str(), "after unload");
        EXPECT_EQ(cachedPassphraseCount(), 0) << "the cache took a passphrase after Unload";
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
        bool decrypted = shown[i] == "<Pellomar Plugin>\r\n" + notSigned + messages_[i].first +
                                         "\r\n</Pellomar Plugin>";
        EXPECT_TRUE(decrypted || shown[i] == messages_[i].second) << i << ": " << shown[i];
    }
    EXPECT_EQ(cachedPassphraseCount(), 0);
    EXPECT_FALSE(passphraseCacheHoldsMemory());

    int asked = dialogs_.shown;
    Received late(standin::Host::current().addContact(), messages_[1].second);
    EXPECT_EQ(receive(late.call), chainResult);
    EXPECT_EQ(shownOnThisThread, messages_[1].second);
    EXPECT_EQ(dialogs_.shown, asked) << "a dialog after Unload";
}

// A contact's key block is imported by a slow gpg when Unload comes (on
// Windows the host frees the library once Unload has returned, under a
// thread still in it). Unload waits until the import has ended and the
// plugin's own work is done; a key block that comes after Unload goes on as
// received, neither stored nor imported.
TEST_P(ConcurrencyTest, UnloadWaitsForAKeyBlockBeingImported) {
    ExportResult exported = gpgExportPublicKey(homes().owner.keyId.c_str());
    ASSERT_EQ(exported.verdict, ExportVerdict::exported);
    const std::string block =
        std::strstr(exported.block.c_str(), "-----BEGIN PGP PUBLIC KEY BLOCK-----");
    // A gpg that takes 1.5 s to import: natively a script that sleeps and
    // then runs gpg; under wine the test child, sleeping.
    const testutil::TempDir folder;
    std::string slowGpg;
    if (testutil::windowsBuild()) {
        slowGpg = PM_CHILD_PATH;
        set(PluginSettings.ImportPublicKey, "sleep 1500");
    } else {
        slowGpg = folder.file("slow-gpg");
        testutil::writeBytes(slowGpg,
                             "#!/bin/sh\nsleep 1.5\nexec " +
                                 testutil::posixQuoted(gpgtest::executableOf(GetParam().kind)) +
                                 " \"$@\"\n");
        std::filesystem::permissions(slowGpg, std::filesystem::perms::owner_all);
    }
    set(PluginSettings.Executable, slowGpg);
    PluginSettings.AutoImportPublicKeys = 1;

    const ContactHandle contact = standin::Host::current().addContact();
    std::string shown;
    std::thread receiving([&] {
        Received r(contact, block);
        receive(r.call);
        shown = shownOnThisThread;
    });
    // The import has begun once its command line is in the log.
    const std::string started = "--- Pellomar.pxExecute: commandline:\r\n" + slowGpg;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log().find(started) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pluginUnload();
    const std::string atUnload = log();
    receiving.join();

    const std::size_t run = atUnload.find(started);
    ASSERT_NE(run, std::string::npos) << "the import never began";
    EXPECT_NE(atUnload.find("--- Pellomar.pxExecute: output:", run), std::string::npos)
        << "Unload returned while gpg was still importing";
    EXPECT_EQ(shown.rfind("<Pellomar Plugin>\r\nYou received a public key.", 0), 0u) << shown;
    EXPECT_TRUE(standin::Host::current().get(contact, "Key"));
    EXPECT_EQ(log().find("--- Pellomar.gpgListPublicKeys"), std::string::npos)
        << "the key list that Unload frees was listed again";

    const ContactHandle later = standin::Host::current().addContact();
    Received late(later, block);
    EXPECT_EQ(receive(late.call), chainResult);
    EXPECT_EQ(shownOnThisThread, block) << "as received";
    EXPECT_FALSE(standin::Host::current().get(later, "Key")) << "stored after Unload";
    EXPECT_FALSE(standin::Host::current().get(later, "KeyModified"));
    const std::string afterwards = log().substr(atUnload.size());
    EXPECT_NE(afterwards.find("--- Pellomar.parse_pgp_public_key: unloading, passed on as "
                              "received.\r\n"),
              std::string::npos)
        << afterwards;
    EXPECT_EQ(afterwards.find("pxExecute"), std::string::npos) << "gpg was run after Unload";
}

// The Advanced page applies tags of changing lengths, over and over, while
// four threads receive key blocks (the notice is framed) and encrypted
// messages (the plain text is framed, one of them read as UTF-8). Each
// framing reads the two tags once, together, under the lock Apply holds: every
// text shown is framed by one pair that was applied, never by a mix, and
// never written past its block (the attack wrote a 173-byte text into a
// 69-byte block).
TEST_P(ConcurrencyTest, ApplyingTagsWhileReceivesFrameThem) {
    struct Tags {
        std::string start, end;
    };
    const Tags applied[] = {
        {"", ""},
        {"<Pellomar Plugin>\r\n", "\r\n</Pellomar Plugin>"},
        {std::string(127, 's'), std::string(127, 'e')},
        {"[", std::string(100, ']')},
    };
    // What each receive should show between the tags.
    std::vector<std::pair<std::string, std::string>> texts; // received, shown between the tags
    texts.push_back({testutil::minimalPublicKeyBlock, "You received a public key."});
    for (const auto& [plain, armored] : messages_)
        texts.push_back({armored, notSigned + plain});
    EncryptResult utf8 = gpgEncrypt(homes().owner.keyId.c_str(), "Gr\xc3\xbc\xc3\x9f");
    ASSERT_EQ(utf8.verdict, EncryptVerdict::encrypted);
    texts.push_back({utf8.armored.c_str(), notSigned + "Gr\xfc\xdf"}); // in code page 1252
    // Every passphrase from the cache: no dialog while the tags change.
    cachePassphrase(homes().owner.userId.c_str(), homes().owner.passphrase.c_str());
    cachePassphrase(homes().colon.userId.c_str(), homes().colon.passphrase.c_str());
    PluginSettings.AutoImportPublicKeys = 0;

    std::atomic<bool> receiving{true};
    std::atomic<int> applies{0};
    std::thread page([&] {
        Settings staged{};
        staged.StorePassphrases = 1;
        staged.AutoImportPublicKeys = 0;
        for (std::size_t i = 0; receiving.load(); ++i) {
            const Tags& tags = applied[i % std::size(applied)];
            copyText(staged.StartTag, sizeof staged.StartTag, tags.start.c_str());
            copyText(staged.EndTag, sizeof staged.EndTag, tags.end.c_str());
            applySettings(staged, {settingKey::StorePassphrases, settingKey::AutoImportPublicKeys,
                                   settingKey::StartTag, settingKey::EndTag});
            // The page applies as fast as it can, millions of times on a slow
            // machine: the host's record of its calls would fill a 32-bit
            // process's memory.
            if (++applies % 1024 == 0)
                standin::Host::current().clearCalls();
        }
    });
    // Each thread delivers every text once and the key block many times more.
    constexpr int rounds = 50;
    std::vector<std::vector<std::pair<std::size_t, std::string>>> shown(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ContactHandle contact = standin::Host::current().addContact();
            for (int round = 0; round < rounds; ++round) {
                std::size_t which = round < static_cast<int>(texts.size()) ? round : 0;
                Received r(contact, texts[which].first);
                receive(r.call);
                shown[t].push_back({which, shownOnThisThread});
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    receiving = false;
    page.join();

    EXPECT_GT(applies.load(), 1);
    for (const auto& onThread : shown) {
        for (const auto& [which, text] : onThread) {
            bool framedByOnePair = false;
            for (const Tags& tags : applied)
                framedByOnePair =
                    framedByOnePair || text == tags.start + texts[which].second + tags.end;
            EXPECT_TRUE(framedByOnePair) << texts[which].second << ": " << text;
        }
    }
    EXPECT_EQ(dialogs_.shown, 0);
}

INSTANTIATE_TEST_SUITE_P(Gpg, ConcurrencyTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
