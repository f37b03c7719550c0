// How gpg is run, apart from what each operation makes of it: one row per
// operation (its template, placeholders, input and result files, whether it
// writes the keyring) and the one function that runs a row. The operations
// (gpg.cpp, gpg_version.cpp) check what goes in, and read what came out with
// one reader each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/readiness.h"
#include "config/settings.h"
#include "engine/gpg_status.h"
#include "engine/tempfile.h"
#include "platform/buffer.h"
#include "platform/process.h"

namespace pellomar {

using platform::RunEnd;

// Size of the command line buffer: a line of more than 2047 characters is refused.
inline constexpr std::size_t commandLineSize = 2048;

enum class GpgOperation {
    listPublicKeys,
    listSecretKeys,
    importPublicKey,
    exportPublicKey,
    listKeyBlock,
    detectUserId,
    encrypt,
    signEncrypt,
    decrypt,
    version,
};

// The templates of the operations that no setting holds.
namespace fixedTemplate {
// The keys of a key file, listed without a look at the keyring: gpg 1.4 (and
// every gpg older than 2.1) lists a file of keys handed to it without a
// command, each user id as the file has it; gpg 2.1 and later show what an
// import would bring (user ids whose self-signature holds), and import
// nothing.
inline constexpr const char* ListKeyBlock =
    "--homedir \"%home%\" --batch --with-colons --with-fingerprint \"%keyfile%\"";
inline constexpr const char* ListKeyBlock21 = "--homedir \"%home%\" --batch --with-colons "
                                              "--import-options show-only --import \"%keyfile%\"";
} // namespace fixedTemplate

// What takes the place of a placeholder.
enum class PlaceholderValue {
    home,       // HomeDirectory
    inputFile,  // the file written with the caller's text, for gpg to read
    resultFile, // the file named for gpg to write
    userId,     // the key the caller names
    ownKey,     // the own key that signs
};

struct Placeholder {
    const char* name;
    PlaceholderValue value;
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

// How a run meets the others on the keyring. gpg writes an import by
// renaming the keyring away and the new one into place, and a listing may
// rebuild its trust database: a run that opens the keyring in between fails.
// Runs that only read may overlap each other; one that writes runs alone.
enum class KeyringUse { none, reads, writes };

struct GpgOperationRow {
    GpgOperation operation;
    const char* name; // of its log entries
    // The key of the setting that holds the template; null for fixedTemplate,
    // which fixedTemplate21 replaces with gpg 2.1 and later where it is given.
    const char* commandTemplate;
    const char* fixedTemplate;
    const char* fixedTemplate21;
    // Replaced in this order, each everywhere in the command line; the list
    // ends at the first without a name.
    Placeholder placeholders[5];
    unsigned files; // RunFiles
    KeyringUse keyring;

    bool has(RunFiles f) const { return (files & f) != 0; }
};

// The row of an operation.
const GpgOperationRow& gpgOperationRow(GpgOperation operation);

// One run of gpg: what the caller hands in, and what the run leaves for it.
struct GpgRun {
    // In.
    const char* inputText = nullptr;     // for the input file
    const char* userId = nullptr;        // for %userid%
    const char* ownKey = nullptr;        // for %ownkey%
    const char* standardInput = nullptr; // for gpg's standard input
    // Out. The files of the run go with the object.
    TempFolder folder;
    TempFile input{folder};
    TempFile result{folder};
    platform::Buffer output; // everything gpg wrote, NUL-terminated
    GpgOutput lines;         // the output, read once
    RunEnd end = RunEnd::notRun;
    std::uint32_t exitCode = 0;
    TemplateSet set = TemplateSet::gpg14; // the default templates in use when it ran
};

// Settled once the gpg in use has told its version (or there is none to
// ask): the templates not stored follow it, so a run whose template has a
// default of its own for gpg 2.1 and later waits for it, bounded by the
// run's time limit.
Readiness& gpgVersionChecked();

// Runs the row of operation: takes its settings (under the settings lock,
// once), writes the input file, builds the command line, waits its turn on
// the keyring, runs gpg and reads its output into lines. How the run ended
// (notRun, logged, when it never started); the input file is gone when it
// returns, the result file stays for the caller (it goes with run).
RunEnd runGpg(GpgOperation operation, GpgRun& run);

// The turn on the keyring, bounded by the run's own time limit; waited for
// by runGpg. Exposed for the tests of the order of runs.
class KeyringTurn {
  public:
    explicit KeyringTurn(KeyringUse use);
    KeyringTurn(const KeyringTurn&) = delete;
    KeyringTurn& operator=(const KeyringTurn&) = delete;
    ~KeyringTurn();
    // False when the turn did not come within the time limit: the run goes
    // on without it, logged, rather than never.
    bool held() const { return held_; }

  private:
    KeyringUse use_;
    bool held_ = false;
};

} // namespace pellomar
