#include "engine/gpg.h"

#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "engine/charset.h"
#include "engine/gpg_listing.h"
#include "engine/gpg_operation.h"
#include "engine/gpg_output.h"
#include "engine/runner.h"
#include "engine/tempfile.h"
#include "host/host.h"
#include "platform/codepage.h"

namespace pellomar {

static_assert(gpgDataLimit == 4194304,
              "the default Decrypt and DetectUserID templates give gpg --max-output 4194304");

bool keyIdOf(char (&keyId)[keyIdSize], const char* keyLine) {
    bool cut = false;
    keyId[0] = '\0';
    splitAt(keyId, sizeof keyId, keyLine ? keyLine : "", ", ", &cut);
    if (cut)
        keyId[0] = '\0';
    return !cut;
}

namespace {

// Each operation is one row: the row of the run table it runs, its check of
// what goes in before gpg is started (which may refuse it, logged), and its
// one reader of what came out, which sets the operation's one result.
template <class Operation> typename Operation::Result perform(const typename Operation::Input& in) {
    typename Operation::Result result;
    const GpgOperationRow& row = gpgOperationRow(Operation::operation);
    logStart(row.name);
    GpgRun run;
    if (!Operation::check(in, run, result))
        return result;
    result.end = runGpg(Operation::operation, run);
    Operation::read(in, run, result);
    return result;
}

bool exitedWithZero(const GpgRun& run) {
    return run.end == RunEnd::ok && run.exitCode == 0;
}

// --- listing -----------------------------------------------------------------------

template <GpgOperation op> struct Listing {
    static constexpr GpgOperation operation = op;
    static constexpr const char* recordType = op == GpgOperation::listPublicKeys ? "pub" : "sec";
    struct Input {};
    using Result = KeyListing;
    static bool check(const Input&, GpgRun&, Result&) { return true; }
    // A listing that could not be taken whole is no listing: a key missing
    // from it would look as if it were not in the keyring.
    static void read(const Input&, const GpgRun& run, Result& result) {
        if (!exitedWithZero(run))
            return;
        if (readListing(run.lines, recordType, result)) {
            result.verdict = ListVerdict::listed;
        } else {
            result.keys = HostText();
            result.fingerprints = HostText();
            result.subkeys = HostText();
        }
    }
};

// --- import ------------------------------------------------------------------------

// What a key block holds before gpg sees it: gpg gets our armor of the
// packets looked at, and only public ones. A block that would plant a secret
// key or a key whose id anybody can forge, or that we cannot read, is never
// handed to gpg: its kind, logged under the operation's name with what
// did not happen ("not imported").
KeyBlockKind publicKeysFor(const char* operation, const char* refused, const char* keyText,
                           HostText* keys, GpgRun& run) {
    const KeyBlockKind kind = inspectKeyBlock(keyText, keys->variable());
    switch (kind) {
    case KeyBlockKind::publicKeys:
        run.inputText = keys->get();
        break;
    case KeyBlockKind::holdsSecretKey:
        logEntry(operation, "the key block holds a secret key, ", refused);
        break;
    case KeyBlockKind::oldKeyVersion:
        logEntry(operation, "the key block holds a key of a version below 4, ", refused);
        break;
    case KeyBlockKind::outOfMemory:
        logEntry(operation, "out of memory, ", refused);
        break;
    case KeyBlockKind::notPublicKeys:
    case KeyBlockKind::unreadable:
        logEntry(operation, "not a readable block of public keys, ", refused);
        break;
    }
    return kind;
}

struct Import {
    static constexpr GpgOperation operation = GpgOperation::importPublicKey;
    struct Input {
        const char* keyText;
        HostText* keys; // our armor of the block's packets, made by check
    };
    using Result = ImportResult;

