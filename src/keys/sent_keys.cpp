/*
 * Keeps the keys a contact sent as text in one contact setting, a "fingerprint, user id" line for
 * each, and works out which of them differ from the assigned key. storeSentKeys writes the lines
 * and sentKeysOf reads them back through SentKeys::add, which checks each fingerprint again.
 * offersSentKey joins the reading with keysNotAssigned to answer the menu.
 */
#include "keys/sent_keys.h"

#include <cstring>

#include "base/text.h"
#include "host/host.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"
#include "platform/buffer.h"

namespace pellomar {

namespace {

constexpr const char* lineEnd = "\r\n";
constexpr const char* separator = ", ";

} // namespace

bool SentKeys::add(const char* fingerprint, const char* userId) {
    // A full fingerprint has at most 64 digits, which bounds the unchecked copy below.
    if (!fingerprint || !isFullFingerprint(fingerprint) || count == maxSentKeys)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (sameFullFingerprint(keys[i].fingerprint, fingerprint))
            return false;
    SentKey& key = keys[count];
    std::size_t i = 0;
    for (; fingerprint[i]; ++i)
        key.fingerprint[i] = fingerprint[i] >= 'a' && fingerprint[i] <= 'f'
                                 ? static_cast<char>(fingerprint[i] - 'a' + 'A')
                                 : fingerprint[i];
    key.fingerprint[i] = '\0';
    copyText(key.userId, sizeof key.userId, userId ? userId : "");
    for (char* c = key.userId; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            *c = '?';
    ++count;
    return true;
}

SentKeys sentKeysOf(ContactHandle contact) {
    SentKeys keys;
    HostText stored(readWholeTextSetting(contact, settingKey::KeyBlockKeys));
    char line[keyNameSize + 2 + keyLineSize];
    for (const char* rest = stored.get(); rest && *rest && keys.count < maxSentKeys;) {
        bool cut = false;
        rest = splitAt(line, sizeof line, rest, lineEnd, &cut);
        // A line that does not fit is dropped whole, and the loop goes on with the next.
        if (cut)
            continue;
        char fingerprint[keyNameSize];
        bool tooLong = false;
        // A fingerprint holds no comma, so the first separator ends it and a user id such as "Lee,
        // Ann" stays whole.
        const char* userId = splitAt(fingerprint, sizeof fingerprint, line, separator, &tooLong);
        if (!tooLong && userId)
            keys.add(fingerprint, userId);
    }
    return keys;
}

void storeSentKeys(ContactHandle contact, const SentKeys& keys) {
    platform::Buffer text;
    bool fits = true;
    // Once an append fails, fits stays false and nothing more is appended.
    for (std::size_t i = 0; i < keys.count; ++i)
        fits = fits && text.append(keys.keys[i].fingerprint) && text.append(separator) &&
               text.append(keys.keys[i].userId) && text.append(lineEnd);
    // Without the memory for them, none: a key left out would look assigned.
    if (!fits || !text.terminate()) {
        writeTextSetting(contact, settingKey::KeyBlockKeys, "");
        return;
    }
    writeTextSetting(contact, settingKey::KeyBlockKeys, text.c_str());
}

SentKeys keysNotAssigned(const SentKeys& keys, const AssignedKey& assigned) {
    SentKeys others;
    for (std::size_t i = 0; i < keys.count; ++i)
        if (!isAssignedKey(assigned, keys.keys[i].fingerprint, nullptr))
            others.add(keys.keys[i].fingerprint, keys.keys[i].userId);
    return others;
}

bool offersSentKey(ContactHandle contact) {
    if (!keyListsFilled().settled())
        return false;
    const SentKeys keys = sentKeysOf(contact);
    // The count is tested first, so the assigned key is not looked up for a contact without stored
    // keys.
    return keys.count > 0 && keysNotAssigned(keys, assignedKeyOf(contact)).count > 0;
}

void sentKeyLine(char (&line)[keyLineSize], const SentKey& key) {
    char keyId[fingerprintKeyIdSize];
    // Keys that came through add have a full fingerprint, so this yields 16 digits; the separator
    // then starts at 16 and the user id at 18.
    keyIdOfFingerprint(keyId, key.fingerprint);
    // A user id too long for the line is cut at its end: the key id stays.
    copyText(line, sizeof line, keyId);
    const std::size_t at = std::strlen(line);
    copyText(line + at, sizeof line - at, separator);
    copyText(line + at + 2, sizeof line - at - 2, key.userId);
}

} // namespace pellomar
