/*
 * Finds gpg's English wording in a piece of its output. A constant table pairs each GpgPhrase with
 * its text and a flag for ignoring letter case; the enum value itself is the row's index, which a
 * check at compile time enforces. The three tests (anywhere, at the end, at the start) fetch the
 * row, make sure the text is long enough and compare through sameAt, except that a case-sensitive
 * search anywhere goes to string_view's find. The use column is not acted on here: whether a
 * phrase may be read at all is the caller's decision.
 */
#include "engine/gpg_phrases.h"

#include <iterator>

namespace pellomar {

namespace {

constexpr PhraseUse always = PhraseUse::noStatusLine;
constexpr PhraseUse oldTemplates = PhraseUse::withoutStatusLines;
} // namespace

// Each row as seen with gpg 1.4.23, 2.2.40 (natively and the Windows builds
// under wine) and 2.4. "1.4 2.2 2.4" means: the same in all of them.
constexpr GpgPhraseRow gpgPhrases[] = {
    {GpgPhrase::encryptedWith, "gpg: encrypted with ", always, false,
     "1.4 2.2 (\"1024-bit RSA key\"), 2.4 (\"rsa3072 key\"); the name of the key, which no "
     "status line gives without a passphrase asked for, is on the next line"},
    {GpgPhrase::keyIdMark, ", ID ", always, false, "1.4 (8 hex digits), 2.2 2.4 (16)"},
    {GpgPhrase::maxOutputExceeded, "exceeded --max-output limit", always, false,
     "1.4 2.2 (never translated), exit code 2; 2.4 writes the two characters \\n behind it"},
    {GpgPhrase::notIntegrityProtected, "not integrity protected", always, false,
     "1.4 2.2 2.4: also said where DECRYPTION_INFO is missing"},
    {GpgPhrase::forcedToFail, "decryption forced to fail", always, false, "2.2 2.4"},
    {GpgPhrase::failedDecryption, "decryption failed", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::manipulated, "has been manipulated", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::wrongPassphrase, "bad passphrase", oldTemplates, true,
     "1.4 (\"bad passphrase\"), 2.2 2.4 (\"Bad passphrase\")"},
    {GpgPhrase::invalidPacket, "invalid packet", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::noOpenPgpData, "no valid OpenPGP data", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::packetsNotFound, "packet(s) not found", oldTemplates, false, "1.4 2.2"},
    {GpgPhrase::outOfMemory, "out of memory", oldTemplates, true,
     "1.4 (\"out of memory\"), 2.2 (\"Out of memory\")"},
    {GpgPhrase::secretKeyNotAvailable, "secret key not available", oldTemplates, false, "1.4"},
    {GpgPhrase::noSecretKeyWords, "No secret key", oldTemplates, false,
     "2.2 2.4 (2.2 also after a wrong passphrase: read that first)"},
    {GpgPhrase::signatureMade, "gpg: Signature made", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::cannotCheckSignature, "gpg: Can't check signature", oldTemplates, false,
     "1.4 2.2 2.4"},
    {GpgPhrase::badSignature, "gpg: BAD signature", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::goodSignature, "gpg: Good signature", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::versionLine, "gpg (GnuPG) ", always, false,
     "1.4 2.2 2.4 (a Windows 2.x without a console prints other lines first)"},
    {GpgPhrase::homeLine, "Home: ", always, false,
     "1.4 (\"~/.gnupg\" natively, \"C:/users/NAME/AppData/Roaming/gnupg\" on Windows), "
     "2.2 (\"/root/.gnupg\", the Windows one as 1.4)"},
    {GpgPhrase::importKeyLine, "gpg: key ", oldTemplates, false,
     "1.4 (8 hex digits), 2.2 2.4 (16)"},
    {GpgPhrase::importNotChanged, " not changed", oldTemplates, false,
     "1.4 2.2 2.4, after the quoted user id"},
    {GpgPhrase::importImported, " imported", oldTemplates, false,
     "1.4 2.2 2.4 (\"public key ... imported\", \"revocation certificate imported\")"},
    {GpgPhrase::importNewParts, " new ", oldTemplates, false,
     "1.4 2.2 2.4 (\"1 new user ID\", \"2 new signatures\", \"1 new subkey\")"},
    {GpgPhrase::importTotal, "Total number processed: ", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::importCountImported, "imported: ", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::importCountUnchanged, "unchanged: ", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewUserIds, "new user IDs: ", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewSubkeys, "new subkeys: ", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewSignatures, "new signatures: ", oldTemplates, false, "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewRevocations, "new key revocations: ", oldTemplates, false,
     "1.4 2.2 2.4"},
};

// The header declares the table without a length, so code outside this file needs this count to
// walk it.
const std::size_t gpgPhraseCount = std::size(gpgPhrases);

// rowOf indexes the table without searching it, so each row must sit at the number of its phrase.
// With failedDecryption (5) and manipulated (6) swapped, the build stops here instead of each
// giving the other's text. An empty text is refused too, because it would be found in any line.
constexpr bool oneRowPerPhraseInItsPlace() {
    for (std::size_t i = 0; i < std::size(gpgPhrases); ++i)
        if (static_cast<std::size_t>(gpgPhrases[i].phrase) != i || !gpgPhrases[i].text[0] ||
            !gpgPhrases[i].versions[0])
            return false;
    // The loop sees only rows that exist, so a row left off the end shows only in the count: the
    // last phrase has the value 30, which asks for 31 rows. That phrase is named here by hand, so
    // one added after it must take its place.
    return std::size(gpgPhrases) ==
           static_cast<std::size_t>(GpgPhrase::importCountNewRevocations) + 1;
}
static_assert(oneRowPerPhraseInItsPlace(), "one row per phrase, in the order of GpgPhrase");

namespace {

// There is no range check: phrase must be one of the enumerators, not a number cast to the type.
const GpgPhraseRow& rowOf(GpgPhrase phrase) {
    return gpgPhrases[static_cast<std::size_t>(phrase)];
}

// Folds A to Z only, whatever the locale: 'B' is 66 and becomes 66 - 65 + 97 = 98, 'b'. Bytes
// outside ASCII stay as they are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The caller makes sure that at + phrase.size() is within text, since the loop below indexes
// without a check.
bool sameAt(std::string_view text, std::size_t at, const GpgPhraseRow& row,
            std::string_view phrase) {
    if (!row.anyCase)
        return text.substr(at, phrase.size()) == phrase;
    for (std::size_t i = 0; i < phrase.size(); ++i)
        if (lower(text[at + i]) != lower(phrase[i]))
            return false;
    return true;
}

} // namespace

const char* gpgPhrase(GpgPhrase phrase) {
    return rowOf(phrase).text;
}

bool holdsPhrase(std::string_view text, GpgPhrase phrase) {
    const GpgPhraseRow& row = rowOf(phrase);
    const std::string_view p(row.text);
    if (!row.anyCase)
        return text.find(p) != std::string_view::npos;
    // The length is added to at, not subtracted from text.size(), which would wrap around for a
    // text shorter than the phrase. In "gpg: Bad passphrase" (19 characters) the phrase has 14, so
    // the last place tried is 5, where it matches.
    for (std::size_t at = 0; at + p.size() <= text.size(); ++at)
        if (sameAt(text, at, row, p))
            return true;
    return false;
}

bool endsWithPhrase(std::string_view text, GpgPhrase phrase) {
    const GpgPhraseRow& row = rowOf(phrase);
    const std::string_view p(row.text);
    // Just one "!" is dropped, and only from this function's own view. "has been manipulated!"
    // goes from 21 characters to 20, the phrase's length, and is then compared at place 0.
    if (!text.empty() && text.back() == '!')
        text.remove_suffix(1);
    // The length test must come first: with a shorter text the subtraction would wrap around to a
    // huge position.
    return text.size() >= p.size() && sameAt(text, text.size() - p.size(), row, p);
}

bool beginsWithPhrase(std::string_view text, GpgPhrase phrase) {
    const GpgPhraseRow& row = rowOf(phrase);
    const std::string_view p(row.text);
    return text.size() >= p.size() && sameAt(text, 0, row, p);
}

} // namespace pellomar
