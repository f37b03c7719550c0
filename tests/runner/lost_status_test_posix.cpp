// A host that has its children reaped for it (SIGCHLD ignored): waitpid finds
// no child and the exit code is lost. The run counts as failed, never as exit
// code 0: a failed listing must not read as an empty one.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/runner.h"
#include "runner/runner_util.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;

namespace {

// SIGCHLD ignored while it lives, as such a host has it.
class ChildrenReapedByTheHost {
  public:
    ChildrenReapedByTheHost() { old_ = std::signal(SIGCHLD, SIG_IGN); }
    ~ChildrenReapedByTheHost() { std::signal(SIGCHLD, old_); }

  private:
    void (*old_)(int) = SIG_DFL;
};

TEST(LostExitStatus, CountsAsAFailedRunWithALogLine) {
    standin::Host& host = standin::Host::fresh();
    host.bindPlugin();
    PluginSettings = Settings{};
    testutil::TempDir dir;
    PluginSettings.LoggingOn = 1;
    copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile, dir.file("log.txt").c_str());
    {
        ChildrenReapedByTheHost reaped;
        for (const char* arguments : {"exit 0", "exit 3", "say \"pub:u:1:1:AAAA::::::x:\""}) {
            SCOPED_TRACE(arguments);
            platform::Buffer output;
            std::uint32_t code = 0xDEADBEEF;
            EXPECT_EQ(pxExecute(runnertest::child(arguments).c_str(), "", output, code),
                      platform::RunEnd::statusLost);
            EXPECT_EQ(code, 0xDEADBEEFu) << "no exit code is made up";
        }

        // A listing whose exit code was lost is no listing.
        copyText(PluginSettings.Executable, sizeof PluginSettings.Executable, PM_CHILD_PATH);
        copyText(PluginSettings.ListPublicKeys, sizeof PluginSettings.ListPublicKeys, "exit 0");
        const KeyListing listing = gpgListPublicKeys();
        EXPECT_EQ(listing.verdict, ListVerdict::failed);
        EXPECT_EQ(listing.end, platform::RunEnd::statusLost);
        EXPECT_EQ(listing.keys.get(), nullptr);
    }
    EXPECT_NE(testutil::readBytes(dir.file("log.txt"))
                  .find("--- Pellomar.pxExecute: exit code lost, counted as failed\r\n"),
              std::string::npos);
    // With the host's default back, the same run has its code again.
    platform::Buffer output;
    std::uint32_t code = 0;
    EXPECT_EQ(pxExecute(runnertest::child("exit 3").c_str(), "", output, code),
              platform::RunEnd::ok);
    EXPECT_EQ(code, 3u);
    PluginSettings = Settings{};
    EXPECT_EQ(host.liveBlocks(), 0u);
}

} // namespace
