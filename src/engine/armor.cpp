#include "engine/armor.h"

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
    return length == p + l + d && std::memcmp(line.begin, prefix, p) == 0 &&
           std::memcmp(line.begin + p, label, l) == 0 &&
           std::memcmp(line.begin + p + l, dashes, d) == 0;
}

ArmorKind kindOf(const char* label, const char* labelEnd) {
    std::size_t length = static_cast<std::size_t>(labelEnd - label);
    for (const Label& l : labels)
        if (std::strlen(l.text) == length && std::memcmp(l.text, label, length) == 0)
            return l.kind;
    return ArmorKind::other;
}

// The end of the line at p in a NUL-terminated text: its LF or the NUL.
const char* lineEndIn(const char* p) {
    const char* lf = std::strchr(p, '\n');
    return lf ? lf : p + std::strlen(p);
}

// An armor header line: "-----BEGIN PGP MESSAGE-----" from begin, its label
// ("MESSAGE") in [label, labelEnd), the line behind it from contentStart.
struct Header {
    const char* begin;
    const char* label;
    const char* labelEnd;
    const char* contentStart;
    ArmorKind kind;
};

// The first "-----BEGIN PGP " at or after p, or null.
const char* findBeginPrefix(const char* p) {
    constexpr std::size_t n = sizeof beginPrefix - 1;
    while ((p = std::strchr(p, '-')) != nullptr) {
        if (std::strncmp(p, beginPrefix, n) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

// The header lines of a NUL-terminated text in the order they start, in one
// pass: each "-----BEGIN PGP " is looked at once, and the end of a line is
// found once for all of those on it (a line of a megabyte may hold
// thousands). Nothing behind the header found is read.
class HeaderScan {
  public:
    // The first header line that starts at or after from; from never goes
    // back from one call to the next. A "-----BEGIN PGP " starts one wherever
    // it stands, when nothing but "-----" and blanks ends its line behind a
    // label.
    bool next(const char* from, Header& header) {
        constexpr std::size_t prefix = sizeof beginPrefix - 1, d = sizeof dashes - 1;
        for (const char* p = findBeginPrefix(from); p; p = findBeginPrefix(p + 1)) {
            if (!(lineFrom_ && lineFrom_ <= p && p < lineEnd_)) {
                lineFrom_ = p;
                lineEnd_ = lineEndIn(p);
                // The same for every prefix on the line: its own "-----BEGIN
                // PGP" holds no blank.
                trimmed_ = lineEnd_;
                while (trimmed_ > p && isBlank(trimmed_[-1]))
                    --trimmed_;
            }
            std::size_t length = static_cast<std::size_t>(trimmed_ - p);
            if (length <= prefix + d || std::memcmp(trimmed_ - d, dashes, d) != 0)
                continue;
            header.begin = p;
            header.label = p + prefix;
            header.labelEnd = trimmed_ - d;
            header.contentStart = *lineEnd_ ? lineEnd_ + 1 : lineEnd_;
            header.kind = kindOf(header.label, header.labelEnd);
            return true;
        }
        return false;
    }

  private:
    const char* lineFrom_ = nullptr; // the prefix at which the line was last read
    const char* lineEnd_ = nullptr;  // its LF, or the text's NUL
    const char* trimmed_ = nullptr;  // its end without trailing blanks
};

// Where the block of a header ends: behind the first line after the header
// that is the end line of the same label, or at the end of the text.
const char* blockEnd(const Header& header) {
    constexpr std::size_t prefix = sizeof endPrefix - 1, d = sizeof dashes - 1;
    const std::size_t labelLength = static_cast<std::size_t>(header.labelEnd - header.label);
    const char* q = header.contentStart;
    while (*q) {
        const char* lineEnd = lineEndIn(q);
        const char* end = lineEnd;
        while (end > q && isBlank(end[-1]))
            --end;
        if (static_cast<std::size_t>(end - q) == prefix + labelLength + d &&
            std::memcmp(q, endPrefix, prefix) == 0 &&
            std::memcmp(q + prefix, header.label, labelLength) == 0 &&
            std::memcmp(q + prefix + labelLength, dashes, d) == 0)
            return *lineEnd ? lineEnd + 1 : lineEnd;
        q = *lineEnd ? lineEnd + 1 : lineEnd;
    }
    return q;
}

// CRC-24 of the armor checksum line (a megabyte of armor is checked and made
// again on every received message). Computed in the top 24 bits of a 32-bit
// register, four bytes a step, from tables made at compile time.
struct Crc24Tables {
    std::uint32_t t[4][256];
    constexpr Crc24Tables() : t() {
        constexpr std::uint32_t polynomial = 0x864CFBu << 8;
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            std::uint32_t crc = byte << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc << 1) ^ ((crc & 0x80000000u) ? polynomial : 0);
            t[0][byte] = crc;
        }
        for (int k = 1; k < 4; ++k)
            for (std::uint32_t byte = 0; byte < 256; ++byte)
                t[k][byte] = (t[k - 1][byte] << 8) ^ t[0][t[k - 1][byte] >> 24];
    }
};
constexpr Crc24Tables crc24Tables;

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's value in base64, or -1.
struct Base64Values {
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
            int a = base64Value(p[0]), b = base64Value(p[1]), c = base64Value(p[2]),
                d = base64Value(p[3]);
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
            if (*p == '=') {
                ++padding_;
                if (count_ + padding_ > 4 || count_ < 2)
                    good = false;
                else if (count_ + padding_ == 4)
                    finished_ = good = flush();
                continue;
            }
            int v = base64Value(*p);
            if (v < 0 || padding_ > 0 || finished_) {
                good = false;
                break;
            }
            group_ = (group_ << 6) | static_cast<std::uint32_t>(v);
            if (++count_ == 4)
                good = flush();
        }
        return drain() && good;
    }
    // True when the data ended on a whole group.
    bool complete() const { return count_ == 0 && (padding_ == 0 || finished_); }
    bool outOfMemory() const { return outOfMemory_; }

  private:
    // One group's bytes into the staging area, which is appended when full.
    bool flush() {
        std::uint32_t g = group_ << (6 * (4 - count_));
        std::size_t n = count_ == 4 ? 3 : count_ - 1;
        count_ = 0;
        group_ = 0;
        return stage(g, n);
    }
    // The first n of the three bytes of group g into the staging area, which
    // is appended first when full.
    bool stage(std::uint32_t g, std::size_t n) {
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
        if (!appended)
            outOfMemory_ = true;
        return appended;
    }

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
        quads[used + 2] = i + 1 < size ? base64Digits[(g >> 6) & 63] : '=';
        quads[used + 3] = i + 2 < size ? base64Digits[g & 63] : '=';
        used += 4;
        if (used == sizeof quads) {
            out.append(quads, used); // reserved above
            used = 0;
        }
    }
    return out.append(quads, used);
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
    if (!appendBase64(crcText, crcBytes, 3))
        return nullptr;
    const char* label = labelOf(kind);
    std::size_t lines = (base64.size() + 63) / 64;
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

