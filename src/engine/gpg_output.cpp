#include "engine/gpg_output.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "engine/charset.h"
#include "engine/gpg_phrases.h"

namespace pellomar {

namespace {

using std::string_view;
using P = GpgPhrase;

string_view phrase(GpgPhrase p) {
    return gpgPhrase(p);
}

bool startsWith(string_view text, string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(string_view text, string_view part) {
    return text.find(part) != string_view::npos;
}

// Whether a message line ends with a phrase (and perhaps "!"): gpg's own
// words, never a user id it quotes in the middle of a line.
bool endsWith(string_view line, string_view part) {
    if (!line.empty() && line.back() == '!')
        line.remove_suffix(1);
    return line.size() >= part.size() && line.substr(line.size() - part.size()) == part;
}

// The CR LF separated lines of an output, the piece after the last CR LF
// included. Nothing is copied: a line is a view into the output.
class Lines {
  public:
    explicit Lines(const char* text) : rest_(text ? text : ""), done_(!text) {}
    bool next(string_view& line) {
        if (done_)
            return false;
        const std::size_t end = rest_.find("\r\n");
        if (end == string_view::npos) {
            line = rest_;
            done_ = true;
            return true;
        }
        line = rest_.substr(0, end);
        rest_.remove_prefix(end + 2);
        return true;
    }

  private:
    string_view rest_;
    bool done_;
};

// The arguments of a status line of keyword (empty when it has none); false
// for any other line. A status line begins the line: what gpg prints of a
// message (a file name in a packet listing, a user id) never does.
bool status(string_view line, GpgPhrase keyword, string_view& args) {
    if (!startsWith(line, phrase(P::statusPrefix)))
        return false;
    line.remove_prefix(phrase(P::statusPrefix).size());
    if (!startsWith(line, phrase(keyword)))
        return false;
    line.remove_prefix(phrase(keyword).size());
    if (!line.empty() && line.front() != ' ')
        return false; // a longer keyword
    args = line.empty() ? line : line.substr(1);
    return true;
}

bool isStatus(string_view line, GpgPhrase keyword) {
    string_view args;
    return status(line, keyword, args);
}

// Field n (from 0) of blank-separated arguments, or the empty text.
string_view field(string_view args, int n) {
    for (int i = 0;; ++i) {
        const std::size_t blank = args.find(' ');
        if (i == n)
            return args.substr(0, blank);
        if (blank == string_view::npos)
            return {};
        args.remove_prefix(blank + 1);
    }
}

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

// The key id after ", ID " on a "gpg: encrypted with" line (empty when there
// is none, or more than fit).
string_view keyIdNamed(string_view line) {
    const std::size_t at = line.find(phrase(P::keyIdMark));
    if (at == string_view::npos)
        return {};
    string_view id = line.substr(at + phrase(P::keyIdMark).size());
    std::size_t n = 0;
    while (n < id.size() && std::isxdigit(static_cast<unsigned char>(id[n])))
        ++n;
    return n == 0 || n >= keyIdSize ? string_view() : id.substr(0, n);
}

// Calls visit(keyId, name) for each "gpg: encrypted with" line that a user id
// follows: the first line after it that does not begin with "gpg:" (gpg's own
// messages in between, such as a Windows gpg 2.x's note that it cannot
// convert a name to its console's code page, are stepped over), when it holds
// a double quote, its text between the first two double quotes or after the
// only one. Any other line disarms. Lines are cut to 511 characters, as a line
// buffer would hold them. With stopAtData, the walk ends where the encrypted
// data begins: what gpg says after that (or prints of the message) names no
// recipient. The walk ends when visit returns false.
template <typename Visit>
void walkPrintedRecipients(const char* output, bool stopAtData, Visit visit) {
    Lines lines(output);
    string_view named;
    bool armed = false;
    for (string_view line; lines.next(line);) {
        if (stopAtData && (isStatus(line, P::beginDecryption) || isStatus(line, P::plaintext)))
            return;
        line = line.substr(0, lineSize - 1);
        if (startsWith(line, phrase(P::encryptedWith))) {
            armed = true;
            named = keyIdNamed(line);
            continue;
        }
        if (startsWith(line, phrase(P::messagePrefix)) || !armed)
            continue;
        armed = false;
        const std::size_t open = line.find('"');
        if (open == string_view::npos)
            continue;
        string_view name = line.substr(open + 1);
        name = name.substr(0, name.find('"'));
        if (!visit(named, name))
            return;
    }
}

// Copies a view into a text buffer, cut to its capacity.
void copyView(char* dest, std::size_t capacity, string_view text) {
    copyText(dest, capacity, text.data(), text.size());
}

void namePrinted(Recipient& recipient, string_view name, unsigned printedCodePage) {
    char printed[lineSize];
    copyView(printed, sizeof printed, name);
    printedUserIdForDisplay(recipient.userId, sizeof recipient.userId, printed, printedCodePage);
}

Recipient* findRecipient(Recipients& r, string_view keyId) {
    for (std::size_t i = 0; i < r.count; ++i)
        if (sameHexIgnoringCase(r.list[i].keyId, keyId))
            return &r.list[i];
    return nullptr;
}

// A recipient more, or null when the list is full (it is counted).
Recipient* addRecipient(Recipients& r) {
    if (r.count == maxRecipients) {
        ++r.more;
        return nullptr;
    }
    Recipient& added = r.list[r.count++];
    added = Recipient{};
    return &added;
}

void readStatusRecipients(const char* output, unsigned printedCodePage, Recipients& r) {
    Lines lines(output);
    for (string_view line, args; lines.next(line);) {
        if (isStatus(line, P::beginDecryption) || isStatus(line, P::plaintext))
            break;
        if (status(line, P::encTo, args)) {
            const string_view id = field(args, 0);
            char keyId[keyIdSize];
            if (!copyHex(keyId, id) || findRecipient(r, id))
                continue;
            if (Recipient* added = addRecipient(r))
                copyText(added->keyId, sizeof added->keyId, keyId);
        } else if (status(line, P::userIdHint, args)) {
            const string_view id = field(args, 0);
            Recipient* named = isHex(id) ? findRecipient(r, id) : nullptr;
            if (named && !named->userId[0] && args.size() > id.size() + 1) {
                const string_view name = args.substr(id.size() + 1);
                utf8UserIdForDisplay(named->userId, sizeof named->userId, name.data(), name.size());
            }
        } else if (isStatus(line, P::needPassphraseSym)) {
            r.forPassphrase = true;
        }
    }
    // The keys the status lines name without a user id: the name gpg printed
    // for the same key.
    walkPrintedRecipients(output, true, [&](string_view id, string_view name) {
        for (std::size_t i = 0; i < r.count; ++i) {
            Recipient& recipient = r.list[i];
            if (!recipient.userId[0] && keyIdEndsWith(recipient.keyId, id)) {
                namePrinted(recipient, name, printedCodePage);
                break;
            }
        }
        return true;
    });
}

void readPrintedRecipients(const char* output, unsigned printedCodePage, Recipients& r) {
    walkPrintedRecipients(output, false, [&](string_view id, string_view name) {
        if (!id.empty() && findRecipient(r, id))
            return true;
        if (Recipient* added = addRecipient(r)) {
            copyView(added->keyId, sizeof added->keyId, id);
            namePrinted(*added, name, printedCodePage);
        }
        return true;
    });
}

} // namespace

bool hasStatusLines(const char* output) {
    Lines lines(output);
    for (string_view line; lines.next(line);)
        if (startsWith(line, phrase(P::statusPrefix)))
            return true;
    return false;
}

void findUserId(char* userId, std::size_t capacity, const char* output, char (*keyId)[keyIdSize]) {
    if (keyId)
        (*keyId)[0] = '\0';
    if (!userId || capacity == 0)
        return;
    userId[0] = '\0';
    walkPrintedRecipients(output, false, [&](string_view id, string_view name) {
        // The caller's buffer may be smaller than the line: the user id is cut to it.
        copyView(userId, capacity, name);
        if (keyId)
            copyView(*keyId, keyIdSize, id);
        return false;
    });
}

void readRecipients(const char* output, unsigned printedCodePage, Recipients& recipients) {
    recipients = Recipients{};
    if (hasStatusLines(output)) {
        recipients.fromStatusLines = true;
        readStatusRecipients(output, printedCodePage, recipients);
        if (recipients.count > 0 || recipients.more > 0)
            return;
        // Status lines without a recipient: a template that asks for them
        // but runs something that does not name one. gpg's messages may.
        recipients.fromStatusLines = false;
    }
    readPrintedRecipients(output, printedCodePage, recipients);
}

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
};

bool isSignatureStatus(string_view line) {
    for (GpgPhrase p : {P::signatureNew, P::signatureGood, P::signatureExpired,
                        P::signatureExpiredKey, P::signatureRevokedKey, P::signatureBad,
                        P::signatureError, P::signatureValid, P::signatureNoPublicKey})
        if (isStatus(line, p))
            return true;
    return false;
}

void readStatusWord(string_view line, DecryptionWords& w) {
    string_view args;
    if (isStatus(line, P::decryptionOkay)) {
        w.okay = true;
    } else if (isStatus(line, P::decryptionFailed)) {
        w.failed = true;
    } else if (isStatus(line, P::goodMdc)) {
        w.goodMdc = true;
    } else if (isStatus(line, P::badMdc)) {
        w.badMdc = true;
    } else if (status(line, P::decryptionInfo, args)) {
        // "mdc cipher" (1.4) or "mdc cipher aead" (2.2 and later).
        const string_view aead = field(args, 2);
        w.unprotected = field(args, 0) == "0" && (aead.empty() || aead == "0");
    } else if (isStatus(line, P::badPassphrase)) {
        w.badPassphrase = true;
    } else if (isStatus(line, P::needPassphraseSym)) {
        w.forPassphrase = true;
    } else if (status(line, P::error, args)) {
        w.errorOrFailure = true;
        if ((leadingNumber(field(args, 1)) & 0xFFFFu) == gpgErrorBadPassphrase)
            w.badPassphrase = true;
    } else if (isStatus(line, P::failure)) {
        w.errorOrFailure = true;
    } else if (isStatus(line, P::encTo)) {
        ++w.encTo;
    } else if (isStatus(line, P::noSecretKey)) {
        ++w.noSecretKey;
    } else if (isSignatureStatus(line)) {
        w.signature = true;
    }
}

DecryptionWords readDecryptionWords(const char* output, bool statusLines) {
    DecryptionWords w;
    bool inData = false;
    Lines lines(output);
    for (string_view line; lines.next(line);) {
        const bool message = startsWith(line, phrase(P::messagePrefix));
        if (message && endsWith(line, phrase(P::maxOutputExceeded)))
            w.maxOutput = true;
        if (message && (endsWith(line, phrase(P::notIntegrityProtected)) ||
                        endsWith(line, phrase(P::forcedToFail))))
            w.notProtectedWords = true;
        if (statusLines) {
            if (isStatus(line, P::beginDecryption))
                inData = true;
            else if (isStatus(line, P::endDecryption))
                inData = false;
            readStatusWord(line, w);
        }
        // gpg's reason: its last message about the data (with status lines,
        // between the data's first and last status line).
        if (message && !startsWith(line, phrase(P::encryptedWith)) && (inData || !statusLines)) {
            string_view reason = line.substr(phrase(P::messagePrefix).size());
            while (!reason.empty() && reason.front() == ' ')
                reason.remove_prefix(1);
            w.reason = reason;
        }
    }
    return w;
}

// Whether gpg decrypted the message although it ended with a nonzero exit
// code, read from its messages (a template without status lines). gpg writes
// the plain text and then ends with 1 or 2 when the signature inside cannot
// be checked (the signer's key is unknown) or is bad: the message was
// decrypted all the same, and the passphrase was right. Any sign of a failed
// decryption, of a message that was changed on its way, or of data gpg could
// not read, says otherwise; so does the want of a signature line, the only
// reason for the code taken here.
bool decryptedDespiteExitCode(string_view output) {
    for (GpgPhrase failure : {P::failedDecryption, P::forcedToFail, P::manipulated,
                              P::wrongPassphrase, P::invalidPacket, P::noOpenPgpData,
                              P::notIntegrityProtected, P::packetsNotFound, P::outOfMemory})
        if (contains(output, phrase(failure)))
            return false;
    return contains(output, phrase(P::signatureMade)) ||
           contains(output, phrase(P::cannotCheckSignature)) ||
           contains(output, phrase(P::badSignature)) || contains(output, phrase(P::goodSignature));
}

DecryptVerdict statusVerdict(const DecryptionWords& w, const DecryptionFacts& f,
                             bool& signatureUnchecked) {
    if (w.okay && !w.failed && f.plainWritten &&
        (f.exitCode == 0 || (w.signature && !w.errorOrFailure))) {
        signatureUnchecked = f.exitCode != 0;
        return DecryptVerdict::decrypted;
    }
    if (w.badPassphrase || (w.forPassphrase && !w.okay))
        return DecryptVerdict::badPassphrase;
    if (w.encTo > 0 && w.noSecretKey >= w.encTo)
        return DecryptVerdict::noSecretKey;
    if (f.exitCode == 0 && !f.plainWritten)
        return DecryptVerdict::nothingWritten;
    return DecryptVerdict::failed;
}

DecryptVerdict messageVerdict(const char* output, const DecryptionFacts& f,
                              bool& signatureUnchecked) {
    const string_view words = output ? output : "";
    if (f.plainWritten && (f.exitCode == 0 || decryptedDespiteExitCode(words))) {
        signatureUnchecked = f.exitCode != 0;
        return DecryptVerdict::decrypted;
    }
    if (contains(words, phrase(P::wrongPassphrase)))
        return DecryptVerdict::badPassphrase;
    if (contains(words, phrase(P::secretKeyNotAvailable)) ||
        contains(words, phrase(P::noSecretKeyWords)))
        return DecryptVerdict::noSecretKey;
    if (f.exitCode == 0 && !f.plainWritten)
        return DecryptVerdict::nothingWritten;
    return DecryptVerdict::failed;
}

} // namespace

