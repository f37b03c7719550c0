// What the messenger's start waits for: the handler of the host's "all
// modules loaded" event, next to the three gpg runs it hands to the plugin's
// worker (the version check, the public and the secret key listing), timed
// from the event until the worker has ended. With each gpg of the build and
// keyrings of 10 and of 1000 public keys (made without gpg at build time,
// laid into the home as its pubring.gpg).
// Prints a Markdown table of medians.
//
//   startup_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/seams.h"
#include "gpg/gpg_setup.h"
#include "keys/keylist.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;
using Clock = std::chrono::steady_clock;

namespace {

int repetitions = 7;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(1);
}

// A home holding the keyring of that many public keys as its pubring.gpg.
std::string keyringHome(int keys) {
    const std::string home = gpgtest::makeTempDirectory("pmb");
    if (home.empty())
        fail("no temporary directory");
    const std::string keyring =
        testutil::readBytes(keys == 10 ? PM_MANY_KEYS_10_PATH : PM_MANY_KEYS_1000_PATH);
    if (keyring.empty())
        fail("no keyring of " + std::to_string(keys) + " keys");
    testutil::writeBytes((std::filesystem::path(home) / "pubring.gpg").string(), keyring);
    return home;
}

// No notice is expected: one would wait for a user.
void noticeFails(const char* caption, const char* text) {
    fail(std::string("notice: ") + caption + ": " + text);
}

struct Timing {
    double handler;
    double runs;
};

// One start of the plugin in a host of its own: Load, the event, the wait for
// the worker, Unload.
Timing startOnce(gpgtest::Kind kind, const std::string& home, const std::string& tempdir,
                 int keys) {
    standin::Host& host = standin::Host::fresh();
    host.bindPlugin();
    host.setText(0, "Executable", gpgtest::executableOf(kind));
    host.setText(0, "HomeDirectory", home);
    host.setText(0, "Tempdir", tempdir);
    if (pluginLoad(host.link()) != 0)
        fail("Load failed");
    const Clock::time_point start = Clock::now();
    host.notify("Miranda/System/ModulesLoaded", 0, 0);
    const double handler = millisecondsSince(start);
    if (!waitForStartupRuns(300000))
        fail("the start-up's runs did not end");
    const double runs = millisecondsSince(start);
    if (keyListCount(publicKeyList) != keys)
        fail("the public key list holds " + std::to_string(keyListCount(publicKeyList)) +
             " keys, not " + std::to_string(keys));
    if (pluginUnload() != 0)
        fail("Unload failed");
    return {handler, runs};
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        repetitions = std::max(1, std::atoi(argv[1]));
    setNoticeSink(noticeFails);
    std::printf("| gpg | keys | the handler (ms) | the three gpg runs on the worker (ms) |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (const gpgtest::Configuration& c : gpgtest::configurations()) {
        for (int keys : {10, 1000}) {
            // Under wine the Windows gpg 2.2 lists a thousand keys' secret
            // keys in about 90 s (it asks the agent about each key, and every
            // request to the agent costs about 0.1 s there): one start.
            const bool slow = keys == 1000 && c.kind == gpgtest::Kind::gpg2Exe;
            const int starts = slow ? 1 : repetitions;
            std::fprintf(stderr, "startup_bench: %s with %d keys\n", c.name, keys);
            const std::string home = keyringHome(keys);
            const std::string tempdir = gpgtest::makeTempDirectory("pmt");
            std::vector<double> handlers, runs;
            if (!slow)
                startOnce(c.kind, home, tempdir, keys); // the agent started, the files cached
            for (int i = 0; i < starts; ++i) {
                const Timing t = startOnce(c.kind, home, tempdir, keys);
                handlers.push_back(t.handler);
                runs.push_back(t.runs);
            }
            gpgtest::stopAgents(c.kind, home);
            gpgtest::removeTree(home);
            gpgtest::removeTree(tempdir);
            std::printf("| %s | %d | %.2f | %.0f%s |\n", c.name, keys, median(handlers),
                        median(runs), slow ? " (one start)" : "");
            std::fflush(stdout);
        }
    }
    std::printf("\nMedians of %d starts each, after one start to warm up.\n", repetitions);
    return 0;
}
