// What the process runner costs the calling process: its CPU time while a
// child sleeps 2 s (goal: under 5 %), and the mean wall time of a run of a
// child that ends at once, next to a bare start-and-wait of the same child.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/runner.h"
#include "runner/runner_util.h"
#include "standin/host_standin.h"

using namespace pellomar;
using Clock = std::chrono::steady_clock;

namespace {

bool runOnce(const std::string& commandLine, std::uint32_t expectedCode) {
    platform::Buffer output;
    std::uint32_t code = 0;
    platform::RunEnd status = pxExecute(commandLine.c_str(), "", output, code);
    if (status != platform::RunEnd::ok || code != expectedCode) {
        std::fprintf(stderr, "runner_cpu: %s: status %d, exit code %lu\n", commandLine.c_str(),
                     static_cast<int>(status), static_cast<unsigned long>(code));
        return false;
    }
    return true;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    standin::Host::fresh().bindPlugin();

    // Warm up: the first start of a program pays for loading it.
    if (!runOnce(runnertest::child("exit 0"), 0))
        return 1;

    double cpuBefore = testutil::processCpuSeconds();
    Clock::time_point start = Clock::now();
    if (!runOnce(runnertest::child("sleep 2000"), 0))
        return 1;
    double wall = since(start);
    double cpu = std::max(0.0, testutil::processCpuSeconds() - cpuBefore);
    std::printf("sleep 2000: wall %.3f s, runner CPU %.4f s = %.3f %% of the wall time "
                "(goal < 5 %%)\n",
                wall, cpu, 100.0 * cpu / wall);

    constexpr int runs = 50;
    cpuBefore = testutil::processCpuSeconds();
    start = Clock::now();
    for (int i = 0; i < runs; ++i)
        if (!runOnce(runnertest::child("exit 0"), 0))
            return 1;
    wall = since(start);
    cpu = testutil::processCpuSeconds() - cpuBefore;
    double bareStart = 0;
    start = Clock::now();
    for (int i = 0; i < runs; ++i)
        if (!testutil::bareRun(PM_CHILD_PATH, {"exit", "0"}))
            return 1;
    bareStart = since(start);
    std::printf("exit 0 x %d: mean wall %.2f ms per run through pxExecute (runner CPU %.2f ms), "
                "%.2f ms bare start and wait: overhead %.2f ms per run\n",
                runs, 1000.0 * wall / runs, 1000.0 * cpu / runs, 1000.0 * bareStart / runs,
                1000.0 * (wall - bareStart) / runs);
    return 0;
}
