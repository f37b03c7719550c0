// The operations take what they need of PluginSettings under the settings
// lock, once, and never hold it while gpg runs: the pages' Apply writes the
// record on another thread, and must not wait for a gpg run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/gpg.h"
#include "gpg/gpg_test_fixture.h"

using namespace pellomar;
using Clock = std::chrono::steady_clock;

namespace {

class SettingsLockTest : public ::testing::Test, protected gpgtest::EngineFixture {
  protected:
    void SetUp() override {
        setUpEngine();
        // The child program stands in for gpg: "pm_child exit 0", "pm_child sleep MS".
        set(PluginSettings.Executable, PM_CHILD_PATH);
    }
    void TearDown() override { tearDownEngine(); }

    // Lists the public keys on a thread of its own; done says when it returned.
    std::thread listOnAnotherThread(std::atomic<bool>& done) {
        return std::thread([&done] {
            gpgListPublicKeys();
            done = true;
        });
    }
};

TEST_F(SettingsLockTest, OperationWaitsForTheLockToTakeItsSettings) {
    set(PluginSettings.ListPublicKeys, "exit 0");
    std::atomic<bool> done{false};
    std::thread lister;
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        lister = listOnAnotherThread(done);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done) << "the settings were read without the lock";
    }
    lister.join();
    EXPECT_TRUE(done);
}

TEST_F(SettingsLockTest, LockIsFreeWhileGpgRuns) {
    set(PluginSettings.ListPublicKeys, "sleep 2500");
    std::atomic<bool> done{false};
    std::thread lister = listOnAnotherThread(done);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const Clock::time_point asked = Clock::now();
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500))
            << "the lock was held while the child ran";
        EXPECT_FALSE(done) << "the child ended too early for the test to tell";
    }
    lister.join();
}

} // namespace
