#include "app/startup.h"

#include <cstdio>

#include "base/log.h"
#include "base/notice.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/gpg_install.h"
#include "engine/tempfile.h"
#include "filters/filters.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "keys/menu.h"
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

} // namespace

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
    findExecutableIfNoneStored();
    if (fileExists(PluginSettings.Executable)) {
        // The templates not stored, and a home not stored, follow the gpg
        // that is there.
        checkGpgInUse();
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