    static bool check(const Input& in, GpgRun& run, Result& result) {
        switch (publicKeysFor(gpgOperationRow(operation).name, "not imported", in.keyText, in.keys,
                              run)) {
        case KeyBlockKind::publicKeys:
            return true;
        case KeyBlockKind::holdsSecretKey:
            result.verdict = ImportVerdict::holdsSecretKey;
            return false;
        case KeyBlockKind::oldKeyVersion:
            result.verdict = ImportVerdict::oldKeyVersion;
            return false;
        case KeyBlockKind::outOfMemory:
            result.verdict = ImportVerdict::failed;
            return false;
        case KeyBlockKind::notPublicKeys:
        case KeyBlockKind::unreadable:
            break;
        }
        result.verdict = ImportVerdict::notPublicKeys;
        return false;
    }
    static void read(const Input&, const GpgRun& run, Result& result) {
        if (run.end != RunEnd::ok) {
            result.verdict = ImportVerdict::failed;
            return;
        }
        readImport(run.lines, result);
        if (run.exitCode != 0) {
            result.verdict = ImportVerdict::failed;
        } else if (result.verdict != ImportVerdict::imported) {
            logEntry(gpgOperationRow(operation).name, "gpg imported no key");
        }
    }
};

// --- export ------------------------------------------------------------------------

struct Export {
    static constexpr GpgOperation operation = GpgOperation::exportPublicKey;
    struct Input {
        const char* userId;
    };
    using Result = ExportResult;
    static bool check(const Input& in, GpgRun& run, Result&) {
        run.userId = in.userId;
        return true;
    }
    // The whole export, however long: a key block cut short is no key. gpg
    // ends well also when it found no key to export; then there is no key
    // block, and gpg's warning must not go to the contact as a message.
    static void read(const Input&, const GpgRun& run, Result& result) {
        if (!exitedWithZero(run))
            return;
        const char* name = gpgOperationRow(operation).name;
        if (!std::strstr(run.output.c_str(), "-----BEGIN PGP PUBLIC KEY BLOCK-----")) {
            logEntry(name, "no key block exported");
            result.verdict = ExportVerdict::noKeyBlock;
            return;
        }
        auto* block = static_cast<char*>(hostAlloc(run.output.size() + 1));
        if (!block) {
            logEntry(name, "out of memory, nothing exported");
            return;
        }
        std::memcpy(block, run.output.c_str(), run.output.size() + 1);
        result.block = HostText(block);
        result.verdict = ExportVerdict::exported;
    }
};

// --- the keys of a key block -----------------------------------------------------

// Read as the public key listing is read: gpg 1.4 lists the file, gpg 2.x
// shows the keys an import would bring (a key without a user id whose
// self-signature holds has no uid record, and gpg 2.4 leaves it out).
struct BlockListing {
    static constexpr GpgOperation operation = GpgOperation::listKeyBlock;
    struct Input {
        const char* keyText;
        HostText* keys;
    };
    using Result = KeyListing;
    static bool check(const Input& in, GpgRun& run, Result&) {
        return publicKeysFor(gpgOperationRow(operation).name, "not listed", in.keyText, in.keys,
                             run) == KeyBlockKind::publicKeys;
    }
    static void read(const Input&, const GpgRun& run, Result& result) {
        Listing<GpgOperation::listPublicKeys>::read({}, run, result);
    }
};

// --- encryption --------------------------------------------------------------------

struct Encryption {
    static constexpr GpgOperation operation = GpgOperation::encrypt;
    struct Input {
        const char* userId;
        const char* plainText;
    };
    using Result = EncryptResult;
    static bool check(const Input& in, GpgRun& run, Result&) {
        run.inputText = in.plainText;
        run.userId = in.userId;
        return true;
    }
    static void read(const Input&, const GpgRun& run, Result& result) {
        if (exitedWithZero(run) && readFromFile(result.armored.variable(), run.result.path()))
            result.verdict = EncryptVerdict::encrypted;
    }
};

// The passphrase line of a run that takes one: a passphrase of more than 509
// characters is refused, not cut (a cut one is another passphrase). The line
// end is added here, and only here.
bool passphraseLine(const char* operation, const char* passphrase,
                    SecretText<passphraseMax + 3>& line) {
    const char* secret = passphrase ? passphrase : "";
    const std::size_t length = strnlen(secret, passphraseMax + 1);
    if (length > passphraseMax) {
        logEntry(operation, "passphrase longer than 509 characters, not run");
        return false;
    }
    std::memcpy(line.text, secret, length);
    std::memcpy(line.text + length, "\r\n", 3);
    return true;
}

struct SignedEncryption {
    static constexpr GpgOperation operation = GpgOperation::signEncrypt;
    struct Input {
        const char* userId;
        const char* ownKey;
        const char* plainText;
        const char* passphrase;
        SecretText<passphraseMax + 3>* line;
    };
    using Result = EncryptResult;
    static bool check(const Input& in, GpgRun& run, Result&) {
        if (!passphraseLine(gpgOperationRow(operation).name, in.passphrase, *in.line))
            return false;
        run.inputText = in.plainText;
        run.userId = in.userId;
        run.ownKey = in.ownKey;
        run.standardInput = in.line->text;
        return true;
    }
    // Encrypted when gpg ended well and wrote the message; signed only where
    // gpg says it made the signature. A stored template that does not sign
    // encrypts all the same: the log says the message is unsigned.
    static void read(const Input& in, const GpgRun& run, Result& result) {
        in.line->wipe();
        const char* name = gpgOperationRow(operation).name;
        const SigningWords words = readSigning(run.lines);
        result.signedByGpg = words.signatureMade;
        if (exitedWithZero(run) && readFromFile(result.armored.variable(), run.result.path())) {
            if (!words.signatureMade)
                logEntry(name, "gpg made no signature: the SignEncrypt template does not sign, "
                               "the message goes unsigned");
            result.verdict = EncryptVerdict::encrypted;
            return;
        }
        if (childRan(run.end) && words.badPassphrase) {
            logEntry(name, "not signed: bad passphrase");
            result.verdict = EncryptVerdict::badPassphrase;
            return;
        }
        logEntry(name, "not signed and encrypted");
    }
};

// --- decryption and detection ------------------------------------------------------

// Why a message is not handed to gpg, logged; false when it may be. A text
// that holds no encrypted message we can read is never given to gpg, so that
// nothing of a text that was never encrypted can pass for gpg's own words.
bool refuseMessage(const char* operation, const InspectedMessage& message) {
    if (message.encrypted())
        return false;
    switch (message.kind()) {
    case MessageKind::notEncrypted:
        logEntry(operation, "not an encrypted message, not run");
        break;
    case MessageKind::notIntegrityProtected:
        logEntry(operation, "the message is not integrity protected, not run");
        break;
    case MessageKind::outOfMemory:
        logEntry(operation, "out of memory, not run");
        break;
    default:
        logEntry(operation, "no readable encrypted message, not run");
        break;
    }
    return true;
}

// The log line of a decryption that did not give the text.
const char* verdictLine(DecryptVerdict verdict) {
    switch (verdict) {
    case DecryptVerdict::decrypted:
        return nullptr;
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
    case DecryptVerdict::unverifiedSignature:
        return "not decrypted: gpg stopped at a bad or expired signature before it checked the "
               "data's integrity";
    case DecryptVerdict::notEncrypted:
    case DecryptVerdict::failed:
        break;
    }
    return "not decrypted";
}

struct Decryption {
    static constexpr GpgOperation operation = GpgOperation::decrypt;
    struct Input {
        const InspectedMessage& message;
        const char* passphrase;
        std::size_t sessionKey;
        HostText* armored;                   // what gpg reads, made by check
        SecretText<passphraseMax + 3>* line; // the passphrase and its line end
    };
    using Result = DecryptResult;

