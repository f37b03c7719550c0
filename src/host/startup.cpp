#include "host/startup.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/log.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "engine/gpg_version.h"
#include "engine/tempfile.h"
#include "filters/filters.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "keys/menu.h"
#include "platform/files.h"
#include "platform/installed.h"
#include "ui/prompt.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

void createFilterService(const char* suffix, HostHandler handler) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%s", moduleName, suffix);
    createService(name, handler);
}

HostWord addContactMenuItem(MenuItem& item, const char* name, HostWord position,
                            const char* service) {
    item.name = translate(name);
    item.position = position;
    item.service = service;
    return callService("CList/AddContactMenuItem", 0, reinterpret_cast<HostWord>(&item));
}

// --- the gpg in use -----------------------------------------------------------

// The log entries' sources: the settings whose value in use they tell.
constexpr const char* executableSource = "Executable";
constexpr const char* homeSource = "HomeDirectory";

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
// none that can be used.
char namedHome[homeDirectorySize];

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

// With no Executable stored (or the empty text), the gpg installed is the
// one in use, logged; a stored one stays.
void findExecutable() {
    if (PluginSettings.Executable[0] || !settingUsable(settingKey::Executable))
        return;
    char path[sizeof(Settings::Executable)];
    const char* where = nullptr;
    if (!findGpg(path, where)) {
        logEntry(executableSource, "none stored, and no gpg found in the registry, the program "
                                   "folders or on the PATH");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        putInUse(settingKey::Executable, path, ValueOrigin::found);
    }
    logEntry(executableSource, where, path);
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
        logEntry(homeSource, "as gpg names it: ", namedHome);
}

// Asks the gpg in use its version, in the one --version run: the templates
// not stored follow it, and so does a home not stored. A gpg that is not
// there has no version: the gpg 1.4 templates and no home.
void checkGpg() {
    GpgVersion version;
    namedHome[0] = '\0';
    const bool read = fileExists(PluginSettings.Executable) && gpgVersion(version, &namedHome);
    // A home beyond ASCII is in the code page gpg printed it in, which need
    // not be the plugin's: it is used only where it names a folder here.
    if (namedHome[0] && !isAscii(namedHome) && !platform::directoryExists(namedHome)) {
        logEntry(homeSource,
                 "the home gpg names is no folder in this code page, not used: ", namedHome);
        namedHome[0] = '\0';
    }
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        useTemplateSet(templateSetFor(read ? &version : nullptr));
    }
    chooseHome();
}

} // namespace

void applyGpgPaths(const char* executable, const char* home) {
    const Settings& s = PluginSettings;
    // A field left as the plugin found it stays found: the store gets the
    // empty text, which has the plugin look again at the next start.
    const bool executableKept =
        settingFound(settingKey::Executable) && std::strcmp(executable, s.Executable) == 0;
    const bool homeKept =
        settingFound(settingKey::HomeDirectory) && std::strcmp(home, s.HomeDirectory) == 0;
    char previous[sizeof(Settings::Executable)];
    copyText(previous, sizeof previous, s.Executable);
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        if (!executableKept)
            putInUse(settingKey::Executable, executable, ValueOrigin::stored);
        if (!homeKept)
            putInUse(settingKey::HomeDirectory, home, ValueOrigin::stored);
    }
    writeTextSetting(0, settingKey::Executable, executableKept ? "" : executable);
    writeTextSetting(0, settingKey::HomeDirectory, homeKept ? "" : home);
    findExecutable();
    if (std::strcmp(previous, s.Executable) != 0)
        checkGpg();
    else if (!homeKept)
        chooseHome();
}

int pluginLoad(HostLink* link) {
    bindHost(link);
    hookEvent("Miranda/System/ModulesLoaded", ModulesLoadedHook);
    resetPassphraseCache();
    // Received messages ask the user through the passphrase dialog.
    usePassphraseSource(&passphraseDialog());
    startReceiving();
    resetKeyList(publicKeyList);
    resetKeyList(secretKeyList);
    return 0;
}

int pluginUnload() {
    // A receive still in progress on another thread asks no more, caches
    // nothing and passes its text on as received.
    stopReceiving();
    freeKeyList(secretKeyList);
    freeKeyList(publicKeyList);
    closePassphraseCache();
    // Run folders another program held when their run ended.
    removeLeftoverFolders();
    return 0;
}

HostWord PM_CDECL ModulesLoadedHook(HostWord, HostWord) {
    loadSettings();
    logEntry("Tempdir", PluginSettings.Tempdir);
    findExecutable();
    if (fileExists(PluginSettings.Executable)) {
        // The templates not stored, and a home not stored, follow the gpg
        // that is there.
        checkGpg();
        refreshKeyList(publicKeyList);
        refreshKeyList(secretKeyList);
    } else {
        showNotice(titleWarning,
                   "The Pellomar Plugin requires the Pellomar executable \"gpg.exe\".",
                   settingsHint);
    }
    hookEvent("Opt/Initialise", OptInitialiseHook);
    hookEvent("UserInfo/Initialise", UserInfoInitialiseHook);

    ProtocolModule module{sizeof(ProtocolModule), moduleName, protocolTypeEncryption};
    callService("Proto/RegisterModule", 0, reinterpret_cast<HostWord>(&module));
    createFilterService("/RecvMessage", RecvMsgSvc);
    createFilterService("/SendMsg", SendMsgSvc);
    createFilterService("/RecvMessageW", RecvMsgSvc);
    createFilterService("/SendMsgW", SendMsgSvc);

    for (HostWord contact = callService("DB/Contact/FindFirst", 0, 0); contact != 0;
         contact = callService("DB/Contact/FindNext", contact, 0)) {
        if (callService("Proto/IsProtoOnContact", contact,
                        reinterpret_cast<HostWord>(moduleName)) == 0)
            callService("Proto/AddToContact", contact, reinterpret_cast<HostWord>(moduleName));
    }
    hookEvent("DB/Contact/Added", ContactAddedHook);

    createService("PellomarPlugin/UseEncryption", UseEncryptionSvc);
    createService("PellomarPlugin/SendPublicKey", SendPublicKeySvc);
    MenuItem item{};
    item.size = sizeof(MenuItem);
    useEncryptionItem = addContactMenuItem(item, "Use Pellomar Encryption", 10000000,
                                           "PellomarPlugin/UseEncryption");
    sendKeyItem =
        addContactMenuItem(item, "Send Pellomar Key", 10000001, "PellomarPlugin/SendPublicKey");
    hookEvent("CList/PreBuildContactMenu", PreBuildMenuHook);
    return 0;
}

HostWord PM_CDECL ContactAddedHook(HostWord contact, HostWord) {
    callService("Proto/AddToContact", contact, reinterpret_cast<HostWord>(moduleName));
    return 0;
}

} // namespace pellomar
