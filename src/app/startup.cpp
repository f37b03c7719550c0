#include "app/startup.h"

#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/gpg_install.h"
#include "engine/gpg_operation.h"
#include "engine/runner.h"
#include "engine/tempfile.h"
#include "filters/filters.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "keys/menu.h"
#include "platform/thread.h"
#include "ui/pages.h"
#include "ui/prompt.h"
#include "ui/sent_key.h"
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

// --- the start-up's gpg runs, off the host's thread -------------------------------

// The worker that asks gpg its version and fills the key lists while the
// host goes on. What needs either waits for it (gpgVersionChecked,
// keyListsFilled); Unload waits for the worker.
platform::Thread startupWorker;

// How long Unload waits for the worker: its gpg run is cancelled at once, so
// only a notice the user has not closed yet holds it longer.
constexpr unsigned workerWaitMs = 5000;

void startupRuns(void*) {
    char executable[sizeof(Settings::Executable)];
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        copyText(executable, sizeof executable, PluginSettings.Executable);
    }
    if (!fileExists(executable)) {
        gpgVersionChecked().settle();
        keyListsFilled().settle();
        showNotice(titleWarning,
                   "The Pellomar Plugin requires the Pellomar executable \"gpg.exe\".",
                   settingsHint);
        return;
    }
    // The templates not stored, and a home not stored, follow the gpg that
    // is there; the lists come from it once they do.
    checkGpgInUse();
    gpgVersionChecked().settle();
    // Unload stops the runs between the steps: a listing writes the trust
    // database and is not ended in its middle.
    if (!runsCancelled())
        refreshKeyList(publicKeyList);
    if (!runsCancelled())
        refreshKeyList(secretKeyList);
    keyListsFilled().settle();
    logEntry("ModulesLoadedHook", "the key lists are filled.");
}

void stopStartupRuns() {
    if (!startupWorker.join(workerWaitMs))
        logEntry("Unload", "the start-up's gpg runs are still going on.");
}

// The host may announce its modules again: while the runs of the
// announcement before still go on, they give the answers, with the settings
// they were started with; the host's thread never waits for them.
bool startupRunsGoOn() {
    return startupWorker.running() && !startupWorker.join(0);
}

// Starts the worker; where no thread can be had, the runs are made here, as
// before.
void startStartupRuns() {
    gpgVersionChecked().begin();
    keyListsFilled().begin();
    if (!startupWorker.start(startupRuns, nullptr)) {
        logEntry("ModulesLoadedHook", "no thread for the start-up's gpg runs, run at once.");
        startupRuns(nullptr);
    }
}

} // namespace

bool waitForStartupRuns(unsigned timeoutMs) {
    return startupWorker.join(timeoutMs);
}

int pluginLoad(HostLink* link) {
    bindHost(link);
    hookEvent("Miranda/System/ModulesLoaded", ModulesLoadedHook);
    resetPassphraseCache();
    // Received messages ask the user through the passphrase dialog.
    usePassphraseSource(&passphraseDialog());
    allowRuns();
    // The open pages show each refresh of the key lists.
    onKeyListRefreshed(keyListsChanged);
    startReceiving();
    resetKeyList(publicKeyList);
    resetKeyList(secretKeyList);
    return 0;
}

int pluginUnload() {
    // A receive still in progress on another thread asks no more, caches
    // nothing and passes its text on as received.
    // gpg runs going on end at once, and what waits for the start-up's
    // runs waits no more.
    cancelRuns();
    gpgVersionChecked().settle();
    keyListsFilled().settle();
    stopReceiving();
    stopStartupRuns();
    onKeyListRefreshed(nullptr);
    freeKeyList(secretKeyList);
    freeKeyList(publicKeyList);
    closePassphraseCache();
    // Run folders another program held when their run ended.
    removeLeftoverFolders();
    return 0;
}

HostWord PM_CDECL ModulesLoadedHook(HostWord, HostWord) {
    if (startupRunsGoOn()) {
        // Loading the settings again would put back the templates the
        // version check is choosing.
        logEntry("ModulesLoadedHook", "the start-up's gpg runs go on, not started again.");
    } else {
        loadSettings();
        logEntry("Tempdir", PluginSettings.Tempdir);
        findExecutableIfNoneStored();
        // gpg's version and the key lists are asked for off the host's
        // thread: the host waits only for what it needs back (services,
        // hooks, menu items, pages).
        startStartupRuns();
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
    createService("PellomarPlugin/UseSentKey", UseSentKeySvc);
    MenuItem item{};
    item.size = sizeof(MenuItem);
    useEncryptionItem = addContactMenuItem(item, "Use Pellomar Encryption", 10000000,
                                           "PellomarPlugin/UseEncryption");
    sendKeyItem =
        addContactMenuItem(item, "Send Pellomar Key", 10000001, "PellomarPlugin/SendPublicKey");
    // Hidden until a menu opens for a contact whose last key block offers a
    // key; then named after the contact.
    item.flags = menuHidden;
    useSentKeyItem =
        addContactMenuItem(item, useReceivedKeyName, 10000002, "PellomarPlugin/UseSentKey");
    hookEvent("CList/PreBuildContactMenu", PreBuildMenuHook);
    return 0;
}

HostWord PM_CDECL ContactAddedHook(HostWord contact, HostWord) {
    callService("Proto/AddToContact", contact, reinterpret_cast<HostWord>(moduleName));
    return 0;
}

} // namespace pellomar
