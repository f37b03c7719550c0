// Options page "Pellomar Advanced" (resource 107): passphrase caching, the
// automatic key import, the tags around decrypted text, the gpg command-line
// templates, the temporary directory and the debug log.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/text.h"
#include "config/settings.h"
#include "host/host.h"
#include "ui/dialogs_win32.h"
#include "ui/pages.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

// A tag shown with each CR, LF and TAB as two characters: twice as long at
// most.
constexpr std::size_t escapedTagSize = 2 * (sizeof PluginSettings.StartTag - 1) + 1;
static_assert(sizeof PluginSettings.EndTag == sizeof PluginSettings.StartTag);

// A text control and the setting it shows.
struct TextField {
    int control;
    const char* key;
};

// The nine command-line fields, in the order they are filled and applied.
constexpr TextField commandFields[] = {
    {IDC_LIST_PUBLIC, settingKey::ListPublicKeys},
    {IDC_LIST_SECRET, settingKey::ListSecretKeys},
    {IDC_IMPORT, settingKey::ImportPublicKey},
    {IDC_EXPORT, settingKey::ExportPublicKey},
    {IDC_DETECT, settingKey::DetectUserID},
    {IDC_ENCRYPT, settingKey::Encrypt},
    {IDC_DECRYPT, settingKey::Decrypt},
    {IDC_SIGN_ENCRYPT, settingKey::SignEncrypt},
    {IDC_TEMPDIR, settingKey::Tempdir},
};

// What the page filled each command field with, and whether its Apply writes
// the field whatever it then holds: a value that was stored, or one Reset put
// back. A default the page showed and the user left as it was is not
// written: it stays a default, which follows the gpg in use (applying
// another gpg on the Pellomar page switches the templates not stored, and
// this page, applied after it, must not pin the old ones).
struct Shown {
    char text[sizeof(Settings::Tempdir)];
    bool write;
};
Shown shown[std::size(commandFields)];

void fillCommandFields(HWND window, bool reset) {
    for (std::size_t i = 0; i < std::size(commandFields); ++i) {
        const TextField& field = commandFields[i];
        const char* value = findTextSetting(field.key)->in(PluginSettings);
        copyText(shown[i].text, sizeof shown[i].text, value);
        shown[i].write = reset || settingStored(field.key);
        SetDlgItemTextA(window, field.control, value);
    }
}

// A switch shows ticked only when it is on, that is exactly 1.
void showSwitch(HWND window, int control, std::uint32_t value) {
    CheckDlgButton(window, control, value == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void showTag(HWND window, int control, const char* tag) {
    char escaped[escapedTagSize];
    copyText(escaped, sizeof escaped, tag);
    escapeTag(escaped, sizeof escaped);
    SetDlgItemTextA(window, control, escaped);
}

std::uint32_t checked(HWND window, int control) {
    return IsDlgButtonChecked(window, control) == BST_CHECKED ? 1 : 0;
}

// A text control's value into its setting's buffer of the staged record.
void readText(HWND window, int control, Settings& staged, const char* key) {
    const TextSetting* setting = findTextSetting(key);
    GetDlgItemTextA(window, control, setting->in(staged), static_cast<int>(setting->size));
}

void initialise(HWND window) {
    translateDialog(window);
    showSwitch(window, IDC_STORE_PASSPHRASES, PluginSettings.StorePassphrases);
    showSwitch(window, IDC_AUTO_IMPORT, PluginSettings.AutoImportPublicKeys);
    showTag(window, IDC_START_TAG, PluginSettings.StartTag);
    showTag(window, IDC_END_TAG, PluginSettings.EndTag);
    fillCommandFields(window, false);
    showSwitch(window, IDC_LOGGING_ON, PluginSettings.LoggingOn);
    SetDlgItemTextA(window, IDC_LOG_FILE, PluginSettings.LogFile);
}

void command(HWND window, WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // Only what the user does in a control marks the page.
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control && control == GetFocus()) {
        const bool isSwitch =
            id == IDC_STORE_PASSPHRASES || id == IDC_AUTO_IMPORT || id == IDC_LOGGING_ON;
        if (code == EN_CHANGE || (code == BN_CLICKED && isSwitch))
            markPageChanged(window);
    }

    // Reset takes effect in memory at once; the store keeps the old values
    // until Apply.
    if (id == IDC_RESET) {
        resetCommandSettings();
        fillCommandFields(window, true);
        markPageChanged(window);
    }
}

void apply(HWND window) {
    Settings staged{};
    staged.StorePassphrases = checked(window, IDC_STORE_PASSPHRASES);
    staged.AutoImportPublicKeys = checked(window, IDC_AUTO_IMPORT);
    // The tags as the page shows them, with \r, \n and \t written out.
    readText(window, IDC_START_TAG, staged, settingKey::StartTag);
    unescapeTag(staged.StartTag);
    readText(window, IDC_END_TAG, staged, settingKey::EndTag);
    unescapeTag(staged.EndTag);
    const char* keys[std::size(commandFields) + 6] = {settingKey::StorePassphrases,
                                                      settingKey::AutoImportPublicKeys,
                                                      settingKey::StartTag, settingKey::EndTag};
    std::size_t count = 4;
    for (std::size_t i = 0; i < std::size(commandFields); ++i) {
        const TextField& field = commandFields[i];
        readText(window, field.control, staged, field.key);
        if (shown[i].write || std::strcmp(findTextSetting(field.key)->in(staged), shown[i].text))
            keys[count++] = field.key;
    }
    staged.LoggingOn = checked(window, IDC_LOGGING_ON);
    readText(window, IDC_LOG_FILE, staged, settingKey::LogFile);
    keys[count++] = settingKey::LoggingOn;
    keys[count++] = settingKey::LogFile;
    applySettings(staged, keys, count);
}

} // namespace

INT_PTR CALLBACK AdvancedOptionsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        initialise(window);
        break;
    case WM_COMMAND:
        command(window, wParam, lParam);
        break;
    case WM_NOTIFY:
        if (reinterpret_cast<NMHDR*>(lParam)->code == notifyApply)
            apply(window);
        break;
    }
    return 0;
}

} // namespace pellomar
