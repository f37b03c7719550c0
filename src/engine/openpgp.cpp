/*
 * Turns armored PGP text into packet bytes and back, and sorts messages and key blocks by the
 * packets they hold. findArmorBlock marks a block in the text, dearmor decodes its lines and
 * compares the checksum, and readPacket steps over one packet at a time. The two inspect functions
 * drive these in that order and judge by packet tags, without reading packet bodies. When the
 * caller asks for a canonical text, it is encoded afresh from the decoded bytes, so nothing of the
 * original text's layout gets into it. The functions share constant tables only; progress is kept
 * in the caller's variables.
 */
#include "engine/openpgp.h"

#include <cstdint>
#include <cstring>

#include "host/host.h"

namespace pellomar {

namespace {

constexpr char beginPrefix[] = "-----BEGIN PGP ";
constexpr char endPrefix[] = "-----END PGP ";
constexpr char dashes[] = "-----";

struct Label {
    const char* text;
    ArmorKind kind;
};
// Two labels read as privateKey. labelOf takes the first entry of a kind, so the order decides
// which spelling is written.
constexpr Label labels[] = {
    {"MESSAGE", ArmorKind::message},
    {"PUBLIC KEY BLOCK", ArmorKind::publicKey},
    {"PRIVATE KEY BLOCK", ArmorKind::privateKey},
    {"SECRET KEY BLOCK", ArmorKind::privateKey},
};

const char* labelOf(ArmorKind kind) {
    for (const Label& l : labels)
        if (l.kind == kind)
            return l.text;
    return "";
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// One line of text: [begin, end) without its line end or trailing blanks;
// next is where the following line starts (null after the last one).
struct Line {
    const char* begin;
    const char* end;
    const char* next;
};

// A carriage return counts as a trailing blank, so CRLF and LF texts give the same lines. When the
// text ends with a line feed, next equals limit instead of null, which is why loops over lines
// test both.
Line lineAt(const char* p, const char* limit) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', limit - p));
    const char* end = lf ? lf : limit;
    Line line{p, end, lf ? lf + 1 : nullptr};
    while (line.end > line.begin && isBlank(line.end[-1]))
        --line.end;
    return line;
}

bool lineIs(const Line& line, const char* prefix, const char* label) {
    std::size_t p = std::strlen(prefix), l = std::strlen(label), d = sizeof dashes - 1;
    std::size_t length = static_cast<std::size_t>(line.end - line.begin);
    // The length is compared first: the three comparisons behind it would otherwise read past a
    // short line.
    return length == p + l + d && std::memcmp(line.begin, prefix, p) == 0 &&
           std::memcmp(line.begin + p, label, l) == 0 &&
           std::memcmp(line.begin + p + l, dashes, d) == 0;
}

// The label of a header line that starts at p: "MESSAGE" of
// "-----BEGIN PGP MESSAGE-----", as [label, labelEnd). False when the line
// is no header line (nothing but blanks may follow its dashes).
bool headerLine(const char* p, const char* limit, const char*& label, const char*& labelEnd,
                const char*& lineEnd) {
    Line line = lineAt(p, limit);
    std::size_t prefix = sizeof beginPrefix - 1, d = sizeof dashes - 1;
    std::size_t length = static_cast<std::size_t>(line.end - line.begin);
    // At least one character must be left for the label: "-----BEGIN PGP -----" has 20 characters,
    // exactly prefix plus dashes, and is refused.
    if (length <= prefix + d || std::memcmp(line.begin, beginPrefix, prefix) != 0 ||
        std::memcmp(line.end - d, dashes, d) != 0)
        return false;
    label = line.begin + prefix;
    labelEnd = line.end - d;
    lineEnd = line.next ? line.next : limit;
    return true;
}

ArmorKind kindOf(const char* label, const char* labelEnd) {
    std::size_t length = static_cast<std::size_t>(labelEnd - label);
    for (const Label& l : labels)
        if (std::strlen(l.text) == length && std::memcmp(l.text, label, length) == 0)
            return l.kind;
    return ArmorKind::other;
}

// CRC-24 of the armor checksum line (a megabyte of armor is checked and made
// again on every received message). Computed in the top 24 bits of a 32-bit
// register, four bytes a step, from tables made at compile time.
struct Crc24Tables {
    // t[k][b] is what byte b adds to the register once k further bytes have passed through behind
    // it.
    std::uint32_t t[4][256];
    constexpr Crc24Tables() : t() {
        constexpr std::uint32_t polynomial = 0x864CFBu << 8;
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            std::uint32_t crc = byte << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc << 1) ^ ((crc & 0x80000000u) ? polynomial : 0);
            t[0][byte] = crc;
        }
        // Each table follows from the one before by pushing one more zero byte through the
        // register.
        for (int k = 1; k < 4; ++k)
            for (std::uint32_t byte = 0; byte < 256; ++byte)
                t[k][byte] = (t[k - 1][byte] << 8) ^ t[0][t[k - 1][byte] >> 24];
    }
};
constexpr Crc24Tables crc24Tables;

