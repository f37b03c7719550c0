// The Windows dialog procedures of the plugin.
#pragma once

#include <windows.h>

#include <atomic>

#include "filters/passphrase_source.h"
#include "keys/keylist.h"

namespace pellomar {

// The passphrase dialog's creation parameter: the text to show, and the
// secret that Ok fills with what was typed (Cancel leaves it alone).
struct PassphraseRequest {
    const char* userId;
    Passphrase* typed;
};
INT_PTR CALLBACK PassphraseDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The passphrase dialog that is open, or null (one at a time: the receiving
// side asks for one passphrase at a time).
extern std::atomic<HWND> openPassphraseDialog;

// The confirmation of a key a contact sent (resource 104); its creation
// parameter the SentKeyRequest, whose chosen Ok sets.
INT_PTR CALLBACK SentKeyDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Options page "Pellomar" (resource 108): paths, own key, contact keys.
INT_PTR CALLBACK OptionsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Fills the contact-key combo from the public key list or the own-key combo
// from the secret key list, "<none>" first and selected.
void fillKeyCombo(HWND window, KeyListKind list);
// Selects the stored own key in the own-key combo; a key not among its
// entries marks the page changed.
void selectOwnKey(HWND window);
// Selects the selected row's key in the contact-key combo; a key not among
// its entries marks the page changed.
void followSelection(HWND window);

// Options page "Pellomar Advanced" (resource 107): command lines, tags,
// switches, debug log.
INT_PTR CALLBACK AdvancedOptionsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Contact details page (resource 102).
INT_PTR CALLBACK UserInfoDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The pages that show the key lists, while they are open: each gets
// keyListsChangedMessage (wParam: the KeyListKind) after a refresh.
void pageOpened(HWND page);
void pageClosed(HWND page);
inline constexpr UINT keyListsChangedMessage = WM_APP + 1;
// ... and keyAssignedMessage (wParam: the contact) when a key was assigned
// to a contact outside the pages.
inline constexpr UINT keyAssignedMessage = WM_APP + 2;

// Tells the host's options dialog that the page has changes to apply.
inline void markPageChanged(HWND page) {
    constexpr UINT pageChanged = 0x468; // PSM_CHANGED
    SendMessageA(GetParent(page), pageChanged, 0, 0);
}

// Notification codes the host sends to the pages.
inline constexpr UINT notifyApply = static_cast<UINT>(-202); // PSN_APPLY
inline constexpr UINT notifyShowContact = 1;                 // details: show this contact

} // namespace pellomar
