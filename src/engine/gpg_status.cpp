/*
 * Splits one run's gpg output into lines and sorts them into status lines, gpg's own messages and
 * the rest. GpgOutput::read makes a single pass and keeps a small fixed-size record per line, with
 * offsets into the caller's text instead of copies; line() turns a record back into views of that
 * text. So read must come first, and the text must outlive each GpgLine taken from it. Keywords
 * are looked up in a constant table during that pass, and statusField and statusFieldsFrom then
 * take the arguments of a line apart.
 */
#include "engine/gpg_status.h"

#include <cstring>
#include <iterator>

namespace pellomar {

// Each row as seen with gpg 1.4.23, 2.2.40 (natively and the Windows builds
// under wine) and 2.4. "1.4 2.2 2.4" means: the same in all of them.
constexpr StatusRow statusRows[] = {
    {Status::encTo, "ENC_TO", "1.4 2.2 2.4: a recipient's key id, in the message's packet order"},
    {Status::userIdHint, "USERID_HINT",
     "1.4 (asking for a passphrase); 2.2 2.4 with loopback: the key id and user id of the key "
     "gpg wants a passphrase for"},
    {Status::needPassphrase, "NEED_PASSPHRASE",
     "1.4 2.2 2.4: the key id gpg wants a passphrase for, and its primary key's"},
    {Status::needPassphraseSym, "NEED_PASSPHRASE_SYM",
     "1.4 2.2 2.4: gpg tries a passphrase session key"},
    {Status::beginDecryption, "BEGIN_DECRYPTION",
     "1.4 2.2 2.4: the encrypted data begins: what gpg says of it follows"},
    {Status::plaintext, "PLAINTEXT", "1.4 2.2 2.4: the literal data begins"},
    {Status::decryptionInfo, "DECRYPTION_INFO",
     "1.4 (\"mdc cipher\"), 2.2 2.4 (\"mdc cipher aead\"); mdc 0 and no aead: not protected"},
    {Status::decryptionKey, "DECRYPTION_KEY",
     "2.2 2.4: the fingerprint of the key that decrypted, and of its primary key"},
    {Status::decryptionOkay, "DECRYPTION_OKAY",
     "1.4 2.2 2.4; also after --max-output stopped the plain file"},
    {Status::decryptionFailed, "DECRYPTION_FAILED", "1.4 2.2 2.4"},
    {Status::goodMdc, "GOODMDC", "1.4 2.2 2.4 (2.2 and later for AEAD data too)"},
    {Status::badMdc, "BADMDC", "1.4 2.2 2.4: the data was changed on its way"},
    {Status::badPassphrase, "BAD_PASSPHRASE",
     "1.4 (also in a detection run, which has no passphrase); not 2.2 with loopback"},
    {Status::noSecretKey, "NO_SECKEY", "1.4 2.2 2.4: no secret key for a recipient's key id"},
    {Status::error, "ERROR",
     "1.4 (pkdecrypt_failed 11), 2.2 (pkdecrypt_failed 67108875, "
     "symkey_decrypt.maybe_error 11_BAD_PASSPHRASE): a failed step and gpg's error code"},
    {Status::failure, "FAILURE",
     "2.2 2.4; 2.4 also ends every nonzero exit with \"gpg-exit <code>\""},
    {Status::endDecryption, "END_DECRYPTION", "1.4 2.2 2.4"},
    {Status::newSig, "NEWSIG",
     "2.2 2.4: a signature follows (1.4 has none: each outcome below begins one)"},
    {Status::goodSig, "GOODSIG", "1.4 2.2 2.4: key id and user id of a good signature"},
    {Status::expSig, "EXPSIG",
     "1.4 2.2 2.4: good but expired; 2.2 and 2.4 with --batch stop there, before "
     "DECRYPTION_OKAY and GOODMDC"},
    {Status::expKeySig, "EXPKEYSIG", "1.4 2.2 2.4: good, by a key that has expired"},
    {Status::revKeySig, "REVKEYSIG", "1.4 2.2 2.4: good, by a key that has been revoked"},
    {Status::badSig, "BADSIG",
     "1.4 2.2 2.4: exit code 1; 2.2 and 2.4 with --batch stop there, before DECRYPTION_OKAY "
     "and GOODMDC"},
    {Status::errSig, "ERRSIG",
     "1.4 (six fields), 2.2 2.4 (a seventh: the signing key's fingerprint); code 9: no "
     "public key, exit code 2"},
    {Status::validSig, "VALIDSIG",
     "1.4 2.2 2.4: the signing key's fingerprint first, the primary key's last (tenth)"},
    {Status::noPubKey, "NO_PUBKEY", "1.4 2.2 2.4: after the ERRSIG of a key the keyring lacks"},
    {Status::sigCreated, "SIG_CREATED",
     "1.4 2.2 2.4: a signature made, the signing key's fingerprint last"},
    {Status::importOk, "IMPORT_OK",
     "1.4 2.2 2.4: one key of an import, new or unchanged: reason flags, fingerprint"},
    {Status::importRes, "IMPORT_RES", "1.4 (14 counts), 2.2 2.4 (15): an import's counts"},
};

// Taken here because the header's declaration of the table leaves its length open.
const std::size_t statusRowCount = std::size(statusRows);

// Every keyword the plugin reads has its row, once.
constexpr bool oneRowPerStatus() {
    // Unlike the phrase table, this one is searched, so its rows may stand in any order. What
    // matters is that each value from encTo (2) to importRes (30) has exactly one row.
    for (int s = static_cast<int>(Status::encTo); s <= static_cast<int>(Status::importRes); ++s) {
        int rows = 0;
        for (const StatusRow& row : statusRows)
            rows += static_cast<int>(row.status) == s;
        if (rows != 1)
            return false;
    }
    // Catches a row for none or other, which the loop doesn't look for: 30 - 2 + 1 = 29 rows and
    // no more.
    return std::size(statusRows) == static_cast<std::size_t>(Status::importRes) -
                                        static_cast<std::size_t>(Status::encTo) + 1;
}
static_assert(oneRowPerStatus(), "one row for each status keyword");

namespace {

constexpr std::string_view statusPrefix = "[GNUPG:] ";
constexpr std::string_view messagePrefix = "gpg:";

// The whole keyword must match, case included, so that EXPSIG is never taken for EXPKEYSIG. An
// unknown keyword is no error and gives Status::other.
Status findKeyword(std::string_view keyword) {
    for (const StatusRow& row : statusRows)
        if (keyword == row.keyword)
            return row.status;
    return Status::other;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr cuts off at the end of text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

const char* statusKeyword(Status status) {
    for (const StatusRow& row : statusRows)
        if (row.status == status)
            return row.keyword;
    return "";
}

std::string_view GpgLine::words() const {
    if (!message)
        return {};
    // message is set only for a line that begins with "gpg:", so these four characters are there
    // to skip. A line of "gpg:" alone gives empty words.
    std::string_view rest = text.substr(messagePrefix.size());
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return rest;
}

// Each single blank ends a field, so two in a row enclose an empty one, which looks the same to
// the caller as a missing field. With "1 ABCD" and n = 1, the first round drops "1 " and the
// second returns "ABCD", where no blank is left and substr runs to the end.
std::string_view statusField(std::string_view args, int n) {
    for (int i = 0;; ++i) {
        const std::size_t blank = args.find(' ');
        if (i == n)
            return args.substr(0, blank);
        if (blank == std::string_view::npos)
            return {};
        args.remove_prefix(blank + 1);
    }
}

// Drops n fields with their blanks and leaves the rest uncut, for a last field that itself holds
// blanks. With n = 0 the arguments come back whole.
std::string_view statusFieldsFrom(std::string_view args, int n) {
    for (int i = 0; i < n; ++i) {
        const std::size_t blank = args.find(' ');
        if (blank == std::string_view::npos)
            return {};
        args.remove_prefix(blank + 1);
    }
    return args;
}

bool GpgOutput::read(const char* text, std::size_t size) {
    // A null text is read as an empty one. The state of an earlier read is cleared before anything
    // can fail, so a false return leaves count() at 0.
    text_ = text ? text : "";
    size_ = text ? size : 0;
    count_ = 0;
    statusLines_ = false;
    lines_.truncate(0);
    const std::string_view all(text_, size_);
    // A line per CR LF and the piece after the last: counted first, so that
    // the lines take one block.
    std::size_t lines = 1;
    // Has to count as the loop below splits: "a\r\nb\r\n" has two line ends and gives three lines,
    // the last one empty. Even an empty text gives one line.
    for (std::size_t p = all.find("\r\n"); p != std::string_view::npos; p = all.find("\r\n", p + 2))
        ++lines;
    // Offsets and lengths are kept in 32 bits, so a longer text is refused rather than cut to
    // wrong positions.
    if (size_ > UINT32_MAX || !lines_.reserve(lines * sizeof(Kept) + 1))
        return false;
    // Only the pair CR LF ends a line; a lone LF stays inside it. When the text ends in CR LF,
    // from equals its size at last, which substr allows, and the empty last line is kept.
    for (std::size_t from = 0;;) {
        const std::size_t end = all.find("\r\n", from);
        const std::string_view line =
            all.substr(from, end == std::string_view::npos ? end : end - from);
        Kept kept{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(line.size()),
                  Status::none, 0, false};
        if (startsWith(line, statusPrefix)) {
            std::string_view rest = line.substr(statusPrefix.size());
            const std::string_view keyword = rest.substr(0, rest.find(' '));
            kept.status = findKeyword(keyword);
            // In "[GNUPG:] ENC_TO KEYID" the prefix takes 9 characters and the keyword 6, so at is
            // 15, and 16 after the blank. A keyword without arguments ends the line, and at stays
            // at its end, giving empty args.
            std::size_t at = statusPrefix.size() + keyword.size();
            if (at < line.size())
                ++at; // the blank after the keyword
            // argsAt is a single byte. The longest keyword in the table, NEED_PASSPHRASE_SYM,
            // needs 9 + 19 + 1 = 29, so the cap touches only unknown keywords.
            kept.argsAt = static_cast<std::uint8_t>(at > 255 ? 255 : at);
            if (at > 255)
                kept.status = Status::other; // no keyword of ours is that long
            // Set for unknown keywords too: it tells that gpg was writing status lines, not that
            // one we read was among them.
            statusLines_ = true;
        } else {
            kept.message = startsWith(line, messagePrefix);
        }
        lines_.append(&kept, sizeof kept); // reserved above: never fails
        ++count_;
        if (end == std::string_view::npos)
            break;
        from = end + 2;
    }
    return true;
}

// i must be below count(), as nothing checks it here. The record was stored as plain bytes, so it
// is copied out with memcpy instead of being read through a cast pointer.
GpgLine GpgOutput::line(std::size_t i) const {
    Kept kept;
    std::memcpy(&kept, lines_.data() + i * sizeof(Kept), sizeof kept);
    GpgLine line;
    line.text = std::string_view(text_ + kept.begin, kept.length);
    line.status = kept.status;
    line.message = kept.message;
    // For other lines args stays empty; argsAt is 0 there and would otherwise give the whole line
    // as arguments.
    if (kept.status != Status::none)
        line.args = line.text.substr(kept.argsAt);
    return line;
}

} // namespace pellomar
