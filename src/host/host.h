// The plugin's link to the host: the stored entry-point table, the host's
// memory manager, and typed wrappers for the services the plugin calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_link.h"

namespace pellomar {

// Module name of every setting and service of the plugin.
inline constexpr const char* moduleName = "PellomarPlugin";

// The plugin module's own instance handle, stored by the DLL entry point;
// every dialog template is loaded from it.
extern void* pluginInstance;

// Stores the host's table and fetches its memory manager ("Miranda/System/GetMMI").
void bindHost(HostLink* link);

// --- memory manager ----------------------------------------------------------
void* hostAlloc(std::size_t size);
void* hostRealloc(void* block, std::size_t size);
void hostFree(void* block);

// --- services and events -----------------------------------------------------
// Each returns 0 when no host is bound.
HostWord callService(const char* service, HostWord w, HostWord l);
HostWord hookEvent(const char* event, HostHandler handler);
HostWord createService(const char* service, HostHandler handler);

// --- settings store (module "PellomarPlugin") ---------------------------------
// Reads a text setting into dest (at most capacity - 1 characters; a longer
// stored text is cut, and *cut, when given, says so). False, with dest empty,
// when the setting is missing or is not a text. The host's copy is released
// in every case.
bool readTextSetting(ContactHandle contact, const char* key, char* dest, std::size_t capacity,
                     bool* cut = nullptr);
template <std::size_t N>
bool readTextSetting(ContactHandle contact, const char* key, char (&dest)[N]) {
    return readTextSetting(contact, key, dest, N);
}
// A copy of a whole text setting, however long, in a block of the host's
// memory manager that the caller frees (hostFree); null when the setting is
// missing, is not a text, or there is no memory for it.
char* readWholeTextSetting(ContactHandle contact, const char* key);
// Reads a byte or dword setting: false when it is missing. The whole 32-bit
// value word is taken as the store hands it back.
bool readByteSetting(ContactHandle contact, const char* key, std::uint8_t& value);
bool readDwordSetting(ContactHandle contact, const char* key, std::uint32_t& value);

void writeTextSetting(ContactHandle contact, const char* key, const char* text);
void writeByteSetting(ContactHandle contact, const char* key, std::uint8_t value);
void writeDwordSetting(ContactHandle contact, const char* key, std::uint32_t value);

// --- language pack -------------------------------------------------------------
// The translation of an English text, or the text itself; never null.
const char* translate(const char* english);

} // namespace pellomar
