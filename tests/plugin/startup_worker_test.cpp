// The start-up's gpg runs on the plugin's own worker: the host's thread gets
// its handler back at once, whatever gpg and however many keys; what needs
// gpg's answers waits for them, and only that; Unload ends the runs and waits
// for the worker; a refresh asked for while one runs is one more after it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "engine/gpg_install.h"
#include "engine/gpg_operation.h"
#include "engine/runner.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How many times a log holds a line.
std::size_t count(const std::string& log, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++n;
    return n;
}

// The keyrings of many public keys (tests/data/make_many_keys.py, made at
// build time): a home of each count per gpg, made once per program run, the
// keyring laid in as its pubring.gpg (an import of a thousand keys takes the
// Windows gpg 1.4 minutes under wine).
// Their agents are stopped and the homes removed when the program ends.
struct ManyKeysHome {
    gpgtest::Kind kind;
    int keys;
    std::string home;
};
struct ManyKeysHomes {
    std::vector<ManyKeysHome> made;
    ~ManyKeysHomes() {
        for (const ManyKeysHome& m : made) {
            gpgtest::stopAgents(m.kind, m.home);
            gpgtest::removeTree(m.home);
        }
    }
};

std::string manyKeysHome(gpgtest::Kind kind, int keys) {
    static ManyKeysHomes homes;
    for (const ManyKeysHome& m : homes.made)
        if (m.kind == kind && m.keys == keys)
            return m.home;
    const std::string home = gpgtest::makeTempDirectory("pmk");
    testutil::writeBytes(
        (fs::path(home) / "pubring.gpg").string(),
        testutil::readBytes(keys == 10 ? PM_MANY_KEYS_10_PATH : PM_MANY_KEYS_1000_PATH));
    homes.made.push_back({kind, keys, home});
    return home;
}

// Under wine the Windows gpg 2.2 lists a thousand keys' secret keys in about
// 90 s: its listing asks the agent about each key, and every request to the
// agent costs about 0.1 s there. Its starts with them are ended by Unload.
bool listsTakeMinutes(gpgtest::Kind kind, int keys) {
    return kind == gpgtest::Kind::gpg2Exe && keys == 1000;
}

class StartupWorkerTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                          protected PluginFixture {
  protected:
    void SetUp() override { setUpPlugin(GetParam().kind, false); }
    void TearDown() override {
        // What a test left running ends with its Unload.
        pluginUnload();
        tearDownPlugin();
    }

    // The settings as the store holds them at the start: the gpg, its home,
    // the test's temporary folder, the templates of the gpg in use.
    void store(const std::string& executable, const std::string& home) {
        auto& host = standin::Host::current();
        host.setText(0, "Executable", executable);
        host.setText(0, "HomeDirectory", home);
        host.setText(0, "Tempdir", tempdir());
        host.setText(0, "LogFile", logFile());
        host.setDword(0, "LoggingOn", 1);
    }
};

// The handler gives the host's thread back at once: gpg's version and both
// key listings run on the worker, which fills the lists afterwards.
TEST_P(StartupWorkerTest, HandlerReturnsAtOnceWhateverTheKeys) {
    for (int keys : {10, 1000}) {
        SCOPED_TRACE(keys);
        // A host of its own for each start: one Load, one hook.
        auto& host = standin::Host::fresh();
        host.bindPlugin();
        store(gpgtest::executableOf(GetParam().kind), manyKeysHome(GetParam().kind, keys));
        ASSERT_EQ(pluginLoad(host.link()), 0);
        const Clock::time_point start = Clock::now();
        host.notify("Miranda/System/ModulesLoaded", 0, 0);
        const double handler = millisecondsSince(start);
        EXPECT_LT(handler, 50.0) << "the host's thread was held";
        if (listsTakeMinutes(GetParam().kind, keys)) {
            std::printf("start-up with %d keys: handler %.1f ms, its gpg runs ended by Unload\n",
                        keys, handler);
            EXPECT_EQ(pluginUnload(), 0);
            continue;
        }
        ASSERT_TRUE(waitForStartupRuns(120000));
        const double runs = millisecondsSince(start);
        EXPECT_EQ(keyListCount(publicKeyList), keys);
        EXPECT_EQ(keyListCount(secretKeyList), 0);
        EXPECT_TRUE(seen().notices.empty());
        std::printf("start-up with %d keys: handler %.1f ms, its gpg runs %.0f ms\n", keys, handler,
                    runs);
        EXPECT_EQ(pluginUnload(), 0);
    }
}

