// The messenger's user answers the plugin's passphrase prompt and notices the
// way a person does, on each platform: natively through the desktop the
// stand-in offers the plugin, under wine at the real dialog and message box.
// The platform layer is driven here directly, as the plugin drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "platform/desktop.h"
#include "standin/messenger.h"
#include "ui/prompt.h"

namespace {

using standin::Messenger;
using standin::Profile;

TEST(Dialogs, PromptsAndNoticesAreAnsweredAndAttributedToTheirProfile) {
    Messenger m(PM_PLUGIN_PATH);
    ASSERT_TRUE(m.answering());
    Profile& alice = m.profile("Alice");
    Profile& bob = m.profile("Bob");
    // The dialog template lives in the plugin library.
    testutil::LoadedPlugin library = testutil::loadPlugin(PM_PLUGIN_PATH);
    ASSERT_NE(library.module, nullptr) << library.error;
    // The prompt is called from the test program, but its dialog template is a resource of the
    // library, so the module has to be set before the first prompt.
    pellomar::pluginInstance = library.module;
    // Only Alice gets a translation, so the words of a prompt also show whose host it used.
    alice.setTranslation("Enter passphrase for the secret key of user:", "Mantra für:");

    // passphrase is read only when cancel is false, so a cancelled step may leave it null.
    struct Step {
        Profile* profile;
        bool cancel;
        const char* passphrase;
        const char* userId;
        pellomar::PromptAnswer result;
    };
    using pellomar::PromptAnswer;
    // Bob's last step confirms an empty passphrase, which has to stay distinct from Cancel.
    const Step steps[] = {
        {&alice, false, "first secret", "Alice Example <alice@example.org>",
         PromptAnswer::confirmed},
        {&bob, true, nullptr, "Bob: Example <bob@example.org>", PromptAnswer::cancelled},
        {&bob, false, "", "Bob: Example <bob@example.org>", PromptAnswer::confirmed},
    };
    // All answers are queued before the first prompt. Each profile uses its own in order, so Bob's
    // cancel comes before his empty passphrase.
    for (const Step& step : steps) {
        if (step.cancel)
            step.profile->willCancelPassphrase();
        else
            step.profile->willEnterPassphrase(step.passphrase);
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.profile->name() + " " + step.userId);
        // Binding the host of the step's profile is what attributes the prompt to it, so it is
        // done anew for each step.
        standin::Host::PluginCall call(step.profile->host());
        pellomar::bindHost(step.profile->host().link());
        pellomar::Passphrase typed;
        // Old content makes an untouched buffer visible: after the empty passphrase the text has
        // to be "", not a row of x.
        std::memset(typed.text, 'x', sizeof typed.text - 1);
        EXPECT_EQ(pellomar::passphrasePrompt(step.userId, typed), step.result);
        if (step.result == PromptAnswer::confirmed) {
            EXPECT_STREQ(typed.text, step.passphrase);
        }
    }
    std::vector<standin::Prompt> atAlice = alice.prompts();
    std::vector<standin::Prompt> atBob = bob.prompts();
    // The counts are asserted first because the lines below index into both lists.
    ASSERT_EQ(atAlice.size(), 1u);
    ASSERT_EQ(atBob.size(), 2u);
    EXPECT_EQ(atAlice[0].userId, "Alice Example <alice@example.org>");
    EXPECT_EQ(atAlice[0].words, "Mantra für:") << "the prompt's words are translated";
    EXPECT_TRUE(atAlice[0].answered);
    EXPECT_EQ(atBob[0].userId, "Bob: Example <bob@example.org>");
    EXPECT_EQ(atBob[0].words, "Enter passphrase for the secret key of user:");
    EXPECT_FALSE(atBob[0].answered);
    EXPECT_TRUE(atBob[1].answered);
    if (testutil::windowsBuild()) {
        // The dialog had the host translate it: record 16, 0, window, 0.
        ASSERT_EQ(alice.translateDialogCalls().size(), 1u);
        const standin::TranslateDialogCall& call = alice.translateDialogCalls()[0];
        EXPECT_EQ(call.size, 16);
        EXPECT_EQ(call.flags, 0);
        EXPECT_NE(call.window, 0);
        EXPECT_EQ(call.ignoreControls, 0);
        EXPECT_EQ(bob.translateDialogCalls().size(), 2u);
    }

    // Without an answer left the user cancels.
    {
        standin::Host::PluginCall call(alice.host());
        pellomar::bindHost(alice.host().link());
        pellomar::Passphrase typed;
        // Alice's only answer was used up in the first step.
        EXPECT_EQ(pellomar::passphrasePrompt("Alice", typed), PromptAnswer::cancelled);
    }
    // A cancelled prompt is recorded too, so her count rises from 1 to 2.
    EXPECT_EQ(alice.prompts().size(), 2u);

    {
        standin::Host::PluginCall call(bob.host());
        pellomar::bindHost(bob.host().link());
        // The quotation marks have to reach the user unchanged.
        pellomar::platform::noticeBox("Pellomar Plugin - Error", "Something \"went\" wrong.");
    }
    std::vector<standin::Notice> notices = bob.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].caption, "Pellomar Plugin - Error");
    EXPECT_EQ(notices[0].text, "Something \"went\" wrong.");
    EXPECT_TRUE(alice.notices().empty());

    // Both globals are cleared before the library goes, so pluginInstance doesn't keep the handle
    // of an unloaded module.
    pellomar::bindHost(nullptr);
    pellomar::pluginInstance = nullptr;
    testutil::unloadPlugin(library);
}

} // namespace
