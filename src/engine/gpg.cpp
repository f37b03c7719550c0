#include "engine/gpg.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config/log.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/openpgp.h"
#include "engine/runner.h"
#include "engine/tempfile.h"
#include "engine/text.h"
#include "host/host.h"
#include "platform/codepage.h"

namespace pellomar {

namespace {

// The longest passphrase that fits the input text with its CR LF and NUL.
constexpr std::size_t passphraseMax = passphraseInputSize - 3;

// The empty host text that gpg's output is gathered in. When the host cannot
// supply even that, the variable stays null: the runner grows a null text too.
char* emptyText() {
    auto* text = static_cast<char*>(hostAlloc(1));
    if (text)
        text[0] = '\0';
    return text;
}

struct Placeholder {
    const char* name;
    const char* value;
};

// Builds the command line from Executable and the template and replaces the
// placeholders one after the other. A line that would not fit is refused, not
// cut: a cut line could name another file or run something else. The refusal
// is logged and the caller treats it as a failed run.
bool makeCommandLine(char (&commandLine)[commandLineSize], const char* operation,
                     const char* commandTemplate, std::initializer_list<Placeholder> placeholders) {
    // A setting stored longer than its field was cut at load: the cut text
    // would run something else (a template without its last file, say).
    const char* unusable = nullptr;
    if (!settingUsable(PluginSettings.Executable, &unusable) ||
        !settingUsable(PluginSettings.HomeDirectory, &unusable) ||
        !settingUsable(commandTemplate, &unusable)) {
        commandLine[0] = '\0';
        char what[128];
        std::snprintf(what, sizeof what, "the stored %s is too long for its field, not run",
                      unusable);
        logEntry(operation, what);
        return false;
    }
    bool fits = buildCommandLine(commandLine, sizeof commandLine, PluginSettings.Executable,
                                 commandTemplate);
    for (const Placeholder& p : placeholders) {
        if (!fits)
            break;
        fits = replaceAll(commandLine, sizeof commandLine, p.name, p.value ? p.value : "");
    }
    if (!fits) {
        commandLine[0] = '\0';
        logEntry(operation, "command line longer than 2047 characters, not run");
    }
    return fits;
}

// The files of one run, in a private folder of its own: the one gpg reads,
// written with the input text, and, for a run that has one, the one gpg
// writes, only named. Everything goes with the object, on every path: a failed
// or cut-off run must not leave its beginnings behind.
struct RunFiles {
    TempFolder folder;
    TempFile input{folder};
    TempFile output{folder};

