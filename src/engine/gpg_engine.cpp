#include "engine/gpg_engine.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "engine/gpg_output.h"
#include "host/host.h"

namespace pellomar {

namespace {

using V = PlaceholderValue;

// The seven operations and the version check. The order of the placeholders
// is the order of their replacement: a value put in for an earlier one is
// searched by the later ones.
// clang-format off
constexpr GpgOperationRow rows[] = {
    {GpgOperation::listPublicKeys, "gpgListPublicKeys", settingKey::ListPublicKeys, nullptr,
     {{"%home%", V::home}}, noFiles, Success::exitCodeZero},
    {GpgOperation::listSecretKeys, "gpgListSecretKeys", settingKey::ListSecretKeys, nullptr,
     {{"%home%", V::home}}, noFiles, Success::exitCodeZero},
    {GpgOperation::importPublicKey, "gpgImportPublicKey", settingKey::ImportPublicKey, nullptr,
     {{"%keyfile%", V::inputFile}, {"%home%", V::home}}, writesInput | inputNul,
     Success::imported},
    {GpgOperation::exportPublicKey, "gpgExportPublicKey", settingKey::ExportPublicKey, nullptr,
     {{"%userid%", V::userId}, {"%home%", V::home}}, noFiles, Success::exitCodeZero},
    // Without a passphrase the decryption fails by design: the output is read
    // whatever the exit code.
    {GpgOperation::detectUserId, "gpgDetectUserID", settingKey::DetectUserID, nullptr,
     {{"%cipherfile%", V::inputFile}, {"%home%", V::home}}, writesInput | inputNul, Success::ran},
    // The text alone: its NUL would be encrypted too, and a reader of another
    // kind would hand it to its user as part of the message.
    {GpgOperation::encrypt, "gpgEncrypt", settingKey::Encrypt, nullptr,
     {{"%cipherfile%", V::resultFile}, {"%plainfile%", V::inputFile}, {"%userid%", V::userId},
      {"%home%", V::home}}, writesInput | namesResult, Success::exitCodeZero},
    {GpgOperation::decrypt, "gpgDecrypt", settingKey::Decrypt, nullptr,
     {{"%cipherfile%", V::inputFile}, {"%plainfile%", V::resultFile}, {"%home%", V::home}},
     writesInput | inputNul | namesResult | watchesResult | takesStdin, Success::decrypted},
    {GpgOperation::version, "gpgVersion", nullptr, "--version", {}, noFiles,
     Success::exitCodeZero},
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
    copyText(copy.commandTemplate, sizeof copy.commandTemplate,
             row.commandTemplate ? findTextSetting(row.commandTemplate)->in(s) : row.fixedTemplate);
    copy.set = templateSet();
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
        }
        fits = replaceAll(commandLine, sizeof commandLine, p.name, value);
    }
    if (!fits) {
        commandLine[0] = '\0';
        logEntry(row.name, "command line longer than 2047 characters, not run");
    }
    return fits;
}

// The empty host text that gpg's output is gathered in. When the host cannot
// supply even that, the variable stays null: the runner grows a null text too.
char* emptyText() {
    auto* text = static_cast<char*>(hostAlloc(1));
    if (text)
        text[0] = '\0';
    return text;
}

GpgStatus judge(const GpgOperationRow& row, GpgRun& run) {
    switch (row.success) {
    case Success::exitCodeZero:
        return run.exec == execOk && run.exitCode == 0 ? gpgOk : gpgRunFailed;
    case Success::ran:
        return run.exec == execOk || run.exec == execEnded ? gpgOk : gpgRunFailed;
    case Success::imported:
        if (run.exec != execOk)
            return gpgRunFailed;
        readImport(run.output.c_str(), run.import);
        if (run.exitCode != 0) {
            run.import.verdict = ImportVerdict::failed;
            return gpgRunFailed;
        }
        if (run.import.verdict != ImportVerdict::imported) {
            logEntry(row.name, "gpg imported no key");
            return gpgRunFailed;
        }
        return gpgOk;
    case Success::decrypted:
        readDecryption(run.output.c_str(), {run.exec, run.exitCode, fileExists(run.result.path())},
                       run.decryption);
        return run.decryption.verdict == DecryptVerdict::decrypted ? gpgOk : gpgRunFailed;
    }
    return gpgRunFailed;
}

} // namespace

const GpgOperationRow& gpgOperationRow(GpgOperation operation) {
    return rows[static_cast<std::size_t>(operation)];
}

GpgStatus runGpg(GpgOperation operation, GpgRun& run) {
    const GpgOperationRow& row = gpgOperationRow(operation);
    if (row.has(writesInput) &&
        (!run.folder.make() ||
         !run.input.write(run.inputText ? run.inputText : "", row.has(inputNul))))
        return gpgTempWriteFailed;
    if (row.has(namesResult) && (run.folder.path()[0] || run.folder.make()) && !run.result.name()) {
        logEntry(row.name, "no temporary file name, not run");
        return gpgRunFailed;
    }
    RunSettings settings;
    copySettings(row, settings);
    run.set = settings.set;
    char commandLine[commandLineSize];
    if (!makeCommandLine(commandLine, row, settings, run))
        return gpgRunFailed;
    run.output = HostText(emptyText());
    run.exec = pxExecute(
        commandLine, row.has(takesStdin) && run.standardInput ? run.standardInput : "",
        run.output.variable(), &run.exitCode, row.has(watchesResult) ? run.result.path() : nullptr);
    run.ran = run.exec == execOk || run.exec == execEnded || run.exec == execTooLong;
    run.input.remove();
    return judge(row, run);
}

} // namespace pellomar
