// The platform's process runner on its own: how a run ends, and what it costs
// the calling process while the child runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/runner.h"
#include "runner/runner_util.h"

using namespace pellomar;
using runnertest::child;

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    platform::RunEnd result;
    std::string output;
    std::uint32_t exitCode;
    double seconds;
};

Outcome runDirect(const std::string& commandLine, unsigned timeoutMs, const std::string& input = "",
                  std::size_t outputLimit = 1 << 20) {
    platform::Buffer output;
    std::uint32_t code = 0xDEADBEEF;
    RunRequest request{commandLine.c_str(), input.c_str(), input.size(), timeoutMs, outputLimit};
    auto start = Clock::now();
    platform::RunEnd result = runProcess(request, output, code);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {result, std::string(output.data() ? output.data() : "", output.size()), code, seconds};
}

// The child's process id from the "pid:N" line sleep prints first.
unsigned long childPid(const std::string& output) {
    std::size_t at = output.find("pid:");
    return at == std::string::npos ? 0 : std::strtoul(output.c_str() + at + 4, nullptr, 10);
}

TEST(ProcessRunner, GrandchildHoldingTheOutputOpenDoesNotDelayTheEnd) {
    // spawn-daemon leaves a copy of itself sleeping 5 s with the output pipe
    // open: the run ends with the child, not with the pipe.
    Outcome o = runDirect(child("spawn-daemon"), 30000);
    EXPECT_EQ(o.result, platform::RunEnd::ok);
    EXPECT_EQ(o.exitCode, 0u);
    EXPECT_EQ(o.output, "started\r\n");
    EXPECT_LT(o.seconds, 2.5);
}

TEST(ProcessRunner, ChildStillRunningAtTheTimeLimitIsEnded) {
    Outcome o = runDirect(child("sleep 60000"), 300);
    EXPECT_EQ(o.result, platform::RunEnd::timedOut);
    EXPECT_EQ(o.exitCode, 0xDEADBEEFu) << "a run that timed out has no exit code";
    EXPECT_GE(o.seconds, 0.29);
    EXPECT_LT(o.seconds, 3.0);
    unsigned long pid = childPid(o.output);
    ASSERT_NE(pid, 0u) << "output gathered before the limit is kept: " << o.output;
    EXPECT_TRUE(testutil::processGone(pid)) << "the child was killed and reaped";
}

TEST(ProcessRunner, ChildWritingPastTheLimitIsEndedAtOnce) {
    // A gigabyte of output would take seconds to gather and all the memory a
    // 32-bit host has; the runner ends the child once it passes the limit.
    const std::size_t limit = 256 * 1024;
    Outcome o = runDirect(child("big 1000000000"), 30000, "", limit);
    EXPECT_EQ(o.result, platform::RunEnd::outputTooLong);
    EXPECT_EQ(o.exitCode, 0xDEADBEEFu);
    EXPECT_GT(o.output.size(), limit);
    EXPECT_LE(o.output.size(), limit + 2 * 65536) << "gathering stops right after the limit";
    EXPECT_LT(o.seconds, 3.0);
    // Output up to the limit itself is no fault.
    Outcome whole = runDirect(child("big 100000"), 30000, "", 100000);
    EXPECT_EQ(whole.result, platform::RunEnd::ok);
    EXPECT_EQ(whole.output, std::string(100000, 'x'));
}

TEST(ProcessRunner, CallingProcessSleepsWhileTheChildRuns) {
    // A busy wait would burn close to 100 % of a core; 25 % is far above any
    // noise of a thread that sleeps in the OS.
    double cpuBefore = testutil::processCpuSeconds();
    Outcome o = runDirect(child("sleep 2000"), 30000);
    double cpu = testutil::processCpuSeconds() - cpuBefore;
    ASSERT_EQ(o.result, platform::RunEnd::ok);
    EXPECT_GE(o.seconds, 1.9);
    EXPECT_LT(cpu, 0.25 * o.seconds)
        << "runner used " << cpu << " s of CPU in " << o.seconds << " s";
}

TEST(ProcessRunner, ReturnsAsSoonAsATrivialChildEnds) {
    // Nothing in the runner waits for a tick: a run of a child that ends at
    // once costs about what starting it costs. The bound is loose for wine.
    Outcome o = runDirect(child("exit 0"), 30000);
    EXPECT_EQ(o.result, platform::RunEnd::ok);
    EXPECT_LT(o.seconds, 1.5);
}

} // namespace
