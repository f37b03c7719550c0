#include "engine/gpg.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config/log.h"
#include "config/settings.h"
#include "engine/runner.h"
#include "engine/tempfile.h"
#include "engine/text.h"
#include "host/host.h"
#include "platform/platform.h"

namespace pellomar {

namespace {

// The longest passphrase that fits the input text with its CR LF and NUL.
constexpr std::size_t passphraseMax = passphraseInputSize - 3;

// Writes a log entry "--- Pellomar.<operation>: <what>".
void logProblem(const char* operation, const char* what) {
    char first[64];
    std::snprintf(first, sizeof first, "--- Pellomar.%s: ", operation);
    logWrite(first, what, "\n");
}

// The entry every operation writes when it starts: its bare name.
void logStart(const char* operation) {
    char first[64];
    std::snprintf(first, sizeof first, "--- Pellomar.%s", operation);
    logWrite(first, "", "\n");
}

// The empty host text that gpg's output is gathered in. When the host cannot
// supply even that, the variable stays null: the runner grows a null text too.
char* emptyText() {
    auto* text = static_cast<char*>(hostAlloc(1));
    if (text)
        text[0] = '\0';
    return text;
}

// A temporary file name; the file is removed when the name goes out of
// scope, so no early return can leave it behind.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    char* name() { return name_; }
    std::size_t capacity() const { return sizeof name_; }
    // Removes the file now (if there is one by this name).
    void remove() {
        if (name_[0])
            std::remove(name_);
        name_[0] = '\0';
    }
    // Forgets the name without touching the file system: for a write that
    // failed, which leaves no file of its own.
    void forget() { name_[0] = '\0'; }

  private:
    char name_[tempNameSize] = "";
};

// The input text of a decryption; zeroed when it goes out of scope.
struct SecretInput {
    char text[passphraseInputSize] = "";
    SecretInput() = default;
    SecretInput(const SecretInput&) = delete;
    SecretInput& operator=(const SecretInput&) = delete;
    ~SecretInput() { platform::secureZero(text, sizeof text); }
};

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
    bool fits = buildCommandLine(commandLine, sizeof commandLine, PluginSettings.Executable,
                                 commandTemplate);
    for (const Placeholder& p : placeholders) {
        if (!fits)
            break;
        fits = replaceAll(commandLine, sizeof commandLine, p.name, p.value ? p.value : "");
    }
    if (!fits) {
        commandLine[0] = '\0';
        logProblem(operation, "command line longer than 2047 characters, not run");
    }
    return fits;
}

// Runs gpg; true when it ran and ended with exit code 0.
bool runSucceeded(const char* commandLine, const char* input, HostText& output) {
    std::uint32_t exitCode = 0;
    return pxExecute(commandLine, input, output.variable(), &exitCode) == execOk && exitCode == 0;
}

// A host text that is appended to at its known end and grows in doubling
// steps, so that a listing of many keys costs time linear in its length. A
// growth the host refuses drops the addition, leaves the text as it was and
// marks the text incomplete.
class TextBuilder {
  public:
    // Takes over the host text in *variable, which must hold an empty text.
    explicit TextBuilder(char** variable) : variable_(variable) {}

    void append(const char* addition, std::size_t count) {
        if (length_ + count + 1 > capacity_) {
            std::size_t wanted = capacity_ * 2;
            if (wanted < length_ + count + 1)
                wanted = length_ + count + 1;
            auto* grown = static_cast<char*>(hostRealloc(*variable_, wanted));
            if (!grown) {
                complete_ = false;
                return;
            }
            *variable_ = grown;
            capacity_ = wanted;
        }
        std::memcpy(*variable_ + length_, addition, count);
        length_ += count;
        (*variable_)[length_] = '\0';
    }
    std::size_t length() const { return length_; }
    bool complete() const { return complete_; }

