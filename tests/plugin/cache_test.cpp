// The passphrase cache, with a host allocator that shows what a freed block
// held when it went back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "standin/host_standin.h"

using namespace pellomar;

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
};

TEST_F(CacheTest, LookupIsExactAndTheFirstPassphraseStays) {
    EXPECT_EQ(findPassphrase("Alice"), nullptr);
    wipePassphrases(); // an empty cache frees nothing
    EXPECT_TRUE(freedBlocks().empty());

    cachePassphrase("Alice <a@example.invalid>", "first\r\n");
    cachePassphrase("Alice <a@example.invalid>", "second\r\n");
    cachePassphrase(nullptr, "x");
    cachePassphrase("Bob", nullptr);
    EXPECT_EQ(passphraseCache.count, 1);
    EXPECT_STREQ(findPassphrase("Alice <a@example.invalid>"), "first\r\n");
    for (const char* other :
         {"alice <a@example.invalid>", "Alice <a@example.invalid> ", "Alice", ""})
        EXPECT_EQ(findPassphrase(other), nullptr) << other;
}

TEST_F(CacheTest, LongTextsAreCutToTheirFields) {
    std::string userId(600, 'u');
    std::string passphrase(300, 'p');
    cachePassphrase(userId.c_str(), passphrase.c_str());
    const PassphraseEntry& entry = passphraseCache.entries[0];
    EXPECT_EQ(std::string(entry.userId), userId.substr(0, 511));
    EXPECT_EQ(std::string(entry.passphrase), passphrase.substr(0, 255));
    // A second id that differs only beyond the stored length is the same entry.
    std::string sameStored = userId.substr(0, 511) + "different tail";
    cachePassphrase(sameStored.c_str(), "other");
    EXPECT_EQ(passphraseCache.count, 1);
    // Short texts are zero-padded to the end of their fields.
    cachePassphrase("Bob", "pw");
    const PassphraseEntry& bob = passphraseCache.entries[1];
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
    EXPECT_STREQ(passphraseCache.entries[0].passphrase, "secret-one");
    EXPECT_STREQ(passphraseCache.entries[1].userId, "Bob");

    wipePassphrases();
    ASSERT_EQ(freedBlocks().size(), 2u);
    const std::string& last = freedBlocks()[1];
    for (int i = 0; i < 2; ++i) {
        std::size_t entry = static_cast<std::size_t>(i) * sizeof(PassphraseEntry);
        EXPECT_TRUE(allZero(last, entry + 512, 256)) << "entry " << i;
    }
    EXPECT_EQ(last.substr(0, 5), "Alice") << "user ids are left as they are";
    resetPassphraseCache();
    EXPECT_EQ(findPassphrase("Alice"), nullptr);
}

TEST_F(CacheTest, NoMemoryKeepsTheCacheAsItWas) {
    cachePassphrase("Alice", "one");
    failNextAllocation = true;
    cachePassphrase("Bob", "two");
    EXPECT_EQ(passphraseCache.count, 1);
    EXPECT_EQ(findPassphrase("Bob"), nullptr);
    EXPECT_STREQ(findPassphrase("Alice"), "one");
    cachePassphrase("Bob", "two"); // tried again next time
    EXPECT_STREQ(findPassphrase("Bob"), "two");
}

} // namespace
