/*
 * Turns gpg's signature results into the translated lines shown to the user, and logs each outcome
 * in untranslated words beside them. signatureLinesFor looks up the contact's key and mark, then
 * hands over to appendSignatureLines, which settles the unchecked and unsigned cases itself and
 * calls appendOne for each listed signature. For signatures gpg could verify, signerOf decides
 * whose key it was, and that answer picks both the sentence and the log words. All text goes
 * through one Lines object, which remembers whether an append failed.
 */
#include "filters/signature_lines.h"

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "host/host.h"
#include "keys/fingerprint.h"

namespace pellomar {

namespace {

// Log lines from here carry the name of the receive job, not of these functions.
constexpr const char* source = "parse_pgp_message";

// Whose key made a good (or expired, or revoked) signature.
enum class Signer { verified, assigned, another };

// The assigned key is compared first, and the mark can only raise a match from assigned to
// verified. A mark whose fingerprint equals the signature's therefore counts for nothing while the
// contact's assigned key is unknown or a different one: the answer is still another.
Signer signerOf(const Signature& signature, const AssignedKey& assigned, const VerifiedMark& mark) {
    if (assigned.state != AssignedKey::State::known ||
        !sameFullFingerprint(signature.primaryFingerprint, assigned.fingerprint))
        return Signer::another;
    return mark.applies && sameFullFingerprint(signature.primaryFingerprint, mark.fingerprint)
               ? Signer::verified
               : Signer::assigned;
}

// The sentence of a signature that gpg could verify.
const char* verifiedSentence(SignatureState state, Signer signer) {
    switch (state) {
    case SignatureState::expiredSignature:
        switch (signer) {
        case Signer::verified:
            return translate("The signature has EXPIRED. It was made by the key you verified for "
                             "this contact.");
        case Signer::assigned:
            return translate("The signature has EXPIRED. It was made by the key assigned to this "
                             "contact (not verified).");
        case Signer::another:
            return translate("The signature has EXPIRED. It was made by ANOTHER key, not the one "
                             "assigned to this contact:");
        }
        break;
    case SignatureState::expiredKey:
        switch (signer) {
        case Signer::verified:
            return translate("Signed by the key you verified for this contact, but that key has "
                             "EXPIRED.");
        case Signer::assigned:
            return translate("Signed by the key assigned to this contact (not verified), but that "
                             "key has EXPIRED.");
        case Signer::another:
            return translate("Signed by ANOTHER key, not the one assigned to this contact, and "
                             "that key has EXPIRED:");
        }
        break;
    case SignatureState::revokedKey:
        switch (signer) {
        case Signer::verified:
            return translate("Signed by the key you verified for this contact, but that key has "
                             "been REVOKED.");
        case Signer::assigned:
            return translate("Signed by the key assigned to this contact (not verified), but that "
                             "key has been REVOKED.");
        case Signer::another:
            return translate("Signed by ANOTHER key, not the one assigned to this contact, and "
                             "that key has been REVOKED:");
        }
        break;
    // A good signature has no case of its own and gets its sentence from the second switch below.
    default:
        break;
    }
    switch (signer) {
    case Signer::verified:
        return translate("Signed by the key you verified for this contact.");
    case Signer::assigned:
        return translate("Signed by the key assigned to this contact. Not verified: compare its "
                         "fingerprint with the contact.");
    case Signer::another:
        break;
    }
    return translate("Signed by ANOTHER key, not the one assigned to this contact:");
}

const char* signerLogged(Signer signer) {
    switch (signer) {
    case Signer::verified:
        return "the key verified for the contact";
    case Signer::assigned:
        return "the key assigned to the contact, not verified";
    case Signer::another:
        break;
    }
    return "another key than the assigned one";
}

const char* stateLogged(SignatureState state) {
    switch (state) {
    case SignatureState::good:
        return "good signature";
    case SignatureState::expiredSignature:
        return "expired signature";
    case SignatureState::expiredKey:
        return "signature by an expired key";
    case SignatureState::revokedKey:
        return "signature by a revoked key";
    case SignatureState::bad:
        return "BAD signature";
    case SignatureState::missingKey:
        return "signature by a key the keyring lacks";
    case SignatureState::uncheckable:
        break;
    }
    return "signature gpg could not check";
}

// Appends to the caller's buffer and keeps the first failure: once an append fails, later ones are
// skipped, so no text lands after a gap. Callers can chain freely and ask fits() once at the end.
// The buffer is only referenced and must outlive this object.
class Lines {
  public:
    explicit Lines(platform::Buffer& out) : out_(out) {}
    Lines& operator<<(const char* text) {
        fits_ = fits_ && out_.append(text);
        return *this;
    }
    void end() { *this << "\r\n"; }
    bool fits() const { return fits_; }

