// The pages the plugin adds to the host's options dialog and contact details
// window. The records are the same in both builds; only the Windows build has
// dialog procedures to put in them (pages_win32.cpp), natively the field is 0
// (pages_posix.cpp).
#pragma once

#include "host/host_link.h"

namespace pellomar {

enum class Page { keys, commands, details };

// The dialog procedure of a page, as the page record carries it.
HostWord pageProcedure(Page page);

// The page record for "Opt/AddPage" or "UserInfo/AddPage", zeroed and then
// filled as the host expects it.
PageRecord pageRecord(Page page);

} // namespace pellomar
