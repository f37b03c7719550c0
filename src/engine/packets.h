// The OpenPGP packets of decoded armor, walked by their headers alone (RFC
// 4880 and 9580): each packet's tag and where its body lies, never what the
// body holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellomar {

// The packet tags the plugin meets. A header may give any tag up to 63; those
// not named here are of no kind the plugin knows.
enum class PacketTag : std::uint8_t {
    reserved = 0,
    publicKeySessionKey = 1, // a session key encrypted to a public key
    signature = 2,
    symmetricKeySessionKey = 3, // a session key encrypted with a passphrase
    onePassSignature = 4,
    secretKey = 5,
    publicKey = 6,
    secretSubkey = 7,
    compressedData = 8,
    symmetricallyEncryptedData = 9, // encrypted data without modification detection
    marker = 10,
    literalData = 11,
    trust = 12,
    userId = 13,
    publicSubkey = 14,
    userAttribute = 17,
    integrityProtectedData = 18, // encrypted data with modification detection
    modificationDetectionCode = 19,
    aeadEncryptedData = 20,
    padding = 21,
};

// One packet as its header gives it.
struct Packet {
    PacketTag tag = PacketTag::reserved;
    std::size_t offset = 0;       // where its header starts in the bytes walked
    std::size_t headerLength = 0; // the tag octet and the (first) length octets
    const unsigned char* body = nullptr;
    std::size_t bodyLength = 0; // the body's bytes, chunks of a partial body included
    bool partial = false;       // a partial body: the length octets of its later chunks
                                // lie within the body
    bool indeterminate = false; // an old packet of indeterminate length: to the end

    // The whole packet's bytes, its header included.
    std::size_t length() const { return headerLength + bodyLength; }
};

enum class PacketWalk { ok, end, malformed };

// The packets of bytes, one after the other, each header and body within the
// bytes. Old and new headers are read; partial body lengths are followed to
// their last chunk; an old packet of indeterminate length runs to the end.
class PacketWalker {
  public:
    PacketWalker(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // The next packet; end behind the last one; malformed (from then on) when
    // a header does not parse or a length runs past the end.
    PacketWalk next(Packet& packet);

  private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t offset_ = 0;
    bool malformed_ = false;
};

} // namespace pellomar
