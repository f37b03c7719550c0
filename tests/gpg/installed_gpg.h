// gpg installed as a user's machine has it, for the tests of what the plugin
// finds by itself on its first run: under wine the Windows gpg 1.4 and 2.2
// laid out as their installers lay them out (or only at a standard place,
// or only on the PATH), with keys in gpg's default home; natively Debian's
// gpgs on the PATH, with GNUPGHOME naming the home. And a machine with no
// gpg at all.
//
// Every lay-out writes the wine prefix (C:\Program Files, HKLM, the user's
// %APPDATA%\gnupg), which every program under the same prefix sees: under
// wine the tests that use one (their names begin with Installed) run only as
// ctest's installed tests run them, one program at a time in the prefix of
// their own (tests/CMakeLists.txt).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gpg/gpg_setup.h"
#include "gpg/translated_gpg.h"

namespace gpgtest {

// Where a lay-out puts gpg.
enum class Place {
    registry,        // the installer's folder, and its registry value
    programFolder,   // the same folder below ProgramFiles, no registry value
    programFolder64, // below the folder ProgramW6432 names, no registry value
    path,            // a folder of its own, first on the PATH
};

// The program of kind, as executableOf names it with the PATH this program
// started with: natively a lay-out puts a gpg of its own in front on the PATH.
std::string startingExecutableOf(Kind kind);

// The places a build lays gpg out in: under wine all four, natively the
// PATH alone (POSIX has no registry and no program folders).
std::vector<Place> placesOfThisBuild();
const char* placeName(Place place);

// No gpg anywhere the plugin looks while it lives: the PATH names an empty
// folder of its own (natively /usr/bin holds gpg), ProgramW6432 is unset
// and, under wine, nothing is laid out (the tests' prefixes hold no gpg).
class NothingInstalled {
  public:
    NothingInstalled();
    NothingInstalled(const NothingInstalled&) = delete;
    NothingInstalled& operator=(const NothingInstalled&) = delete;

  private:
    testutil::TempDir empty_;
    ScopedEnvironment environment_;
};

// The gpg of kind (gpg1, gpg2 natively; gpg1Exe, gpg2Exe under wine) laid
// out at place while it lives, and home (a copy of a home of the tests, or
// none) as gpg's default home: under wine %APPDATA%\gnupg (which must not be
// there yet), natively a folder of its own that GNUPGHOME names (without a
// home GNUPGHOME stays as it is). Everything
// it made goes when it goes, also when the test failed: the agents of the
// home, the home, the files and folders, the registry value (and its key,
// when it made the key), the environment.
class InstalledGpg {
  public:
    InstalledGpg(Kind kind, Place place, const std::string& home = "");
    ~InstalledGpg();
    InstalledGpg(const InstalledGpg&) = delete;
    InstalledGpg& operator=(const InstalledGpg&) = delete;

    // Empty when all is laid out; otherwise why not (the test then fails).
    const std::string& error() const { return error_; }
    // The gpg the plugin should find, as it names it.
    const std::string& executable() const { return executable_; }
    // gpg's default home while it lives.
    const std::string& home() const { return home_; }

  private:
    struct Made;
    std::unique_ptr<Made> made_;
    std::string error_;
    std::string executable_;
    std::string home_;
};

} // namespace gpgtest
