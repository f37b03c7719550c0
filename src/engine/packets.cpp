#include "engine/packets.h"

namespace pellomar {

namespace {

bool within(std::size_t offset, std::size_t count, std::size_t size) {
    return offset <= size && count <= size - offset;
}

// A new-format body length at offset: its value, how many octets it took and
// whether it is a partial length. False when it runs past the end.
bool newLength(const unsigned char* bytes, std::size_t size, std::size_t offset,
               std::size_t& length, std::size_t& octets, bool& partial) {
    if (!within(offset, 1, size))
        return false;
    unsigned first = bytes[offset];
    partial = false;
    if (first < 192) {
        length = first;
        octets = 1;
    } else if (first < 224) {
        if (!within(offset, 2, size))
            return false;
        length = ((first - 192) << 8) + bytes[offset + 1] + 192;
        octets = 2;
    } else if (first == 255) {
        if (!within(offset, 5, size))
            return false;
        std::uint32_t v = (static_cast<std::uint32_t>(bytes[offset + 1]) << 24) |
                          (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                          (static_cast<std::uint32_t>(bytes[offset + 3]) << 8) | bytes[offset + 4];
        length = v;
        octets = 5;
    } else {
        length = std::size_t{1} << (first & 0x1F);
        octets = 1;
        partial = true;
    }
    return true;
}

// The header of a new-format packet at offset (its tag octet read): the
// lengths of its header and body, partial chunks followed.
bool readNewFormat(const unsigned char* bytes, std::size_t size, std::size_t offset,
                   Packet& packet) {
    std::size_t at = offset + 1;
    std::size_t length = 0, octets = 0;
    bool partial = false;
    if (!newLength(bytes, size, at, length, octets, partial))
        return false;
    packet.headerLength = 1 + octets;
    at += octets;
    std::size_t body = 0;
    packet.partial = partial;
    // Partial lengths: each chunk is followed by the next length, the last
    // one a definite length. The chunks' own length octets count as body.
    while (partial) {
        if (!within(at, length, size))
            return false;
        at += length;
        body += length;
        if (!newLength(bytes, size, at, length, octets, partial))
            return false;
        at += octets;
        body += octets;
    }
    if (!within(at, length, size))
        return false;
    packet.bodyLength = body + length;
    return true;
}

// The same for an old-format packet: one, two or four length octets, or
// none for a body that runs to the end.
bool readOldFormat(const unsigned char* bytes, std::size_t size, std::size_t offset,
                   Packet& packet) {
    unsigned type = bytes[offset] & 3u;
    if (type == 3) {
        packet.headerLength = 1;
        packet.bodyLength = size - offset - 1;
        packet.indeterminate = true;
        return true;
    }
    std::size_t octets = type == 0 ? 1 : type == 1 ? 2 : 4;
    if (!within(offset + 1, octets, size))
        return false;
    std::size_t length = 0;
    for (std::size_t i = 0; i < octets; ++i)
        length = (length << 8) | bytes[offset + 1 + i];
    packet.headerLength = 1 + octets;
    if (!within(offset + packet.headerLength, length, size))
        return false;
    packet.bodyLength = length;
    return true;
}

} // namespace

PacketWalk PacketWalker::next(Packet& packet) {
    packet = Packet{};
    if (malformed_)
        return PacketWalk::malformed;
    if (offset_ >= size_)
        return PacketWalk::end;
    const unsigned ctb = bytes_[offset_];
    bool read = false; // an octet without its top bit starts no packet
    if (ctb & 0x80) {
        const bool newFormat = (ctb & 0x40) != 0;
        packet.tag = static_cast<PacketTag>(newFormat ? ctb & 0x3Fu : (ctb >> 2) & 0x0Fu);
        read = newFormat ? readNewFormat(bytes_, size_, offset_, packet)
                         : readOldFormat(bytes_, size_, offset_, packet);
    }
    if (!read) {
        malformed_ = true;
        packet = Packet{};
        return PacketWalk::malformed;
    }
    packet.offset = offset_;
    packet.body = bytes_ + offset_ + packet.headerLength;
    offset_ += packet.length();
    return PacketWalk::ok;
}

} // namespace pellomar
