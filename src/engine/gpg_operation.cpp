#include "engine/gpg_operation.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/seams.h"
#include "base/text.h"
#include "engine/runner.h"
#include "platform/process.h"

namespace pellomar {

namespace {

using V = PlaceholderValue;

// The eight operations and the version check. The order of the placeholders
// is the order of their replacement: a value put in for an earlier one is
// searched by the later ones.
// clang-format off
constexpr GpgOperationRow rows[] = {
    // A listing may rebuild gpg's trust database: it runs alone.
    {GpgOperation::listPublicKeys, "gpgListPublicKeys", settingKey::ListPublicKeys, nullptr,
     nullptr, {{"%home%", V::home}}, noFiles, KeyringUse::writes},
    {GpgOperation::listSecretKeys, "gpgListSecretKeys", settingKey::ListSecretKeys, nullptr,
     nullptr, {{"%home%", V::home}}, noFiles, KeyringUse::writes},
    {GpgOperation::importPublicKey, "gpgImportPublicKey", settingKey::ImportPublicKey, nullptr,
     nullptr, {{"%keyfile%", V::inputFile}, {"%home%", V::home}}, writesInput | inputNul,
     KeyringUse::writes},
    {GpgOperation::exportPublicKey, "gpgExportPublicKey", settingKey::ExportPublicKey, nullptr,
     nullptr, {{"%userid%", V::userId}, {"%home%", V::home}}, noFiles, KeyringUse::reads},
    // The keys of a key block, listed without importing them: gpg 1.4 lists
    // a key file handed to it without a command, gpg 2.1 and later show what
    // an import would bring. Neither writes the keyring; as a listing it may
    // open the trust database, so it runs alone.
    {GpgOperation::listKeyBlock, "gpgListKeyBlock", nullptr, fixedTemplate::ListKeyBlock,
     fixedTemplate::ListKeyBlock21, {{"%keyfile%", V::inputFile}, {"%home%", V::home}},
     writesInput | inputNul, KeyringUse::writes},
    // What a detection run might decrypt goes to a file of its own, which is
    // never read.
    {GpgOperation::detectUserId, "gpgDetectUserID", settingKey::DetectUserID, nullptr, nullptr,
     {{"%cipherfile%", V::inputFile}, {"%plainfile%", V::resultFile}, {"%home%", V::home}},
     writesInput | inputNul | namesResult | watchesResult, KeyringUse::reads},
    // The text alone: its NUL would be encrypted too, and a reader of another
    // kind would hand it to its user as part of the message.
    {GpgOperation::encrypt, "gpgEncrypt", settingKey::Encrypt, nullptr, nullptr,
     {{"%cipherfile%", V::resultFile}, {"%plainfile%", V::inputFile}, {"%userid%", V::userId},
      {"%home%", V::home}}, writesInput | namesResult, KeyringUse::reads},
    // The same, signed by the own key, whose passphrase goes to standard input.
    {GpgOperation::signEncrypt, "gpgSignEncrypt", settingKey::SignEncrypt, nullptr, nullptr,
     {{"%cipherfile%", V::resultFile}, {"%plainfile%", V::inputFile}, {"%userid%", V::userId},
      {"%ownkey%", V::ownKey}, {"%home%", V::home}}, writesInput | namesResult | takesStdin,
     KeyringUse::reads},
    {GpgOperation::decrypt, "gpgDecrypt", settingKey::Decrypt, nullptr, nullptr,
     {{"%cipherfile%", V::inputFile}, {"%plainfile%", V::resultFile}, {"%home%", V::home}},
     writesInput | inputNul | namesResult | watchesResult | takesStdin, KeyringUse::reads},
    {GpgOperation::version, "gpgVersion", nullptr, "--version", nullptr, {}, noFiles,
     KeyringUse::none},
};
// clang-format on

static_assert(sizeof rows / sizeof rows[0] == static_cast<std::size_t>(GpgOperation::version) + 1,
              "one row per operation");

// The settings a run needs, copied once under the settings lock: the pages'
// Apply may write them on another thread while gpg runs.
struct RunSettings {
    char executable[sizeof(Settings::Executable)];
    char home[sizeof(Settings::HomeDirectory)];
    char commandTemplate[sizeof(Settings::Decrypt)];
    TemplateSet set;
    const char* unusable; // the key of a setting stored too long for its field, or null
};

void copySettings(const GpgOperationRow& row, RunSettings& copy) {
    // A template that follows gpg's version is taken once the version is
    // known; so is a home not stored, which the version run names.
    const TextSetting* setting =
        row.commandTemplate ? findTextSetting(row.commandTemplate) : nullptr;
    bool follows = (setting && setting->fallback21) || row.fixedTemplate21;
    if (row.commandTemplate && !follows) {
        std::lock_guard<std::mutex> hold(settingsLock());
        follows = PluginSettings.HomeDirectory[0] == '\0';
    }
    if (follows && !gpgVersionChecked().waitFor(runTimeLimitMs))
        logEntry(row.name, "the version check did not end in time, the settings in use now");
    std::lock_guard<std::mutex> hold(settingsLock());
    const Settings& s = PluginSettings;
    copy.unusable = nullptr;
    // A setting stored longer than its field was cut at load: the cut text
    // would run something else (a template without its last file, say).
    for (const char* key : {settingKey::Executable, settingKey::HomeDirectory, row.commandTemplate})
        if (key && !settingUsable(key)) {
            copy.unusable = key;
            return;
        }
    copyText(copy.executable, sizeof copy.executable, s.Executable);
    copyText(copy.home, sizeof copy.home, s.HomeDirectory);
    copy.set = templateSet();
    const char* fixed = copy.set == TemplateSet::gpg21 && row.fixedTemplate21 ? row.fixedTemplate21
                                                                              : row.fixedTemplate;
    copyText(copy.commandTemplate, sizeof copy.commandTemplate,
             row.commandTemplate ? findTextSetting(row.commandTemplate)->in(s) : fixed);
}

// Builds the command line from Executable and the template and replaces the
// placeholders one after the other. A line that would not fit is refused, not
// cut: a cut line could name another file or run something else. The refusal
// is logged and counts as a failed run.
bool makeCommandLine(char (&commandLine)[commandLineSize], const GpgOperationRow& row,
                     const RunSettings& settings, const GpgRun& run) {
    commandLine[0] = '\0';
    if (settings.unusable) {
        char what[128];
        std::snprintf(what, sizeof what, "the stored %s is too long for its field, not run",
                      settings.unusable);
        logEntry(row.name, what);
        return false;
    }
    bool fits = buildCommandLine(commandLine, sizeof commandLine, settings.executable,
                                 settings.commandTemplate);
    for (const Placeholder& p : row.placeholders) {
        if (!fits || !p.name)
            break;
        const char* value = "";
        switch (p.value) {
        case V::home:
            value = settings.home;
            break;
        case V::inputFile:
            value = run.input.path();
            break;
        case V::resultFile:
            value = run.result.path();
            break;
        case V::userId:
            value = run.userId ? run.userId : "";
            break;
        case V::ownKey:
            value = run.ownKey ? run.ownKey : "";
            break;
        }
        // A value that ends in a backslash inside the template's double quotes
        // (a home typed as "C:\\gnupg\\") must not escape the closing quote.
        char escaped[2 * tempNameSize];
        const std::size_t more = platform::closingQuoteEscapes(value);
        if (more > 0) {
            const std::size_t length = std::strlen(value);
            if (length + more >= sizeof escaped) {
                fits = false;
                break;
            }
            std::memcpy(escaped, value, length);
            std::memset(escaped + length, '\\', more);
            escaped[length + more] = '\0';
            value = escaped;
        }
        fits = replaceAll(commandLine, sizeof commandLine, p.name, value);
    }
    if (!fits) {
        commandLine[0] = '\0';
        logEntry(row.name, "command line longer than 2047 characters, not run");
    }
    return fits;
}

// The runs of the plugin on the keyring: many that read, or one that writes.
// A writer that waits goes first: readers that come after it wait for it,
// so that a stream of received and sent messages, each run overlapping the
// next, never keeps an import from its turn until the time limit (a
// shared_timed_mutex lets new readers in past a waiting writer).
class KeyringLock {
  public:
    bool lockShared(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!changed_.wait_for(hold, limit, [this] { return !writing_ && writersWaiting_ == 0; }))
            return false;
        ++readers_;
        return true;
    }
    void unlockShared() {
        std::lock_guard<std::mutex> hold(lock_);
        if (--readers_ == 0)
            changed_.notify_all();
    }
    bool lock(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        ++writersWaiting_;
        const bool turn =
            changed_.wait_for(hold, limit, [this] { return !writing_ && readers_ == 0; });
        --writersWaiting_;
        if (turn)
            writing_ = true;
        else
            changed_.notify_all(); // the readers it held back go on
        return turn;
    }
    void unlock() {
        std::lock_guard<std::mutex> hold(lock_);
        writing_ = false;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t readers_ = 0;
    std::size_t writersWaiting_ = 0;
    bool writing_ = false;
};
KeyringLock keyringLock;

} // namespace

const GpgOperationRow& gpgOperationRow(GpgOperation operation) {
    return rows[static_cast<std::size_t>(operation)];
}

Readiness& gpgVersionChecked() {
    static Readiness checked;
    return checked;
}

KeyringTurn::KeyringTurn(KeyringUse use) : use_(use) {
    const auto limit = std::chrono::milliseconds(runTimeLimitMs);
    switch (use_) {
    case KeyringUse::none:
        held_ = true;
        return;
    case KeyringUse::reads:
        held_ = keyringLock.lockShared(limit);
        return;
    case KeyringUse::writes:
        held_ = keyringLock.lock(limit);
        return;
    }
}

KeyringTurn::~KeyringTurn() {
    if (!held_ || use_ == KeyringUse::none)
        return;
    if (use_ == KeyringUse::reads)
        keyringLock.unlockShared();
    else
        keyringLock.unlock();
}

RunEnd runGpg(GpgOperation operation, GpgRun& run) {
    const GpgOperationRow& row = gpgOperationRow(operation);
    run.end = RunEnd::notRun;
    if (row.has(writesInput) &&
        (!run.folder.make() ||
         !run.input.write(run.inputText ? run.inputText : "", row.has(inputNul))))
        return run.end;
    if (row.has(namesResult) && (run.folder.path()[0] || run.folder.make()) && !run.result.name()) {
        logEntry(row.name, "no temporary file name, not run");
        return run.end;
    }
    RunSettings settings;
    copySettings(row, settings);
    run.set = settings.set;
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, row, settings, run))
        return run.end;
    {
        KeyringTurn turn(row.keyring);
        if (!turn.held())
            logEntry(row.name, "the keyring stayed busy past the time limit, run all the same");
        run.end = pxExecute(
            commandLine, row.has(takesStdin) && run.standardInput ? run.standardInput : "",
            run.output, run.exitCode, row.has(watchesResult) ? run.result.path() : nullptr,
            row.keyring != KeyringUse::writes);
    }
    run.input.remove();
    if (!run.lines.read(run.output.c_str(), run.output.size())) {
        logEntry(row.name, "out of memory, the output not read");
        run.end = RunEnd::outOfMemory;
    }
    return run.end;
}

} // namespace pellomar