    // gpgOk, or the status the operation ends with (each failure logged).
    GpgStatus prepare(const char* operation, const char* text, bool gpgWrites,
                      bool withNul = true) {
        if (!folder.make() || !input.write(text, withNul))
            return gpgTempWriteFailed;
        if (gpgWrites && !output.name()) {
            logEntry(operation, "no temporary file name, not run");
            return gpgRunFailed;
        }
        return gpgOk;
    }
};

// Runs gpg; true when it ran and ended with exit code 0.
bool runSucceeded(const char* commandLine, const char* input, HostText& output) {
    std::uint32_t exitCode = 0;
    return pxExecute(commandLine, input, output.variable(), &exitCode) == execOk && exitCode == 0;
}

// Field n (counted from 0) of a colon record, or the empty text when the
// record has fewer fields: a short record of the wanted type still gives a
// key line, with whatever of it is missing left empty.
void recordField(char (&field)[lineSize], const char* record, int n) {
    field[0] = '\0';
    const char* rest = record;
    for (int i = 0; i <= n; ++i) {
        if (!rest) {
            field[0] = '\0';
            return;
        }
        rest = splitAt(field, sizeof field, rest, ":");
    }
}

// The next line of a listing that ends in CR LF, into line; null when there
// is none (the piece after the last CR LF is never examined). A line of more
// than 511 characters is cut, not refused: the key id sits in field 4 near the
// start of a record, so the key stays usable and only the tail of a long user
// id is lost.
const char* nextListingLine(char (&line)[lineSize], const char* position) {
    if (!position)
        return nullptr;
    return splitAt(line, sizeof line, position, "\r\n");
}

// gpg 2.1 and later leave field 9 of "pub" and "sec" records empty and give
// the user id on the "uid" record that follows. Field 9 of the first "uid"
// record after position and before the next "pub" or "sec" record, or the
// empty text.
void followingUserId(char (&userId)[lineSize], const char* position) {
    userId[0] = '\0';
    char line[lineSize];
    char type[lineSize];
    for (const char* next = nextListingLine(line, position); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        if (std::strcmp(type, "pub") == 0 || std::strcmp(type, "sec") == 0)
            return;
        if (std::strcmp(type, "uid") == 0) {
            recordField(userId, line, 9);
            return;
        }
    }
}

} // namespace

bool detectKeys(char** result, const char* listing, const char* recordType) {
    if (!result) {
        logEntry("detectKeys", "Illegal function call: ", "aresult==NULL");
        return false;
    }
    if (!*result) {
        *result = static_cast<char*>(hostAlloc(1));
        if (!*result) {
            logEntry("detectKeys", "out of memory.");
            return false;
        }
    }
    **result = '\0';
    if (!listing || !recordType)
        return true;

    TextBuilder text(result);
    char line[lineSize];
    char type[lineSize];
    char keyId[lineSize];
    char userId[lineSize];
    bool converted = true;
    for (const char* next = nextListingLine(line, listing); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        if (std::strcmp(type, recordType) != 0)
            continue;
        recordField(keyId, line, 4);
        recordField(userId, line, 9);
        if (userId[0] == '\0')
            followingUserId(userId, next);
        // gpg lists user ids in UTF-8; they are shown in the language pack's
        // code page, in which the detection's user id is given too.
        char shown[lineSize];
        if (!userIdForDisplay(shown, sizeof shown, userId))
            converted = false;
        text.append(keyId, std::strlen(keyId));
        text.append(", ", 2);
        text.append(shown, std::strlen(shown));
        text.append("\r\n", 2);
    }
    // gpg writes each colon as \x3a; no other escape below 0x80 is undone.
    replaceAll(*result, text.length() + 1, "\\x3a", ":");
    if (!text.complete())
        logEntry("detectKeys", "out of memory, listing incomplete.");
    else if (!converted)
        logEntry("detectKeys", "a user id could not be converted.");
    return text.complete();
}

bool detectSubkeys(char** result, const char* listing, const char* recordType) {
    if (!result || !recordType)
        return false;
    if (!*result) {
        *result = static_cast<char*>(hostAlloc(1));
        if (!*result)
            return false;
    }
    **result = '\0';
    if (!listing)
        return true;
    const char* subkeyType = std::strcmp(recordType, "sec") == 0 ? "ssb" : "sub";
    TextBuilder text(result);
    char line[lineSize];
    char type[lineSize];
    char keyId[lineSize];
    char primary[lineSize] = "";
    for (const char* next = nextListingLine(line, listing); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        const bool isPrimary = std::strcmp(type, recordType) == 0;
        if (isPrimary) {
            recordField(primary, line, 4);
        } else if (std::strcmp(type, "pub") == 0 || std::strcmp(type, "sec") == 0) {
            primary[0] = '\0'; // a key of the other kind: its subkeys are not ours
            continue;
        } else if (std::strcmp(type, subkeyType) != 0 || primary[0] == '\0') {
            continue;
        }
        recordField(keyId, line, 4);
        text.append(keyId, std::strlen(keyId));
        text.append(", ", 2);
        text.append(primary, std::strlen(primary));
        text.append("\r\n", 2);
    }
    if (!text.complete())
        logEntry("detectSubkeys", "out of memory, listing incomplete.");
    return text.complete();
}

namespace {

GpgStatus listKeys(char** result, const char* operation, const char* commandTemplate,
                   const char* recordType, char** subkeys = nullptr) {
    logStart(operation);
    HostText output(emptyText());
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, operation, commandTemplate,
                         {{"%home%", PluginSettings.HomeDirectory}}))
        return gpgRunFailed;
    if (!runSucceeded(commandLine, "", output))
        return gpgRunFailed;
    // A listing that could not be taken whole is no listing: a key missing
    // from it would look as if it were not in the keyring.
    if (!result) {
        detectKeys(result, output.c_str(), recordType); // logs the bad call
        return gpgOk;
    }
    HostText keys;
    if (!detectKeys(keys.variable(), output.c_str(), recordType))
        return gpgReadBackFailed;
    HostText subkeyLines;
    if (subkeys && !detectSubkeys(subkeyLines.variable(), output.c_str(), recordType))
        return gpgReadBackFailed;
    freeText(result);
    *result = keys.release();
    if (subkeys) {
        freeText(subkeys);
        *subkeys = subkeyLines.release();
    }
    return gpgOk;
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

GpgStatus gpgListPublicKeys(char** result) {
    return listKeys(result, "gpgListPublicKeys", PluginSettings.ListPublicKeys, "pub");
}

GpgStatus gpgListSecretKeys(char** result, char** subkeys) {
    return listKeys(result, "gpgListSecretKeys", PluginSettings.ListSecretKeys, "sec", subkeys);
}

GpgStatus gpgImportPublicKey(const char* keyText) {
    constexpr const char* operation = "gpgImportPublicKey";
    logStart(operation);
    // gpg gets our armor of the packets looked at, and only public ones: a
    // block that would plant a secret key, or that we cannot read, is never
    // handed to gpg.
    HostText keys;
    switch (inspectKeyBlock(keyText, keys.variable())) {
    case KeyBlockKind::publicKeys:
        break;
    case KeyBlockKind::holdsSecretKey:
        logEntry(operation, "the key block holds a secret key, not imported");
        return gpgRunFailed;
    case KeyBlockKind::outOfMemory:
        logEntry(operation, "out of memory, not imported");
        return gpgRunFailed;
    default:
        logEntry(operation, "not a readable block of public keys, not imported");
        return gpgRunFailed;
    }
    RunFiles files;
    if (GpgStatus status = files.prepare(operation, keys.get(), false); status != gpgOk)
        return status;
    HostText output(emptyText());
    char commandLine[commandLineSize];
    bool succeeded = makeCommandLine(commandLine, operation, PluginSettings.ImportPublicKey,
                                     {{"%keyfile%", files.input.path()},
                                      {"%home%", PluginSettings.HomeDirectory}}) &&
                     runSucceeded(commandLine, "", output);
    return succeeded ? gpgOk : gpgRunFailed;
}

GpgStatus gpgExportPublicKey(char** result, const char* userId) {
    constexpr const char* operation = "gpgExportPublicKey";
    logStart(operation);
    if (!result)
        return gpgBadArgument;
    freeText(result);
    HostText output(emptyText());
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, operation, PluginSettings.ExportPublicKey,
                         {{"%userid%", userId}, {"%home%", PluginSettings.HomeDirectory}}) ||
        !runSucceeded(commandLine, "", output))
        return gpgRunFailed;
    // The whole export, however long: a key block cut short is no key.
    if (!output.get()) {
        logEntry(operation, "out of memory, nothing exported");
        return gpgReadBackFailed;
    }
    *result = output.release();
    return gpgOk;
}

