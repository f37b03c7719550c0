// Windows side of the desktop: the message box.
#include "platform/desktop.h"

#include <windows.h>

namespace pellomar::platform {

void noticeBox(const char* caption, const char* text) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

} // namespace pellomar::platform
