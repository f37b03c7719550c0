// A gpg that is missing, that ends abruptly, that is killed while it runs or
// that hangs past the time limit: every operation fails as designed, with the
// runner's log line, no temporary file left behind (not even the beginnings
// of a result file gpg wrote), no host block kept and no child left running.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/seams.h"
#include "faults/faults_fixture.h"

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

// The result an operation gives after a run that ended as end without exit
// code 0: a detection still reads what gpg wrote before it ended.
Outcome afterFailedRun(const Operation& op, RunEnd end) {
    if (examinesOutputWhateverTheExitCode(op))
        return {true, end, detectedUserId};
    return {false, end, op.failedResult};
}

void expectOutcome(const Outcome& got, const Outcome& expected) {
    EXPECT_EQ(got.done, expected.done);
    EXPECT_EQ(got.end, expected.end);
    EXPECT_EQ(got.result, expected.result)
        << "got " << shown(got.result) << ", expected " << shown(expected.result);
}

// Reads the process id the fake gpg writes when it has started.
unsigned long waitForPid(const std::string& pidFile) {
    for (int i = 0; i < 600; ++i) { // up to 15 s
        std::string content = testutil::readBytes(pidFile);
        if (!content.empty() && content.back() == '\n')
            return std::strtoul(content.c_str(), nullptr, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
}

using GpgFaultTest = FaultTest;

TEST_F(GpgFaultTest, GpgThatCannotBeStartedFailsEveryOperation) {
    struct Missing {
        const char* name;
        std::string executable;
    };
    const Missing cases[] = {
        {"no such file", temp_.file("no-such-gpg.exe")},
        {"empty setting", ""},
        {"a directory", home_.str()},
    };
    for (const Missing& m : cases) {
        set(PluginSettings.Executable, m.executable);
        for (const Operation& op : operations()) {
            SCOPED_TRACE(std::string(m.name) + ", " + op.name);
            set(PluginSettings.*op.commandTemplate, op.workingTemplate);
            clearLog();
            Outcome got = op.run();
            expectOutcome(got, {false, RunEnd::spawnFailed, op.failedResult});
            EXPECT_TRUE(logHas("--- Pellomar.pxExecute: create process failed\r\n")) << log();
            EXPECT_EQ(tempFiles(), 0u) << "a temporary file was left";
        }
    }
}

TEST_F(GpgFaultTest, GpgEndingAbruptlyAfterWritingPartOfItsOutput) {
    // The child writes the detection lines and, where the operation names
    // one, part of its output file, then kills itself.
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        std::string t = std::string("killself \"") + detectionText + "\"";
        if (op.outputFile)
            t += std::string(" \"") + op.outputFile + "\"";
        set(PluginSettings.*op.commandTemplate, t);
        clearLog();
        expectOutcome(op.run(), afterFailedRun(op, RunEnd::ok));
        EXPECT_TRUE(logHas("--- Pellomar.pxExecute: output:\r\n")) << log();
        // Also the cipher file that encryption's gpg began is gone.
        EXPECT_EQ(tempFiles(), 0u) << "a temporary file was left";
    }
}

// gpg writes a whole armored message to the cipher file and then reports a
// failure: the encryption fails and the file it wrote goes with the rest.
TEST_F(GpgFaultTest, EncryptionThatFailsAfterWritingTheCipherFileRemovesIt) {
    for (const Operation& op : operations()) {
        if (op.commandTemplate != &Settings::Encrypt)
            continue;
        std::string t = op.workingTemplate;
        ASSERT_EQ(t.rfind("say ", 0), 0u);
        set(PluginSettings.*op.commandTemplate, "say-fail " + t.substr(4));
        expectOutcome(op.run(), {false, RunEnd::ok, op.failedResult});
        EXPECT_EQ(tempFiles(), 0u) << "the cipher file was left";
    }
}

TEST_F(GpgFaultTest, GpgKilledWhileItRuns) {
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        const std::string pidFile = logs_.file(std::string(op.name) + ".pid");
        set(PluginSettings.*op.commandTemplate,
            std::string("hang \"") + detectionText + "\" \"" + pidFile + "\"");
        std::atomic<unsigned long> pid{0};
        std::atomic<bool> killed{false};
        std::thread killer([&] {
            pid = waitForPid(pidFile);
            killed = pid != 0 && testutil::killProcess(pid);
        });
        auto start = Clock::now();
        Outcome got = op.run();
        killer.join();
        ASSERT_TRUE(killed) << "the fake gpg was not seen running";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
        expectOutcome(got, afterFailedRun(op, RunEnd::ok));
        EXPECT_TRUE(testutil::processGone(pid));
        EXPECT_EQ(tempFiles(), 0u) << "a temporary file was left";
    }
}

TEST_F(GpgFaultTest, GpgHangingPastTheTimeLimitIsEnded) {
    runTimeLimitMs = 1000;
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        const std::string pidFile = logs_.file(std::string(op.name) + ".pid");
        set(PluginSettings.*op.commandTemplate,
            std::string("hang \"") + detectionText + "\" \"" + pidFile + "\"");
        clearLog();
        auto start = Clock::now();
        Outcome got = op.run();
        auto took = Clock::now() - start;
        expectOutcome(got, afterFailedRun(op, RunEnd::timedOut));
        EXPECT_GE(took, std::chrono::milliseconds(1000));
        EXPECT_LT(took, std::chrono::seconds(30));
        EXPECT_TRUE(logHas("--- Pellomar.pxExecute: timed out, process ended\r\n")) << log();
        unsigned long pid = waitForPid(pidFile);
        ASSERT_NE(pid, 0u);
        EXPECT_TRUE(testutil::processGone(pid)) << "the hanging gpg still runs";
        EXPECT_EQ(tempFiles(), 0u) << "a temporary file was left";
    }
}

} // namespace
} // namespace faults
