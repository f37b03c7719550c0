#include "engine/gpg_install.h"

#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg_version.h"
#include "engine/tempfile.h"
#include "host/host.h"
#include "platform/files.h"
#include "platform/installed.h"

namespace pellomar {

namespace {

// Where the installers of gpg leave it: the folder a registry value names.
struct RegistryPlace {
    const char* key;
    const char* relative;
    const char* label;
};
constexpr RegistryPlace registryPlaces[] = {
    // gpg 2.x and the bundles built on it: the folder above bin.
    {"Software\\GnuPG", "bin\\gpg.exe", "found by the registry (HKLM\\Software\\GnuPG): "},
    // gpg 1.4.
    {"Software\\GNU\\GnuPG", "gpg.exe", "found by the registry (HKLM\\Software\\GNU\\GnuPG): "},
};
constexpr const char* installDirectory = "Install Directory";
// And without a registry value: the standard places below a program folder.
constexpr const char* programFolderPlaces[] = {"GnuPG\\bin\\gpg.exe", "GNU\\GnuPG\\gpg.exe"};

// The home the gpg in use names on its "Home: " line; empty when it names
// none that can be used. Guarded by checkLock.
char namedHome[homeDirectorySize];

// One check of the gpg in use at a time: the start-up's worker and a page's
// Apply may both ask, and the later one's values stand.
std::mutex checkLock;

// The first gpg where its installers leave it, into path; where names the
// place for the log. Reads a few registry values and tests a few file
// names: nothing is run.
bool findGpg(char (&path)[sizeof(Settings::Executable)], const char*& where) {
    for (const RegistryPlace& place : registryPlaces) {
        if (platform::fileBelowRegistryFolder(place.key, installDirectory, place.relative, path,
                                              sizeof path)) {
            where = place.label;
            return true;
        }
    }
    for (int folder = 0; folder < platform::programFolderCount; ++folder) {
        for (const char* relative : programFolderPlaces) {
            if (platform::fileBelowProgramFolder(folder, relative, path, sizeof path)) {
                where = "found in the program folder: ";
                return true;
            }
        }
    }
    if (platform::fileOnPath("gpg", path, sizeof path)) {
        where = "found on the PATH: ";
        return true;
    }
    return false;
}

// With no HomeDirectory stored (or the empty text), the home the gpg in use
// names is the one in use, logged; a stored one stays.
void chooseHome() {
    bool follows = false;
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        const char* home = PluginSettings.HomeDirectory;
        follows = settingUsable(settingKey::HomeDirectory) &&
                  (!home[0] || settingFound(settingKey::HomeDirectory));
        if (follows)
            putInUse(settingKey::HomeDirectory, namedHome, ValueOrigin::found);
    }
    if (follows && namedHome[0])
        logEntry(settingKey::HomeDirectory, "as gpg names it: ", namedHome);
}

} // namespace

// With no Executable stored (or the empty text), the gpg installed is the
// one in use, logged; a stored one stays.
void findExecutableIfNoneStored() {
    if (PluginSettings.Executable[0] || !settingUsable(settingKey::Executable))
        return;
    char path[sizeof(Settings::Executable)];
    const char* where = nullptr;
    if (!findGpg(path, where)) {
        logEntry(settingKey::Executable,
                 "none stored, and no gpg found in the registry, the program "
                 "folders or on the PATH");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        putInUse(settingKey::Executable, path, ValueOrigin::found);
    }
    logEntry(settingKey::Executable, where, path);
}

// Asks the gpg in use its version, in the one --version run: the templates
// not stored follow it, and so does a home not stored. A gpg that is not
// there has no version: the gpg 1.4 templates and no home.
void checkGpgInUse() {
    std::lock_guard<std::mutex> one(checkLock);
    GpgVersion version;
    namedHome[0] = '\0';
    char executable[sizeof(Settings::Executable)];
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        copyText(executable, sizeof executable, PluginSettings.Executable);
    }
    const bool read = fileExists(executable) && gpgVersion(version, &namedHome);
    // A home beyond ASCII is in the code page gpg printed it in, which need
    // not be the plugin's: it is used only where it names a folder here.
    if (namedHome[0] && !isAscii(namedHome) && !platform::directoryExists(namedHome)) {
        logEntry(settingKey::HomeDirectory,
                 "the home gpg names is no folder in this code page, not used: ", namedHome);
        namedHome[0] = '\0';
    }
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        useTemplateSet(templateSetFor(read ? &version : nullptr));
    }
    chooseHome();
}

void applyGpgPaths(const char* executable, const char* home) {
    const Settings& s = PluginSettings;
    bool executableKept = false;
    bool homeKept = false;
    char previous[sizeof(Settings::Executable)];
    {
        // The start-up's worker may put a found home in use meanwhile.
        std::lock_guard<std::mutex> hold(settingsLock());
        // A field left as the plugin found it stays found: the store gets the
        // empty text, which has the plugin look again at the next start.
        executableKept =
            settingFound(settingKey::Executable) && std::strcmp(executable, s.Executable) == 0;
        homeKept =
            settingFound(settingKey::HomeDirectory) && std::strcmp(home, s.HomeDirectory) == 0;
        copyText(previous, sizeof previous, s.Executable);
        if (!executableKept)
            putInUse(settingKey::Executable, executable, ValueOrigin::stored);
        if (!homeKept)
            putInUse(settingKey::HomeDirectory, home, ValueOrigin::stored);
    }
    writeTextSetting(0, settingKey::Executable, executableKept ? "" : executable);
    writeTextSetting(0, settingKey::HomeDirectory, homeKept ? "" : home);
    findExecutableIfNoneStored();
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        changed = std::strcmp(previous, s.Executable) != 0;
    }
    if (changed) {
        checkGpgInUse();
    } else if (!homeKept) {
        std::lock_guard<std::mutex> one(checkLock);
        chooseHome();
    }
}

} // namespace pellomar
