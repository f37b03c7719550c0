// The fixture of the engine tests: fresh settings, a fresh temporary
// directory per test, and a check that every host text went back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "engine/text.h"
#include "gpg/gpg_setup.h"
#include "standin/host_standin.h"

namespace gpgtest {

class EngineFixture {
  protected:
    void setUpEngine() {
        standin::Host::fresh().bindPlugin();
        pellomar::PluginSettings = pellomar::Settings{};
        tempdir_ = std::make_unique<testutil::TempDir>();
        logDir_ = std::make_unique<testutil::TempDir>();
        set(pellomar::PluginSettings.Tempdir, tempdir());
        set(pellomar::PluginSettings.LogFile, logDir_->file("log.txt"));
    }
    void tearDownEngine() {
        pellomar::PluginSettings = pellomar::Settings{};
        EXPECT_EQ(standin::Host::current().liveBlocks(), 0u) << "a host text was not freed";
        tempdir_.reset();
        logDir_.reset();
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
    }

    void startLog() { pellomar::PluginSettings.LoggingOn = 1; }
    std::string log() const { return testutil::readBytes(logDir_->file("log.txt")); }
    // What is in Tempdir: every operation removes the files it should.
    std::vector<std::string> tempFiles() const { return directoryEntries(tempdir()); }
    std::string tempdir() const { return tempdir_ ? tempdir_->str() : std::string(); }

  private:
    // Removed in tearDownEngine, or with the fixture when a test ends early.
    std::unique_ptr<testutil::TempDir> tempdir_;
    std::unique_ptr<testutil::TempDir> logDir_;
};

} // namespace gpgtest
