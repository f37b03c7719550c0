// The order of the runs on the keyring: runs that read overlap, a run that
// writes waits for them and runs alone, and a writer that waits goes before
// the readers that come after it. Readers that let no gap between them (the
// messages of a busy conversation, each run overlapping the next) would
// otherwise keep an import waiting until its time limit, and then it would
// run beside them all the same.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/gpg_operation.h"

using namespace pellomar;

namespace {

using std::chrono::milliseconds;

// The order in which the runs got their turns.
struct Order {
    std::mutex lock;
    std::vector<std::string> turns;
    void add(const std::string& who) {
        std::lock_guard<std::mutex> hold(lock);
        turns.push_back(who);
    }
};

TEST(KeyringTurnTest, ReadersOverlapAndAWriterRunsAlone) {
    std::atomic<bool> writing{false};
    std::thread writer;
    {
        KeyringTurn first(KeyringUse::reads);
        ASSERT_TRUE(first.held());
        {
            KeyringTurn second(KeyringUse::reads);
            EXPECT_TRUE(second.held()) << "two readers at once";
        }
        writer = std::thread([&] {
            KeyringTurn turn(KeyringUse::writes);
            EXPECT_TRUE(turn.held());
            writing = true;
        });
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_FALSE(writing.load()) << "the writer ran beside a reader";
        KeyringTurn unchecked(KeyringUse::none);
        EXPECT_TRUE(unchecked.held()) << "a run that leaves the keyring alone waits for nobody";
    }
    writer.join();
    EXPECT_TRUE(writing.load());
}

TEST(KeyringTurnTest, AWaitingWriterGoesBeforeLaterReaders) {
    Order order;
    std::thread writer, laterReader;
    {
        KeyringTurn reading(KeyringUse::reads);
        ASSERT_TRUE(reading.held());
        writer = std::thread([&] {
            KeyringTurn turn(KeyringUse::writes);
            order.add("writer");
            std::this_thread::sleep_for(milliseconds(50));
            order.add("writer done");
        });
        // The writer waits for the reader; then another reader comes.
        std::this_thread::sleep_for(milliseconds(200));
        laterReader = std::thread([&] {
            KeyringTurn turn(KeyringUse::reads);
            order.add("later reader");
        });
        std::this_thread::sleep_for(milliseconds(200));
        order.add("first reader done");
    }
    writer.join();
    laterReader.join();
    EXPECT_EQ(order.turns, (std::vector<std::string>{"first reader done", "writer", "writer done",
                                                     "later reader"}));
}

} // namespace