std::uint32_t crc24(const unsigned char* bytes, std::size_t size) {
    const auto& t = crc24Tables.t;
    std::uint32_t crc = 0xB704CEu << 8;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        crc ^= (static_cast<std::uint32_t>(bytes[i]) << 24) |
               (static_cast<std::uint32_t>(bytes[i + 1]) << 16) |
               (static_cast<std::uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
        // The four bytes were mixed in together, so each needs the table for the number of bytes
        // behind it: the first has three and uses t[3], the last has none and uses t[0].
        crc = t[3][crc >> 24] ^ t[2][(crc >> 16) & 0xFFu] ^ t[1][(crc >> 8) & 0xFFu] ^
              t[0][crc & 0xFFu];
    }
    // The one to three bytes left over go through singly, which gives the same register as the
    // four-byte step would.
    for (; i < size; ++i)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ bytes[i]];
    return crc >> 8;
}

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's value in base64, or -1.
struct Base64Values {
    // Characters are looked up as unsigned, so that bytes above 127 find their entry here and not
    // a negative index.
    signed char entries[256];
    constexpr Base64Values() : entries() {
        for (signed char& e : entries)
            e = -1;
        for (int i = 0; i < 64; ++i)
            entries[static_cast<unsigned char>(base64Digits[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64Values base64Values;

int base64Value(char c) {
    return base64Values.entries[static_cast<unsigned char>(c)];
}

// Decodes base64 across the calls, four characters at a time; padding ends
// the data. The bytes of a call are gathered on the stack and appended in a
// few pieces.
class Base64Decoder {
  public:
    explicit Base64Decoder(platform::Buffer& out) : out_(out) {}
    // False on a character outside base64, data behind the padding, or no memory.
    bool add(const char* begin, const char* end) {
        bool good = true;
        const char* p = begin;
        // Whole groups of four characters while no group is open: the bulk of
        // every line.
        while (count_ == 0 && padding_ == 0 && !finished_ && end - p >= 4) {
            // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the three bytes of
            // "Man".
            int a = base64Value(p[0]), b = base64Value(p[1]), c = base64Value(p[2]),
                d = base64Value(p[3]);
            // One value of -1 makes the whole OR negative. The group is then left to the loop
            // below, which tells padding from a wrong character.
            if ((a | b | c | d) < 0)
                break;
            if (!stage((static_cast<std::uint32_t>(a) << 18) |
                           (static_cast<std::uint32_t>(b) << 12) |
                           (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d),
                       3))
                return false;
            p += 4;
        }
        for (; good && p < end; ++p) {
            // Padding needs at least two digits before it, since one digit holds only six bits.
            // For "QQ==" the first sign makes three places, the second makes four and flushes the
            // single byte 0x41. A third sign finds no open group and fails.
            if (*p == '=') {
                ++padding_;
                if (count_ + padding_ > 4 || count_ < 2)
                    good = false;
                else if (count_ + padding_ == 4)
                    finished_ = good = flush();
                continue;
            }
            int v = base64Value(*p);
            // Behind padding even a valid digit is an error, so data cannot go on after its end.
            if (v < 0 || padding_ > 0 || finished_) {
                good = false;
                break;
            }
            group_ = (group_ << 6) | static_cast<std::uint32_t>(v);
            if (++count_ == 4)
                good = flush();
        }
        // Draining comes first, so that the bytes decoded so far reach out_ even when the text was
        // bad. Between calls the staging area is therefore empty, and only a group of fewer than
        // four digits can still be open.
        return drain() && good;
    }
    // True when the data ended on a whole group.
    bool complete() const { return count_ == 0 && (padding_ == 0 || finished_); }
    bool outOfMemory() const { return outOfMemory_; }

  private:
    // One group's bytes into the staging area, which is appended when full.
    bool flush() {
        // Moves a short group up to where a full one would stand: three digits shift by 6 and give
        // two bytes, two digits shift by 12 and give one.
        std::uint32_t g = group_ << (6 * (4 - count_));
        std::size_t n = count_ == 4 ? 3 : count_ - 1;
        count_ = 0;
        group_ = 0;
        return stage(g, n);
    }
    // The first n of the three bytes of group g into the staging area, which
    // is appended first when full.
    bool stage(std::uint32_t g, std::size_t n) {
        // Room for three bytes is needed whatever n is, because three are written each time. Those
        // beyond n are overwritten by the next group or never appended.
        if (used_ + 3 > sizeof staged_ && !drain())
            return false;
        staged_[used_] = static_cast<unsigned char>(g >> 16);
        staged_[used_ + 1] = static_cast<unsigned char>(g >> 8);
        staged_[used_ + 2] = static_cast<unsigned char>(g);
        used_ += n;
        return true;
    }
    bool drain() {
        if (used_ == 0)
            return true;
        bool appended = out_.append(staged_, used_);
        used_ = 0;
        // Lets dearmor tell a failed append from bad text, as add returns false for both.
        if (!appended)
            outOfMemory_ = true;
        return appended;
    }

    // Not owned: the buffer must outlive the decoder.
    platform::Buffer& out_;
    unsigned char staged_[192];
    std::size_t used_ = 0;
    std::uint32_t group_ = 0;
    int count_ = 0;
    int padding_ = 0;
    bool finished_ = false;
    bool outOfMemory_ = false;
};

bool appendBase64(platform::Buffer& out, const unsigned char* bytes, std::size_t size) {
    // Every started group of three bytes takes four digits: 10 bytes make 4 groups, so 16 digits,
    // and one place more is reserved.
    if (!out.reserve(out.size() + (size + 2) / 3 * 4 + 1))
        return false;
    char quads[192];
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; i += 3) {
        std::uint32_t g = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < size)
            g |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < size)
            g |= bytes[i + 2];
        quads[used] = base64Digits[(g >> 18) & 63];
        quads[used + 1] = base64Digits[(g >> 12) & 63];
        // A last group of one byte gives two digits and "==", one of two bytes gives three digits
        // and "=".
        quads[used + 2] = i + 1 < size ? base64Digits[(g >> 6) & 63] : '=';
        quads[used + 3] = i + 2 < size ? base64Digits[g & 63] : '=';
        used += 4;
        // The array's size is a multiple of four, so used meets it exactly and no group is split.
        if (used == sizeof quads) {
            out.append(quads, used); // reserved above
            used = 0;
        }
    }
    return out.append(quads, used);
}

bool within(std::size_t offset, std::size_t count, std::size_t size) {
    // Written as a subtraction because offset + count could wrap around where std::size_t has 32
    // bits and the length comes from the packet.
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
        // The two-octet form starts where the one-octet form ends: 0xC1 0x08 gives 256 + 8 + 192 =
        // 456, and the smallest, 0xC0 0x00, gives 192.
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
        // First octets 224 to 254 hold a power of two in their low five bits: 0xE9 is a chunk of 1
        // << 9 = 512 bytes with another length behind it.
        length = std::size_t{1} << (first & 0x1F);
        octets = 1;
        partial = true;
    }
    return true;
}

// The text [begin, end) of our own making: an armored block of bytes.
char* armorText(const unsigned char* bytes, std::size_t size, ArmorKind kind) {
    platform::Buffer base64;
    if (!appendBase64(base64, bytes, size))
        return nullptr;
    std::uint32_t crc = crc24(bytes, size);
    unsigned char crcBytes[3] = {static_cast<unsigned char>(crc >> 16),
                                 static_cast<unsigned char>(crc >> 8),
                                 static_cast<unsigned char>(crc)};
    platform::Buffer crcText;
    // Three bytes make exactly four digits without padding, the form dearmor expects after the
    // "=".
    if (!appendBase64(crcText, crcBytes, 3))
        return nullptr;
    const char* label = labelOf(kind);
    std::size_t lines = (base64.size() + 63) / 64;
    // The NULs counted by the two sizeof stand for the CR and LF of the begin and end lines. The
    // rest is the empty line, the digits with a line end for each line, the checksum line and the
    // final NUL. The end prefix is two characters shorter than the begin prefix, so two bytes stay
    // unused. Any change to what is written below must be matched here, since put does not check
    // for room.
    std::size_t total = 2 * (sizeof beginPrefix + std::strlen(label) + sizeof dashes) + 2 +
                        base64.size() + 2 * lines + 1 + crcText.size() + 2 + 1;
    auto* text = static_cast<char*>(hostAlloc(total));
    if (!text)
        return nullptr;
    char* p = text;
    auto put = [&p](const char* s, std::size_t n) {
        std::memcpy(p, s, n);
        p += n;
    };
    auto line = [&put](const char* prefix, const char* label) {
        put(prefix, std::strlen(prefix));
        put(label, std::strlen(label));
        put(dashes, sizeof dashes - 1);
        put("\r\n", 2);
    };
    line(beginPrefix, label);
    // The empty line closes the list of armor headers, of which none are written.
    put("\r\n", 2);
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        std::size_t n = base64.size() - at < 64 ? base64.size() - at : 64;
        put(base64.data() + at, n);
        put("\r\n", 2);
    }
    put("=", 1);
    put(crcText.data(), crcText.size());
    put("\r\n", 2);
    line(endPrefix, label);
    *p = '\0';
    return text;
}

} // namespace

