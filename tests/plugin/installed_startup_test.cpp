// The first run: with no Executable or HomeDirectory stored, the start-up
// finds the gpg that is installed and the home that gpg names, uses them for
// the run without storing them, and the keys page's Apply keeps them apart
// from what the user stores. Under wine every test here lays gpg out in the
// wine prefix (see gpg/installed_gpg.h), so they run in a prefix of their own.
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "config/settings.h"
#include "engine/gpg_install.h"
#include "gpg/installed_gpg.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "ui/pages.h"

using namespace pellomar;
using namespace plugintest;
using gpgtest::Kind;
using gpgtest::Place;

namespace {

// Another gpg of this build: 2.2 for 1.4, and 1.4 for 2.2 and 2.4.
Kind otherKind(Kind kind) {
    switch (kind) {
    case Kind::gpg1:
        return Kind::gpg2;
    case Kind::gpg2:
    case Kind::gpg24:
        return Kind::gpg1;
    case Kind::gpg1Exe:
        return Kind::gpg2Exe;
    default:
        return Kind::gpg1Exe;
    }
}

// A path as Windows compares it: "/" and "\" alike, letters in either case
// (gpg names its home with "/"); natively unchanged.
std::string comparable(std::string path) {
    if (!testutil::windowsBuild())
        return path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

// The text the store holds for key of the user's own settings; "(missing)"
// when none.
std::string storedText(const char* key) {
    std::optional<standin::StoredValue> value = standin::Host::current().get(0, key);
    return value ? value->text : "(missing)";
}

// A copy of a home of the tests, whose agents go with it: another gpg than
// the one that made it may change it (gpg 2.2 takes gpg 1.4's secret keys
// into its agent).
class CopiedHome {
  public:
    explicit CopiedHome(const std::string& from) : path_((dir_.path() / "gnupg").string()) {
        EXPECT_TRUE(gpgtest::copyHome(from, path_));
    }
    ~CopiedHome() { gpgtest::stopAgents(gpgtest::agentConfigurations().front().kind, path_); }
    const std::string& path() const { return path_; }

  private:
    testutil::TempDir dir_;
    std::string path_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The log entry that names where the plugin found gpg.
std::string foundEntry(Kind kind, Place place, const std::string& executable) {
    std::string where;
    switch (place) {
    case Place::registry:
        where = gpgtest::usesAgent(kind) ? "found by the registry (HKLM\\Software\\GnuPG): "
                                         : "found by the registry (HKLM\\Software\\GNU\\GnuPG): ";
        break;
    case Place::programFolder:
    case Place::programFolder64:
        where = "found in the program folder: ";
        break;
    case Place::path:
        where = "found on the PATH: ";
        break;
    }
    return "--- Pellomar.Executable: " + where + executable + "\r\n";
}

class InstalledFixture : protected PluginFixture {
  protected:
    void setUp(Kind kind) {
        kind_ = kind;
        setUpPlugin(kind, false); // the start-up fills the key lists
    }
    void tearDown() {
        pluginUnload();
        tearDownPlugin();
    }

    // The store holds executable and home (nullopt: nothing) and what every
    // run needs: Tempdir and the log. Then Load (once) and the start-up.
    void startUp(const std::optional<std::string>& executable,
                 const std::optional<std::string>& home) {
        auto& host = standin::Host::current();
        for (const char* key : {"Executable", "HomeDirectory"})
            host.erase(0, key);
        if (executable)
            host.setText(0, "Executable", *executable);
        if (home)
            host.setText(0, "HomeDirectory", *home);
        host.setText(0, "Tempdir", tempdir());
        host.setText(0, "LogFile", logFile());
        host.setDword(0, "LoggingOn", 1);
        clearLog();
        seen().notices.clear();
        writes_ = host.writes();
        if (!loaded_)
            pluginLoad(host.link());
        loaded_ = true;
        plugintest::startUp(host);
    }

    // What the start-up left: no notice, nothing stored by itself, both key
    // lists filled from a home of the tests (made by the gpg in use: gpg 1.4
    // reads no keyring of gpg 2.2, and gpg 2.2 would take gpg 1.4's secret
    // keys into its agent), and the templates of the gpg in use.
    void expectStartedWith(Kind inUse) {
        for (const testutil::Notice& notice : seen().notices)
            ADD_FAILURE() << "notice: " << notice.text;
        EXPECT_EQ(standin::Host::current().writes(), writes_) << "the start-up stored a setting";
        EXPECT_EQ(keyListCount(publicKeyList), 2) << log();
        EXPECT_EQ(keyListCount(secretKeyList), 2) << log();
        const gpgtest::Templates expected = gpgtest::templatesOf(inUse);
        EXPECT_STREQ(PluginSettings.DetectUserID, expected.detectUserID);
        EXPECT_STREQ(PluginSettings.Decrypt, expected.decrypt);
    }

    Kind kind_ = Kind::gpg1;
    std::size_t writes_ = 0;
    bool loaded_ = false;
};

// --- where gpg is found ----------------------------------------------------------

struct InstalledCase {
    gpgtest::Configuration configuration;
    Place place;
};

std::vector<InstalledCase> installedCases() {
    std::vector<InstalledCase> cases;
    for (const gpgtest::Configuration& c : gpgtest::configurations())
        for (Place place : gpgtest::placesOfThisBuild())
            cases.push_back({c, place});
    return cases;
}

class InstalledPlaceTest : public ::testing::TestWithParam<InstalledCase>,
                           protected InstalledFixture {
  protected:
    void SetUp() override { setUp(GetParam().configuration.kind); }
    void TearDown() override { tearDown(); }
};

// Nothing stored, or the empty text stored: the gpg laid out and the home it
// names serve the run, each logged in an entry of its own, neither stored.
TEST_P(InstalledPlaceTest, NothingStoredFindsTheGpgAndTheHomeItNames) {
    const gpgtest::InstalledGpg installed(kind_, GetParam().place, homes().own);
    ASSERT_EQ(installed.error(), "");
    for (const std::optional<std::string>& stored :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(stored ? "the empty text stored" : "nothing stored");
        startUp(stored, stored);
        expectStartedWith(kind_);
        EXPECT_EQ(std::string(PluginSettings.Executable), installed.executable());
        EXPECT_TRUE(settingFound(settingKey::Executable));
        EXPECT_EQ(comparable(PluginSettings.HomeDirectory), comparable(installed.home()));
        EXPECT_TRUE(settingFound(settingKey::HomeDirectory));
        const std::string written = log();
        EXPECT_NE(written.find(foundEntry(kind_, GetParam().place, installed.executable())),
                  std::string::npos)
            << written;
        EXPECT_NE(written.find(std::string("--- Pellomar.HomeDirectory: as gpg names it: ") +
                               PluginSettings.HomeDirectory + "\r\n"),
                  std::string::npos)
            << written;
        EXPECT_EQ(occurrences(written, "--- Pellomar.gpgVersion\r\n"), 1u)
            << "the search runs nothing but the one --version run";
    }
}

INSTANTIATE_TEST_SUITE_P(Installed, InstalledPlaceTest, ::testing::ValuesIn(installedCases()),
                         [](const auto& info) {
                             return std::string(info.param.configuration.name) + "_" +
                                    gpgtest::placeName(info.param.place);
                         });

// --- what is stored wins, and what the keys page applies --------------------------

class InstalledTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                      protected InstalledFixture {
  protected:
    void SetUp() override { setUp(GetParam().kind); }
    void TearDown() override { tearDown(); }
    Place place() const { return gpgtest::placesOfThisBuild().front(); }
};

TEST_P(InstalledTest, AStoredExecutableOrHomeWinsOverWhatIsFound) {
    const gpgtest::InstalledGpg installed(kind_, place(), homes().own);
    ASSERT_EQ(installed.error(), "");
    const std::string other = gpgtest::startingExecutableOf(otherKind(kind_));
    const gpgtest::KeyHomes& otherHomes = gpgtest::keyHomes(otherKind(kind_));
    ASSERT_EQ(otherHomes.error, "");
    // The same keys as the home laid out; and keys of the other gpg.
    const CopiedHome copy(homes().own);
    const CopiedHome otherCopy(otherHomes.own);
    struct Case {
        const char* name;
        std::optional<std::string> executable;
        std::optional<std::string> home;
    };
    // (Another gpg with the home found is the next test's: the home laid out
    // is the found gpg's.)
    const Case cases[] = {
        {"a home stored", std::nullopt, copy.path()},
        {"another gpg and its home stored", other, otherCopy.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startUp(c.executable, c.home);
        expectStartedWith(c.executable ? otherKind(kind_) : kind_);
        EXPECT_EQ(std::string(PluginSettings.Executable),
                  c.executable ? other : installed.executable());
        EXPECT_EQ(settingFound(settingKey::Executable), !c.executable);
        EXPECT_EQ(comparable(PluginSettings.HomeDirectory),
                  comparable(c.home ? *c.home : installed.home()));
        EXPECT_EQ(settingFound(settingKey::HomeDirectory), !c.home);
        EXPECT_EQ(log().find("--- Pellomar.Executable: found") == std::string::npos,
                  c.executable.has_value())
            << log();
    }
}

// Apply stores what the fields hold, except a value left as the plugin found
// it: that stays found (the empty text is stored), so a later install is
// found again. Another gpg gets the version check again, and the templates
// and a home not stored follow it.
TEST_P(InstalledTest, ApplyKeepsWhatWasFoundApartFromWhatIsStored) {
    const gpgtest::InstalledGpg installed(kind_, place(), homes().own);
    ASSERT_EQ(installed.error(), "");
    const std::string other = gpgtest::startingExecutableOf(otherKind(kind_));
    const std::string typedHome = homes().own;
    enum Field { kept, emptied, changed };
    struct Case {
        const char* name;
        Field executable;
        Field home;
    };
    const Case cases[] = {
        {"applied as shown", kept, kept},
        {"another gpg", changed, kept},
        {"both emptied", emptied, emptied},
        {"a home typed", kept, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startUp(std::nullopt, std::nullopt);
        const std::string foundHome = PluginSettings.HomeDirectory;
        ASSERT_EQ(std::string(PluginSettings.Executable), installed.executable());
        auto field = [](Field f, const std::string& shown, const std::string& typed) {
            return f == kept ? shown : f == emptied ? std::string() : typed;
        };
        const std::string executable = field(c.executable, installed.executable(), other);
        const std::string home = field(c.home, foundHome, typedHome);
        applyGpgPaths(executable.c_str(), home.c_str());

        EXPECT_EQ(storedText("Executable"), c.executable == changed ? other : "");
        EXPECT_EQ(storedText("HomeDirectory"), c.home == changed ? typedHome : "");
        EXPECT_EQ(std::string(PluginSettings.Executable),
                  c.executable == changed ? other : installed.executable());
        EXPECT_EQ(settingFound(settingKey::Executable), c.executable != changed);
        EXPECT_EQ(comparable(PluginSettings.HomeDirectory),
                  comparable(c.home == changed ? typedHome : foundHome));
        EXPECT_EQ(settingFound(settingKey::HomeDirectory), c.home != changed);
        // Only another gpg is asked its version again; the templates follow it.
        EXPECT_EQ(occurrences(log(), "--- Pellomar.gpgVersion\r\n"),
                  c.executable == changed ? 2u : 1u)
            << log();
        const gpgtest::Templates expected =
            gpgtest::templatesOf(c.executable == changed ? otherKind(kind_) : kind_);
        EXPECT_STREQ(PluginSettings.DetectUserID, expected.detectUserID);
        EXPECT_STREQ(PluginSettings.Decrypt, expected.decrypt);
    }
}

// A template the Advanced page applied earlier in the run is the user's: it
// stays when another gpg is applied, while one not stored follows that gpg.
TEST_P(InstalledTest, ATemplateAppliedBeforeStaysWhenAnotherGpgIsApplied) {
    const gpgtest::InstalledGpg installed(kind_, place(), homes().own);
    ASSERT_EQ(installed.error(), "");
    const std::string other = gpgtest::startingExecutableOf(otherKind(kind_));
    startUp(std::nullopt, std::nullopt);
    Settings staged{};
    copyText(staged.Decrypt, sizeof staged.Decrypt, "the user's Decrypt");
    applySettings(staged, {settingKey::Decrypt});
    applyGpgPaths(other.c_str(), PluginSettings.HomeDirectory);
    EXPECT_STREQ(PluginSettings.Decrypt, "the user's Decrypt");
    EXPECT_STREQ(PluginSettings.DetectUserID, gpgtest::templatesOf(otherKind(kind_)).detectUserID);
}

INSTANTIATE_TEST_SUITE_P(Installed, InstalledTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- which of two gpgs ----------------------------------------------------------------

class InstalledOrderTest : public ::testing::Test, protected InstalledFixture {
  protected:
    void SetUp() override { setUp(gpgtest::configurations().front().kind); }
    void TearDown() override { tearDown(); }
};

// Of two gpgs the first place in the order wins: the registry value of gpg
// 2.x, that of gpg 1.4, the program folders (the one the plugin sees, then
// the 64-bit one), the PATH. Natively only the PATH is there: of two folders
// on it, the one in front.
TEST_F(InstalledOrderTest, TheFirstPlaceInTheOrderWins) {
    struct Layout {
        Kind kind;
        Place place;
    };
    struct Case {
        const char* name;
        Layout first;  // laid out first, with a home of the one that wins
        Layout second; // laid out next
        bool secondWins;
    };
    std::vector<Case> cases;
    if (testutil::windowsBuild()) {
        cases = {
            {"2.x before 1.4 in the registry",
             {Kind::gpg1Exe, Place::registry},
             {Kind::gpg2Exe, Place::registry},
             true},
            {"the registry before the program folder",
             {Kind::gpg1Exe, Place::registry},
             {Kind::gpg2Exe, Place::programFolder},
             false},
            {"GnuPG before GNU in the program folder",
             {Kind::gpg1Exe, Place::programFolder},
             {Kind::gpg2Exe, Place::programFolder},
             true},
            {"the folder seen before the 64-bit one",
             {Kind::gpg1Exe, Place::programFolder},
             {Kind::gpg2Exe, Place::programFolder64},
             false},
            {"the program folder before the PATH",
             {Kind::gpg1Exe, Place::programFolder64},
             {Kind::gpg2Exe, Place::path},
             false},
        };
    } else {
        cases = {{"the folder in front on the PATH",
                  {Kind::gpg1, Place::path},
                  {Kind::gpg2, Place::path},
                  true}};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        const Kind inUse = c.secondWins ? c.second.kind : c.first.kind;
        const gpgtest::KeyHomes& winnersHomes = gpgtest::keyHomes(inUse);
        ASSERT_EQ(winnersHomes.error, "");
        {
            const gpgtest::InstalledGpg first(c.first.kind, c.first.place, winnersHomes.own);
            ASSERT_EQ(first.error(), "");
            const gpgtest::InstalledGpg second(c.second.kind, c.second.place);
            ASSERT_EQ(second.error(), "");
            expected = c.secondWins ? second.executable() : first.executable();
            startUp(std::nullopt, std::nullopt);
            EXPECT_EQ(std::string(PluginSettings.Executable), expected);
            expectStartedWith(inUse);
        }
    }
}

} // namespace
