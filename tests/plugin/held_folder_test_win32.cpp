// Under Windows (and wine) a folder that another program lists, or a file it
// has open without sharing its deletion, cannot be removed until it lets go.
// A program of that kind (here a thread of the test, as an indexer does it)
// holds every run folder of the plugin, and every file in one, from the
// moment it sees them until after the receive: the message is still
// decrypted, what could not be removed is logged, and Unload removes it once
// the other program has let go.
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "engine/runner.h"
#include "filters/passphrase_cache.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"

using namespace pellomar;
using namespace plugintest;

namespace {

// Looks at the temporary folder every millisecond and opens what is new in
// it: the folders as a directory listing does, the files in them for
// reading, neither with FILE_SHARE_DELETE.
class Indexer {
  public:
    explicit Indexer(std::string folder) : folder_(std::move(folder)) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                look(folder_, true);
                std::vector<std::string> folders;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    folders = heldFolders_;
                }
                for (const std::string& held : folders)
                    look(held, false);
                Sleep(1);
            }
        });
    }
    ~Indexer() {
        stopLooking();
        letGo();
    }
    void stopLooking() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void letGo() {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& [path, handle] : handles_)
            CloseHandle(handle);
        handles_.clear();
    }
    std::vector<std::string> folders() {
        std::lock_guard<std::mutex> hold(lock_);
        return heldFolders_;
    }
    std::vector<std::string> files() {
        std::lock_guard<std::mutex> hold(lock_);
        return heldFiles_;
    }

  private:
    // Opens each entry of folder not yet held: the run folders ("pm...")
    // when looking at the temporary folder, the files inside one otherwise.
    void look(const std::string& folder, bool forFolders) {
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((folder + "\\pm*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isFolder != forFolders)
                continue;
            const std::string path = folder + "\\" + entry.cFileName;
            std::lock_guard<std::mutex> hold(lock_);
            if (handles_.count(path))
                continue;
            HANDLE handle =
                CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, isFolder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                continue;
            handles_[path] = handle;
            (isFolder ? heldFolders_ : heldFiles_).push_back(path);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }

    std::string folder_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::string, HANDLE> handles_;
    std::vector<std::string> heldFolders_;
    std::vector<std::string> heldFiles_;
};

class HeldOpenTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                     protected PluginFixture {
  protected:
    void SetUp() override { setUpPlugin(GetParam().kind); }
    void TearDown() override { tearDownPlugin(); }
};

TEST_P(HeldOpenTest, FoldersAnIndexerHoldsAreLoggedAndRemovedAtUnload) {
    const std::string plain = "the decrypted words";
    const std::string message = encryptForOwner(plain);
    seen().answers.push_back({PromptAnswer::confirmed, homes().owner.passphrase});
    Indexer indexer(tempdir());
    Received r(standin::Host::current().addContact(), message);
    receive(r.call);
    indexer.stopLooking();
    ASSERT_FALSE(seen().received.empty());
    EXPECT_EQ(seen().received.back().text,
              "<Pellomar Plugin>\r\n" + notSigned + plain + "\r\n</Pellomar Plugin>");

    const std::string afterReceive = log();
    const std::vector<std::string> folders = indexer.folders();
    ASSERT_FALSE(folders.empty()) << "the indexer saw no run folder";
    for (const std::string& folder : folders)
        EXPECT_NE(afterReceive.find("--- Pellomar.TempFolder: could not remove, tried again at "
                                    "Unload:\r\n" +
                                    folder + "\r\n"),
                  std::string::npos)
            << folder << "\n"
            << afterReceive;
    for (const std::string& file : indexer.files())
        EXPECT_NE(afterReceive.find("--- Pellomar.TempFile: could not remove:\r\n" + file + "\r\n"),
                  std::string::npos)
            << file;
    EXPECT_FALSE(tempFiles().empty());

    indexer.letGo();
    pluginUnload();
    const std::string atUnload = log().substr(afterReceive.size());
    for (const std::string& folder : folders)
        EXPECT_NE(
            atUnload.find("--- Pellomar.TempFolder: removed at Unload:\r\n" + folder + "\r\n"),
            std::string::npos)
            << atUnload;
    EXPECT_TRUE(tempFiles().empty());
    resetPassphraseCache(); // as Load leaves them
    allowRuns();            // as Load leaves them
    startReceiving();
}

INSTANTIATE_TEST_SUITE_P(Gpg, HeldOpenTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
