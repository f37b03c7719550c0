// OpenPGP packets made by hand for the tests of the armor, the packet walk
// and what a received text holds: headers of each format, the packets of
// keys and messages as far as the reader looks into them, and their armor.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "engine/armor.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"

namespace packettest {

using Bytes = std::string;

// A packet with a new-format header of a definite length.
inline Bytes packet(int tag, const Bytes& body) {
    Bytes out(1, static_cast<char>(0xC0 | tag));
    std::size_t n = body.size();
    if (n < 192) {
        out += static_cast<char>(n);
    } else if (n < 8384) {
        out += static_cast<char>(((n - 192) >> 8) + 192);
        out += static_cast<char>((n - 192) & 0xFF);
    } else {
        out += static_cast<char>(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((n >> shift) & 0xFF);
    }
    return out + body;
}

// The same with an old-format header of two length octets, as PGP 2 wrote.
inline Bytes oldPacket(int tag, const Bytes& body) {
    Bytes out(1, static_cast<char>(0x81 | tag << 2));
    out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xFF);
    return out + body;
}

// A new-format packet whose body comes as a partial chunk of two bytes, then
// the rest.
inline Bytes partialPacket(int tag, const Bytes& body) {
    Bytes out(1, static_cast<char>(0xC0 | tag));
    out += static_cast<char>(0xE1); // a chunk of 2
    out += body.substr(0, 2);
    Bytes rest = body.substr(2);
    out += static_cast<char>(rest.size());
    return out + rest;
}

// A key packet of that version: the version byte, then something that looks
// like the rest of a key (only the version is read).
inline Bytes keyBody(int version) {
    return Bytes(1, static_cast<char>(version)) + Bytes("\x5f\x00\x00\x00\x01\x00\x08\xAB", 8);
}
inline Bytes keyPacket(int version) {
    return packet(6, keyBody(version));
}
inline Bytes subkeyPacket(int version) {
    return packet(14, keyBody(version));
}
inline Bytes userId() {
    return packet(13, "Mallory <mallory@example.org>");
}
inline Bytes signature() {
    return packet(2, Bytes("\x04\x13\x01\x08", 4) + Bytes(20, 'S'));
}

inline Bytes hexBytes(const char* hex) {
    Bytes out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// A session key for a public key of that version naming that key id.
inline Bytes sessionKey(const char* keyIdHex, int version = 3) {
    return packet(1, Bytes(1, static_cast<char>(version)) + hexBytes(keyIdHex) + "\x01" +
                         Bytes("\x00\x08\x9C", 3));
}
inline Bytes passphraseSessionKey() {
    return packet(3, Bytes("\x04\x09\x03\x08", 4) + Bytes(8, 's') + "\x60");
}
inline Bytes marker() {
    return packet(10, "PGP");
}
inline Bytes protectedData(int version = 1) {
    return packet(18, Bytes(1, static_cast<char>(version)) + Bytes(40, 'e'));
}
inline Bytes unprotectedData() {
    return packet(9, Bytes(40, 'e'));
}
inline Bytes aeadData() {
    return packet(20, Bytes("\x01\x09\x02\x10", 4) + Bytes(40, 'e'));
}
inline Bytes literal() {
    return packet(11, Bytes("b\x00\x00\x00\x00\x00hello", 11));
}

// Our armor of bytes (the writer is checked against another one in
// armor_test.cpp).
using testutil::armored;

// The bytes of a text that is exactly one armored block of that kind, with
// nothing around it; "not one block" for any other text.
inline Bytes bytesOfBlock(const char* text, pellomar::ArmorKind kind) {
    pellomar::ArmorBlock block;
    pellomar::platform::Buffer bytes;
    if (!text || !pellomar::findArmorBlock(text, block) || block.begin != text || *block.end ||
        block.kind != kind || pellomar::dearmor(block, bytes) != pellomar::Dearmor::ok)
        return "not one block";
    return Bytes(bytes.data(), bytes.size());
}

// A host bound to the plugin for the host texts, each of which is freed by
// the end of the test.
class HostTextTest : public ::testing::Test {
  protected:
    void SetUp() override { standin::Host::fresh().bindPlugin(); }
    void TearDown() override {
        EXPECT_EQ(standin::Host::current().liveBlocks(), 0u) << "a host text was not freed";
    }
};

} // namespace packettest
