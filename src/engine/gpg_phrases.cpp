/*
 * Supplies the literal texts the plugin searches gpg's output for, so a wording that differs
 * between gpg versions is changed in one place. Callers name a phrase by its enumerator, and
 * gpgPhrase uses that enumerator's value as the index into the table, so the rows have to stand in
 * the order of GpgPhrase. The table is constant data and needs no set-up call. Spaces at either
 * end of a text are part of what is matched, and a text may leave out a first letter whose case
 * varies: "ad passphrase" is found in both "bad passphrase" and "Bad passphrase".
 */
#include "engine/gpg_phrases.h"

namespace pellomar {

// Each row as seen with gpg 1.4.23, 2.2.40 (natively and the Windows builds
// under wine) and 2.4.8. "1.4 2.2 2.4" means: the same in all of them.
const GpgPhraseRow gpgPhrases[] = {
    {GpgPhrase::statusPrefix, "[GNUPG:] ", "1.4 2.2 2.4"},
    {GpgPhrase::encTo, "ENC_TO", "1.4 2.2 2.4"},
    {GpgPhrase::userIdHint, "USERID_HINT", "1.4 (asking for a passphrase); 2.2 with loopback"},
    {GpgPhrase::beginDecryption, "BEGIN_DECRYPTION", "1.4 2.2 2.4"},
    {GpgPhrase::plaintext, "PLAINTEXT", "1.4 2.2 2.4"},
    {GpgPhrase::decryptionInfo, "DECRYPTION_INFO",
     "1.4 (\"mdc cipher\"), 2.2 2.4 (\"mdc cipher aead\"); mdc 0 and no aead: not protected"},
    {GpgPhrase::decryptionOkay, "DECRYPTION_OKAY",
     "1.4 2.2 2.4; also after --max-output stopped the plain file"},
    {GpgPhrase::decryptionFailed, "DECRYPTION_FAILED", "1.4 2.2 2.4"},
    {GpgPhrase::goodMdc, "GOODMDC", "1.4 2.2 2.4 (2.2 and later for AEAD data too)"},
    {GpgPhrase::badMdc, "BADMDC", "1.4 2.2 2.4"},
    {GpgPhrase::badPassphrase, "BAD_PASSPHRASE",
     "1.4 (also in a detection run, which has no passphrase); not 2.2 with loopback"},
    {GpgPhrase::needPassphraseSym, "NEED_PASSPHRASE_SYM", "1.4 2.2 2.4"},
    {GpgPhrase::noSecretKey, "NO_SECKEY", "1.4 2.2 2.4"},
    {GpgPhrase::error, "ERROR",
     "1.4 (pkdecrypt_failed 11), 2.2 (pkdecrypt_failed 67108875, "
     "symkey_decrypt.maybe_error 11_BAD_PASSPHRASE)"},
    {GpgPhrase::failure, "FAILURE", "2.2 2.4"},
    {GpgPhrase::endDecryption, "END_DECRYPTION", "1.4 2.2 2.4"},
    {GpgPhrase::signatureNew, "NEWSIG", "2.2 2.4"},
    {GpgPhrase::signatureGood, "GOODSIG", "1.4 2.2 2.4"},
    {GpgPhrase::signatureExpired, "EXPSIG", "1.4 2.2 2.4"},
    {GpgPhrase::signatureExpiredKey, "EXPKEYSIG", "1.4 2.2 2.4"},
    {GpgPhrase::signatureRevokedKey, "REVKEYSIG", "1.4 2.2 2.4"},
    {GpgPhrase::signatureBad, "BADSIG", "1.4 2.2 2.4"},
    {GpgPhrase::signatureError, "ERRSIG", "1.4 2.2 2.4"},
    {GpgPhrase::signatureValid, "VALIDSIG", "1.4 2.2 2.4"},
    {GpgPhrase::signatureNoPublicKey, "NO_PUBKEY", "1.4 2.2 2.4"},
    {GpgPhrase::importOk, "IMPORT_OK", "1.4 2.2 2.4"},
    {GpgPhrase::importResult, "IMPORT_RES", "1.4 (14 counts), 2.2 2.4 (15)"},
    {GpgPhrase::messagePrefix, "gpg:", "1.4 2.2 2.4"},
    {GpgPhrase::encryptedWith, "gpg: encrypted with ",
     "1.4 2.2 (\"1024-bit RSA key\"), 2.4 (\"rsa3072 key\")"},
    {GpgPhrase::keyIdMark, ", ID ", "1.4 (8 hex digits), 2.2 2.4 (16)"},
    {GpgPhrase::failedDecryption, "decryption failed", "1.4 2.2 2.4"},
    {GpgPhrase::forcedToFail, "decryption forced to fail", "2.2 2.4"},
    {GpgPhrase::manipulated, "has been manipulated", "1.4 2.2 2.4"},
    {GpgPhrase::wrongPassphrase, "ad passphrase",
     "1.4 (\"bad passphrase\"), 2.2 2.4 (\"Bad passphrase\")"},
    {GpgPhrase::invalidPacket, "invalid packet", "1.4 2.2 2.4"},
    {GpgPhrase::noOpenPgpData, "no valid OpenPGP data", "1.4 2.2 2.4"},
    {GpgPhrase::notIntegrityProtected, "not integrity protected", "1.4 2.2 2.4"},
    {GpgPhrase::packetsNotFound, "packet(s) not found", "1.4 2.2"},
    {GpgPhrase::outOfMemory, "ut of memory", "1.4 (\"out of memory\"), 2.2 (\"Out of memory\")"},
    {GpgPhrase::secretKeyNotAvailable, "secret key not available", "1.4"},
    {GpgPhrase::noSecretKeyWords, "No secret key",
     "2.2 2.4 (2.2 also after a wrong passphrase: read that first)"},
    {GpgPhrase::maxOutputExceeded, "exceeded --max-output limit",
     "1.4 2.2 (never translated), exit code 2"},
    {GpgPhrase::signatureMade, "gpg: Signature made", "1.4 2.2 2.4"},
    {GpgPhrase::cannotCheckSignature, "gpg: Can't check signature", "1.4 2.2 2.4"},
    {GpgPhrase::badSignature, "gpg: BAD signature", "1.4 2.2 2.4"},
    {GpgPhrase::goodSignature, "gpg: Good signature", "1.4 2.2 2.4"},
    {GpgPhrase::versionLine, "gpg (GnuPG) ",
     "1.4 2.2 2.4 (a Windows 2.x without a console prints other lines first)"},
    {GpgPhrase::homeLine, "Home: ",
     "1.4 (\"~/.gnupg\" natively, \"C:/users/NAME/AppData/Roaming/gnupg\" on Windows), "
     "2.2 (\"/root/.gnupg\", the Windows one as 1.4)"},
    {GpgPhrase::importKeyLine, "gpg: key ", "1.4 (8 hex digits), 2.2 2.4 (16)"},
    {GpgPhrase::importNotChanged, " not changed", "1.4 2.2 2.4, after the quoted user id"},
    {GpgPhrase::importImported, " imported",
     "1.4 2.2 2.4 (\"public key ... imported\", \"revocation certificate imported\")"},
    {GpgPhrase::importNewParts, " new ",
     "1.4 2.2 2.4 (\"1 new user ID\", \"2 new signatures\", \"1 new subkey\")"},
    {GpgPhrase::importTotal, "Total number processed: ", "1.4 2.2 2.4"},
    {GpgPhrase::importCountImported, "imported: ", "1.4 2.2 2.4"},
    {GpgPhrase::importCountUnchanged, "unchanged: ", "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewUserIds, "new user IDs: ", "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewSubkeys, "new subkeys: ", "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewSignatures, "new signatures: ", "1.4 2.2 2.4"},
    {GpgPhrase::importCountNewRevocations, "new key revocations: ", "1.4 2.2 2.4"},
};

// Counted here because the header declares the array without a bound: sizeof works only where the
// initializer has been seen, so other files that walk the table need this number.
const std::size_t gpgPhraseCount = sizeof gpgPhrases / sizeof gpgPhrases[0];

// The enumerators count up from 0 without gaps, so the last one's value plus 1 is the number of
// rows needed. A row left out or added alone stops the build. Only the count is compared: two rows
// in swapped places still compile, and each phrase would then return the other's text. When a
// phrase is added behind importCountNewRevocations, this line has to name the new last enumerator.
static_assert(sizeof gpgPhrases / sizeof gpgPhrases[0] ==
                  static_cast<std::size_t>(GpgPhrase::importCountNewRevocations) + 1,
              "one row per phrase");

// The pointer returned is to a string literal: it stays valid for the whole run, and the caller
// neither frees nor changes it.
const char* gpgPhrase(GpgPhrase phrase) {
    // Takes the row by position and does not look at its phrase field: statusPrefix is 0 and gives
    // the first row, "[GNUPG:] ", encTo is 1 and gives "ENC_TO". The cast is needed because an
    // enum class does not convert to an index by itself. There is no range check, so the argument
    // has to be one of the declared enumerators.
    return gpgPhrases[static_cast<std::size_t>(phrase)].text;
}

} // namespace pellomar