GpgStatus gpgEncrypt(char** result, const char* userId, const char* plainText) {
    constexpr const char* operation = "gpgEncrypt";
    if (!result)
        return gpgBadArgument;
    logStart(operation);
    // The text alone: its NUL would be encrypted too, and a reader of another
    // kind would hand it to its user as part of the message.
    RunFiles files; // the plain file, and the cipher file gpg writes
    if (GpgStatus status = files.prepare(operation, plainText, true, false); status != gpgOk)
        return status;
    HostText output(emptyText());
    char commandLine[commandLineSize];
    bool succeeded = makeCommandLine(commandLine, operation, PluginSettings.Encrypt,
                                     {{"%cipherfile%", files.output.path()},
                                      {"%plainfile%", files.input.path()},
                                      {"%userid%", userId},
                                      {"%home%", PluginSettings.HomeDirectory}}) &&
                     runSucceeded(commandLine, "", output);
    files.input.remove();
    if (!succeeded)
        return gpgRunFailed;
    if (!readFromFile(result, files.output.path()))
        return gpgReadBackFailed;
    return gpgOk;
}

namespace {

// What gpg is handed of a received text: our armor of the packets of its
// first message, looked at first (see openpgp.h). False, logged, when the
// text holds no encrypted message we can read: gpg is then not run, so that
// nothing of a text that was never encrypted can pass for gpg's own words.
bool encryptedMessage(const char* operation, const char* cipherText, HostText& canonical) {
    switch (inspectMessage(cipherText, canonical.variable())) {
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

bool hasLine(const char* output, const char* text) {
    return std::strstr(output, text) != nullptr;
}

// Whether gpg decrypted the message although it ended with a nonzero exit
// code. gpg writes the plain text and then ends with 1 or 2 when the signature
// inside cannot be checked (the signer's key is unknown) or is bad: the
// message was decrypted all the same, and the passphrase was right. Any sign
// of a failed decryption, of a message that was changed on its way, or of
// data gpg could not read, says otherwise; so does the want of a signature
// line, the only reason for the code taken here.
bool decryptedDespiteExitCode(const char* output) {
    static const char* const failures[] = {
        "decryption failed",
        "decryption forced to fail",
        "has been manipulated",
        "ad passphrase",
        "invalid packet",
        "no valid OpenPGP data",
        "not integrity protected",
        "packet(s) not found",
        "ut of memory",
    };
    for (const char* failure : failures)
        if (hasLine(output, failure))
            return false;
    return hasLine(output, "gpg: Signature made") ||
           hasLine(output, "gpg: Can't check signature") || hasLine(output, "gpg: BAD signature") ||
           hasLine(output, "gpg: Good signature");
}

} // namespace

GpgStatus gpgDecrypt(char** result, const char* cipherText, const char* passphrase) {
    constexpr const char* operation = "gpgDecrypt";
    logStart(operation);
    if (!result)
        return gpgBadArgument;
    HostText message;
    if (!encryptedMessage(operation, cipherText, message))
        return gpgRunFailed;
    RunFiles files; // the cipher file, and the plain file gpg writes
    if (GpgStatus status = files.prepare(operation, message.get(), true); status != gpgOk)
        return status;
    HostText output(emptyText());
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, operation, PluginSettings.Decrypt,
                         {{"%cipherfile%", files.input.path()},
                          {"%plainfile%", files.output.path()},
                          {"%home%", PluginSettings.HomeDirectory}}))
        return gpgRunFailed;