  private:
    char** variable_;
    bool complete_ = true;
    std::size_t length_ = 0;
    std::size_t capacity_ = 1;
};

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
        logWrite("--- Pellomar.detectKeys: Illegal function call: ", "aresult==NULL", "\n");
        return false;
    }
    if (!*result) {
        *result = static_cast<char*>(hostAlloc(1));
        if (!*result) {
            logWrite("--- Pellomar.detectKeys: ", "out of memory.", "\n");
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
    for (const char* next = nextListingLine(line, listing); next;
         next = nextListingLine(line, next)) {
        recordField(type, line, 0);
        if (std::strcmp(type, recordType) != 0)
            continue;
        recordField(keyId, line, 4);
        recordField(userId, line, 9);
        if (userId[0] == '\0')
            followingUserId(userId, next);
        text.append(keyId, std::strlen(keyId));
        text.append(", ", 2);
        text.append(userId, std::strlen(userId));
        text.append("\r\n", 2);
    }
    // gpg writes each colon of a user id as \x3a; no other escape is undone.
    replaceAll(*result, text.length() + 1, "\\x3a", ":");
    if (!text.complete())
        logWrite("--- Pellomar.detectKeys: ", "out of memory, listing incomplete.", "\n");
    return text.complete();
}

namespace {

GpgStatus listKeys(char** result, const char* operation, const char* commandTemplate,
                   const char* recordType) {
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
    freeText(result);
    *result = keys.release();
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

GpgStatus gpgListSecretKeys(char** result) {
    return listKeys(result, "gpgListSecretKeys", PluginSettings.ListSecretKeys, "sec");
}

GpgStatus gpgImportPublicKey(const char* keyText) {
    constexpr const char* operation = "gpgImportPublicKey";
    logStart(operation);
    TempFile keyFile;
    if (!writeToFile(keyFile.name(), keyFile.capacity(), keyText)) {
        keyFile.forget();
        return gpgTempWriteFailed;
    }
    HostText output(emptyText());
    char commandLine[commandLineSize];
    bool succeeded = makeCommandLine(commandLine, operation, PluginSettings.ImportPublicKey,
                                     {{"%keyfile%", keyFile.name()},
                                      {"%home%", PluginSettings.HomeDirectory}}) &&
                     runSucceeded(commandLine, "", output);
    keyFile.remove();
    return succeeded ? gpgOk : gpgRunFailed;
}

GpgStatus gpgExportPublicKey(char* result, std::size_t capacity, const char* userId) {
    constexpr const char* operation = "gpgExportPublicKey";
    logStart(operation);
    if (!result || capacity == 0)
        return gpgBadArgument;
    HostText output(emptyText());
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, operation, PluginSettings.ExportPublicKey,
                         {{"%userid%", userId}, {"%home%", PluginSettings.HomeDirectory}}) ||
        !runSucceeded(commandLine, "", output)) {
        result[0] = '\0';
        return gpgRunFailed;
    }
    // An export longer than the caller's buffer is cut to fit (8191 characters
    // in the send-key service's buffer), as copyText does, and logged.
    if (!copyText(result, capacity, output.c_str()))
        logProblem(operation, "export text cut to fit its buffer");
    return gpgOk;
}

GpgStatus gpgEncrypt(char** result, const char* userId, const char* plainText) {
    constexpr const char* operation = "gpgEncrypt";
    if (!result)
        return gpgBadArgument;
    logStart(operation);
    TempFile plainFile;
    if (!writeToFile(plainFile.name(), plainFile.capacity(), plainText)) {
        plainFile.forget();
        return gpgTempWriteFailed;
    }
    HostText output(emptyText());
    // The cipher file gpg writes is removed on every path too: a failed or
    // cut-off run must not leave its beginnings in Tempdir.
    TempFile cipherFile;
    if (!makeTempFileName(cipherFile.name(), cipherFile.capacity())) {
        logProblem(operation, "no temporary file name, not run");
        return gpgRunFailed;
    }
    char commandLine[commandLineSize];
    bool succeeded = makeCommandLine(commandLine, operation, PluginSettings.Encrypt,
                                     {{"%cipherfile%", cipherFile.name()},
                                      {"%plainfile%", plainFile.name()},
                                      {"%userid%", userId},
                                      {"%home%", PluginSettings.HomeDirectory}}) &&
                     runSucceeded(commandLine, "", output);
    plainFile.remove();
    if (!succeeded)
        return gpgRunFailed;
    if (!readFromFile(result, cipherFile.name()))
        return gpgReadBackFailed;
    return gpgOk;
}

GpgStatus gpgDecrypt(char** result, const char* cipherText, const char* passphrase) {
    constexpr const char* operation = "gpgDecrypt";
    logStart(operation);
    if (!result)
        return gpgBadArgument;
    TempFile cipherFile;
    if (!writeToFile(cipherFile.name(), cipherFile.capacity(), cipherText)) {
        cipherFile.forget();
        return gpgTempWriteFailed;
    }
    HostText output(emptyText());
    // The plain file is removed on every path, whether or not gpg wrote it.
    TempFile plainFile;
    if (!makeTempFileName(plainFile.name(), plainFile.capacity())) {
        logProblem(operation, "no temporary file name, not run");
        return gpgRunFailed;
    }
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, operation, PluginSettings.Decrypt,
                         {{"%cipherfile%", cipherFile.name()},
                          {"%plainfile%", plainFile.name()},
                          {"%home%", PluginSettings.HomeDirectory}}))
        return gpgRunFailed;

    // The passphrase line: a passphrase of more than 509 characters is refused,
    // not cut: a cut one is another passphrase. The input text is the only copy
    // made here, and it is zeroed as soon as the run is over.
    bool succeeded = false;
    {
        SecretInput input;
        const char* secret = passphrase ? passphrase : "";
        std::size_t length = strnlen(secret, passphraseMax + 1);
        if (length > passphraseMax) {
            logProblem(operation, "passphrase longer than 509 characters, not run");
            return gpgRunFailed;
        }
        std::memcpy(input.text, secret, length);
        std::memcpy(input.text + length, "\r\n", 3);
        succeeded = runSucceeded(commandLine, input.text, output);
    }
    cipherFile.remove();
    freeText(output.variable());
    if (!succeeded) {
        plainFile.remove();
        return gpgRunFailed;
    }
    bool read = readFromFile(result, plainFile.name());
    plainFile.remove();
    return read ? gpgOk : gpgReadBackFailed;
}

