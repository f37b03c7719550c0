// The passphrase cache, with a host allocator that shows what a freed block
// held when it went back.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"

using namespace pellomar;
using testutil::cachedPassphrase;

namespace {

// Every block freed, with its bytes at the moment of the free.
std::vector<std::string>& freedBlocks() {
    static std::vector<std::string> blocks;
    return blocks;
}
std::vector<std::pair<void*, std::size_t>>& liveBlocks() {
    static std::vector<std::pair<void*, std::size_t>> blocks;
    return blocks;
}
bool failNextAllocation = false;

void* PM_CDECL recordingAlloc(std::size_t size) {
    if (failNextAllocation) {
        failNextAllocation = false;
        return nullptr;
    }
    void* block = std::malloc(size);
    liveBlocks().push_back({block, size});
    return block;
}
void* PM_CDECL recordingRealloc(void*, std::size_t) {
    return nullptr;
}
void PM_CDECL recordingFree(void* block) {
    for (auto it = liveBlocks().begin(); it != liveBlocks().end(); ++it) {
        if (it->first == block) {
            freedBlocks().emplace_back(static_cast<char*>(block), it->second);
            liveBlocks().erase(it);
            std::free(block);
            return;
        }
    }
    ADD_FAILURE() << "a block freed that was never handed out";
}

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& host = standin::Host::fresh();
        host.setService("Miranda/System/GetMMI", [](HostWord, HostWord l) -> HostWord {
            auto* memory = reinterpret_cast<MemoryManager*>(l);
            memory->alloc = recordingAlloc;
            memory->realloc = recordingRealloc;
            memory->free = recordingFree;
            return 0;
        });
        host.bindPlugin();
        freedBlocks().clear();
        resetPassphraseCache();
        PluginSettings.StorePassphrases = 1;
    }
    void TearDown() override {
        wipePassphrases();
        resetPassphraseCache();
        EXPECT_TRUE(liveBlocks().empty()) << "a cache block was not freed";
        PluginSettings = Settings{};
        standin::Host::fresh().bindPlugin();
    }
    static bool allZero(const std::string& bytes, std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    }
    // The cache's block of entries as it lies in memory: the one block the
    // host has handed out and not had back.
    static const PassphraseEntry* entries() {
        EXPECT_EQ(liveBlocks().size(), 1u) << "the cache holds one block";
        if (liveBlocks().size() != 1)
            return nullptr;
        EXPECT_EQ(liveBlocks()[0].second,
                  static_cast<std::size_t>(cachedPassphraseCount()) * sizeof(PassphraseEntry));
        return static_cast<const PassphraseEntry*>(liveBlocks()[0].first);
    }
};

TEST_F(CacheTest, LookupIsExactAndTheLastPassphraseKeptReplacesTheOldOne) {
    EXPECT_EQ(cachedPassphrase("Alice"), std::nullopt);
    wipePassphrases(); // an empty cache frees nothing
    EXPECT_TRUE(freedBlocks().empty());

    cachePassphrase("Alice <a@example.invalid>", "the stale first one");
    cachePassphrase("Alice <a@example.invalid>", "second");
    cachePassphrase(nullptr, "x");
    cachePassphrase("Bob", nullptr);
    EXPECT_EQ(cachedPassphraseCount(), 1);
    EXPECT_EQ(cachedPassphrase("Alice <a@example.invalid>"), "second");
    // Replaced in place: no block went back, and nothing of the old one is
    // left behind the new one.
    EXPECT_TRUE(freedBlocks().empty());
    const PassphraseEntry* entry = entries();
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(allZero(std::string(entry[0].passphrase, 256), 6, 250));
    for (const char* other :
         {"alice <a@example.invalid>", "Alice <a@example.invalid> ", "Alice", ""})
        EXPECT_EQ(cachedPassphrase(other), std::nullopt) << other;
}