    static bool check(const Input& in, GpgRun& run, Result& result) {
        const char* name = gpgOperationRow(operation).name;
        if (refuseMessage(name, in.message)) {
            result.verdict = in.message.kind() == MessageKind::notIntegrityProtected
                                 ? DecryptVerdict::notIntegrityProtected
                                 : DecryptVerdict::notEncrypted;
            return false;
        }
        if (!passphraseLine(name, in.passphrase, *in.line))
            return false;
        *in.armored =
            HostText(in.sessionKey == allSessionKeys ? in.message.armor()
                                                     : in.message.armorFor(in.sessionKey));
        if (!in.armored->get()) {
            logEntry(name, "out of memory, not run");
            return false;
        }
        run.inputText = in.armored->get();
        run.standardInput = in.line->text;
        return true;
    }

    // The one place the decryption's verdict is set. Nothing of a refused or
    // partial plain file is read; the file goes with the run.
    static void read(const Input& in, const GpgRun& run, Result& result) {
        in.line->wipe();
        const char* name = gpgOperationRow(operation).name;
        if (run.end == RunEnd::notRun) {
            result.verdict = DecryptVerdict::failed;
            return;
        }
        const DecryptionFacts facts{run.end, run.exitCode, fileExists(run.result.path()),
                                    in.message.kind() == MessageKind::encryptedToPassphrase,
                                    in.message.data() == EncryptedData::aead};
        readDecryption(run.lines, facts, result);
        DecryptVerdict verdict = result.verdict;
        if (verdict == DecryptVerdict::decrypted) {
            if (result.signatureUnchecked)
                logEntry(name, "decrypted; gpg could not check the signature inside");
            bool tooLarge = false;
            if (!readFromFile(result.plain.variable(), run.result.path(), &tooLarge))
                verdict = tooLarge ? DecryptVerdict::tooLarge : DecryptVerdict::failed;
        }
        if (const char* line = verdictLine(verdict))
            logEntry(name, line);
        if (verdict != DecryptVerdict::decrypted)
            result.decryptedWith[0] = '\0';
        result.verdict = verdict;
    }
};

struct Detection {
    static constexpr GpgOperation operation = GpgOperation::detectUserId;
    struct Input {
        const InspectedMessage& message;
        HostText* armored;
    };
    using Result = Recipients;