// A message that arrives right after the handler has returned waits for the
// key lists, then finds its recipient in them: one gpg run, the decryption.
// A key block that arrives then is imported and named as ever.
TEST_P(StartupWorkerTest, WhatArrivesInTheFirstMomentWaitsForTheLists) {
    auto& host = standin::Host::current();
    store(gpgtest::executableOf(GetParam().kind), homes().own);
    const std::string message = encryptForOwner("the first words");
    ASSERT_EQ(pluginLoad(host.link()), 0);
    usePassphraseSource(&testUser());
    clearLog();
    host.notify("Miranda/System/ModulesLoaded", 0, 0);
    seen().answers.push_back({PromptAnswer::confirmed, homes().owner.passphrase});
    Received r(host.addContact(), message);
    receive(r.call);
    ASSERT_FALSE(seen().received.empty());
    EXPECT_EQ(seen().received.back().text,
              std::string(defaults::StartTag) + notSigned + "the first words" + defaults::EndTag);
    ASSERT_TRUE(waitForStartupRuns(120000));
    const std::string entries = log();
    EXPECT_EQ(count(entries, "--- Pellomar.gpgDecrypt\r\n"), 1u) << entries;
    EXPECT_EQ(count(entries, "--- Pellomar.gpgDetectUserID"), 0u) << "the lists named the key";
    EXPECT_NE(entries.find("recipient from the message"), std::string::npos) << entries;
    EXPECT_EQ(seen().prompts.size(), 1u);
}