std::uint32_t crc24(const unsigned char* bytes, std::size_t size) {
    const auto& t = crc24Tables.t;
    std::uint32_t crc = 0xB704CEu << 8;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        crc ^= (static_cast<std::uint32_t>(bytes[i]) << 24) |
               (static_cast<std::uint32_t>(bytes[i + 1]) << 16) |
               (static_cast<std::uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
        crc = t[3][crc >> 24] ^ t[2][(crc >> 16) & 0xFFu] ^ t[1][(crc >> 8) & 0xFFu] ^
              t[0][crc & 0xFFu];
    }
    for (; i < size; ++i)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ bytes[i]];
    return crc >> 8;
}

bool findArmorBlock(const char* from, ArmorBlock& block) {
    if (!from)
        return false;
    HeaderScan scan;
    Header header;
    if (!scan.next(from, header))
        return false;
    block.begin = header.begin;
    block.kind = header.kind;
    block.end = blockEnd(header);
    return true;
}

bool findArmorBlock(const char* from, ArmorKind kind, ArmorBlock& block) {
    if (!from)
        return false;
    HeaderScan scan;
    Header header;
    do {
        if (!scan.next(from, header))
            return false;
        from = header.begin + 1;
    } while (header.kind != kind);
    block.begin = header.begin;
    block.kind = header.kind;
    block.end = blockEnd(header);
    return true;
}

Dearmor dearmor(const ArmorBlock& block, platform::Buffer& bytes) {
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
        if (line.begin == line.end) {
            inHeaders = false; // the blank line after the armor headers
            continue;
        }
        if (inHeaders && std::memchr(line.begin, ':', line.end - line.begin))
            continue; // an armor header: "Version: ...", "Comment: ..."
        inHeaders = false;
        if (sawChecksum)
            return Dearmor::malformed; // nothing but the end line after the checksum
        if (line.begin[0] == '=' && line.end - line.begin == 5) {
            platform::Buffer crcBytes;
            Base64Decoder crcDecoder(crcBytes);
            if (!crcDecoder.add(line.begin + 1, line.end) || !crcDecoder.complete() ||
                crcBytes.size() != 3)
                return crcDecoder.outOfMemory() ? Dearmor::outOfMemory : Dearmor::malformed;
            auto* c = reinterpret_cast<const unsigned char*>(crcBytes.data());
            checksum = (static_cast<std::uint32_t>(c[0]) << 16) |
                       (static_cast<std::uint32_t>(c[1]) << 8) | c[2];
            sawChecksum = true;
            continue;
        }
        if (!decoder.add(line.begin, line.end))
            return decoder.outOfMemory() ? Dearmor::outOfMemory : Dearmor::malformed;
    }
    return Dearmor::malformed; // no end line
}

char* armor(const unsigned char* bytes, std::size_t size, ArmorKind kind) {
    if (!bytes || kind == ArmorKind::other)
        return nullptr;
    return armorText(bytes, size, kind);
}

} // namespace pellomar
