#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/notice.h"
#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

using namespace pellomar;

namespace {

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // PluginSettings is global, so a switch or path set by one test would otherwise carry over
        // into the next.
        PluginSettings = Settings{};
        copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile, logPath().c_str());
    }
    // Gives only the path and creates nothing, so an entry count of 0 proves that no log was
    // opened.
    std::string logPath() const { return dir_.file("debug.log"); }
    testutil::TempDir dir_;
};

TEST_F(LogTest, WritesOnlyWhileTheSwitchIsExactlyOne) {
    // 2 and 0xFFFFFFFF are nonzero, so a plain truth test of the switch would fail here.
    for (std::uint32_t value : {0u, 2u, 0xFFFFFFFFu}) {
        PluginSettings.LoggingOn = value;
        logStart("gpgEncrypt");
        EXPECT_EQ(dir_.entries(), 0u) << "logging on with " << value;
    }
    PluginSettings.LoggingOn = 1;
    logStart("gpgEncrypt");
    EXPECT_EQ(testutil::readBytes(logPath()), "--- Pellomar.gpgEncrypt\r\n");
}

TEST_F(LogTest, EntriesFollowEachOtherAsTextModeWritesThem) {
    PluginSettings.LoggingOn = 1;
    logEntry("pxExecute", "commandline:\n", "gpg --list-keys");
    // Each \n gains a \r even behind an existing one: "one\r\n" becomes "one\r\r\n", while "two\n"
    // becomes "two\r\n".
    logEntry("SendMsgSvc", "msg (ANSI part):\n", "one\r\ntwo\nthree", "\n--- EOM ---\n");
    // The empty last argument replaces the line end that the call without it gets, so the next
    // header follows "out" directly.
    logEntry("pxExecute", "output:\n", "out", "");
    logEntry("gpgDecrypt", "decrypted");
    EXPECT_EQ(testutil::readBytes(logPath()),
              "--- Pellomar.pxExecute: commandline:\r\ngpg --list-keys\r\n"
              "--- Pellomar.SendMsgSvc: msg (ANSI part):\r\none\r\r\ntwo\r\nthree"
              "\r\n--- EOM ---\r\n"
              "--- Pellomar.pxExecute: output:\r\nout"
              "--- Pellomar.gpgDecrypt: decrypted\r\n");
}

TEST_F(LogTest, UnopenableFileLosesTheEntrySilently) {
    PluginSettings.LoggingOn = 1;
    // Two ways to fail: an empty path, then one whose parent directories don't exist and must not
    // be created.
    PluginSettings.LogFile[0] = '\0';
    logEntry("a", "b");
    copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile,
             dir_.file("missing/dir/debug.log").c_str());
    logEntry("a", "b");
    EXPECT_EQ(dir_.entries(), 0u);
}

class NoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.bindPlugin();
        setNoticeSink(record);
        shown().clear();
    }
    void TearDown() override { setNoticeSink(nullptr); }
    // record is static and can't reach the fixture, so the list is static too and outlives each
    // test; SetUp empties it.
    static std::vector<testutil::Notice>& shown() {
        static std::vector<testutil::Notice> notices;
        return notices;
    }
    static void record(const char* caption, const char* text) {
        shown().push_back({caption, text});
    }
    standin::Host& host_ = standin::Host::fresh();
};

TEST_F(NoticeTest, JoinsTranslatedTextAndHintWithOneBlank) {
    host_.setTranslation("Could not encrypt the message. It wasn't sent.",
                         "Nachricht nicht verschluesselt.");
    host_.setTranslation(titleError, "Fehler");
    showNotice(titleError, "Could not encrypt the message. It wasn't sent.", settingsHint);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].caption, "Fehler");
    EXPECT_EQ(shown()[0].text, std::string("Nachricht nicht verschluesselt. ") + settingsHint);
    // Translations are asked for in the order text, hint, title.
    std::vector<std::string> expected = {"Could not encrypt the message. It wasn't sent.",
                                         settingsHint, titleError};
    EXPECT_EQ(host_.translationRequests(), expected);
}

TEST_F(NoticeTest, OverlongTranslationIsCutTo511Characters) {
    // The 600 characters alone exceed the limit, so neither the blank nor the hint appears.
    host_.setTranslation("long", std::string(600, 'x'));
    showNotice(titleWarning, "long", settingsHint);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, std::string(511, 'x'));
    EXPECT_EQ(shown()[0].caption, titleWarning);
}

TEST(PlatformNotice, WithoutSinkTheBoxIsShown) {
    standin::Host::fresh().bindPlugin();
    // Drops notices left by earlier tests, so that the count below covers this one alone.
    testutil::takeNotices();
    // Natively the notice reaches the desktop of the program that hosts the
    // plugin (the stand-in's keeps it for the test); on Windows a real message
    // box opens, which the test closes from a second thread.
    const char* text = "The Pellomar Plugin requires the Pellomar executable \"gpg.exe\".";
    // Must come before showNotice, because a real message box blocks its caller until closed.
    testutil::closeNoticeBoxSoon(titleWarning);
    showNotice(titleWarning, text, settingsHint);
    EXPECT_TRUE(testutil::waitNoticeBoxClosed());
    auto notices = testutil::takeNotices();
    if (testutil::noticesAreKept()) {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].caption, titleWarning);
        EXPECT_EQ(notices[0].text, std::string(text) + " " + settingsHint);
    }
}

} // namespace
