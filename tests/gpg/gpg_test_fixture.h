// The fixture of the engine tests: fresh settings, a fresh temporary
// directory per test, and a check that every host text went back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "gpg/gpg_setup.h"
#include "standin/host_standin.h"

namespace gpgtest {

class EngineFixture {
  protected:
    void setUpEngine() {
        standin::Host::fresh().bindPlugin();
        pellomar::PluginSettings = pellomar::Settings{};
        set(pellomar::PluginSettings.Tempdir, tempdir());
        set(pellomar::PluginSettings.LogFile, logFile());
    }
    void tearDownEngine() {
        pellomar::PluginSettings = pellomar::Settings{};
        EXPECT_EQ(standin::Host::current().liveBlocks(), 0u) << "a host text was not freed";
    }

    template <std::size_t N> static void set(char (&field)[N], const std::string& value) {
        ASSERT_LT(value.size(), N) << "a test value does not fit its setting";
        pellomar::copyText(field, N, value.c_str());
    }
    static void useTemplates(const Templates& t) {
        auto& s = pellomar::PluginSettings;
        set(s.ListPublicKeys, t.listPublicKeys);
        set(s.ListSecretKeys, t.listSecretKeys);
        set(s.ImportPublicKey, t.importPublicKey);
        set(s.ExportPublicKey, t.exportPublicKey);
        set(s.DetectUserID, t.detectUserID);
        set(s.Encrypt, t.encrypt);
        set(s.Decrypt, t.decrypt);
        set(s.SignEncrypt, t.signEncrypt);
    }

    // The gpg of kind as the settings name it: its program, the user's own
    // home of homes and its templates.
    static void useGpg(Kind kind, const KeyHomes& homes) {
        set(pellomar::PluginSettings.Executable, executableOf(kind));
        set(pellomar::PluginSettings.HomeDirectory, homes.own);
        useTemplates(templatesOf(kind));
    }

    void startLog() { pellomar::PluginSettings.LoggingOn = 1; }
    std::string logFile() const { return logFolder_.file("log.txt"); }
    std::string log() const { return testutil::readBytes(logFile()); }
    void clearLog() const { testutil::writeBytes(logFile(), ""); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    // What is in Tempdir: every operation removes the files it should.
    std::vector<std::string> tempFiles() const { return tempFolder_.names(); }
    std::string tempdir() const { return tempFolder_.str(); }

    // Fresh for every test, removed with the fixture, also when a test ends
    // early: Tempdir, and the folder of the log file.
    const testutil::TempDir tempFolder_;
    const testutil::TempDir logFolder_;
};

} // namespace gpgtest
