// Fingerprints and key ids as a person compares them: a fingerprint shown as
// gpg's --fingerprint shows it, and whether two names of keys name the same key.
#pragma once

#include <cstddef>

namespace pellomar {

// A fingerprint as shown: a version 4 one in groups (49 characters), another
// as its hex digits (up to 64), and a NUL.
inline constexpr std::size_t shownFingerprintSize = 65;

// The fingerprint as a person reads it out: a version 4 fingerprint (40 hex
// digits) in gpg's groups, in upper case; any other text as it is, cut to
// fit (gpg prints the fingerprints of other versions otherwise).
void showFingerprint(char (&shown)[shownFingerprintSize], const char* fingerprint);

// The key id a full fingerprint gives, in upper case: the last 16 hex digits
// of a version 4 fingerprint (40 digits), the first 16 of a version 5 one
// (64). False, with keyId empty, for any other text.
inline constexpr std::size_t fingerprintKeyIdSize = 17;
bool keyIdOfFingerprint(char (&keyId)[fingerprintKeyIdSize], const char* fingerprint);

// Whether two names of keys, each a fingerprint or a key id, name the same
// key: their key ids are compared without regard to case by their last 16
// hex digits, or by their last 8 when either has fewer than 16 (a short id:
// gpg 1.4 names keys so, and a stored key line may hold one). A version 4
// fingerprint (40 digits) gives its last 16 digits as its key id, a version
// 5 one (64) its first 16; a version 3 fingerprint (32) holds no key id and
// matches nothing. False when either has fewer than 8 characters.
bool sameKey(const char* a, const char* b);

// Whether a text is a full fingerprint: 40 hex digits (version 4) or 64
// (version 5), in any case.
bool isFullFingerprint(const char* text);

// Whether two texts are the same full fingerprint, without regard to case:
// never a key id, never a part of one. False when either is null or not a
// full fingerprint.
bool sameFullFingerprint(const char* a, const char* b);

} // namespace pellomar