  private:
    platform::Buffer& out_;
    bool fits_ = true;
};

// Writes the log entry and then one shown line for a single signature. The signer is judged only
// in the four states where gpg verified the signature; the remaining states show what gpg named,
// without comparing it to the contact's key.
void appendOne(Lines& lines, const Signature& signature, const AssignedKey& assigned,
               const VerifiedMark& mark) {
    char shown[shownFingerprintSize];
    char logged[320];
    switch (signature.state) {
    case SignatureState::good:
    case SignatureState::expiredSignature:
    case SignatureState::expiredKey:
    case SignatureState::revokedKey: {
        const Signer signer = signerOf(signature, assigned, mark);
        // Both compared fingerprints are logged next to the signature's own, with a word in place
        // of an empty one, so the log shows why a signer was chosen. snprintf cuts an overlong
        // entry to the size of the buffer.
        std::snprintf(logged, sizeof logged, "%s by %s: %s (assigned: %s, verified: %s)",
                      stateLogged(signature.state), signerLogged(signer),
                      signature.primaryFingerprint[0] ? signature.primaryFingerprint : "none named",
                      assigned.fingerprint[0] ? assigned.fingerprint : "none",
                      mark.fingerprint[0] ? mark.fingerprint : "none");
        logEntry(source, logged);
        lines << verifiedSentence(signature.state, signer);
        // Only a foreign key needs naming, as the other sentences already say whose key it is. For
        // a good signature with user id Ann the line reads "Signed by ANOTHER key, not the one
        // assigned to this contact: Ann (...)", with the primary fingerprint in the brackets, or
        // the key id when gpg gave no fingerprint.
        if (signer == Signer::another) {
            showFingerprint(shown, signature.primaryFingerprint[0] ? signature.primaryFingerprint
                                                                   : signature.keyId);
            lines << " " << signature.userId << " (" << shown << ")";
        }
        break;
    }
    case SignatureState::bad:
        std::snprintf(logged, sizeof logged, "%s, key id %s", stateLogged(signature.state),
                      signature.keyId);
        logEntry(source, logged);
        // The key id and user id say which key the signature claims; with a failed check they
        // don't prove who made it, so no signer sentence is used here.
        lines << translate("WARNING: a BAD signature: the text is not what the key signed.") << " "
              << translate("Key id:") << " " << signature.keyId << " " << signature.userId;
        break;
    case SignatureState::missingKey:
    case SignatureState::uncheckable:
        std::snprintf(logged, sizeof logged, "%s, key id %s, fingerprint %s",
                      stateLogged(signature.state), signature.keyId,
                      signature.signingFingerprint[0] ? signature.signingFingerprint : "not named");
        logEntry(source, logged);
        lines << (signature.state == SignatureState::missingKey
                      ? translate("Signed by a key you do not have: the signature could not be "
                                  "checked.")
                      : translate("The signature could not be checked: your gpg cannot read it."))
              << " " << translate("Key id:") << " " << signature.keyId;
        // This is the fingerprint of the signing key, not the primary one compared in signerOf. It
        // is shown for the user to look the key up and is left out when gpg named none.
        if (signature.signingFingerprint[0]) {
            showFingerprint(shown, signature.signingFingerprint);
            lines << " " << translate("Fingerprint:") << " " << shown;
        }
        break;
    }
    lines.end();
}

} // namespace

bool appendSignatureLines(const Signatures& signatures, const AssignedKey& assigned,
                          const VerifiedMark& mark, platform::Buffer& out) {
    Lines lines(out);
    // Has to come before the test of count: a run without status lines can't tell an unsigned
    // message from a signed one, and a count of 0 would be shown as "Not signed."
    if (!signatures.read) {
        logEntry(source, "the signatures were not checked: no status lines.");
        lines << translate("Signature not checked: the Decrypt template in use asks gpg for no "
                           "status lines.");
        lines.end();
        return lines.fits();
    }
    if (signatures.count == 0) {
        logEntry(source, "not signed.");
        lines << translate("Not signed.");
        lines.end();
        return lines.fits();
    }
    for (std::size_t i = 0; i < signatures.count; ++i)
        appendOne(lines, signatures.list[i], assigned, mark);
    // more counts the signatures beyond those in list. With 3 of them the last line is "More
    // signatures, not shown: 3", so the user knows the lines above are not the full set.
    if (signatures.more) {
        char count[24];
        std::snprintf(count, sizeof count, "%zu", signatures.more);
        logEntry(source, "signatures not shown: ", count);
        lines << translate("More signatures, not shown:") << " " << count;
        lines.end();
    }
    return lines.fits();
}

bool signatureLinesFor(const Signatures& signatures, ContactHandle contact,
                       platform::Buffer& lines) {
    // The mark is looked up for this same assigned key, so that both values given to
    // appendSignatureLines come from one lookup of the contact's key.
    const AssignedKey assigned = assignedKeyOf(contact);
    const VerifiedMark mark = verifiedMarkOf(contact, assigned);
    return appendSignatureLines(signatures, assigned, mark, lines);
}

} // namespace pellomar
