// The reader of received armor, on any text: it never reads or writes out of
// bounds; it finds the blocks that a plain reference finds (the walk that
// restarts its search behind every header and scans to the end line each
// time, slow but plain), and the inspections look at the blocks the
// reference picks; what it decodes survives the trip through our own armor
// unchanged; what it hands gpg for a message (all of it, or for one key) or a
// key block is a fixed point (inspected again, our armor gives the same kind
// and the same text).
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/armor.h"
#include "engine/message_packets.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

std::string bytesOf(const platform::Buffer& b) {
    return b.data() ? std::string(b.data(), b.size()) : std::string();
}

bool samePackets(const InspectedMessage& a, const InspectedMessage& b) {
    if (a.kind() != b.kind() || a.keyIdCount() != b.keyIdCount() ||
        a.withoutKeyId() != b.withoutKeyId() || a.passphraseKeys() != b.passphraseKeys() ||
        a.data() != b.data())
        return false;
    for (std::size_t i = 0; i < a.keyIdCount(); ++i) {
        KeyIdHex ia, ib;
        a.keyId(i, ia);
        b.keyId(i, ib);
        if (std::strcmp(ia, ib) != 0)
            return false;
    }
    return true;
}

// --- the reference walk ---------------------------------------------------------------

struct RefBlock {
    std::size_t begin;
    std::size_t end;
    ArmorKind kind;
};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The line that starts at p, without its LF and trailing blanks; next is
// where the following line starts (npos after the last).
std::string lineAt(const std::string& t, std::size_t p, std::size_t& next) {
    std::size_t lf = t.find('\n', p);
    std::size_t end = lf == std::string::npos ? t.size() : lf;
    next = lf == std::string::npos ? std::string::npos : lf + 1;
    while (end > p && blank(t[end - 1]))
        --end;
    return t.substr(p, end - p);
}

ArmorKind kindOfLabel(const std::string& label) {
    if (label == "MESSAGE")
        return ArmorKind::message;
    if (label == "PUBLIC KEY BLOCK")
        return ArmorKind::publicKey;
    if (label == "PRIVATE KEY BLOCK" || label == "SECRET KEY BLOCK")
        return ArmorKind::privateKey;
    return ArmorKind::other;
}

// The first block whose header starts at or after from: each
// "-----BEGIN PGP " whose line ends in "-----" behind a label, its end the
// first line behind it that is "-----END PGP <label>-----".
bool referenceFind(const std::string& t, std::size_t from, RefBlock& block) {
    const std::string begin = "-----BEGIN PGP ", dashes = "-----";
    for (std::size_t p = t.find(begin, from); p != std::string::npos; p = t.find(begin, p + 1)) {
        std::size_t next;
        const std::string line = lineAt(t, p, next);
        if (line.size() <= begin.size() + dashes.size() ||
            line.compare(line.size() - dashes.size(), dashes.size(), dashes) != 0)
            continue;
        const std::string label =
            line.substr(begin.size(), line.size() - begin.size() - dashes.size());
        block = {p, t.size(), kindOfLabel(label)};
        const std::string endLine = "-----END PGP " + label + dashes;
        for (std::size_t q = next; q != std::string::npos && q < t.size();) {
            std::size_t after;
            if (lineAt(t, q, after) == endLine) {
                block.end = after == std::string::npos ? t.size() : after;
                break;
            }
            q = after;
        }
        return true;
    }
    return false;
}

} // namespace

namespace {

void check(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::cText(data, size);

    // The blocks, one behind the other, as the reference finds them.
    std::vector<RefBlock> reference;
    for (RefBlock r{}; referenceFind(text, reference.empty() ? 0 : reference.back().end, r);)
        reference.push_back(r);
    std::size_t index = 0;

    // Every block of the text: where the reference finds it; decoded, armored
    // again, decoded again.
    ArmorBlock block;
    for (const char* from = text.c_str(); findArmorBlock(from, block); from = block.end) {
        const std::size_t begin = static_cast<std::size_t>(block.begin - text.c_str());
        const std::size_t end = static_cast<std::size_t>(block.end - text.c_str());
        FUZZ_CHECK(index < reference.size() && reference[index].begin == begin &&
                       reference[index].end == end && reference[index].kind == block.kind,
                   "block " + std::to_string(index) + " is not the reference's");
        ++index;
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

    FUZZ_CHECK(index == reference.size(), "the reference finds more blocks");

    // The message looked at is the reference's first: a header of another
    // kind does not hide one that starts inside its block.
    std::string firstMessage;
    RefBlock r{};
    for (std::size_t from = 0; referenceFind(text, from, r); from = r.begin + 1) {
        if (r.kind == ArmorKind::message) {
            firstMessage = text.substr(r.begin, r.end - r.begin);
            break;
        }
    }
    const InspectedMessage packets = inspectMessage(text.c_str());
    const MessageKind kind = packets.kind();
    HostText message(packets.armor());
    const InspectedMessage alonePackets = inspectMessage(firstMessage.c_str());
    HostText alone(alonePackets.armor());
    FUZZ_CHECK(firstMessage.empty() ? kind == MessageKind::unreadable
                                    : std::strcmp(alone.c_str(), message.c_str()) == 0 &&
                                          samePackets(alonePackets, packets),
               "the message looked at is not the reference's first");
    bool encrypted =
        kind == MessageKind::encryptedToKey || kind == MessageKind::encryptedToPassphrase;
    FUZZ_CHECK(encrypted == (message.get() != nullptr), "a canonical text only for a message");
    if (encrypted) {
        const InspectedMessage reread = inspectMessage(message.get());
        HostText again(reread.armor());
        FUZZ_CHECK(samePackets(reread, packets) && std::strcmp(again.c_str(), message.get()) == 0,
                   "our armor of a message is no fixed point");
    }
    // What gpg gets for the first key id names that key alone, and is a fixed
    // point too.
    if (encrypted && packets.keyIdCount() > 0) {
        HostText forKey(packets.armorFor(0));
        FUZZ_CHECK(forKey.get() != nullptr, "no armor for the first key id");
        const InspectedMessage reread = inspectMessage(forKey.get());
        HostText again(reread.armor());
        FUZZ_CHECK(reread.kind() == MessageKind::encryptedToKey && reread.passphraseKeys() == 0 &&
                       reread.withoutKeyId() == 0 && reread.data() == packets.data() &&
                       std::strcmp(again.c_str(), forKey.get()) == 0,
                   "our armor for one key is no fixed point");
        KeyIdHex first;
        packets.keyId(0, first);
        for (std::size_t i = 0; i < reread.keyIdCount(); ++i) {
            KeyIdHex id;
            reread.keyId(i, id);
            FUZZ_CHECK(std::strcmp(id, first) == 0, "our armor for one key names another");
        }
    }

    // The key blocks looked at are the reference's: the text of its blocks
    // alone reads the same.
    std::string blocks;
    for (const RefBlock& r : reference)
        blocks += text.substr(r.begin, r.end - r.begin);
    HostText keys;
    KeyBlockKind keyKind = inspectKeyBlock(text.c_str(), keys.variable());
    HostText blockKeys;
    FUZZ_CHECK(inspectKeyBlock(blocks.c_str(), blockKeys.variable()) == keyKind &&
                   std::strcmp(blockKeys.c_str(), keys.c_str()) == 0,
               "the key blocks looked at are not the reference's");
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
    const fuzz::HostBlocksBack blocksBack;
    check(data, size);
    return 0;
}