bool findArmorBlock(const char* from, ArmorBlock& block) {
    if (!from)
        return false;
    const char* limit = from + std::strlen(from);
    // A prefix whose line does not end in dashes is passed over and the search goes on one
    // character later. When nothing is found, block keeps what it held before.
    for (const char* p = std::strstr(from, beginPrefix); p; p = std::strstr(p + 1, beginPrefix)) {
        const char *label, *labelEnd, *contentStart;
        if (!headerLine(p, limit, label, labelEnd, contentStart))
            continue;
        block.begin = p;
        block.kind = kindOf(label, labelEnd);
        // Without a matching end line the block reaches to the end of the text; dearmor then finds
        // no end line either and calls it malformed.
        block.end = limit;
        // The end line of the same label, on a line of its own.
        for (const char* q = contentStart; q && q < limit;) {
            Line line = lineAt(q, limit);
            std::size_t prefix = sizeof endPrefix - 1;
            std::size_t labelLength = static_cast<std::size_t>(labelEnd - label);
            std::size_t length = static_cast<std::size_t>(line.end - line.begin);
            // Compared with the label as it stands in the text, not with the table, so blocks of
            // kind other get their proper end too.
            if (length == prefix + labelLength + sizeof dashes - 1 &&
                std::memcmp(line.begin, endPrefix, prefix) == 0 &&
                std::memcmp(line.begin + prefix, label, labelLength) == 0 &&
                std::memcmp(line.begin + prefix + labelLength, dashes, sizeof dashes - 1) == 0) {
                block.end = line.next ? line.next : limit;
                break;
            }
            q = line.next;
        }
        return true;
    }
    return false;
}