TEST_F(CacheTest, LongTextsAreCutToTheirFields) {
    std::string userId(600, 'u');
    std::string passphrase(300, 'p');
    cachePassphrase(userId.c_str(), passphrase.c_str());
    ASSERT_NE(entries(), nullptr);
    const PassphraseEntry& entry = entries()[0];
    EXPECT_EQ(std::string(entry.userId), userId.substr(0, 511));
    EXPECT_EQ(std::string(entry.passphrase), passphrase.substr(0, 255));
    EXPECT_EQ(cachedPassphrase(userId.substr(0, 511).c_str()), passphrase.substr(0, 255));
    // A second id that differs only beyond the stored length is the same entry.
    std::string sameStored = userId.substr(0, 511) + "different tail";
    cachePassphrase(sameStored.c_str(), "other");
    EXPECT_EQ(cachedPassphraseCount(), 1);
    // Short texts are zero-padded to the end of their fields.
    cachePassphrase("Bob", "pw");
    ASSERT_NE(entries(), nullptr);
    const PassphraseEntry& bob = entries()[1];
    EXPECT_TRUE(allZero(std::string(bob.userId, 512), 3, 509));
    EXPECT_TRUE(allZero(std::string(bob.passphrase, 256), 2, 254));
}

TEST_F(CacheTest, GrowingAndWipingLeaveNoPassphraseInFreedMemory) {
    cachePassphrase("Alice", "secret-one");
    EXPECT_TRUE(freedBlocks().empty());
    cachePassphrase("Bob", "secret-two");
    // The old one-entry block was wiped whole before it went back.
    ASSERT_EQ(freedBlocks().size(), 1u);
    EXPECT_TRUE(allZero(freedBlocks()[0], 0, sizeof(PassphraseEntry)));
    // And the new block holds both, in the order they came.
    ASSERT_NE(entries(), nullptr);
    EXPECT_STREQ(entries()[0].passphrase, "secret-one");
    EXPECT_STREQ(entries()[1].userId, "Bob");

    wipePassphrases();
    ASSERT_EQ(freedBlocks().size(), 2u);
    const std::string& last = freedBlocks()[1];
    for (int i = 0; i < 2; ++i) {
        std::size_t entry = static_cast<std::size_t>(i) * sizeof(PassphraseEntry);
        EXPECT_TRUE(allZero(last, entry + 512, 256)) << "entry " << i;
    }
    EXPECT_EQ(last.substr(0, 5), "Alice") << "user ids are left as they are";
    resetPassphraseCache();
    EXPECT_EQ(cachedPassphrase("Alice"), std::nullopt);
}

TEST_F(CacheTest, NoMemoryKeepsTheCacheAsItWas) {
    cachePassphrase("Alice", "one");
    failNextAllocation = true;
    cachePassphrase("Bob", "two");
    EXPECT_EQ(cachedPassphraseCount(), 1);
    EXPECT_EQ(cachedPassphrase("Bob"), std::nullopt);
    EXPECT_EQ(cachedPassphrase("Alice"), "one");
    cachePassphrase("Bob", "two"); // tried again next time
    EXPECT_EQ(cachedPassphrase("Bob"), "two");
}

// The secrets a passphrase travels in zero themselves when they go: no
// caller has to remember to.
TEST(PassphraseSecrets, ZeroThemselvesWhenTheyGo) {
    auto check = [](auto* typeTag, std::size_t size) {
        using Secret = std::remove_pointer_t<decltype(typeTag)>;
        alignas(Secret) unsigned char storage[sizeof(Secret)];
        Secret* secret = new (storage) Secret;
        std::memset(secret->text, 'p', size - 1);
        secret->~Secret();
        for (unsigned char byte : storage)
            ASSERT_EQ(byte, 0);
    };
    check(static_cast<Passphrase*>(nullptr), passphraseSize);
}

// A user at the prompt who answers from a list, and sees what the caller
// handed over.
class ListedAnswers final : public PassphraseSource {
  public:
    struct Answer {
        PromptAnswer answer;
        std::string typed;
    };
    std::deque<Answer> answers;
    std::vector<std::string> asked; // the user ids shown
    bool handedFilled = false;      // a secret came with something in it

