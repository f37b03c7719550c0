// Translated gpgs for the tests: the Windows gpg 1.4 laid out as its
// installer leaves it for a user who chose a language, and a change of this
// process's environment for as long as a test needs it.
//
// What decides the language of each gpg (scripts/setup.sh installs the
// German and the Russian catalogs of both Windows gpgs):
// - Debian's gpg 1.4 and 2.2: LANGUAGE, LC_ALL, LC_MESSAGES and LANG, as
//   gettext reads them (LANGUAGE only under a locale other than C).
// - The Windows gpg 1.4: the registry values its installer writes,
//   HKCU\Software\GNU\GnuPG "Lang" (or the same under HKLM) and
//   HKLM\Software\GNU\GnuPG "Install Directory", the folder whose
//   gnupg.nls\<Lang>.mo it reads. LANGUAGE, when set, is tried first, with
//   gnupg.nls beside gpg.exe; a LANGUAGE whose catalog is missing there (C,
//   en) falls back to the registry. LC_ALL and LANG are not read at all.
// - The Windows gpg 2.2: LC_ALL, LC_MESSAGES and LANG, else the user's
//   Windows locale, for share\locale\<language>\LC_MESSAGES below the folder
//   of gpg.exe.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/test_platform.h"

namespace gpgtest {

// Where gpg 1.4's installer writes its values, under HKLM and HKCU.
inline constexpr const char* gnupgRegistryKey = "Software\\GNU\\GnuPG";

// Lays out the Windows gpg 1.4 for language ("de", "ru") as its installer
// leaves it: gpg.exe and gnupg.nls\<language>.mo (from the set-up's
// build/cache/gpg-win32) in a folder of its own, GNU\GnuPG in the Program
// Files folder, with "Install Directory" and "Lang" written. One language at
// a time: a lay-out for another language is removed first. Every gpg 1.4 of
// the wine prefix reads these values while they are there, so only the tests
// with a translated gpg use it, in a prefix of their own. Returns the path of
// the laid out gpg.exe, or "" (with a test failure) when it could not be made.
// Windows only; it is removed at the end of the program at the latest.
std::string layOutInstalledGpg1(const std::string& language);
// Removes everything the lay-out made: the registry values (and their keys
// when it made them), the files and the folders it made.
void removeInstalledGpg1();

// Sets or removes (nullopt) environment variables of this process while it
// lives; then they are as they were. Children started meanwhile see them.
class ScopedEnvironment {
  public:
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    explicit ScopedEnvironment(const Changes& changes) {
        for (const auto& [name, value] : changes) {
            saved_.push_back({name, testutil::environmentVariable(name)});
            testutil::setEnvironmentVariable(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            testutil::setEnvironmentVariable(it->first, it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    Changes saved_;
};

} // namespace gpgtest
