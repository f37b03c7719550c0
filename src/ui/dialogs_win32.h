// The Windows dialog procedures of the plugin.
#pragma once

#include <windows.h>

namespace pellomar {

INT_PTR CALLBACK PassphraseDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace pellomar