Dearmor dearmor(const ArmorBlock& block, platform::Buffer& bytes) {
    // Bytes from an earlier use are dropped before any check, so a malformed block cannot leave
    // old data behind. After a failure further down, the buffer may hold part of the new data.
    bytes.truncate(0);
    if (!block.begin || !block.end || block.kind == ArmorKind::other)
        return Dearmor::malformed;
    const char* limit = block.end;
    Line header = lineAt(block.begin, limit);
    const char* label = labelOf(block.kind);
    if (!lineIs(header, beginPrefix, label))
        return Dearmor::malformed;

    // Room for all the data at once; without it, the buffer grows as it goes.
    if (header.next && header.next < limit)
        bytes.reserve(static_cast<std::size_t>(limit - header.next) / 4 * 3 + 4);
    Base64Decoder decoder(bytes);
    bool inHeaders = true;
    bool sawChecksum = false;
    std::uint32_t checksum = 0;
    for (const char* p = header.next; p && p < limit;) {
        Line line = lineAt(p, limit);
        p = line.next;
        // This is the only way to success: the data must end on a whole group and hold at least
        // one byte. A checksum is compared when there was one; a block without it is accepted.
        if (lineIs(line, endPrefix, label)) {
            if (decoder.outOfMemory())
                return Dearmor::outOfMemory;
            if (!decoder.complete() || bytes.empty())
                return Dearmor::malformed;
            if (sawChecksum &&
                checksum !=
                    crc24(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
                return Dearmor::badChecksum;
            return Dearmor::ok;
        }
        // Empty lines between the data lines are skipped as well.
        if (line.begin == line.end) {
            inHeaders = false; // the blank line after the armor headers
            continue;
        }
        // A colon is no base64 digit, so a line of data is not mistaken for an armor header.
        if (inHeaders && std::memchr(line.begin, ':', line.end - line.begin))
            continue; // an armor header: "Version: ...", "Comment: ..."
        // The first line without a colon ends the headers even if the blank line is absent.
        inHeaders = false;
        if (sawChecksum)
            return Dearmor::malformed; // nothing but the end line after the checksum
        // The length tells a checksum from padding that was wrapped onto a line of its own: "=" or
        // "==" goes on to the decoder.
        if (line.begin[0] == '=' && line.end - line.begin == 5) {
            platform::Buffer crcBytes;
            Base64Decoder crcDecoder(crcBytes);
            // A decoder of its own keeps these bytes out of the data. "=QQ==" has the right length
            // but decodes to one byte, so the size is checked too.
            if (!crcDecoder.add(line.begin + 1, line.end) || !crcDecoder.complete() ||
                crcBytes.size() != 3)
                return crcDecoder.outOfMemory() ? Dearmor::outOfMemory : Dearmor::malformed;
            auto* c = reinterpret_cast<const unsigned char*>(crcBytes.data());
            checksum = (static_cast<std::uint32_t>(c[0]) << 16) |
                       (static_cast<std::uint32_t>(c[1]) << 8) | c[2];
            sawChecksum = true;
            continue;
        }
        // A group may run over a line end; the decoder keeps its open digits until the next line.
        if (!decoder.add(line.begin, line.end))
            return decoder.outOfMemory() ? Dearmor::outOfMemory : Dearmor::malformed;
    }
    return Dearmor::malformed; // no end line
}

PacketWalk readPacket(const unsigned char* bytes, std::size_t size, std::size_t offset,
                      Packet& packet) {
    packet = Packet{};
    // The regular end of a walk: the packet before ended exactly at size. Callers add headerLength
    // and bodyLength to get the next offset, and as a packet that was read has a header of at
    // least two bytes, or one if indeterminate, they always move on.
    if (offset >= size)
        return PacketWalk::end;
    unsigned ctb = bytes[offset];
    // The top bit is set in each packet's first byte; without it the bytes are no packet.
    if (!(ctb & 0x80))
        return PacketWalk::malformed;
    // The next bit marks the new format, with the tag in the low six bits: 0xD2 is tag 18.
    if (ctb & 0x40) {
        packet.tag = static_cast<int>(ctb & 0x3F);
        std::size_t at = offset + 1;
        std::size_t length = 0, octets = 0;
        bool partial = false;
        if (!newLength(bytes, size, at, length, octets, partial))
            return PacketWalk::malformed;
        packet.headerLength = 1 + octets;
        at += octets;
        std::size_t body = 0;
        // Partial lengths: each chunk is followed by the next length, the last
        // one a definite length. The chunks' own length octets count as body.
        while (partial) {
            // Checked before at moves past the chunk, since the next length is read from there.
            if (!within(at, length, size))
                return PacketWalk::malformed;
            at += length;
            body += length;
            if (!newLength(bytes, size, at, length, octets, partial))
                return PacketWalk::malformed;
            at += octets;
            body += octets;
        }
        if (!within(at, length, size))
            return PacketWalk::malformed;
        // With lengths 0xE1 and 0x03 the chunks hold 2 and 3 bytes, and the second length octet
        // counts as body: 2 + 1 + 3 = 6. With the header's 2 that is all 8 bytes of the packet.
        packet.bodyLength = body + length;
        return PacketWalk::ok;
    }
    // In the old format the tag has four bits and the low two give the length's size: 0x85 is tag
    // 1 with a length of two octets.
    packet.tag = static_cast<int>((ctb >> 2) & 0x0F);
    unsigned type = ctb & 3;
    if (type == 3) { // indeterminate: to the end of the data
        packet.headerLength = 1;
        // Takes all that is left, so the next call reports the end.
        packet.bodyLength = size - offset - 1;
        return PacketWalk::ok;
    }
    std::size_t octets = type == 0 ? 1 : type == 1 ? 2 : 4;
    if (!within(offset + 1, octets, size))
        return PacketWalk::malformed;
    std::size_t length = 0;
    for (std::size_t i = 0; i < octets; ++i)
        length = (length << 8) | bytes[offset + 1 + i];
    packet.headerLength = 1 + octets;
    if (!within(offset + packet.headerLength, length, size))
        return PacketWalk::malformed;
    packet.bodyLength = length;
    return PacketWalk::ok;
}

char* armor(const unsigned char* bytes, std::size_t size, ArmorKind kind) {
    // Kind other has no label to write.
    if (!bytes || kind == ArmorKind::other)
        return nullptr;
    return armorText(bytes, size, kind);
}

MessageKind inspectMessage(const char* text, char** canonical) {
    if (canonical)
        *canonical = nullptr;
    ArmorBlock block;
    const char* from = text;
    while (findArmorBlock(from, block) && block.kind != ArmorKind::message)
        from = block.begin + 1;
    // The loop also stops when no block is left, and block may then still describe one of another
    // kind.
    if (block.kind != ArmorKind::message || !block.begin)
        return MessageKind::unreadable;
    platform::Buffer bytes;
    Dearmor decoded = dearmor(block, bytes);
    if (decoded == Dearmor::outOfMemory)
        return MessageKind::outOfMemory;
    if (decoded != Dearmor::ok)
        return MessageKind::unreadable;

    // Session keys (and marker packets) first, then exactly one packet of
    // encrypted data, and nothing behind it.
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    int keyPackets = 0;
    bool encryptedData = false;
    Packet packet;
    for (std::size_t at = 0;; at += packet.headerLength + packet.bodyLength) {
        PacketWalk walk = readPacket(data, size, at, packet);
        if (walk == PacketWalk::end)
            break;
        // Once the encrypted data was seen, a further packet of whatever tag makes the message
        // unreadable.
        if (walk == PacketWalk::malformed || encryptedData)
            return MessageKind::unreadable;
        switch (packet.tag) {
        case 1: // session key for a public key
            ++keyPackets;
            break;
        case 3:  // session key for a passphrase
        case 10: // marker
            break;
        case 9:  // encrypted data
        case 18: // encrypted and integrity protected data
        case 20: // AEAD encrypted data
            encryptedData = true;
            break;
        default: // literal, compressed, signed or other data
            return MessageKind::notEncrypted;
        }
    }
    // Session keys or markers alone, with no data behind them, are no encrypted message.
    if (!encryptedData)
        return MessageKind::notEncrypted;
    if (canonical) {
        *canonical = armorText(data, size, ArmorKind::message);
        if (!*canonical)
            return MessageKind::outOfMemory;
    }
    // A message with session keys of both sorts counts as encrypted to a key.
    return keyPackets > 0 ? MessageKind::encryptedToKey : MessageKind::encryptedToPassphrase;
}

KeyBlockKind inspectKeyBlock(const char* text, char** canonical) {
    if (canonical)
        *canonical = nullptr;
    platform::Buffer keys; // the packets of every public key block, in order
    bool anyPublic = false;
    bool unreadable = false;
    bool foreign = false;
    ArmorBlock block;
    for (const char* from = text; findArmorBlock(from, block); from = block.end) {
        // Returned at once, so a secret key outranks an unreadable block or foreign packet found
        // earlier, which are only noted while the scan goes on.
        if (block.kind == ArmorKind::privateKey)
            return KeyBlockKind::holdsSecretKey;
        if (block.kind != ArmorKind::publicKey)
            continue;
        anyPublic = true;
        platform::Buffer bytes;
        Dearmor decoded = dearmor(block, bytes);
        if (decoded == Dearmor::outOfMemory)
            return KeyBlockKind::outOfMemory;
        if (decoded != Dearmor::ok) {
            unreadable = true;
            continue;
        }
        auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        Packet packet;
        for (std::size_t at = 0;; at += packet.headerLength + packet.bodyLength) {
            PacketWalk walk = readPacket(data, bytes.size(), at, packet);
            if (walk == PacketWalk::end)
                break;
            if (walk == PacketWalk::malformed) {
                unreadable = true;
                break;
            }
            switch (packet.tag) {
            case 5: // secret key
            case 7: // secret subkey
                return KeyBlockKind::holdsSecretKey;
            case 2:  // signature
            case 6:  // public key
            case 12: // trust
            case 13: // user id
            case 14: // public subkey
            case 17: // user attribute
                break;
            default:
                foreign = true;
            }
        }
        // The bytes of a block whose packets did not parse are added too, but unreadable is set by
        // then and keeps them from being armored.
        if (!keys.append(bytes.data(), bytes.size()))
            return KeyBlockKind::outOfMemory;
        if (block.end <= block.begin)
            break;
    }
    if (unreadable)
        return KeyBlockKind::unreadable;
    // Packets of other kinds are judged only after every block was looked at.
    if (!anyPublic || foreign || keys.empty())
        return KeyBlockKind::notPublicKeys;
    // The packets of several public key blocks come out as one block, in the order of the text.
    if (canonical) {
        *canonical = armorText(reinterpret_cast<const unsigned char*>(keys.data()), keys.size(),
                               ArmorKind::publicKey);
        if (!*canonical)
            return KeyBlockKind::outOfMemory;
    }
    return KeyBlockKind::publicKeys;
}

} // namespace pellomar
