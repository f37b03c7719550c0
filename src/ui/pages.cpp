// Adding the plugin's pages to the host's options dialog and contact details
// window.
#include "ui/pages.h"

#include <cstdint>
#include <initializer_list>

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
constexpr HostWord keysPageFlags = 4;
constexpr HostWord commandsPageFlags = 6;

} // namespace

PageRecord pageRecord(Page page) {
    PageRecord record{};
    record.size = sizeof(PageRecord);
    record.dialogProc = pageProcedure(page);
    record.instance = reinterpret_cast<HostWord>(pluginInstance);
    switch (page) {
    case Page::keys:
        record.title = translate("Pellomar");
        record.templateName = resourceName(IDD_KEYS_PAGE);
        record.group = translate("Plugins");
        record.flags = keysPageFlags;
        break;
    case Page::commands:
        record.title = translate("Pellomar Advanced");
        record.templateName = resourceName(IDD_COMMANDS_PAGE);
        record.group = translate("Plugins");
        record.flags = commandsPageFlags;
        break;
    case Page::details:
        record.title = translate("Pellomar Plugin");
        record.templateName = resourceName(IDD_DETAILS_PAGE);
        break;
    }
    return record;
}

HostWord PM_CDECL OptInitialiseHook(HostWord w, HostWord) {
    for (Page page : {Page::keys, Page::commands}) {
        PageRecord record = pageRecord(page);
        callService("Opt/AddPage", w, reinterpret_cast<HostWord>(&record));
    }
    return 0;
}

// The details page goes into every details window, a contact's and the
// user's own alike.
HostWord PM_CDECL UserInfoInitialiseHook(HostWord w, HostWord) {
    PageRecord record = pageRecord(Page::details);
    callService("UserInfo/AddPage", w, reinterpret_cast<HostWord>(&record));
    return 0;
}

} // namespace pellomar
