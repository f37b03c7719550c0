// The pages the plugin adds to the host's options dialog and contact details
// window. The records are the same in both builds; only the Windows build has
// dialog procedures to put in them (pages_win32.cpp), natively the field is 0
// (pages_posix.cpp).
#pragma once

#include <cstddef>
#include <initializer_list>

#include "config/settings.h"
#include "host/host_link.h"
#include "keys/keylist.h"

namespace pellomar {

enum class Page { options, advancedOptions, userInfo };

// The dialog procedure of a page, as the page record carries it.
HostWord pageProcedure(Page page);

// A key list was refreshed (on any thread): the open pages show it anew. The
// start-up installs it as the key lists' listener.
void keyListsChanged(KeyListKind kind);

// A key was assigned to the contact outside the pages (the contact menu):
// the open pages show it, the options page in its working copy too, so that
// its Apply keeps it.
void keyAssigned(ContactHandle contact);

// The page record for "Opt/AddPage" or "UserInfo/AddPage", zeroed and then
// filled as the host expects it.
PageRecord pageRecord(Page page);

// What the pages' Apply and Reset write into PluginSettings. Received
// messages read the settings on other threads meanwhile, so each writes the
// record in one step under settingsLock; the store is written after it.

// Takes the settings named by their keys from staged (what the page's
// controls hold): each text setting, usable again; the switches, "Store
// Passphrases Temporary" together with the cache (applyStorePassphrases).
// Then writes each to the store, in the order named.
void applySettings(const Settings& staged, const char* const* keys, std::size_t count);
inline void applySettings(const Settings& staged, std::initializer_list<const char*> keys) {
    applySettings(staged, keys.begin(), keys.size());
}

// Reset on the Advanced page: the defaults of the eight templates and of
// Tempdir, in memory; the store keeps the old values until Apply.
void resetCommandSettings();

} // namespace pellomar