    // The passphrase line: a passphrase of more than 509 characters is refused,
    // not cut: a cut one is another passphrase. The input text is the only copy
    // made here, and it is zeroed as soon as the run is over.
    ExecStatus run = execSpawnFailed;
    std::uint32_t exitCode = 0;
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
        run = pxExecute(commandLine, input.text, output.variable(), &exitCode);
    }
    files.input.remove();
    bool decrypted = run == execOk && (exitCode == 0 || decryptedDespiteExitCode(output.c_str()));
    output = HostText();
    if (!decrypted)
        return gpgRunFailed;
    if (exitCode != 0)
        logEntry(operation, "decrypted; gpg could not check the signature inside");
    bool tooLarge = false;
    bool read = readFromFile(result, files.output.path(), &tooLarge);
    files.output.remove();
    if (tooLarge)
        return gpgTooLarge;
    return read ? gpgOk : gpgReadBackFailed;
}

// The user id is the one gpg names on the line after its own "gpg: encrypted
// with ..." line: the text between the line's first two double quotes, or
// after its only one. Nothing else of the output counts: what gpg prints of a
// message's contents can say anything. A line of more than 511 characters is
// cut, not refused: the user id keeps its first part.
namespace {

// The hex digits after ", ID " of a "gpg: encrypted with" line, or nothing.
void keyIdNamed(char (&keyId)[keyIdSize], const char* line) {
    keyId[0] = '\0';
    const char* id = std::strstr(line, ", ID ");
    if (!id)
        return;
    id += 5;
    std::size_t n = 0;
    while (std::isxdigit(static_cast<unsigned char>(id[n])))
        ++n;
    if (n == 0 || n >= keyIdSize)
        return;
    std::memcpy(keyId, id, n);
    keyId[n] = '\0';
}

} // namespace