// A line of more than 511 characters is cut, not refused: the user id keeps
// its first part, which still tells the caller whose passphrase to ask for.
void findUserId(char* userId, std::size_t capacity, const char* output) {
    if (!userId || capacity == 0)
        return;
    userId[0] = '\0';
    char line[lineSize];
    const char* position = output;
    while (position) {
        position = splitAt(line, sizeof line, position, "\r\n");
        if (std::strncmp(line, "gpg:", 4) == 0)
            continue;
        const char* start = line;
        std::size_t length = std::strlen(line);
        if (const char* open = std::strchr(line, '"')) {
            start = open + 1;
            const char* close = std::strchr(start, '"');
            length = close ? static_cast<std::size_t>(close - start) : std::strlen(start);
        }
        // The caller's buffer may be smaller than the line: the user id is cut to it.
        std::size_t copied = length < capacity ? length : capacity - 1;
        std::memcpy(userId, start, copied);
        userId[copied] = '\0';
        return;
    }
}

GpgStatus gpgDetectUserID(char* userId, std::size_t capacity, const char* cipherText) {
    constexpr const char* operation = "gpgDetectUserID";
    logStart(operation);
    if (!userId || capacity == 0)
        return gpgBadArgument;
    userId[0] = '\0';
    TempFile cipherFile;
    if (!writeToFile(cipherFile.name(), cipherFile.capacity(), cipherText)) {
        cipherFile.forget();
        return gpgTempWriteFailed;
    }
    HostText output(emptyText());
    char commandLine[commandLineSize];
    if (!makeCommandLine(
            commandLine, operation, PluginSettings.DetectUserID,
            {{"%cipherfile%", cipherFile.name()}, {"%home%", PluginSettings.HomeDirectory}}))
        return gpgRunFailed;
    // Whatever the exit code, the output is examined: without a passphrase the
    // decryption fails by design.
    std::uint32_t exitCode = 0;
    ExecStatus run = pxExecute(commandLine, "", output.variable(), &exitCode);
    cipherFile.remove();
    if (run != execOk)
        return gpgRunFailed;

    findUserId(userId, capacity, output.c_str());
    return gpgOk;
}

} // namespace pellomar
