#include "ui/ui.h"

namespace pellomar {

HostWord PM_CDECL OptInitialiseHook(HostWord, HostWord) {
    return 0;
}

HostWord PM_CDECL UserInfoInitialiseHook(HostWord, HostWord) {
    return 0;
}

} // namespace pellomar
