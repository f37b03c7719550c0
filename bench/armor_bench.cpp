// What reading a received text costs before gpg sees it, by the shape of the
// text: a message of a megabyte next to a megabyte of armor lines that lead
// nowhere (headers of other kinds without end lines, many headers on one
// line, empty key blocks), then a message; the same for key blocks. Each
// text is read as the receive path reads it (the message or the keys looked
// at and armored again for gpg). Prints a Markdown table: the median time of
// each and its ratio to the plain text of that size.
//
//   armor_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/armor.h"
#include "engine/message_packets.h"
#include "standin/host_standin.h"

using namespace pellomar;
using Clock = std::chrono::steady_clock;

namespace {

int repetitions = 15;

using Bytes = std::string;

Bytes packet(int tag, const Bytes& body) {
    Bytes out(1, static_cast<char>(0xC0 | tag));
    out += static_cast<char>(0xFF);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((body.size() >> shift) & 0xFF);
    return out + body;
}

// Bytes that look random enough for base64 (the reader never decrypts).
Bytes filler(std::size_t size) {
    Bytes out(size, '\0');
    unsigned x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// A body: its version byte, then the rest.
Bytes versioned(char version, Bytes rest) {
    rest.insert(rest.begin(), version);
    return rest;
}

std::string armored(const Bytes& bytes, ArmorKind kind) {
    HostText text(armor(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kind));
    if (!text.get()) {
        std::fprintf(stderr, "armor_bench: no memory for the armor\n");
        std::exit(1);
    }
    return text.c_str();
}

// A message to one key whose armor is about size bytes.
std::string message(std::size_t size) {
    Bytes sessionKey =
        packet(1, Bytes("\x03\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01", 10) + filler(130));
    return armored(sessionKey + packet(18, versioned(1, filler(size / 4 * 3))), ArmorKind::message);
}

// A public key block of about size bytes: a key, user ids and signatures.
std::string keyBlock(std::size_t size) {
    Bytes keys = packet(6, versioned(4, filler(270)));
    while (keys.size() < size / 4 * 3)
        keys += packet(13, "Bench User <bench@example.org>") + packet(2, versioned(4, filler(300)));
    return armored(keys, ArmorKind::publicKey);
}

std::string repeated(const std::string& piece, std::size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median milliseconds of reading text with read, after one warm-up.
double timeOf(const std::string& text, const std::function<bool(const char*)>& read) {
    if (!read(text.c_str())) {
        std::fprintf(stderr, "armor_bench: a text was not read as expected\n");
        std::exit(1);
    }
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        auto start = Clock::now();
        read(text.c_str());
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

bool readMessage(const char* text) {
    const InspectedMessage message = inspectMessage(text);
    HostText canonical(message.armor());
    return message.kind() == MessageKind::encryptedToKey && canonical.get();
}

bool readKeys(const char* text) {
    HostText canonical;
    return inspectKeyBlock(text, canonical.variable()) == KeyBlockKind::publicKeys &&
           canonical.get();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        repetitions = std::max(1, std::atoi(argv[1]));
    standin::Host::fresh().bindPlugin();

    std::printf("| text | size | read as | time (ms) | ratio to the plain text of that size |\n"
                "|---|---|---|---:|---:|\n");
    for (std::size_t megabytes : {1u, 4u}) {
        const std::size_t size = megabytes << 20;
        const std::string label = std::to_string(megabytes) + " MB";
        const std::string small = message(1024);
        const std::string key = keyBlock(2048);

        const double plainMessage = timeOf(message(size), readMessage);
        std::printf("| a message | %s | message | %.2f | 1.00 |\n", label.c_str(), plainMessage);
        struct Shape {
            const char* name;
            std::string text;
        };
        const Shape messageShapes[] = {
            {"signature headers on every line, then a message of 1 KB",
             repeated("-----BEGIN PGP SIGNATURE-----\r\n", size) + small},
            {"signature headers on one line, then a message of 1 KB",
             repeated("-----BEGIN PGP SIGNATURE----- ", size) + "\r\n" + small},
            {"empty key blocks, then a message of 1 KB",
             repeated("-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n-----END PGP PUBLIC KEY "
                      "BLOCK-----\r\n",
                      size) +
                 small},
        };
        for (const Shape& s : messageShapes) {
            double t = timeOf(s.text, readMessage);
            std::printf("| %s | %s | message | %.2f | %.2f |\n", s.name, label.c_str(), t,
                        t / plainMessage);
            std::fflush(stdout);
        }

        const double plainKeys = timeOf(keyBlock(size), readKeys);
        std::printf("| a public key block | %s | keys | %.2f | 1.00 |\n", label.c_str(), plainKeys);
        const Shape keyShapes[] = {
            {"signature headers on every line, then a key block of 2 KB",
             repeated("-----BEGIN PGP SIGNATURE-----\r\n-----END PGP SIGNATURE-----\r\n", size) +
                 key},
            {"header prefixes on one line, then a key block of 2 KB",
             repeated("-----BEGIN PGP ", size) + "\r\n" + key},
            {"key blocks of 2 KB one behind the other", repeated(key, size)},
        };
        for (const Shape& s : keyShapes) {
            double t = timeOf(s.text, readKeys);
            std::printf("| %s | %s | keys | %.2f | %.2f |\n", s.name, label.c_str(), t,
                        t / plainKeys);
            std::fflush(stdout);
        }
    }
    std::printf("\nTimes are medians of %d runs.\n", repetitions);
    return 0;
}
