#include "engine/gpg_output.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "engine/charset.h"
#include "engine/gpg_phrases.h"
#include "engine/runner.h"

namespace pellomar {

namespace {

using std::string_view;
using P = GpgPhrase;

bool isHex(string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Copies hex digits that fit a buffer of N (with its NUL); false otherwise.
template <std::size_t N> bool copyHex(char (&dest)[N], string_view hex) {
    dest[0] = '\0';
    if (!isHex(hex) || hex.size() >= N)
        return false;
    std::memcpy(dest, hex.data(), hex.size());
    dest[hex.size()] = '\0';
    return true;
}

// The leading decimal number of a text (0 when there is none).
unsigned long leadingNumber(string_view text) {
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 0xFFFFFFFFul)
            return 0;
    }
    return value;
}

bool sameHexIgnoringCase(string_view a, string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Whether a short key id (gpg 1.4's 8 digits) or a long one names the long id.
bool keyIdEndsWith(string_view longId, string_view id) {
    return !id.empty() && id.size() <= longId.size() &&
           sameHexIgnoringCase(longId.substr(longId.size() - id.size()), id);
}

// Copies a view into a text buffer, cut to its capacity.
void copyView(char* dest, std::size_t capacity, string_view text) {
    copyText(dest, capacity, text.data(), text.size());
}

bool dataBegins(const GpgLine& line) {
    return line.status == Status::beginDecryption || line.status == Status::plaintext;
}

// --- recipients --------------------------------------------------------------------

// The key id after ", ID " on a "gpg: encrypted with" line (empty when there
// is none, or more than a key id).
string_view keyIdNamed(string_view line) {
    const std::size_t at = line.find(gpgPhrase(P::keyIdMark));
    if (at == string_view::npos)
        return {};
    string_view id = line.substr(at + std::strlen(gpgPhrase(P::keyIdMark)));
    std::size_t n = 0;
    while (n < id.size() && std::isxdigit(static_cast<unsigned char>(id[n])))
        ++n;
    return n == 0 || n >= keyIdHexSize ? string_view() : id.substr(0, n);
}

// Calls visit(keyId, name) for each "gpg: encrypted with" line that a user id
// follows: the first line after it that is not one of gpg's messages (gpg's
// own messages in between, such as a Windows gpg 2.x's note that it cannot
// convert a name to its console's code page, are stepped over), when it holds
// a double quote, its text between the first two double quotes or after the
// only one. Any other line disarms. Lines are cut to 511 characters, as a line
// buffer would hold them. With stopAtData, the walk ends where the encrypted
// data begins: what gpg says after that (or prints of the message) names no
// recipient.
template <typename Visit>
void walkPrintedRecipients(const GpgOutput& output, bool stopAtData, Visit visit) {
    string_view named;
    bool armed = false;
    for (GpgLine line : output) {
        if (stopAtData && dataBegins(line))
            return;
        const string_view text = line.text.substr(0, lineSize - 1);
        if (line.message && beginsWithPhrase(text, P::encryptedWith)) {
            armed = true;
            named = keyIdNamed(text);
            continue;
        }
        if (line.message || !armed)
            continue;
        armed = false;
        const std::size_t open = text.find('"');
        if (open == string_view::npos)
            continue;
        string_view name = text.substr(open + 1);
        name = name.substr(0, name.find('"'));
        visit(named, name);
    }
}

// The recipients that may give the first name: the first few. Every key id
// is kept and looked up; the name only says who a key the lists lack is.
constexpr std::size_t namedRecipientsLooked = 64;

// A key id more, in upper case as the packets give it; one that is not a key
// id is passed over, and one named again among the first few is the same
// recipient. False on no memory.
bool addKeyId(Recipients& r, string_view id) {
    KeyIdHex hex;
    if (!copyHex(hex, id))
        return true;
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t looked =
        r.count() < namedRecipientsLooked ? r.count() : namedRecipientsLooked;
    for (std::size_t i = 0; i < looked; ++i)
        if (std::strcmp(r.keyId(i), hex) == 0)
            return true;
    return r.keyIds.append(hex, sizeof hex);
}

// The first recipient of the first few whose key id the printed id names, or
// -1.
long recipientNamed(const Recipients& r, string_view id) {
    const std::size_t looked =
        r.count() < namedRecipientsLooked ? r.count() : namedRecipientsLooked;
    for (std::size_t i = 0; i < looked; ++i)
        if (keyIdEndsWith(r.keyId(i), id))
            return static_cast<long>(i);
    return -1;
}

// The name of a recipient when it comes before the one named so far. An
// empty name names nobody.
struct FirstName {
    long index = -1;
    void offer(Recipients& r, long at, string_view name, bool utf8, unsigned printedCodePage) {
        if (at < 0 || name.empty() || (index >= 0 && at >= index))
            return;
        index = at;
        if (utf8) {
            utf8UserIdForDisplay(r.userId, sizeof r.userId, name.data(), name.size());
        } else {
            char printed[lineSize];
            copyView(printed, sizeof printed, name);
            printedUserIdForDisplay(r.userId, sizeof r.userId, printed, printedCodePage);
        }
        copyText(r.userIdKeyId, sizeof r.userIdKeyId, r.keyId(static_cast<std::size_t>(at)));
    }
};

bool readStatusRecipients(const GpgOutput& output, unsigned printedCodePage, Recipients& r) {
    bool kept = true;
    FirstName first;
    for (GpgLine line : output) {
        if (dataBegins(line))
            break;
        if (line.status == Status::encTo) {
            kept = addKeyId(r, statusField(line.args, 0)) && kept;
        } else if (line.status == Status::userIdHint) {
            // The key gpg wants a passphrase for. For an anonymous recipient
            // (the packet names 16 zeros) it is a key gpg tries of its own:
            // a recipient too, the one the dialog should name.
            const string_view id = statusField(line.args, 0);
            const string_view name = statusFieldsFrom(line.args, 1);
            if (!isHex(id))
                continue;
            long at = recipientNamed(r, id);
            if (at < 0) {
                kept = addKeyId(r, id) && kept;
                at = recipientNamed(r, id);
            }
            if (!name.empty())
                first.offer(r, at, name, true, printedCodePage);
        } else if (line.status == Status::needPassphraseSym) {
            r.forPassphrase = true;
        }
    }
    // The keys the status lines name without a user id: the name gpg printed
    // for the same key.
    walkPrintedRecipients(output, true, [&](string_view id, string_view name) {
        first.offer(r, recipientNamed(r, id), name, false, printedCodePage);
    });
    return kept;
}

bool readPrintedRecipients(const GpgOutput& output, unsigned printedCodePage, Recipients& r) {
    bool kept = true;
    walkPrintedRecipients(output, false, [&](string_view id, string_view name) {
        // A key named twice (the same key id, not one that ends another) is
        // the recipient named first.
        const std::size_t looked =
            r.count() < namedRecipientsLooked ? r.count() : namedRecipientsLooked;
        for (std::size_t i = 0; i < looked && !id.empty(); ++i)
            if (sameHexIgnoringCase(r.keyId(i), id))
                return;
        KeyIdHex hex;
        const bool hasId = copyHex(hex, id);
        if (hasId && !r.keyIds.append(hex, sizeof hex)) {
            kept = false;
            return;
        }
        // The lines come in the order of the recipients: the first name is
        // the first recipient's that has one.
        if (r.userId[0] == '\0' && !name.empty()) {
            char printed[lineSize];
            copyView(printed, sizeof printed, name);
            printedUserIdForDisplay(r.userId, sizeof r.userId, printed, printedCodePage);
            copyText(r.userIdKeyId, sizeof r.userIdKeyId, hasId ? hex : "");
        }
    });
    return kept;
}

} // namespace

bool readRecipients(const GpgOutput& output, unsigned printedCodePage, Recipients& recipients) {
    recipients.keyIds.truncate(0);
    recipients.userId[0] = '\0';
    recipients.userIdKeyId[0] = '\0';
    recipients.forPassphrase = false;
    recipients.fromStatusLines = false;
    if (output.hasStatusLines()) {
        recipients.fromStatusLines = true;
        const bool kept = readStatusRecipients(output, printedCodePage, recipients);
        if (recipients.count() > 0 || !kept)
            return kept;
        // Status lines without a recipient: a template that asks for them
        // but runs something that does not name one. gpg's messages may.
        recipients.fromStatusLines = false;
    }
    return readPrintedRecipients(output, printedCodePage, recipients);
}

// --- decryption --------------------------------------------------------------------

namespace {

// What a decryption run's output says, read in one walk.
struct DecryptionWords {
    bool okay = false;
    bool failed = false;
    bool goodMdc = false;
    bool badMdc = false;
    bool unprotected = false; // DECRYPTION_INFO: no integrity method, no AEAD
    bool badPassphrase = false;
    bool forPassphrase = false;
    bool signature = false;
    bool errorOrFailure = false;
    std::size_t encTo = 0;
    std::size_t noSecretKey = 0;
    // The messages, in any line.
    bool maxOutput = false;
    bool notProtectedWords = false;
    string_view reason;
    string_view decryptionKey; // the fingerprint DECRYPTION_KEY names
    string_view lastHint;      // the key id of the last USERID_HINT
    // Without status lines: gpg's words.
    bool failureWords = false;   // any sign of a failed decryption
    bool signatureWords = false; // a signature line
    bool wrongPassphraseWords = false;
    bool noSecretKeyWords = false;
};

bool isSignatureStatus(Status s) {
    switch (s) {
    case Status::newSig:
    case Status::goodSig:
    case Status::expSig:
    case Status::expKeySig:
    case Status::revKeySig:
    case Status::badSig:
    case Status::errSig:
    case Status::validSig:
    case Status::noPubKey:
        return true;
    default:
        return false;
    }
}

void readStatusWord(const GpgLine& line, DecryptionWords& w) {
    switch (line.status) {
    case Status::decryptionOkay:
        w.okay = true;
        break;
    case Status::decryptionFailed:
        w.failed = true;
        break;
    case Status::goodMdc:
        w.goodMdc = true;
        break;
    case Status::badMdc:
        w.badMdc = true;
        break;
    case Status::decryptionInfo: {
        // "mdc cipher" (1.4) or "mdc cipher aead" (2.2 and later).
        const string_view aead = statusField(line.args, 2);
        w.unprotected = statusField(line.args, 0) == "0" && (aead.empty() || aead == "0");
        break;
    }
    case Status::badPassphrase:
        w.badPassphrase = true;
        break;
    case Status::needPassphraseSym:
        w.forPassphrase = true;
        break;
    case Status::error:
        w.errorOrFailure = true;
        if (const unsigned long code = leadingNumber(statusField(line.args, 1)) & 0xFFFFu;
            code == gpgErrorBadPassphrase || code == gpgErrorNoPassphrase)
            w.badPassphrase = true;
        break;
    case Status::failure:
        // gpg 2.4 ends every nonzero exit with "FAILURE gpg-exit <code>": the
        // exit code again, which the facts hold; no step of its own failed.
        if (statusField(line.args, 0) != "gpg-exit")
            w.errorOrFailure = true;
        break;
    case Status::encTo:
        ++w.encTo;
        break;
    case Status::noSecretKey:
        ++w.noSecretKey;
        break;
    case Status::decryptionKey:
        w.decryptionKey = statusField(line.args, 0);
        break;
    case Status::userIdHint:
        w.lastHint = statusField(line.args, 0);
        break;
    default:
        if (isSignatureStatus(line.status))
            w.signature = true;
        break;
    }
}

// gpg's words in a line of a run without status lines (a stored template
// without them). gpg writes the plain text and then ends with 1 or 2 when the
// signature inside cannot be checked (the signer's key is unknown) or is bad:
// the message was decrypted all the same. Any sign of a failed decryption, of
// a message changed on its way, or of data gpg could not read, says
// otherwise; so does the want of a signature line.
void readMessageWords(string_view text, DecryptionWords& w) {
    for (GpgPhrase failure : {P::failedDecryption, P::forcedToFail, P::manipulated,
                              P::wrongPassphrase, P::invalidPacket, P::noOpenPgpData,
                              P::notIntegrityProtected, P::packetsNotFound, P::outOfMemory})
        if (holdsPhrase(text, failure))
            w.failureWords = true;
    for (GpgPhrase signature :
         {P::signatureMade, P::cannotCheckSignature, P::badSignature, P::goodSignature})
        if (holdsPhrase(text, signature))
            w.signatureWords = true;
    if (holdsPhrase(text, P::wrongPassphrase))
        w.wrongPassphraseWords = true;
    if (holdsPhrase(text, P::secretKeyNotAvailable) || holdsPhrase(text, P::noSecretKeyWords))
        w.noSecretKeyWords = true;
}

// gpg 2.4 writes the two characters \n behind its --max-output message.
bool saysMaxOutput(string_view words) {
    if (words.size() >= 2 && words.substr(words.size() - 2) == "\\n")
        words.remove_suffix(2);
    return endsWithPhrase(words, P::maxOutputExceeded);
}

DecryptionWords readDecryptionWords(const GpgOutput& output) {
    DecryptionWords w;
    const bool statusLines = output.hasStatusLines();
    bool inData = false;
    for (GpgLine line : output) {
        if (line.message) {
            if (saysMaxOutput(line.text))
                w.maxOutput = true;
            if (endsWithPhrase(line.text, P::notIntegrityProtected) ||
                endsWithPhrase(line.text, P::forcedToFail))
                w.notProtectedWords = true;
        }
        if (statusLines) {
            if (line.status == Status::beginDecryption)
                inData = true;
            else if (line.status == Status::endDecryption)
                inData = false;
            readStatusWord(line, w);
        } else {
            readMessageWords(line.text, w);
        }
        // gpg's reason: its last message about the data (with status lines,
        // between the data's first and last status line).
        if (line.message && !beginsWithPhrase(line.text, P::encryptedWith) &&
            (inData || !statusLines))
            w.reason = line.words();
    }
    return w;
}

// --- signatures --------------------------------------------------------------------

void copyUpperHex(char* dest, std::size_t capacity, string_view hex) {
    dest[0] = '\0';
    if (!isHex(hex) || hex.size() >= capacity)
        return;
    for (std::size_t i = 0; i < hex.size(); ++i)
        dest[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    dest[hex.size()] = '\0';
}

// gpg's code of ERRSIG for a key the keyring lacks.
constexpr string_view errSigNoPublicKey = "9";

// The signatures in the order gpg checked them. gpg 2.2 and later begin
// each with NEWSIG; gpg 1.4 has none, so a line of a signature's outcome
// (GOODSIG, EXPSIG, EXPKEYSIG, REVKEYSIG, BADSIG, ERRSIG) after another one
// begins the next too. VALIDSIG belongs to the good outcome before it and
// NO_PUBKEY to the ERRSIG of its key id.
class SignatureWalk {
  public:
    explicit SignatureWalk(Signatures& s) : s_(s) {}

    void line(const GpgLine& line) {
        switch (line.status) {
        case Status::newSig:
            close();
            open();
            break;
        case Status::goodSig:
            outcome(line, SignatureState::good);
            break;
        case Status::expSig:
            outcome(line, SignatureState::expiredSignature);
            break;
        case Status::expKeySig:
            outcome(line, SignatureState::expiredKey);
            break;
        case Status::revKeySig:
            outcome(line, SignatureState::revokedKey);
            break;
        case Status::badSig:
            outcome(line, SignatureState::bad);
            break;
        case Status::errSig: {
            const bool missing = statusField(line.args, 5) == errSigNoPublicKey;
            outcome(line, missing ? SignatureState::missingKey : SignatureState::uncheckable);
            // The fingerprint of the signing key, where the signature names
            // it (gpg 2.2 and later give it as the seventh field).
            copyUpperHex(current_.signingFingerprint, sizeof current_.signingFingerprint,
                         statusField(line.args, 6));
            break;
        }
        case Status::noPubKey:
            if (opened_ && hasOutcome_ && current_.state == SignatureState::uncheckable &&
                sameHexIgnoringCase(statusField(line.args, 0), current_.keyId))
                current_.state = SignatureState::missingKey;
            break;
        case Status::validSig:
            // The fingerprint of the key that signed first, its primary
            // key's last (the tenth field).
            if (opened_ && hasOutcome_ && verifiable(current_.state)) {
                copyUpperHex(current_.signingFingerprint, sizeof current_.signingFingerprint,
                             statusField(line.args, 0));
                copyUpperHex(current_.primaryFingerprint, sizeof current_.primaryFingerprint,
                             statusField(line.args, 9));
            }
            break;
        default:
            break;
        }
    }
    void close() {
        if (!opened_)
            return;
        opened_ = false;
        if (!hasOutcome_)
            return; // a NEWSIG that no outcome followed says nothing
        s_.states |= 1u << static_cast<unsigned>(current_.state);
        if (s_.count < maxSignatures)
            s_.list[s_.count++] = current_;
        else
            ++s_.more;
    }

  private:
    static bool verifiable(SignatureState state) {
        return state == SignatureState::good || state == SignatureState::expiredSignature ||
               state == SignatureState::expiredKey || state == SignatureState::revokedKey;
    }
    void open() {
        current_ = Signature{};
        opened_ = true;
        hasOutcome_ = false;
    }
    void outcome(const GpgLine& line, SignatureState state) {
        if (opened_ && hasOutcome_)
            close();
        if (!opened_)
            open();
        hasOutcome_ = true;
        current_.state = state;
        copyUpperHex(current_.keyId, sizeof current_.keyId, statusField(line.args, 0));
        if (line.status != Status::errSig) {
            const string_view name = statusFieldsFrom(line.args, 1);
            utf8UserIdForDisplay(current_.userId, sizeof current_.userId, name.data(), name.size());
        }
    }

    Signatures& s_;
    Signature current_;
    bool opened_ = false;
    bool hasOutcome_ = false;
};

void readSignatures(const GpgOutput& output, Signatures& signatures) {
    signatures = Signatures{};
    signatures.read = output.hasStatusLines();
    if (!signatures.read)
        return;
    SignatureWalk walk(signatures);
    for (GpgLine line : output)
        walk.line(line);
    walk.close();
}

// A signature that is not simply good: its text is shown below its warning
// only where gpg confirmed the data's integrity.
bool warnedSignature(const Signatures& s) {
    return s.any(SignatureState::bad) || s.any(SignatureState::expiredSignature) ||
           s.any(SignatureState::expiredKey) || s.any(SignatureState::revokedKey);
}

DecryptVerdict statusVerdict(const DecryptionWords& w, const DecryptionFacts& f,
                             const Signatures& signatures, bool& signatureUnchecked) {
    const bool integrity = w.goodMdc || (f.aead && w.okay);
    if (w.okay && !w.failed && f.plainWritten &&
        (f.exitCode == 0 || (w.signature && !w.errorOrFailure))) {
        if (warnedSignature(signatures) && !integrity)
            return DecryptVerdict::unverifiedSignature;
        signatureUnchecked = f.exitCode != 0;
        return DecryptVerdict::decrypted;
    }
    // With --batch, gpg 2.2 and later stop at a bad or expired signature:
    // before DECRYPTION_OKAY and the integrity check, with the plain file
    // written all the same.
    if (!w.okay && !w.failed && !w.badPassphrase &&
        (signatures.any(SignatureState::bad) || signatures.any(SignatureState::expiredSignature)))
        return DecryptVerdict::unverifiedSignature;
    if (w.badPassphrase || (w.forPassphrase && !w.okay))
        return DecryptVerdict::badPassphrase;
    if (w.encTo > 0 && w.noSecretKey >= w.encTo)
        return DecryptVerdict::noSecretKey;
    if (f.exitCode == 0 && !f.plainWritten)
        return DecryptVerdict::nothingWritten;
    return DecryptVerdict::failed;
}

DecryptVerdict messageVerdict(const DecryptionWords& w, const DecryptionFacts& f,
                              bool& signatureUnchecked) {
    if (f.plainWritten && (f.exitCode == 0 || (w.signatureWords && !w.failureWords))) {
        signatureUnchecked = f.exitCode != 0;
        return DecryptVerdict::decrypted;
    }
    if (w.wrongPassphraseWords)
        return DecryptVerdict::badPassphrase;
    if (w.noSecretKeyWords)
        return DecryptVerdict::noSecretKey;
    if (f.exitCode == 0 && !f.plainWritten)
        return DecryptVerdict::nothingWritten;
    return DecryptVerdict::failed;
}

DecryptVerdict verdictOf(const DecryptionWords& w, const DecryptionFacts& facts, bool statusLines,
                         const Signatures& signatures, bool& signatureUnchecked) {
    if (facts.end == RunEnd::outputTooLong || facts.end == RunEnd::fileTooLong || w.maxOutput)
        return DecryptVerdict::tooLarge;
    if (facts.end != RunEnd::ok)
        return DecryptVerdict::failed;
    // DECRYPTION_INFO without an integrity method is data without protection,
    // unless gpg checked it all the same (GOODMDC) or it is AEAD data.
    if ((w.unprotected && !w.goodMdc && !facts.aead) || w.notProtectedWords)
        return DecryptVerdict::notIntegrityProtected;
    if (w.badMdc)
        return DecryptVerdict::failed;
    return statusLines ? statusVerdict(w, facts, signatures, signatureUnchecked)
                       : messageVerdict(w, facts, signatureUnchecked);
}

} // namespace

void readDecryption(const GpgOutput& output, const DecryptionFacts& facts, DecryptResult& result) {
    result.fromStatusLines = output.hasStatusLines();
    result.signatureUnchecked = false;
    const DecryptionWords w = readDecryptionWords(output);
    // Control characters (and nothing else) are left out of the reason.
    std::size_t kept = 0;
    for (char c : w.reason) {
        if (kept + 1 >= sizeof result.reason)
            break;
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            result.reason[kept++] = c;
    }
    result.reason[kept] = '\0';
    readSignatures(output, result.signatures);
    DecryptVerdict verdict =
        verdictOf(w, facts, result.fromStatusLines, result.signatures, result.signatureUnchecked);
    // For a message for a passphrase alone, a failed attempt is a wrong
    // passphrase, whatever words gpg found for it.
    if (facts.forPassphrase && childRan(facts.end) &&
        (verdict == DecryptVerdict::failed || verdict == DecryptVerdict::noSecretKey))
        verdict = DecryptVerdict::badPassphrase;
    result.verdict = verdict;
    // The key that decrypted: its key id is the last 16 digits of a version 4
    // fingerprint; a key id named by the hint is one already.
    result.decryptedWith[0] = '\0';
    if (verdict == DecryptVerdict::decrypted) {
        string_view key = w.decryptionKey.size() == 40 ? w.decryptionKey.substr(24) : w.lastHint;
        if (key.size() == 16 && isHex(key))
            for (std::size_t i = 0; i <= key.size(); ++i)
                result.decryptedWith[i] =
                    i < key.size()
                        ? static_cast<char>(std::toupper(static_cast<unsigned char>(key[i])))
                        : '\0';
    }
}

// --- signing -----------------------------------------------------------------------

SigningWords readSigning(const GpgOutput& output) {
    SigningWords words;
    for (GpgLine line : output) {
        switch (line.status) {
        case Status::sigCreated:
            words.signatureMade = true;
            break;
        case Status::badPassphrase:
            words.badPassphrase = true;
            break;
        case Status::error:
        case Status::failure:
            if (const unsigned long code = leadingNumber(statusField(line.args, 1)) & 0xFFFFu;
                code == gpgErrorBadPassphrase || code == gpgErrorNoPassphrase)
                words.badPassphrase = true;
            break;
        default:
            break;
        }
    }
    return words;
}

// --- import ------------------------------------------------------------------------

namespace {

ImportedKey* addKey(ImportResult& r, string_view id) {
    for (std::size_t i = 0; i < r.count; ++i)
        if (sameHexIgnoringCase(r.keys[i].id, id))
            return nullptr;
    if (r.count == maxImportedKeys) {
        ++r.more;
        return nullptr;
    }
    ImportedKey& key = r.keys[r.count++];
    key = ImportedKey{};
    copyView(key.id, sizeof key.id, id);
    return &key;
}

// Whether the words of an import's line about one key say the key is in the
// keyring. Every such line quotes the key's user id, which the sender chose:
// only gpg's words after its last double quote count ("... imported", "not
// changed", "1 new user ID").
bool keyLineSaysImported(string_view rest) {
    const std::size_t quote = rest.rfind('"');
    if (quote == string_view::npos)
        return false;
    string_view outcome = rest.substr(quote + 1);
    if (outcome == gpgPhrase(P::importNotChanged) || endsWithPhrase(outcome, P::importImported))
        return true;
    // " N new ...": a count, then the new parts.
    if (outcome.empty() || outcome.front() != ' ')
        return false;
    outcome.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < outcome.size() && outcome[digits] >= '0' && outcome[digits] <= '9')
        ++digits;
    return digits > 0 && beginsWithPhrase(outcome.substr(digits), P::importNewParts);
}

// The count of a summary line "gpg:      label: N", or -1 for another line.
long summaryCount(const GpgLine& line, GpgPhrase label) {
    if (!line.message)
        return -1;
    const string_view words = line.words();
    if (!beginsWithPhrase(words, label))
        return -1;
    return static_cast<long>(leadingNumber(words.substr(std::strlen(gpgPhrase(label)))));
}

void readStatusImport(const GpgOutput& output, ImportResult& r) {
    for (GpgLine line : output) {
        if (line.status != Status::importOk)
            continue;
        const string_view fingerprint = statusField(line.args, 1);
        char checked[keyNameSize];
        if (!copyHex(checked, fingerprint))
            continue;
        if (ImportedKey* key = addKey(r, fingerprint)) {
            key->isFingerprint = true;
            key->reasons = static_cast<unsigned>(leadingNumber(statusField(line.args, 0)));
        }
    }
    r.verdict = r.count + r.more > 0 ? ImportVerdict::imported : ImportVerdict::noneImported;
}

void readMessageImport(const GpgOutput& output, ImportResult& r) {
    bool summary = false;
    long total = -1;
    long done = 0;
    for (GpgLine line : output) {
        if (line.message && beginsWithPhrase(line.text, P::importKeyLine)) {
            string_view rest = line.text.substr(std::strlen(gpgPhrase(P::importKeyLine)));
            const std::size_t colon = rest.find(':');
            const string_view id = rest.substr(0, colon);
            char checked[keyNameSize];
            if (colon != string_view::npos && copyHex(checked, id) &&
                keyLineSaysImported(rest.substr(colon + 1)))
                addKey(r, id);
            continue;
        }
        if (long n = summaryCount(line, P::importTotal); n >= 0) {
            summary = true;
            total = n;
            continue;
        }
        for (GpgPhrase count :
             {P::importCountImported, P::importCountUnchanged, P::importCountNewUserIds,
              P::importCountNewSubkeys, P::importCountNewSignatures, P::importCountNewRevocations})
            if (long n = summaryCount(line, count); n > 0)
                done += n;
    }
    const bool none = summary && (total == 0 || done == 0);
    r.verdict = none ? ImportVerdict::noneImported : ImportVerdict::imported;
}

} // namespace

void readImport(const GpgOutput& output, ImportResult& result) {
    result.count = 0;
    result.more = 0;
    result.fromStatusLines = output.hasStatusLines();
    if (result.fromStatusLines)
        readStatusImport(output, result);
    else
        readMessageImport(output, result);
}

} // namespace pellomar
