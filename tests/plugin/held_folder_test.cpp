// A run's folder, or a file in it, held by another program when the run ends
// (an indexer or a virus scanner listing the temporary folder): the removal
// is tried again, what cannot be removed is logged, never left silently, and
// Unload tries again; a folder this instance did not make stays. Here the
// test hook stands in for the other program (natively nothing else stops a
// removal); held_folder_test_win32.cpp holds them with real handles.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/seams.h"
#include "engine/runner.h"
#include "engine/tempfile.h"
#include "filters/passphrase_cache.h"
#include "platform/files.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;
using namespace plugintest;

namespace {

// The other program: it holds every path in the temporary folder, for a
// moment from when the plugin first tries to remove it, or until let go.
struct Holder {
    std::mutex lock;
    std::string folder;
    bool briefly = false; // else until let go
    bool letGo = true;    // nothing held until a case says so
    std::map<std::string, std::chrono::steady_clock::time_point> firstTried;
    std::vector<std::string> tried;
};
Holder* holder = nullptr;

bool heldByTheOtherProgram(const char* path) {
    std::lock_guard<std::mutex> hold(holder->lock);
    const std::string p = path;
    if (p.rfind(holder->folder, 0) != 0 || holder->letGo)
        return false;
    auto now = std::chrono::steady_clock::now();
    auto [at, first] = holder->firstTried.emplace(p, now);
    if (first)
        holder->tried.push_back(p);
    return !holder->briefly || now - at->second < std::chrono::milliseconds(30);
}

class HeldFolderTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                       protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        holder_.folder = tempdir();
        holder = &holder_;
        setRemovalBlocker(heldByTheOtherProgram);
    }
    void TearDown() override {
        setRemovalBlocker(nullptr);
        holder = nullptr;
        tearDownPlugin();
    }
    std::string logged(const std::string& entry, const std::string& path) const {
        return entry + "\r\n" + path + "\r\n";
    }

    Holder holder_;
};

TEST_P(HeldFolderTest, WhatAnotherProgramHoldsIsRetriedLoggedAndRemovedAtUnload) {
    enum class Hold { briefly, untilAfterTheReceive, pastUnload };
    struct Case {
        const char* name;
        Hold hold;
    };
    const std::string plain = "the decrypted words";
    const std::string sep = platform::pathSeparator();
    const std::string fileLeft = "--- Pellomar.TempFile: could not remove:";
    const std::string folderLeft =
        "--- Pellomar.TempFolder: could not remove, tried again at Unload:";
    const std::string removedAtUnload = "--- Pellomar.TempFolder: removed at Unload:";
    const std::string leftAtUnload = "--- Pellomar.TempFolder: could not remove at Unload:";
    // Another messenger's plugin on the same temporary folder: its run
    // folder is none of this instance's business.
    const std::string foreign = tempdir() + sep + "pmforeignforeignforeignforei";
    std::filesystem::create_directory(foreign);
    testutil::writeBytes(foreign + sep + "pmfile", "another profile's file");
    const std::string message = encryptForOwner(plain);

    for (const Case& c : {Case{"held for a moment, as an indexer does", Hold::briefly},
                          Case{"held until after the receive", Hold::untilAfterTheReceive},
                          Case{"held past Unload", Hold::pastUnload}}) {
        SCOPED_TRACE(c.name);
        resetPassphraseCache(); // as Load leaves them
        allowRuns();            // as Load leaves them
        startReceiving();
        {
            std::lock_guard<std::mutex> hold(holder_.lock);
            holder_.briefly = c.hold == Hold::briefly;
            holder_.letGo = false;
            holder_.firstTried.clear();
            holder_.tried.clear();
        }
        clearLog();
        seen().answers.push_back({PromptAnswer::confirmed, homes().owner.passphrase});
        Received r(standin::Host::current().addContact(), message);
        receive(r.call);
        ASSERT_FALSE(seen().received.empty());
        EXPECT_EQ(seen().received.back().text,
                  "<Pellomar Plugin>\r\n" + notSigned + plain + "\r\n</Pellomar Plugin>");
        const std::string afterReceive = log();
        std::vector<std::string> left = tempFiles();
        std::vector<std::string> tried;
        {
            std::lock_guard<std::mutex> hold(holder_.lock);
            tried = holder_.tried;
        }
        ASSERT_FALSE(tried.empty()) << "nothing was removed";

        if (c.hold == Hold::briefly) {
            EXPECT_EQ(left, std::vector<std::string>{"pmforeignforeignforeignforei"});
            EXPECT_EQ(afterReceive.find("could not remove"), std::string::npos) << afterReceive;
            pluginUnload();
            EXPECT_EQ(log().find("TempFolder"), std::string::npos) << "nothing left for Unload";
            continue;
        }

        // Every file and folder tried is still there and logged; one of the
        // files is the one with the decrypted text.
        std::vector<std::string> folders;
        bool decryptedFileLogged = false;
        for (const std::string& path : tried) {
            EXPECT_TRUE(std::filesystem::exists(path)) << path;
            if (std::filesystem::is_directory(path)) {
                folders.push_back(path);
                EXPECT_NE(afterReceive.find(logged(folderLeft, path)), std::string::npos) << path;
            } else {
                EXPECT_NE(afterReceive.find(logged(fileLeft, path)), std::string::npos) << path;
                decryptedFileLogged =
                    decryptedFileLogged || testutil::readBytes(path).rfind(plain, 0) == 0;
            }
        }
        EXPECT_EQ(folders.size(), 2u) << "the detection's and the decryption's";
        EXPECT_TRUE(decryptedFileLogged);

        const std::size_t logged = log().size();
        if (c.hold == Hold::untilAfterTheReceive) {
            std::lock_guard<std::mutex> hold(holder_.lock);
            holder_.letGo = true;
        }
        pluginUnload();
        const std::string atUnload = log().substr(logged);
        for (const std::string& folder : folders) {
            const bool gone = c.hold == Hold::untilAfterTheReceive;
            EXPECT_EQ(std::filesystem::exists(folder), !gone) << folder;
            EXPECT_NE(atUnload.find(this->logged(gone ? removedAtUnload : leftAtUnload, folder)),
                      std::string::npos)
                << atUnload;
        }
        // Forgotten once tried: a second Unload does not try again.
        const std::size_t once = log().size();
        removeLeftoverFolders();
        EXPECT_EQ(log().size(), once);
        std::error_code ignored;
        for (const std::string& folder : folders)
            std::filesystem::remove_all(folder, ignored);
    }
    EXPECT_EQ(testutil::readBytes(foreign + sep + "pmfile"), "another profile's file");
    std::filesystem::remove_all(foreign);
}

INSTANTIATE_TEST_SUITE_P(Gpg, HeldFolderTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
