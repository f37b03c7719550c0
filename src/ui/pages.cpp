// Adding the plugin's pages to the host's options dialog and contact details
// window.
#include "ui/pages.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <span>

#include "base/text.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

// A resource number in place of a template name, as Windows takes it.
const char* resourceName(int number) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(number));
}

// Flags of the two options pages, as the host reads them.
constexpr HostWord optionsPageFlags = 4;
constexpr HostWord advancedOptionsPageFlags = 6;

// The switch of that key, or null for any other key.
std::uint32_t Settings::*switchOf(const char* key) {
    if (std::strcmp(key, settingKey::LoggingOn) == 0)
        return &Settings::LoggingOn;
    if (std::strcmp(key, settingKey::StorePassphrases) == 0)
        return &Settings::StorePassphrases;
    if (std::strcmp(key, settingKey::AutoImportPublicKeys) == 0)
        return &Settings::AutoImportPublicKeys;
    if (std::strcmp(key, settingKey::SignMessages) == 0)
        return &Settings::SignMessages;
    return nullptr;
}

} // namespace

void applySettings(const Settings& staged, const char* const* keys, std::size_t count) {
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        for (const char* key : std::span(keys, count)) {
            if (const TextSetting* text = findTextSetting(key)) {
                // What the page holds fits its field: the setting is usable
                // again, and stored: a later change of the gpg in use leaves
                // it as applied.
                putInUse(key, text->in(staged), ValueOrigin::stored);
            } else if (std::strcmp(key, settingKey::StorePassphrases) == 0) {
                // The switch and the cache change together: cleared, every
                // remembered passphrase is zeroed and gone, and a receive in
                // progress keeps none.
                applyStorePassphrases(staged.StorePassphrases);
            } else if (std::uint32_t Settings::*member = switchOf(key)) {
                PluginSettings.*member = staged.*member;
            }
        }
    }
    for (const char* key : std::span(keys, count)) {
        if (const TextSetting* text = findTextSetting(key))
            writeTextSetting(0, key, text->in(staged));
        else if (std::uint32_t Settings::*member = switchOf(key))
            writeDwordSetting(0, key, staged.*member);
    }
}

void resetCommandSettings() {
    std::lock_guard<std::mutex> hold(settingsLock());
    resetCommandDefaults(PluginSettings);
}

PageRecord pageRecord(Page page) {
    PageRecord record{};
    record.size = sizeof(PageRecord);
    record.dialogProc = pageProcedure(page);
    record.instance = reinterpret_cast<HostWord>(pluginInstance);
    switch (page) {
    case Page::options:
        record.title = translate("Pellomar");
        record.templateName = resourceName(IDD_OPTIONS_PAGE);
        record.group = translate("Plugins");
        record.flags = optionsPageFlags;
        break;
    case Page::advancedOptions:
        record.title = translate("Pellomar Advanced");
        record.templateName = resourceName(IDD_ADVANCED_OPTIONS_PAGE);
        record.group = translate("Plugins");
        record.flags = advancedOptionsPageFlags;
        break;
    case Page::userInfo:
        record.title = translate("Pellomar Plugin");
        record.templateName = resourceName(IDD_USER_INFO_PAGE);
        break;
    }
    return record;
}

HostWord PM_CDECL OptInitialiseHook(HostWord w, HostWord) {
    for (Page page : {Page::options, Page::advancedOptions}) {
        PageRecord record = pageRecord(page);
        callService("Opt/AddPage", w, reinterpret_cast<HostWord>(&record));
    }
    return 0;
}

// The details page goes into every details window, a contact's and the
// user's own alike.
HostWord PM_CDECL UserInfoInitialiseHook(HostWord w, HostWord) {
    PageRecord record = pageRecord(Page::userInfo);
    callService("UserInfo/AddPage", w, reinterpret_cast<HostWord>(&record));
    return 0;
}

} // namespace pellomar
