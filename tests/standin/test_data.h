// Helpers on the texts the tests hand the plugin and read back, shared by
// the tests of every layer: our armor of some bytes and the bytes of an armor,
// the key ids of a message looked at, a text in a Windows code page, and the
// passphrase the cache holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/armor.h"
#include "engine/message_packets.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "platform/buffer.h"
#include "standin/messenger.h"
#include "standin/test_platform.h"

namespace testutil {

// Our armor of bytes, as a block of that kind; empty when the host has no
// memory for it.
inline std::string armored(const std::string& bytes, pellomar::ArmorKind kind) {
    pellomar::HostText text(
        pellomar::armor(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kind));
    return text.c_str();
}

// The bytes of the first armored block of a text; empty when it has none
// that decodes.
inline std::string bytesOf(const std::string& text) {
    pellomar::ArmorBlock block;
    pellomar::platform::Buffer bytes;
    if (!pellomar::findArmorBlock(text.c_str(), block) ||
        pellomar::dearmor(block, bytes) != pellomar::Dearmor::ok)
        return {};
    return std::string(bytes.data(), bytes.size());
}

// The key ids the session keys of a message name, in packet order.
inline std::vector<std::string> keyIdsOf(const pellomar::InspectedMessage& message) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < message.keyIdCount(); ++i) {
        pellomar::KeyIdHex id;
        message.keyId(i, id);
        ids.push_back(id);
    }
    return ids;
}

// The bytes of a UTF-8 text in a code page, as Windows would write them.
inline std::string inCodePage(unsigned page, const std::string& utf8) {
    return utf16ToCodePage(page, standin::fromUtf8(utf8));
}

// The passphrase the cache gives for exactly this user id, as a received
// message would get it; nullopt when it holds none (or caching is off).
inline std::optional<std::string> cachedPassphrase(const std::string& userId) {
    char passphrase[pellomar::passphraseSize] = "left by the test";
    if (!pellomar::copyPassphrase(userId.c_str(), passphrase, sizeof passphrase)) {
        if (passphrase[0] != '\0')
            return "(something left where none was found)";
        return std::nullopt;
    }
    return std::string(passphrase);
}

} // namespace testutil
