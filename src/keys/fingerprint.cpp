/*
 * Formats OpenPGP fingerprints, derives key ids from them and compares key names. Two strengths of
 * comparison are offered: sameKey accepts names of different lengths and compares their common
 * tail, while sameFullFingerprint demands two complete fingerprints of equal length. Hex digits
 * match in either case throughout.
 */
#include "keys/fingerprint.h"

#include <cstring>
#include <string_view>

#include "base/text.h"

namespace pellomar {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isHex(std::string_view text) {
    for (char c : text) {
        c = upper(c);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The key id part of a fingerprint or key id (see sameKey).
std::string_view keyIdPart(std::string_view name) {
    if (isHex(name)) {
        switch (name.size()) {
        case 40:
            return name.substr(24);
        case 64:
            return name.substr(0, 16);
        case 32:
            return {};
        default:
            break;
        }
    }
    return name;
}

} // namespace

void showFingerprint(char (&shown)[shownFingerprintSize], const char* fingerprint) {
    const std::string_view digits(fingerprint ? fingerprint : "");
    if (digits.size() != 40 || !isHex(digits)) {
        copyText(shown, sizeof shown, fingerprint ? fingerprint : "");
        return;
    }
    std::size_t at = 0;
    // Forty digits become ten groups of four with a double space in the middle: 40 digits, 9
    // spaces and 1 extra make 50 characters plus the terminator.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            shown[at++] = ' ';
            if (i == 20)
                shown[at++] = ' ';
        }
        shown[at++] = upper(digits[i]);
    }
    shown[at] = '\0';
}

bool keyIdOfFingerprint(char (&keyId)[fingerprintKeyIdSize], const char* fingerprint) {
    keyId[0] = '\0';
    const std::string_view digits(fingerprint ? fingerprint : "");
    if ((digits.size() != 40 && digits.size() != 64) || !isHex(digits))
        return false;
    const std::string_view part = keyIdPart(digits);
    for (std::size_t i = 0; i < part.size(); ++i)
        keyId[i] = upper(part[i]);
    keyId[part.size()] = '\0';
    return true;
}

bool sameKey(const char* a, const char* b) {
    const std::string_view x = keyIdPart(a ? a : ""), y = keyIdPart(b ? b : "");
    const std::size_t shorter = x.size() < y.size() ? x.size() : y.size();
    // The shorter name decides how much is compared: a 40-digit fingerprint, reduced to 16 digits,
    // against an 8-digit id compares the last 8. Below 8 characters nothing matches.
    const std::size_t n = shorter >= 16 ? 16 : shorter >= 8 ? 8 : 0;
    if (n == 0)
        return false;
    const std::string_view tailX = x.substr(x.size() - n), tailY = y.substr(y.size() - n);
    for (std::size_t i = 0; i < n; ++i)
        if (upper(tailX[i]) != upper(tailY[i]))
            return false;
    return true;
}

bool isFullFingerprint(const char* text) {
    const std::string_view name = text ? text : "";
    return (name.size() == 40 || name.size() == 64) && isHex(name);
}

bool sameFullFingerprint(const char* a, const char* b) {
    if (!isFullFingerprint(a) || !isFullFingerprint(b))
        return false;
    const std::string_view x = a, y = b;
    // A 40-digit and a 64-digit fingerprint are never the same, and the loop below relies on equal
    // lengths.
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (upper(x[i]) != upper(y[i]))
            return false;
    return true;
}

} // namespace pellomar
