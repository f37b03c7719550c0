/*
 * Brings three contact menu items up to date before the contact menu opens, and carries out two of
 * them: switching a contact's encryption and sending it the own public key. PreBuildMenuHook turns
 * stored settings into flags and hands them to the host through setItemFlags; the services read
 * their settings anew when called. The global item handles have to hold the host's items before
 * the hook runs.
 */
#include "keys/menu.h"

#include <cstring>

#include "base/log.h"
#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "host/host.h"
#include "keys/sent_keys.h"

namespace pellomar {

HostWord useEncryptionItem = 0;
HostWord sendKeyItem = 0;
HostWord useSentKeyItem = 0;

namespace {

// A call that passes a name also sets menuChangeName; the others leave name null and change the
// flags alone.
void setItemFlags(HostWord item, HostWord flags, const char* name = nullptr) {
    MenuItem record{};
    record.size = sizeof(MenuItem);
    record.flags = flags;
    record.name = name;
    callService("CList/ModifyMenuItem", item, reinterpret_cast<HostWord>(&record));
}

} // namespace

void shownContactName(HostWord contact, char (&shown)[shownNameSize], bool inMenu) {
    const auto* name =
        reinterpret_cast<const char*>(callService("CList/GetContactDisplayName", contact, 0));
    std::size_t at = 0;
    // The limit counts bytes read, dropped ones included. At worst 64 bytes are all '&' and double
    // to 128, which with the NUL fills the 129 bytes of shown.
    for (std::size_t i = 0; name && name[i] && i < shownNameBytes; ++i) {
        // As a signed char, a byte from 0x80 up would be negative and be dropped as a control
        // character.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        shown[at++] = name[i];
        if (inMenu && name[i] == '&')
            shown[at++] = '&';
    }
    shown[at] = '\0';
}

void useSentKeyLabel(HostWord contact, char* label, std::size_t capacity) {
    if (!label || capacity == 0)
        return;
    char shown[shownNameSize];
    shownContactName(contact, shown, true);
    // A translation may lack the %s, so that is checked before the name goes in. The fallback
    // overwrites whatever a failed attempt left in label.
    if (!shown[0] || !copyText(label, capacity, translate(useSentKeyName)) ||
        !std::strstr(label, "%s") || !replaceAll(label, capacity, "%s", shown))
        copyText(label, capacity, translate(useReceivedKeyName));
}

HostWord PM_CDECL PreBuildMenuHook(HostWord contact, HostWord) {
    char ownKey[keyLineSize];
    readTextSetting(0, settingKey::KeyUserID, ownKey);
    setItemFlags(sendKeyItem, menuChangeFlags | menuNotOffline | (ownKey[0] ? 0 : menuHidden));

    char contactKey[keyLineSize];
    readTextSetting(contact, settingKey::KeyUserID, contactKey);
    // Without a contact key the item stays hidden and unticked, even if UseEncryption is still
    // stored as 1.
    HostWord flags = menuChangeFlags | menuHidden;
    if (contactKey[0]) {
        flags = menuChangeFlags;
        std::uint8_t on = 0;
        if (readByteSetting(contact, settingKey::UseEncryption, on) && on != 0)
            flags |= menuChecked;
    }
    setItemFlags(useEncryptionItem, flags);

    if (offersSentKey(contact)) {
        char label[256];
        useSentKeyLabel(contact, label, sizeof label);
        setItemFlags(useSentKeyItem, menuChangeName | menuChangeFlags, label);
    } else {
        setItemFlags(useSentKeyItem, menuChangeFlags | menuHidden);
    }
    return 0;
}

HostWord PM_CDECL UseEncryptionSvc(HostWord contact, HostWord) {
    std::uint8_t old = 0;
    // A setting that cannot be read counts as off, so the first switch stores 1; any value but 0
    // goes back to 0.
    if (!readByteSetting(contact, settingKey::UseEncryption, old))
        old = 0;
    writeByteSetting(contact, settingKey::UseEncryption, old == 0 ? 1 : 0);
    return 0;
}

HostWord PM_CDECL SendPublicKeySvc(HostWord contact, HostWord) {
    char ownKey[keyLineSize];
    readTextSetting(0, settingKey::KeyUserID, ownKey);
    if (ownKey[0] == '\0') {
        showNotice(titleError, "Could not obtain the Pellomar user id.", settingsHint);
        return 0;
    }
    char keyId[keyIdSize];
    ExportResult exported;
    // On failure exported keeps its default verdict, so the check below ends this case with the
    // same notice as a failed export.
    if (!keyIdOf(keyId, ownKey))
        logEntry("SendPublicKeySvc", "key id longer than 79 characters.");
    else
        exported = gpgExportPublicKey(keyId);
    // gpg ends well also when it found no key to export; then there is no
    // key block, and gpg's warning must not go to the contact as a message.
    if (exported.verdict != ExportVerdict::exported) {
        showNotice(titleError, "The export of your public key failed.", settingsHint);
        return 0;
    }
    // The whole export goes, however long: a key cut short would not import.
    callService("SRMsg/SendCommand", contact, reinterpret_cast<HostWord>(exported.block.get()));
    return 0;
}

} // namespace pellomar
