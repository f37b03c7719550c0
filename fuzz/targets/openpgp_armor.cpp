// The reader of received armor, on any text: it never reads or writes out of
// bounds, and what it decodes survives the trip through our own armor
// unchanged; what it hands gpg for a message or a key block is a fixed point
// (inspected again, our armor gives the same kind and the same text).
#include <cstring>
#include <string>

#include "engine/openpgp.h"
#include "engine/text.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

std::string bytesOf(const platform::Buffer& b) {
    return b.data() ? std::string(b.data(), b.size()) : std::string();
}

} // namespace

namespace {

void check(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::cText(data, size);

    // Every block of the text: decoded, armored again, decoded again.
    ArmorBlock block;
    for (const char* from = text.c_str(); findArmorBlock(from, block); from = block.end) {
        FUZZ_CHECK(block.begin >= text.c_str() && block.end <= text.c_str() + text.size() &&
                       block.begin < block.end,
                   "block outside the text");
        platform::Buffer bytes;
        if (dearmor(block, bytes) != Dearmor::ok || block.kind == ArmorKind::other)
            continue;
        HostText again(
            armor(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), block.kind));
        FUZZ_CHECK(again.get() != nullptr, "no armor made");
        ArmorBlock second;
        platform::Buffer back;
        FUZZ_CHECK(findArmorBlock(again.get(), second) && second.kind == block.kind &&
                       dearmor(second, back) == Dearmor::ok,
                   "our own armor does not read back");
        FUZZ_CHECK(bytesOf(back) == bytesOf(bytes),
                   fuzz::expectedGot(bytesOf(bytes), bytesOf(back)));
    }

    HostText message;
    MessageKind kind = inspectMessage(text.c_str(), message.variable());
    bool encrypted =
        kind == MessageKind::encryptedToKey || kind == MessageKind::encryptedToPassphrase;
    FUZZ_CHECK(encrypted == (message.get() != nullptr), "a canonical text only for a message");
    if (encrypted) {
        HostText again;
        FUZZ_CHECK(inspectMessage(message.get(), again.variable()) == kind &&
                       std::strcmp(again.c_str(), message.get()) == 0,
                   "our armor of a message is no fixed point");
    }

    HostText keys;
    KeyBlockKind keyKind = inspectKeyBlock(text.c_str(), keys.variable());
    FUZZ_CHECK((keyKind == KeyBlockKind::publicKeys) == (keys.get() != nullptr),
               "a canonical text only for public keys");
    if (keys.get()) {
        HostText again;
        FUZZ_CHECK(inspectKeyBlock(keys.get(), again.variable()) == KeyBlockKind::publicKeys &&
                       std::strcmp(again.c_str(), keys.get()) == 0,
                   "our armor of public keys is no fixed point");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t before = fuzz::host().liveBlocks();
    check(data, size);
    FUZZ_CHECK(fuzz::host().liveBlocks() == before, "a host block was left");
    return 0;
}