void readDecryption(const char* output, const DecryptionFacts& facts, DecryptOutcome& outcome) {
    outcome = DecryptOutcome{};
    outcome.fromStatusLines = hasStatusLines(output);
    const DecryptionWords w = readDecryptionWords(output, outcome.fromStatusLines);
    // Control characters (and nothing else) are left out of the reason.
    std::size_t kept = 0;
    for (char c : w.reason) {
        if (kept + 1 >= sizeof outcome.reason)
            break;
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            outcome.reason[kept++] = c;
    }
    outcome.reason[kept] = '\0';

    if (facts.exec == execTooLong || w.maxOutput)
        outcome.verdict = DecryptVerdict::tooLarge;
    else if (facts.exec != execOk)
        outcome.verdict = DecryptVerdict::failed;
    else if (w.unprotected || w.notProtectedWords)
        outcome.verdict = DecryptVerdict::notIntegrityProtected;
    else if (w.badMdc)
        outcome.verdict = DecryptVerdict::failed;
    else if (outcome.fromStatusLines)
        outcome.verdict = statusVerdict(w, facts, outcome.signatureUnchecked);
    else
        outcome.verdict = messageVerdict(output, facts, outcome.signatureUnchecked);
}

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
    if (outcome == phrase(P::importNotChanged) ||
        (outcome.size() >= phrase(P::importImported).size() &&
         outcome.substr(outcome.size() - phrase(P::importImported).size()) ==
             phrase(P::importImported)))
        return true;
    // " N new ...": a count, then the new parts.
    if (outcome.empty() || outcome.front() != ' ')
        return false;
    outcome.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < outcome.size() && outcome[digits] >= '0' && outcome[digits] <= '9')
        ++digits;
    return digits > 0 && startsWith(outcome.substr(digits), phrase(P::importNewParts));
}