void findUserId(char* userId, std::size_t capacity, const char* output, char (*keyId)[keyIdSize]) {
    if (keyId)
        (*keyId)[0] = '\0';
    if (!userId || capacity == 0)
        return;
    userId[0] = '\0';
    char line[lineSize];
    char named[keyIdSize] = "";
    // Armed by an "encrypted with" line; gpg's own messages between it and the
    // user id (a Windows gpg 2.x says there when it cannot convert a name to
    // its console's code page) keep it armed, any other line disarms it.
    bool afterEncryptedWith = false;
    for (const char* position = output; position;) {
        position = splitAt(line, sizeof line, position, "\r\n");
        if (std::strncmp(line, "gpg: encrypted with ", 20) == 0) {
            afterEncryptedWith = true;
            keyIdNamed(named, line);
            continue;
        }
        if (std::strncmp(line, "gpg:", 4) == 0 || !afterEncryptedWith)
            continue;
        afterEncryptedWith = false;
        const char* open = std::strchr(line, '"');
        if (!open)
            continue;
        const char* start = open + 1;
        const char* close = std::strchr(start, '"');
        std::size_t length = close ? static_cast<std::size_t>(close - start) : std::strlen(start);
        // The caller's buffer may be smaller than the line: the user id is cut to it.
        std::size_t copied = length < capacity ? length : capacity - 1;
        std::memcpy(userId, start, copied);
        userId[copied] = '\0';
        if (keyId)
            std::memcpy(*keyId, named, sizeof named);
        return;
    }
}

GpgStatus gpgDetectUserID(char* userId, std::size_t capacity, const char* cipherText,
                          char (*keyId)[keyIdSize]) {
    if (keyId)
        (*keyId)[0] = '\0';
    constexpr const char* operation = "gpgDetectUserID";
    logStart(operation);
    if (!userId || capacity == 0)
        return gpgBadArgument;
    userId[0] = '\0';
    HostText message;
    if (!encryptedMessage(operation, cipherText, message))
        return gpgRunFailed;
    RunFiles files;
    if (GpgStatus status = files.prepare(operation, message.get(), false); status != gpgOk)
        return status;
    HostText output(emptyText());
    char commandLine[commandLineSize];
    if (!makeCommandLine(
            commandLine, operation, PluginSettings.DetectUserID,
            {{"%cipherfile%", files.input.path()}, {"%home%", PluginSettings.HomeDirectory}}))
        return gpgRunFailed;
    // Whatever the exit code, the output is examined: without a passphrase the
    // decryption fails by design.
    std::uint32_t exitCode = 0;
    ExecStatus run = pxExecute(commandLine, "", output.variable(), &exitCode);
    files.input.remove();
    if (run != execOk)
        return gpgRunFailed;

    // gpg prints the user id in its own character set (a Windows gpg 2.x in
    // its console's code page), bytes it cannot show there as \xNN: in the
    // form of the key lists, so that the dialog shows one name and the cache
    // keeps one entry per key.
    char printed[lineSize];
    findUserId(printed, sizeof printed, output.c_str(), keyId);
    const unsigned printedCodePage =
        templateSet() == TemplateSet::gpg21 ? platform::consoleCodePage() : 0;
    if (!userIdForDisplay(userId, capacity, printed, printedCodePage))
        logEntry(operation, "the user id could not be converted");
    return gpgOk;
}

} // namespace pellomar

namespace pellomar {

namespace {

// A number of at most four digits at text; false when there is none.
bool readVersionNumber(const char*& text, int& number) {
    number = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        if (++digits > 4)
            return false;
        number = number * 10 + (*text++ - '0');
    }
    return digits > 0;
}

} // namespace

bool parseGpgVersion(const char* output, GpgVersion& version) {
    static constexpr char marker[] = "gpg (GnuPG) ";
    for (const char* line = output; line && *line;) {
        if (std::strncmp(line, marker, sizeof marker - 1) == 0) {
            const char* p = line + sizeof marker - 1;
            GpgVersion read;
            if (readVersionNumber(p, read.major) && *p++ == '.' &&
                readVersionNumber(p, read.minor)) {
                version = read;
                return true;
            }
            return false;
        }
        line = std::strchr(line, '\n');
        if (line)
            ++line;
    }
    return false;
}

bool gpgVersion(GpgVersion& version) {
    constexpr const char* operation = "gpgVersion";
    logStart(operation);
    HostText output(emptyText());
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, operation, "--version", {}) ||
        !runSucceeded(commandLine, "", output) || !output.get())
        return false;
    if (!parseGpgVersion(output.c_str(), version)) {
        logEntry(operation, "no version found, the templates for gpg 1.4 stay");
        return false;
    }
    return true;
}

TemplateSet templateSetFor(const GpgVersion* version) {
    if (version && (version->major > 2 || (version->major == 2 && version->minor >= 1)))
        return TemplateSet::gpg21;
    return TemplateSet::gpg14;
}

} // namespace pellomar
