#include "gpg/installed_gpg.h"

#include <gtest/gtest.h>

#include "standin/test_util.h"
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace gpgtest {

namespace {

std::string environmentOr(const char* name, const std::string& fallback) {
    std::optional<std::string> value = testutil::environmentVariable(name);
    return value && !value->empty() ? *value : fallback;
}

// The PATH with folder in front of what it holds.
std::string pathWithFirst(const std::string& folder) {
    const std::string separator = testutil::windowsBuild() ? ";" : ":";
    std::optional<std::string> path = testutil::environmentVariable("PATH");
    return path && !path->empty() ? folder + separator + *path : folder;
}

// The installer's folder below a program folder, and where its registry
// value is written.
struct Layout {
    const char* below;        // the folder below the program folder
    const char* installed;    // the folder of gpg.exe below that
    const char* registryKey;  // under HKLM
    const char* registryRoot; // the key to remove when the lay-out made it
};
Layout layoutOf(Kind kind) {
    if (programOf(kind) == Kind::gpg2Exe || programOf(kind) == Kind::gpg24Exe)
        return {"GnuPG", "bin", "Software\\GnuPG", "Software\\GnuPG"};
    return {"GNU\\GnuPG", "", "Software\\GNU\\GnuPG", "Software\\GNU"};
}

// Debian's gpgs as the PATH names them when the program starts.
const std::string startingGpg1 = testutil::windowsBuild() ? "" : executableOf(Kind::gpg1);
const std::string startingGpg2 = testutil::windowsBuild() ? "" : executableOf(Kind::gpg2);

} // namespace

std::string startingExecutableOf(Kind kind) {
    if (kind == Kind::gpg1)
        return startingGpg1;
    if (kind == Kind::gpg2)
        return startingGpg2;
    return executableOf(kind);
}

std::vector<Place> placesOfThisBuild() {
    if (testutil::windowsBuild())
        return {Place::registry, Place::programFolder, Place::programFolder64, Place::path};
    return {Place::path};
}

const char* placeName(Place place) {
    switch (place) {
    case Place::registry:
        return "registry";
    case Place::programFolder:
        return "programFolder";
    case Place::programFolder64:
        return "programFolder64";
    case Place::path:
        return "path";
    }
    return "";
}

NothingInstalled::NothingInstalled()
    : environment_({{"PATH", empty_.str()}, {"ProgramW6432", std::nullopt}}) {}

struct InstalledGpg::Made {
    testutil::TempDir scratch;         // a folder on the PATH, another program folder
    std::vector<fs::path> files;       // copied in
    std::vector<fs::path> madeFolders; // outermost first
    const char* registryKey = nullptr; // the value written, under HKLM
    const char* registryRoot = nullptr;
    bool madeRegistryRoot = false;
    std::string home; // the default home made, when one was
    std::unique_ptr<ScopedEnvironment> environment;
};

InstalledGpg::InstalledGpg(Kind kind, Place place, const std::string& home)
    : made_(std::make_unique<Made>()) {
    Made& m = *made_;
    std::error_code ec;
    ScopedEnvironment::Changes changes;
    if (!testutil::windowsBuild()) {
        // Debian's gpg under the name gpg, in a folder first on the PATH.
        if (place != Place::path) {
            error_ = "natively gpg is only found on the PATH";
            return;
        }
        const fs::path folder = m.scratch.path() / "bin";
        fs::create_directory(folder, ec);
        fs::create_symlink(startingExecutableOf(kind), folder / "gpg", ec);
        executable_ = (folder / "gpg").string();
        changes.push_back({"PATH", pathWithFirst(folder.string())});
        if (!home.empty()) {
            home_ = (m.scratch.path() / "gnupg").string();
            if (!copyHome(home, home_))
                error_ = "the home could not be copied to " + home_;
            m.home = home_;
        }
        // Without a home of its own, GNUPGHOME stays: never the user's own.
        if (!home_.empty())
            changes.push_back({"GNUPGHOME", home_});
        m.environment = std::make_unique<ScopedEnvironment>(changes);
        if (ec)
            error_ = "gpg could not be put on the PATH: " + ec.message();
        return;
    }

    const Layout layout = layoutOf(kind);
    const std::string programFiles = environmentOr("ProgramFiles", "C:\\Program Files");
    fs::path root; // the folder the registry value names
    fs::path folder;
    switch (place) {
    case Place::registry:
    case Place::programFolder:
        root = fs::path(programFiles) / layout.below;
        break;
    case Place::programFolder64: {
        const fs::path other = m.scratch.path() / "Program Files";
        root = other / layout.below;
        changes.push_back({"ProgramW6432", other.string()});
        break;
    }
    case Place::path:
        root = m.scratch.path() / "gnupg-bin";
        break;
    }
    folder = *layout.installed ? root / layout.installed : root;
    if (place == Place::path)
        changes.push_back({"PATH", pathWithFirst(folder.string())});
    // gpg finds its default home by itself: GNUPGHOME must not point elsewhere.
    changes.push_back({"GNUPGHOME", std::nullopt});
    m.environment = std::make_unique<ScopedEnvironment>(changes);

    if (!testutil::makeFolders(folder, m.madeFolders)) {
        error_ = "the folder " + folder.string() + " could not be made";
        return;
    }
    // gpg.exe and, for gpg 2.x, the programs and libraries beside it.
    const fs::path source = fs::path(executableOf(programOf(kind)));
    std::vector<fs::path> sources{source};
    if (usesAgent(kind)) {
        sources.clear();
        for (const auto& entry : fs::directory_iterator(source.parent_path(), ec))
            if (entry.is_regular_file(ec) && entry.path().extension() != ".txt")
                sources.push_back(entry.path());
    }
    for (const fs::path& file : sources) {
        const fs::path target = folder / file.filename();
        if (fs::exists(target, ec) || !fs::copy_file(file, target, fs::copy_options::none, ec)) {
            error_ = "could not copy " + file.string() + " to " + target.string();
            return;
        }
        m.files.push_back(target);
    }
    executable_ = (folder / "gpg.exe").string();

    if (place == Place::registry) {
        m.registryKey = layout.registryKey;
        m.registryRoot = layout.registryRoot;
        m.madeRegistryRoot = !testutil::registryKeyExists(true, layout.registryRoot);
        if (!testutil::setRegistryText(true, layout.registryKey, "Install Directory",
                                       root.string())) {
            error_ = std::string("could not write HKLM\\") + layout.registryKey;
            return;
        }
    }

    if (!home.empty()) {
        home_ = environmentOr("APPDATA", "") + "\\gnupg";
        // Every run of the Windows gpg 1.4 makes the folder, empty, whatever
        // home it is given: only one with something in it is another's.
        if (home_ == "\\gnupg" || !(!fs::exists(home_, ec) || fs::is_empty(home_, ec))) {
            error_ = "gpg's default home " + home_ + " holds files already, or APPDATA is not set";
            home_.clear();
            return;
        }
        m.home = home_;
        fs::remove(home_, ec);
        if (!copyHome(home, home_))
            error_ = "the home could not be copied to " + home_;
    }
}

InstalledGpg::~InstalledGpg() {
    Made& m = *made_;
    std::error_code ec;
    // An agent that the gpg of this lay-out started runs from its folder, in
    // the default home (under wine also one this lay-out did not make): it
    // goes first. Natively only a home of the tests is looked at.
    std::string agentsHome = m.home;
    if (agentsHome.empty())
        agentsHome = testutil::windowsBuild() ? environmentOr("APPDATA", "") + "\\gnupg"
                                              : environmentOr("GNUPGHOME", "");
    if (agentsHome != "\\gnupg" && !agentsHome.empty())
        for (const Configuration& c : agentConfigurations())
            stopAgents(c.kind, agentsHome);
    if (!m.home.empty())
        removeTree(m.home);
    if (m.registryKey) {
        if (m.madeRegistryRoot)
            testutil::removeRegistryKey(true, m.registryRoot);
        else
            testutil::removeRegistryValue(true, m.registryKey, "Install Directory");
    }
    // A program that has just ended may hold its file a moment longer.
    for (const fs::path& file : m.files) {
        for (int tries = 0; tries < 50 && fs::exists(file, ec); ++tries) {
            if (fs::remove(file, ec))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (fs::exists(file, ec))
            ADD_FAILURE() << "the lay-out's " << file.string() << " could not be removed";
    }
    for (auto it = m.madeFolders.rbegin(); it != m.madeFolders.rend(); ++it)
        fs::remove(*it, ec); // only when empty: nothing of anybody else goes
    m.environment.reset();
}

} // namespace gpgtest
