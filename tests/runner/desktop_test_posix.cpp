// A program that defines no desktop of its own (only the test stand-in
// does): the plugin's notice goes to standard error, its passphrase prompt
// is Cancel.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "engine/runner.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

TEST(Desktop, WithoutTheHostsDesktopANoticeGoesToStandardErrorAndAPromptIsCancel) {
    standin::Host::fresh().bindPlugin();
    const std::string commandLine =
        std::string("\"") + PM_BARE_HOST_PATH + "\" \"Pellomar Plugin - Error\" \"It failed.\"";
    platform::Buffer output;
    std::uint32_t code = 0xDEADBEEF;
    EXPECT_EQ(pxExecute(commandLine.c_str(), "", output, code), platform::RunEnd::ok);
    EXPECT_EQ(code, 0u);
    EXPECT_STREQ(output.c_str(), "Pellomar Plugin - Error: It failed.\r\nanswer 2 []\r\n");
}

} // namespace
