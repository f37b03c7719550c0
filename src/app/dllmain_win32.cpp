// The DLL entry point: remembers the module for every reason, nothing else.
#include <windows.h>

#include "host/host.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    pellomar::pluginInstance = instance;
    return TRUE;
}