// The count of a summary line "gpg:      label: N", or -1 for another line.
long summaryCount(string_view line, GpgPhrase label) {
    if (!startsWith(line, phrase(P::messagePrefix)))
        return -1;
    line.remove_prefix(phrase(P::messagePrefix).size());
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (!startsWith(line, phrase(label)))
        return -1;
    return static_cast<long>(leadingNumber(line.substr(phrase(label).size())));
}

void readStatusImport(const char* output, ImportResult& r) {
    Lines lines(output);
    for (string_view line, args; lines.next(line);) {
        if (!status(line, P::importOk, args))
            continue;
        const string_view fingerprint = field(args, 1);
        char checked[keyNameSize];
        if (!copyHex(checked, fingerprint))
            continue;
        if (ImportedKey* key = addKey(r, fingerprint)) {
            key->isFingerprint = true;
            key->reasons = static_cast<unsigned>(leadingNumber(field(args, 0)));
        }
    }
    r.verdict = r.count + r.more > 0 ? ImportVerdict::imported : ImportVerdict::noneImported;
}

void readMessageImport(const char* output, ImportResult& r) {
    bool summary = false;
    long total = -1;
    long done = 0;
    Lines lines(output);
    for (string_view line; lines.next(line);) {
        if (startsWith(line, phrase(P::importKeyLine))) {
            string_view rest = line.substr(phrase(P::importKeyLine).size());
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

void readImport(const char* output, ImportResult& result) {
    result = ImportResult{};
    result.fromStatusLines = hasStatusLines(output);
    if (result.fromStatusLines)
        readStatusImport(output, result);
    else
        readMessageImport(output, result);
}

} // namespace pellomar