// Unload while the start-up's runs go on: they are ended, the worker is
// waited for, nothing is left running and every block is back. A listing
// writes gpg's trust database and is given its moment first.
TEST_P(StartupWorkerTest, UnloadDuringTheStartupsRunsEndsThem) {
    auto& host = standin::Host::current();
    store(PM_CHILD_PATH, homes().own);
    host.setText(0, "ListPublicKeys", "hang \"listing\"");
    const std::size_t before = host.liveBlocks();
    ASSERT_EQ(pluginLoad(host.link()), 0);
    host.notify("Miranda/System/ModulesLoaded", 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(waitForStartupRuns(0)) << "the listing hangs";
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(pluginUnload(), 0);
    const double unload = millisecondsSince(start);
    EXPECT_TRUE(waitForStartupRuns(0)) << "the worker was waited for";
    EXPECT_LT(unload, writerGraceMs + 2000.0);
    EXPECT_TRUE(seen().notices.empty()) << seen().notices[0].text;
    EXPECT_EQ(keyListCount(publicKeyList), 0);
    EXPECT_EQ(host.liveBlocks(), before);
    const std::string entries = log();
    EXPECT_NE(entries.find("--- Pellomar.pxExecute: cancelled at Unload, process ended\r\n"),
              std::string::npos)
        << entries;
    EXPECT_EQ(entries.find("gpgListSecretKeys"), std::string::npos) << "asked after Unload";
}

// The host announces its modules a second time while the runs of the first
// go on: the handler is back at once, and the templates the version check
// chose stay in use (loading the settings again would put back the stored
// or gpg 1.4 ones, with no check left to choose).
TEST_P(StartupWorkerTest, SecondAnnouncementKeepsWhatTheRunsChoose) {
    auto& host = standin::Host::current();
    store(gpgtest::executableOf(GetParam().kind), manyKeysHome(GetParam().kind, 1000));
    ASSERT_EQ(pluginLoad(host.link()), 0);
    host.notify("Miranda/System/ModulesLoaded", 0, 0);
    // Once the version chose the templates, while the thousand keys are
    // listed.
    ASSERT_TRUE(gpgVersionChecked().waitFor(60000));
    const Clock::time_point start = Clock::now();
    ModulesLoadedHook(0, 0);
    EXPECT_LT(millisecondsSince(start), 50.0) << "the host's thread was held";
    const gpgtest::Templates expected = gpgtest::templatesOf(GetParam().kind);
    EXPECT_STREQ(PluginSettings.DetectUserID, expected.detectUserID);
    EXPECT_STREQ(PluginSettings.Decrypt, expected.decrypt);
    if (listsTakeMinutes(GetParam().kind, 1000))
        return; // the runs end with the Unload of TearDown
    ASSERT_TRUE(waitForStartupRuns(120000));
    EXPECT_STREQ(PluginSettings.DetectUserID, expected.detectUserID);
    EXPECT_STREQ(PluginSettings.Decrypt, expected.decrypt);
    EXPECT_EQ(keyListCount(publicKeyList), 1000);
}

// Refreshes asked for while one runs: one more after it, never two at once.
TEST_P(StartupWorkerTest, RefreshAskedWhileOneRunsIsOneMoreAfterIt) {
    set(PluginSettings.Executable, PM_CHILD_PATH);
    set(PluginSettings.ListPublicKeys, "sleep 400");
    clearLog();
    std::thread first([] { refreshKeyList(publicKeyList); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<std::thread> more;
    for (int i = 0; i < 3; ++i)
        more.emplace_back([] { refreshKeyList(publicKeyList); });
    first.join();
    for (std::thread& t : more)
        t.join();
    EXPECT_EQ(count(log(), "--- Pellomar.gpgListPublicKeys\r\n"), 2u) << log();
}

INSTANTIATE_TEST_SUITE_P(Gpg, StartupWorkerTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

// The keys page's Apply while the start-up still asks gpg its version: the
// values applied stand, not the start-up's (a gpg that takes a second to
// answer: natively a script in front of gpg 1.4).
class StartupConcurrencyTest : public ::testing::Test, protected PluginFixture {
  protected:
    void SetUp() override {
        if (testutil::windowsBuild())
            GTEST_SKIP() << "a slow gpg is a POSIX script";
        setUpPlugin(gpgtest::Kind::gpg1, false);
    }
    void TearDown() override {
        if (testutil::windowsBuild())
            return;
        pluginUnload();
        tearDownPlugin();
    }
};

TEST_F(StartupConcurrencyTest, ApplyWhileTheWorkerAsksKeepsTheLaterValues) {
    auto& host = standin::Host::current();
    const testutil::TempDir folder;
    const std::string slow = folder.file("slow-gpg");
    testutil::writeBytes(slow, "#!/bin/sh\nsleep 1\nexec " +
                                   gpgtest::executableOf(gpgtest::Kind::gpg1) + " \"$@\"\n");
    fs::permissions(slow, fs::perms::owner_all);
    host.setText(0, "Executable", slow);
    host.setText(0, "HomeDirectory", "");
    host.setText(0, "Tempdir", tempdir());
    ASSERT_EQ(pluginLoad(host.link()), 0);
    host.notify("Miranda/System/ModulesLoaded", 0, 0);
    // The worker is inside the slow gpg's --version now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string later = gpgtest::executableOf(gpgtest::Kind::gpg2);
    applyGpgPaths(later.c_str(), homes().own.c_str());
    ASSERT_TRUE(waitForStartupRuns(120000));
    EXPECT_EQ(std::string(PluginSettings.Executable), later);
    EXPECT_EQ(std::string(PluginSettings.HomeDirectory), homes().own);
    EXPECT_EQ(templateSet(), TemplateSet::gpg21) << "the templates of the gpg applied";
    EXPECT_EQ(std::string(PluginSettings.Decrypt), defaults::gpg21::Decrypt);
}

} // namespace