    static bool check(const Input& in, GpgRun& run, Result& result) {
        const char* name = gpgOperationRow(operation).name;
        if (refuseMessage(name, in.message)) {
            result.verdict = DetectVerdict::notEncrypted;
            return false;
        }
        // No session key for a passphrase: gpg is asked for whom the message
        // is, never to decrypt it with a passphrase it tries by itself.
        *in.armored = HostText(in.message.armorWithoutPassphraseKeys());
        if (!in.armored->get()) {
            logEntry(name, "out of memory, not run");
            return false;
        }
        run.inputText = in.armored->get();
        return true;
    }

    // Without a passphrase the decryption fails by design: the output is
    // read whatever the exit code, also of a run ended after the time limit.
    // gpg prints the user id in its own character set (a Windows gpg 2.x in
    // its console's code page), bytes it cannot show there as \xNN: in the
    // form of the key lists, so that the dialog shows one name and the cache
    // keeps one entry per key.
    static void read(const Input&, const GpgRun& run, Result& result) {
        if (!outputKept(run.end))
            return;
        const unsigned printedCodePage =
            run.set == TemplateSet::gpg21 ? platform::consoleCodePage() : 0;
        if (!readRecipients(run.lines, printedCodePage, result)) {
            logEntry(gpgOperationRow(operation).name, "out of memory, the recipients not read");
            return;
        }
        result.verdict = DetectVerdict::detected;
    }
};

} // namespace

KeyListing gpgListPublicKeys() {
    return perform<Listing<GpgOperation::listPublicKeys>>({});
}

KeyListing gpgListSecretKeys() {
    return perform<Listing<GpgOperation::listSecretKeys>>({});
}

ImportResult gpgImportPublicKey(const char* keyText) {
    HostText keys;
    return perform<Import>({keyText, &keys});
}

ExportResult gpgExportPublicKey(const char* userId) {
    return perform<Export>({userId});
}

KeyListing gpgListKeyBlock(const char* keyText) {
    HostText keys;
    return perform<BlockListing>({keyText, &keys});
}

EncryptResult gpgEncrypt(const char* userId, const char* plainText) {
    return perform<Encryption>({userId, plainText});
}

EncryptResult gpgSignEncrypt(const char* userId, const char* ownKey, const char* plainText,
                             const char* passphrase) {
    SecretText<passphraseMax + 3> line; // zeroed as it goes
    return perform<SignedEncryption>({userId, ownKey, plainText, passphrase, &line});
}

DecryptResult gpgDecrypt(const InspectedMessage& message, const char* passphrase,
                         std::size_t sessionKey) {
    HostText armored;
    SecretText<passphraseMax + 3> line; // zeroed as it goes
    return perform<Decryption>({message, passphrase, sessionKey, &armored, &line});
}

Recipients gpgDetectUserID(const InspectedMessage& message) {
    HostText armored;
    return perform<Detection>({message, &armored});
}

} // namespace pellomar
