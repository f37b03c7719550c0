#include "engine/gpg.h"
#include "engine/gpg_listing.h"
#include "engine/gpg_output.h"

#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "engine/charset.h"
#include "engine/gpg_engine.h"
#include "engine/inspect.h"
#include "platform/codepage.h"

namespace pellomar {

static_assert(gpgDataLimit == 4194304,
              "the default Decrypt and DetectUserID templates give gpg --max-output 4194304");

namespace {

// The longest passphrase that fits the input text with its CR LF and NUL.
constexpr std::size_t passphraseMax = passphraseInputSize - 3;

const char* nameOf(GpgOperation operation) {
    return gpgOperationRow(operation).name;
}

GpgStatus listKeys(GpgOperation operation, char** result, const char* recordType, char** subkeys,
                   char** fingerprints) {
    const char* name = nameOf(operation);
    logStart(name);
    GpgRun run;
    if (GpgStatus status = runGpg(operation, run); status != gpgOk)
        return status;
    // A listing that could not be taken whole is no listing: a key missing
    // from it would look as if it were not in the keyring.
    if (!result) {
        detectKeys(result, run.output.c_str(), recordType); // logs the bad call
        return gpgOk;
    }
    HostText keys;
    if (!detectKeys(keys.variable(), run.output.c_str(), recordType))
        return gpgReadBackFailed;
    HostText subkeyLines;
    if (subkeys && !detectSubkeys(subkeyLines.variable(), run.output.c_str(), recordType))
        return gpgReadBackFailed;
    HostText fingerprintLines;
    if (fingerprints &&
        !detectFingerprints(fingerprintLines.variable(), run.output.c_str(), recordType))
        return gpgReadBackFailed;
    freeText(result);
    *result = keys.release();
    if (subkeys) {
        freeText(subkeys);
        *subkeys = subkeyLines.release();
    }
    if (fingerprints) {
        freeText(fingerprints);
        *fingerprints = fingerprintLines.release();
    }
    return gpgOk;
}

// The verdict of a key block refused before gpg sees it, logged; imported
// when gpg may be handed it.
ImportVerdict refusal(const char* operation, KeyBlockKind kind) {
    switch (kind) {
    case KeyBlockKind::publicKeys:
        return ImportVerdict::imported;
    case KeyBlockKind::holdsSecretKey:
        logEntry(operation, "the key block holds a secret key, not imported");
        return ImportVerdict::holdsSecretKey;
    case KeyBlockKind::oldKeyVersion:
        logEntry(operation, "the key block holds a key of a version below 4, not imported");
        return ImportVerdict::oldKeyVersion;
    case KeyBlockKind::outOfMemory:
        logEntry(operation, "out of memory, not imported");
        return ImportVerdict::failed;
    case KeyBlockKind::notPublicKeys:
    case KeyBlockKind::unreadable:
        break;
    }
    logEntry(operation, "not a readable block of public keys, not imported");
    return ImportVerdict::notPublicKeys;
}

} // namespace

bool keyIdOf(char (&keyId)[keyIdSize], const char* keyLine) {
    bool cut = false;
    keyId[0] = '\0';
    splitAt(keyId, sizeof keyId, keyLine ? keyLine : "", ", ", &cut);
    if (cut)
        keyId[0] = '\0';
    return !cut;
}

GpgStatus gpgListPublicKeys(char** result, char** fingerprints) {
    return listKeys(GpgOperation::listPublicKeys, result, "pub", nullptr, fingerprints);
}

GpgStatus gpgListSecretKeys(char** result, char** subkeys, char** fingerprints) {
    return listKeys(GpgOperation::listSecretKeys, result, "sec", subkeys, fingerprints);
}

GpgStatus gpgImportPublicKey(const char* keyText, ImportResult* result) {
    ImportResult ignored;
    ImportResult& imported = result ? *result : ignored;
    imported = ImportResult{};
    const char* operation = nameOf(GpgOperation::importPublicKey);
    logStart(operation);
    // gpg gets our armor of the packets looked at, and only public ones: a
    // block that would plant a secret key or a key whose id anybody can
    // forge, or that we cannot read, is never handed to gpg.
    HostText keys;
    imported.verdict = refusal(operation, inspectKeyBlock(keyText, keys.variable()));
    if (imported.verdict != ImportVerdict::imported)
        return gpgRunFailed;
    GpgRun run;
    run.inputText = keys.get();
    GpgStatus status = runGpg(GpgOperation::importPublicKey, run);
    imported = run.import;
    if (status != gpgOk && imported.verdict == ImportVerdict::imported)
        imported.verdict = ImportVerdict::failed;
    return status;
}

GpgStatus gpgExportPublicKey(char** result, const char* userId) {
    const char* operation = nameOf(GpgOperation::exportPublicKey);
    logStart(operation);
    if (!result)
        return gpgBadArgument;
    freeText(result);
    GpgRun run;
    run.userId = userId;
    if (GpgStatus status = runGpg(GpgOperation::exportPublicKey, run); status != gpgOk)
        return status;
    // The whole export, however long: a key block cut short is no key.
    if (!run.output.get()) {
        logEntry(operation, "out of memory, nothing exported");
        return gpgReadBackFailed;
    }
    *result = run.output.release();
    return gpgOk;
}

GpgStatus gpgEncrypt(char** result, const char* userId, const char* plainText) {
    if (!result)
        return gpgBadArgument;
    logStart(nameOf(GpgOperation::encrypt));
    GpgRun run; // the plain file, and the cipher file gpg writes
    run.inputText = plainText;
    run.userId = userId;
    if (GpgStatus status = runGpg(GpgOperation::encrypt, run); status != gpgOk)
        return status;
    if (!readFromFile(result, run.result.path()))
        return gpgReadBackFailed;
    return gpgOk;
}

namespace {

// What gpg is handed of a received text: our armor of the packets of its
// first message, looked at first (see inspect.h). False, logged, when the
// text holds no encrypted message we can read: gpg is then not run, so that
// nothing of a text that was never encrypted can pass for gpg's own words.
bool encryptedMessage(const char* operation, const char* cipherText, HostText& canonical,
                      MessageKind* seen = nullptr) {
    const InspectedMessage inspected = inspectMessage(cipherText);
    MessageKind kind = inspected.kind();
    if (inspected.encrypted()) {
        canonical = HostText(inspected.armor());
        if (!canonical.get())
            kind = MessageKind::outOfMemory;
    }
    if (seen)
        *seen = kind;
    switch (kind) {
    case MessageKind::encryptedToKey:
    case MessageKind::encryptedToPassphrase:
        return true;
    case MessageKind::notEncrypted:
        logEntry(operation, "not an encrypted message, not run");
        return false;
    case MessageKind::notIntegrityProtected:
        logEntry(operation, "the message is not integrity protected, not run");
        return false;
    case MessageKind::outOfMemory:
        logEntry(operation, "out of memory, not run");
        return false;
    case MessageKind::unreadable:
        break;
    }
    logEntry(operation, "no readable encrypted message, not run");
    return false;
}

// The log line of a decryption that did not give the text.
const char* verdictLine(DecryptVerdict verdict) {
    switch (verdict) {
    case DecryptVerdict::badPassphrase:
        return "not decrypted: bad passphrase";
    case DecryptVerdict::noSecretKey:
        return "not decrypted: no secret key";
    case DecryptVerdict::notIntegrityProtected:
        return "not decrypted: the message is not integrity protected";
    case DecryptVerdict::nothingWritten:
        return "not decrypted: gpg wrote no plain text";
    case DecryptVerdict::tooLarge:
        return "not decrypted: the plain text is longer than 4 MB";
    case DecryptVerdict::decrypted:
    case DecryptVerdict::failed:
        break;
    }
    return "not decrypted";
}

} // namespace

GpgStatus gpgDecrypt(char** result, const char* cipherText, const char* passphrase,
                     DecryptOutcome* outcome) {
    DecryptOutcome ignored;
    DecryptOutcome& verdict = outcome ? *outcome : ignored;
    verdict = DecryptOutcome{};
    const char* operation = nameOf(GpgOperation::decrypt);
    logStart(operation);
    if (!result)
        return gpgBadArgument;
    HostText message;
    MessageKind kind = MessageKind::unreadable;
    if (!encryptedMessage(operation, cipherText, message, &kind)) {
        if (kind == MessageKind::notIntegrityProtected)
            verdict.verdict = DecryptVerdict::notIntegrityProtected;
        return gpgRunFailed;
    }
    // The passphrase line: a passphrase of more than 509 characters is refused,
    // not cut: a cut one is another passphrase. The input text is the only copy
    // made here, and it is zeroed as soon as the run is over.
    GpgRun run; // the cipher file, and the plain file gpg writes
    run.inputText = message.get();
    GpgStatus status = gpgRunFailed;
    {
        SecretText<passphraseInputSize> input; // zeroed as the block ends
        const char* secret = passphrase ? passphrase : "";
        std::size_t length = strnlen(secret, passphraseMax + 1);
        if (length > passphraseMax) {
            logEntry(operation, "passphrase longer than 509 characters, not run");
            return gpgRunFailed;
        }
        std::memcpy(input.text, secret, length);
        std::memcpy(input.text + length, "\r\n", 3);
        run.standardInput = input.text;
        status = runGpg(GpgOperation::decrypt, run);
        run.standardInput = nullptr;
    }
    verdict = run.decryption;
    run.output = HostText();
    if (status == gpgOk) {
        if (verdict.signatureUnchecked)
            logEntry(operation, "decrypted; gpg could not check the signature inside");
        bool tooLarge = false;
        if (readFromFile(result, run.result.path(), &tooLarge))
            return gpgOk;
        verdict.verdict = tooLarge ? DecryptVerdict::tooLarge : DecryptVerdict::failed;
        return tooLarge ? gpgTooLarge : gpgReadBackFailed;
    }
    // Nothing of a refused or partial plain file is read; the file goes with run.
    if (!run.ran)
        return status;
    // For a message for a passphrase alone, a failed attempt is a wrong
    // passphrase, whatever words gpg found for it.
    if (kind == MessageKind::encryptedToPassphrase &&
        (verdict.verdict == DecryptVerdict::failed ||
         verdict.verdict == DecryptVerdict::noSecretKey))
        verdict.verdict = DecryptVerdict::badPassphrase;
    logEntry(operation, verdictLine(verdict.verdict));
    switch (verdict.verdict) {
    case DecryptVerdict::tooLarge:
        return gpgTooLarge;
    case DecryptVerdict::nothingWritten:
        return gpgReadBackFailed; // as a plain file that could not be read
    default:
        return gpgRunFailed;
    }
}

GpgStatus gpgDetectUserID(char* userId, std::size_t capacity, const char* cipherText,
                          char (*keyId)[keyIdSize], Recipients* recipients) {
    if (keyId)
        (*keyId)[0] = '\0';
    Recipients ignored;
    Recipients& named = recipients ? *recipients : ignored;
    named = Recipients{};
    const char* operation = nameOf(GpgOperation::detectUserId);
    logStart(operation);
    if (!userId || capacity == 0)
        return gpgBadArgument;
    userId[0] = '\0';
    HostText message;
    if (!encryptedMessage(operation, cipherText, message))
        return gpgRunFailed;
    GpgRun run;
    run.inputText = message.get();
    if (GpgStatus status = runGpg(GpgOperation::detectUserId, run); status != gpgOk)
        return status;

    // gpg prints the user id in its own character set (a Windows gpg 2.x in
    // its console's code page), bytes it cannot show there as \xNN: in the
    // form of the key lists, so that the dialog shows one name and the cache
    // keeps one entry per key.
    const unsigned printedCodePage =
        run.set == TemplateSet::gpg21 ? platform::consoleCodePage() : 0;
    readRecipients(run.output.c_str(), printedCodePage, named);
    for (std::size_t i = 0; i < named.count; ++i) {
        const Recipient& first = named.list[i];
        if (!first.userId[0])
            continue;
        copyText(userId, capacity, first.userId);
        if (keyId)
            copyText(*keyId, keyIdSize, first.keyId);
        break;
    }
    return gpgOk;
}

} // namespace pellomar
