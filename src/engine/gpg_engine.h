// How gpg is run, apart from what each operation makes of it: one row per
// operation (its template, placeholders, input, result file and how its
// success is judged) and the one function that runs a row. The operations
// (gpg.cpp, gpg_version.cpp) only prepare what goes in and take what came out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/gpg_output.h"
#include "engine/runner.h"
#include "engine/tempfile.h"

namespace pellomar {

enum class GpgOperation {
    listPublicKeys,
    listSecretKeys,
    importPublicKey,
    exportPublicKey,
    detectUserId,
    encrypt,
    decrypt,
    version,
};

// What takes the place of a placeholder.
enum class PlaceholderValue {
    home,       // HomeDirectory
    inputFile,  // the file written with the caller's text, for gpg to read
    resultFile, // the file named for gpg to write
    userId,     // the key the caller names
};

struct Placeholder {
    const char* name;
    PlaceholderValue value;
};

// How a run's success is judged.
enum class Success {
    exitCodeZero, // gpg ended with exit code 0
    ran,          // gpg ran and ended, whatever its exit code: its output is read
    decrypted,    // gpg's words say it decrypted (readDecryption)
    imported,     // exit code 0, and gpg's words say a key is in the keyring (readImport)
};

// What goes to gpg and comes from it besides its command line and output.
enum RunFiles : unsigned {
    noFiles = 0,
    writesInput = 1,   // the caller's text goes to gpg through a file
    inputNul = 2,      // that file carries the text's NUL
    namesResult = 4,   // gpg writes a file of its own
    watchesResult = 8, // the runner ends gpg when that file passes gpgDataLimit
    takesStdin = 16,   // the caller's text for gpg's standard input (a passphrase)
};

struct GpgOperationRow {
    GpgOperation operation;
    const char* name; // of its log entries
    // The key of the setting that holds the template; null for fixedTemplate.
    const char* commandTemplate;
    const char* fixedTemplate;
    // Replaced in this order, each everywhere in the command line; the list
    // ends at the first without a name.
    Placeholder placeholders[4];
    unsigned files; // RunFiles
    Success success;

    bool has(RunFiles f) const { return (files & f) != 0; }
};

// The row of an operation.
const GpgOperationRow& gpgOperationRow(GpgOperation operation);

// One run of gpg: what the caller hands in, and what the run leaves for it.
struct GpgRun {
    // In.
    const char* inputText = nullptr;     // for the input file
    const char* userId = nullptr;        // for %userid%
    const char* standardInput = nullptr; // for gpg's standard input
    // Out. The files of the run go with the object.
    TempFolder folder;
    TempFile input{folder};
    TempFile result{folder};
    HostText output;
    ExecStatus exec = execSpawnFailed;
    std::uint32_t exitCode = 0;
    bool ran = false;                     // gpg was started and ended (or was ended)
    TemplateSet set = TemplateSet::gpg14; // the default templates in use when it ran
    DecryptOutcome decryption;            // Success::decrypted
    ImportResult import;                  // Success::imported
};

// Runs the row of operation: takes its settings (under the settings lock,
// once), writes the input file, builds the command line, runs gpg and judges
// its success. gpgOk on success; otherwise the status the operation ends
// with, every failure logged. The input file is gone when it returns; the
// result file stays for the caller (it goes with run).
GpgStatus runGpg(GpgOperation operation, GpgRun& run);

} // namespace pellomar
