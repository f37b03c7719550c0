// gpg's status lines, read once, against a plain reference: the recipients
// of a detection (the key ids of "[GNUPG:] ENC_TO" before the data begins, in
// upper case, every one, one named again among the first 64 once), the keys
// of an import (the fingerprints of "[GNUPG:] IMPORT_OK", each once, at most
// maxImportedKeys and the rest counted, with their reason flags; none means
// none imported), and a decryption's verdict, which must be one of the kinds
// with a terminated, control-free reason (for a message for a passphrase
// alone, a failure is a wrong passphrase).
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gpg_output.h"
#include "engine/gpg_status.h"
#include "filters/signature_lines.h"
#include "fuzz_support.h"
#include "platform/buffer.h"

using namespace pellomar;

namespace {

// The arguments of a status line of keyword, or false.
bool statusArgs(std::string_view line, const std::string& keyword, std::string_view& args) {
    // On success args is a view into the caller's line, valid only while that text lives; on
    // failure it is left untouched.
    const std::string prefix = "[GNUPG:] " + keyword;
    if (line.substr(0, prefix.size()) != prefix)
        return false;
    line.remove_prefix(prefix.size());
    // The keyword must end at a blank or at the line's end, so "ENC_TOX" is not taken for
    // "ENC_TO".
    if (!line.empty() && line[0] != ' ')
        return false;
    args = line.empty() ? line : line.substr(1);
    return true;
}

std::string firstField(std::string_view args) {
    return std::string(args.substr(0, args.find(' ')));
}

// Fields are parted by exactly one blank: "1 AB" gives "AB", but "1  AB" gives an empty field,
// which hexOfAtMost then refuses.
std::string secondField(std::string_view args) {
    const std::size_t blank = args.find(' ');
    if (blank == std::string_view::npos)
        return {};
    return firstField(args.substr(blank + 1));
}

bool hexOfAtMost(const std::string& text, std::size_t most) {
    if (text.empty() || text.size() > most)
        return false;
    // The unsigned type matters: isxdigit is undefined for the negative values that bytes from
    // 0x80 up have in a signed char.
    for (unsigned char c : text)
        if (!std::isxdigit(c))
            return false;
    return true;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Any keyword counts here, even one that neither reference reads. The import check relies on that
// difference.
bool anyStatusLine(const std::string& output) {
    for (std::string_view line : fuzz::pieces(output, "\r\n"))
        if (line.substr(0, 9) == "[GNUPG:] ")
            return true;
    return false;
}

// ids and reasons run in parallel, one reason per id; more counts what came after the list was
// full.
struct Ids {
    std::vector<std::string> ids;
    std::vector<unsigned> reasons;
    std::size_t more = 0;
};

// Adds id unless it is among the first `looked` ids already; beyond `most`
// ids it is only counted.
void addOnce(Ids& ids, const std::string& id, std::size_t most, std::size_t looked,
             unsigned reasons = 0) {
    for (std::size_t i = 0; i < ids.ids.size() && i < looked; ++i)
        if (upper(ids.ids[i]) == upper(id))
            return;
    if (ids.ids.size() == most) {
        ++ids.more;
        return;
    }
    ids.ids.push_back(id);
    ids.reasons.push_back(reasons);
}

Ids recipientsReference(const std::string& output) {
    Ids r;
    std::string_view args;
    for (std::string_view line : fuzz::pieces(output, "\r\n")) {
        if (statusArgs(line, "BEGIN_DECRYPTION", args) || statusArgs(line, "PLAINTEXT", args))
            break;
        if (statusArgs(line, "ENC_TO", args) && hexOfAtMost(firstField(args), keyIdHexSize - 1))
            addOnce(r, upper(firstField(args)), SIZE_MAX, 64);
        // The key gpg asks a passphrase for and no ENC_TO named (one of the
        // first 64 ends with it): an anonymous recipient's, one more.
        if (statusArgs(line, "USERID_HINT", args) &&
            hexOfAtMost(firstField(args), keyIdHexSize - 1)) {
            const std::string id = upper(firstField(args));
            bool named = false;
            for (std::size_t i = 0; i < r.ids.size() && i < 64; ++i)
                named =
                    named || (r.ids[i].size() >= id.size() &&
                              r.ids[i].compare(r.ids[i].size() - id.size(), id.size(), id) == 0);
            if (!named)
                addOnce(r, id, SIZE_MAX, 64);
        }
    }
    return r;
}

Ids importReference(const std::string& output) {
    Ids r;
    std::string_view args;
    for (std::string_view line : fuzz::pieces(output, "\r\n")) {
        if (!statusArgs(line, "IMPORT_OK", args) ||
            !hexOfAtMost(secondField(args), keyNameSize - 1))
            continue;
        unsigned long reasons = 0;
        for (char c : firstField(args)) {
            if (c < '0' || c > '9')
                break;
            reasons = reasons * 10 + static_cast<unsigned long>(c - '0');
            if (reasons > 0xFFFFFFFFul) {
                reasons = 0;
                break;
            }
        }
        addOnce(r, secondField(args), maxImportedKeys, SIZE_MAX, static_cast<unsigned>(reasons));
    }
    return r;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids)
        out += id + " ";
    return out;
}

bool hexUpper(const char* text, std::size_t capacity) {
    const std::size_t length = strnlen(text, capacity);
    if (length == capacity)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            std::islower(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool beginsWith(const std::string& line, const char* start) {
    return line.compare(0, std::strlen(start), start) == 0;
}

// The key the contact is assigned in the lines' check: the seeds' Alice.
constexpr const char* assignedFingerprint = "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA";

// What the decryption read of the signatures, and the lines shown for them
// with that key assigned and no verified mark: whole lines of printable
// characters, and a claim of the assigned key at the start of a line only for
// a signature whose primary key fingerprint is all of the assigned one's.
void checkSignatures(const Signatures& signatures, bool status) {
    FUZZ_CHECK(signatures.count <= maxSignatures, "more signatures kept than there is room");
    FUZZ_CHECK(signatures.read == status, "signatures read or not");
    bool byAssigned = false;
    for (std::size_t i = 0; i < signatures.count; ++i) {
        const Signature& signature = signatures.list[i];
        FUZZ_CHECK(hexUpper(signature.keyId, sizeof signature.keyId), "key id");
        FUZZ_CHECK(hexUpper(signature.signingFingerprint, sizeof signature.signingFingerprint),
                   "signing fingerprint");
        FUZZ_CHECK(hexUpper(signature.primaryFingerprint, sizeof signature.primaryFingerprint),
                   "primary fingerprint");
        FUZZ_CHECK(std::memchr(signature.userId, 0, sizeof signature.userId) != nullptr,
                   "user id not terminated");
        byAssigned =
            byAssigned || std::strcmp(signature.primaryFingerprint, assignedFingerprint) == 0;
    }
    AssignedKey assigned;
    assigned.state = AssignedKey::State::known;
    copyText(assigned.fingerprint, sizeof assigned.fingerprint, assignedFingerprint);
    copyText(assigned.longKeyId, sizeof assigned.longKeyId, assignedFingerprint + 24);
    platform::Buffer shown;
    FUZZ_CHECK(appendSignatureLines(signatures, assigned, VerifiedMark{}, shown) &&
                   shown.terminate(),
               "the lines not made");
    const std::string text(shown.c_str(), shown.size());
    FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0,
               "the lines do not end with a line end");
    for (std::string_view piece : fuzz::pieces(text, "\r\n")) {
        const std::string line(piece);
        for (unsigned char c : line)
            FUZZ_CHECK(c >= 0x20 && c != 0x7F,
                       "a control character in a line: " + fuzz::visible(line));
        FUZZ_CHECK(
            byAssigned ||
                !(beginsWith(line, "Signed by the key assigned") ||
                  beginsWith(line, "The signature has EXPIRED. It was made by the key assigned")),
            "the assigned key claimed: " + fuzz::visible(line));
        FUZZ_CHECK(!beginsWith(line, "Signed by the key you verified") &&
                       !beginsWith(line, "The signature has EXPIRED. It was made by the key you"),
                   "a verified key claimed without a mark: " + fuzz::visible(line));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::host();
    const std::string output = fuzz::cText(data, size);
    const bool status = anyStatusLine(output);

    GpgOutput lines;
    FUZZ_CHECK(lines.read(output.data(), output.size()), "the lines not read");
    FUZZ_CHECK(lines.hasStatusLines() == status, "status lines or not");

    Recipients recipients;
    FUZZ_CHECK(readRecipients(lines, 0, recipients), "the recipients not read");
    const Ids wanted = recipientsReference(output);
    if (status && !wanted.ids.empty()) {
        std::vector<std::string> got;
        for (std::size_t i = 0; i < recipients.count(); ++i)
            got.push_back(recipients.keyId(i));
        FUZZ_CHECK(recipients.fromStatusLines, "recipients not read from the status lines");
        FUZZ_CHECK(got == wanted.ids,
                   "recipients\n" + fuzz::expectedGot(joined(wanted.ids), joined(got)));
        // The first name is one of theirs.
        if (recipients.userIdKeyId[0]) {
            bool among = false;
            for (const std::string& id : got)
                among = among || id == recipients.userIdKeyId;
            FUZZ_CHECK(among, "the name of no recipient: " + fuzz::visible(recipients.userIdKeyId));
        }
    } else {
        FUZZ_CHECK(!recipients.fromStatusLines, "recipients from status lines that name none");
    }
    FUZZ_CHECK(std::memchr(recipients.userId, 0, sizeof recipients.userId) != nullptr,
               "user id not terminated");
    FUZZ_CHECK(std::memchr(recipients.userIdKeyId, 0, sizeof recipients.userIdKeyId) != nullptr,
               "user id's key id not terminated");

    ImportResult imported;
    readImport(lines, imported);
    FUZZ_CHECK(imported.fromStatusLines == status, "import: status lines or not");
    if (status) {
        const Ids keys = importReference(output);
        std::vector<std::string> got;
        std::vector<unsigned> reasons;
        for (std::size_t i = 0; i < imported.count; ++i) {
            got.push_back(imported.keys[i].id);
            reasons.push_back(imported.keys[i].reasons);
        }
        FUZZ_CHECK(got == keys.ids,
                   "imported\n" + fuzz::expectedGot(joined(keys.ids), joined(got)));
        FUZZ_CHECK(reasons == keys.reasons, "import reasons");
        FUZZ_CHECK(imported.more == keys.more, "imported keys beyond the list");
        const bool any = !keys.ids.empty() || keys.more > 0;
        FUZZ_CHECK((imported.verdict == ImportVerdict::imported) == any, "import verdict");
    }

    for (bool written : {false, true}) {
        for (bool forPassphrase : {false, true}) {
            DecryptResult outcome;
            readDecryption(lines, {RunEnd::ok, written ? 2u : 0u, written, forPassphrase}, outcome);
            const std::size_t length = strnlen(outcome.reason, sizeof outcome.reason);
            FUZZ_CHECK(length < sizeof outcome.reason, "reason not terminated");
            for (std::size_t i = 0; i < length; ++i)
                FUZZ_CHECK(static_cast<unsigned char>(outcome.reason[i]) >= 0x20 &&
                               outcome.reason[i] != 0x7F,
                           "control character in the reason");
            FUZZ_CHECK(outcome.verdict != DecryptVerdict::decrypted || written,
                       "decrypted without a plain file");
            FUZZ_CHECK(!forPassphrase || (outcome.verdict != DecryptVerdict::failed &&
                                          outcome.verdict != DecryptVerdict::noSecretKey),
                       "a failed attempt at a passphrase that is no wrong passphrase");
            FUZZ_CHECK(outcome.verdict != DecryptVerdict::notEncrypted,
                       "a run's output that refuses the message");
            checkSignatures(outcome.signatures, status);
        }
    }
    return 0;
}
