// The ASCII armor of OpenPGP data in a received text: the armored blocks found
// by their header and end lines in one pass over the text, a block's base64
// decoded and its checksum checked, and our own armor of bytes for gpg.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/buffer.h"

namespace pellomar {

// The kinds of armored block, by their header line.
enum class ArmorKind { message, publicKey, privateKey, other };

// One armored block of a text: from the start of its header line to the end
// of its end line (or of the text, when the end line is missing).
struct ArmorBlock {
    const char* begin = nullptr;
    const char* end = nullptr;
    ArmorKind kind = ArmorKind::other;
};

// The first armored block that starts at or after from: its header line
// runs from "-----BEGIN PGP " to "-----" at the end of the line (blanks
// aside), its end line is the first line behind it that reads
// "-----END PGP " with the same label; false when there is none. Nothing
// behind the block is read, so that a walk over every block of a text (from
// the end of one block to the next) reads the text once.
bool findArmorBlock(const char* from, ArmorBlock& block);

// The same for the first block of that kind: the header lines of other kinds
// in front of it are passed over, not their blocks, so that a block of that
// kind that starts within one of them (whose end line may never come) is
// found. The headers are looked at in one pass.
bool findArmorBlock(const char* from, ArmorKind kind, ArmorBlock& block);

enum class Dearmor { ok, malformed, badChecksum, outOfMemory };
// Decodes a block's base64 into bytes: armor headers are passed over, blanks
// at the ends of lines ignored, the checksum line checked when there is one.
// Anything else (a character outside base64, no end line, an end line of
// another kind, no data at all) is malformed.
Dearmor dearmor(const ArmorBlock& block, platform::Buffer& bytes);

// An armor of bytes as a host text: the header line, a blank line, the base64
// in lines of 64 characters, the checksum line and the end line, each ended
// by CR LF. Null when the memory cannot be had, or for ArmorKind::other.
char* armor(const unsigned char* bytes, std::size_t size, ArmorKind kind);

// The CRC-24 of the armor's checksum line.
std::uint32_t crc24(const unsigned char* bytes, std::size_t size);

} // namespace pellomar
