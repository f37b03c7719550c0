// Natively there are no dialogs: the page records carry no procedure.
#include "ui/pages.h"

namespace pellomar {

HostWord pageProcedure(Page) {
    return 0;
}

// No page is ever open.
void keyListsChanged(KeyListKind) {}
void keyAssigned(ContactHandle) {}

} // namespace pellomar