    PromptAnswer ask(const char* userId, Passphrase& typed) override {
        asked.push_back(userId);
        for (char c : typed.text)
            handedFilled = handedFilled || c != 0;
        if (answers.empty())
            return PromptAnswer::cancelled;
        Answer a = answers.front();
        answers.pop_front();
        if (a.answer == PromptAnswer::confirmed)
            copyText(typed.text, sizeof typed.text, a.typed.c_str());
        return a.answer;
    }
    void cancel() override {}
};

// The passphrases one received message tries: the cached one first, then the
// user's (every answer listed is asked for), each as typed, and what is kept
// once the last one tried has decrypted; or, with nothing tried, how the
// request ends.
TEST_F(CacheTest, AMessageTriesTheCachedPassphraseFirstThenTheUsers) {
    using Kept = std::optional<std::string>;
    using Answers = std::vector<ListedAnswers::Answer>;
    using Tried = std::vector<std::string>;
    constexpr PromptAnswer confirmed = PromptAnswer::confirmed;
    struct Case {
        const char* name;
        Kept cached;    // the entry for the user id before
        bool cacheable; // the user id was detected
        bool storing;   // StorePassphrases 1 (else 0)
        Answers answers;
        Tried tried; // confirmed in turn; the last one works
        Kept kept;
    };
    const Case cases[] = {
        {"nothing cached: the user's, kept as typed", std::nullopt, true, true,
         Answers{{confirmed, "typed"}}, Tried{"typed"}, "typed"},
        {"cached: used as kept, no dialog", "kept", true, true, Answers{}, Tried{"kept"}, "kept"},
        {"cached, then the user's after it failed, which replaces it", "old", true, true,
         Answers{{confirmed, "new"}}, Tried{"old", "new"}, "new"},
        {"user id not detected: the cache is neither read nor written", "kept", false, true,
         Answers{{confirmed, "typed"}}, Tried{"typed"}, "kept"},
        {"caching off: the user's, nothing kept", std::nullopt, true, false,
         Answers{{confirmed, "typed"}}, Tried{"typed"}, std::nullopt},
        {"an empty passphrase confirmed is tried", std::nullopt, true, true,
         Answers{{confirmed, ""}}, Tried{""}, ""},
        {"a long passphrase is cut to 255 characters", std::nullopt, true, true,
         Answers{{confirmed, std::string(300, 'l')}}, Tried{std::string(255, 'l')},
         std::string(255, 'l')},
        {"the longest passphrase is cached and given back whole", std::string(255, 'k'), true, true,
         Answers{}, Tried{std::string(255, 'k')}, std::string(255, 'k')},
        {"cancelled", std::nullopt, true, true, Answers{{PromptAnswer::cancelled, ""}}, Tried{},
         std::nullopt},
        {"no prompt could be shown", std::nullopt, true, true,
         Answers{{PromptAnswer::unavailable, ""}}, Tried{}, std::nullopt},
    };
    const char* const userId = "Alice <alice@example.org>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipePassphrases();
        resetPassphraseCache();
        PluginSettings.StorePassphrases = 1;
        if (c.cached)
            cachePassphrase(userId, c.cached->c_str());
        PluginSettings.StorePassphrases = c.storing ? 1 : 0;
        ListedAnswers user;
        user.answers.assign(c.answers.begin(), c.answers.end());

        PassphraseAttempts passphrases(user, userId, c.cacheable);
        Passphrase tried;
        for (const std::string& expected : c.tried) {
            ASSERT_EQ(passphrases.next(tried), confirmed);
            EXPECT_EQ(std::string(tried.text), expected);
        }
        if (c.tried.empty()) {
            EXPECT_EQ(passphrases.next(tried), c.answers.back().answer);
            EXPECT_EQ(tried.text[0], 0) << "a request that ended holds nothing";
        } else {
            passphrases.worked(tried);
        }
        EXPECT_EQ(user.asked, std::vector<std::string>(c.answers.size(), userId));
        EXPECT_FALSE(user.handedFilled) << "the secret handed to the prompt was not empty";

        PluginSettings.StorePassphrases = 1;
        EXPECT_EQ(cachedPassphrase(userId), c.kept);
    }
}

} // namespace
