// The process runner: runs one gpg command line in a hidden console of its
// own, feeds it a text on its standard input and gathers everything it writes.
// What a run does is written here once, over the platform's child process
// (platform/process.h): the time limit, the output limit, writing the input
// and reading the output as each is ready, ending the child, the last look
// at its output, and its exit code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/buffer.h"
#include "platform/process.h"

namespace pellomar {

// The most the plugin takes from gpg in one piece: its output in one run, and
// a result file it reads back. A message of a megabyte fits with room to
// spare; what is longer is gpg dumping something nobody asked for (a
// compressed text of a gigabyte, say), and is refused rather than held.
inline constexpr std::size_t gpgDataLimit = 4 * 1024 * 1024;

// Runs commandLine (program first; no shell) with input written whole to its
// standard input, which is then closed, and gives how the run ended. Standard
// output and standard error arrive merged, in text mode, in output (which is
// replaced, and NUL-terminated); NUL bytes in them are dropped rather than
// ending the text. exitCode is written only when the run ended ok. What a
// child ended after the time limit, or whose exit code was lost, wrote is
// kept. The command line is logged before the run, how it ended when not ok,
// and the whole output after it; the input never is. A child whose output
// passes gpgDataLimit is ended (outputTooLong); so is one that makes the file
// watchedFile (when given: the result file gpg is to write) longer than that
// (fileTooLong). Output that cannot be kept ends the run as outOfMemory.
// A run that writes the keyring is not cancellable at once: it gets
// writerGraceMs at Unload before it is ended (see cancelRuns).
platform::RunEnd pxExecute(const char* commandLine, const char* input, platform::Buffer& output,
                           std::uint32_t& exitCode, const char* watchedFile = nullptr,
                           bool cancellable = true);

// Unload: every run going on ends at once (its child ended) and every run
// asked for from now on is not started: both end as cancelled, so that no
// thread of the plugin is left waiting on gpg when the host lets it go. A
// run that writes the keyring is given a moment to end by itself first (an
// import takes a fraction of a second; ending gpg in the middle of its write
// could leave the keyring's lock behind), then it is ended too. Load allows
// runs again.
void cancelRuns();
void allowRuns();
// Whether Unload has cancelled the runs.
bool runsCancelled();
inline constexpr unsigned writerGraceMs = 3000;

// Whether what the child wrote is there to read: it ran, and ended by itself
// or was ended after the time limit (what it said until then is kept).
inline bool outputKept(platform::RunEnd end) {
    return end == platform::RunEnd::ok || end == platform::RunEnd::statusLost ||
           end == platform::RunEnd::timedOut;
}

// Whether a child was started (and has ended, or was ended).
inline bool childRan(platform::RunEnd end) {
    return end == platform::RunEnd::ok || end == platform::RunEnd::statusLost ||
           end == platform::RunEnd::timedOut || end == platform::RunEnd::outputTooLong ||
           end == platform::RunEnd::fileTooLong;
}

// --- one run, below pxExecute ---------------------------------------------------

struct RunRequest {
    const char* commandLine; // program first, then its arguments
    const char* input;       // written whole, then the input is closed
    std::size_t inputLength;
    unsigned timeoutMs;      // the child is ended after this long (0: at once)
    std::size_t outputLimit; // the child is ended once it has written more
    // A file the child writes, or null: the child is ended once it holds
    // more than outputLimit bytes as well.
    const char* watchedFile = nullptr;
    // Unload's cancelRuns ends it at once (or keeps it from starting); one
    // that is not is ended writerGraceMs later.
    bool cancellable = true;
};

// Runs one child in a hidden console of its own with its standard output and
// standard error merged in one pipe and its messages in the C locale (LANG,
// LANGUAGE and every LC_* variable dropped, LC_ALL=C added). Returns when the
// child has ended; output holds everything it wrote, in arrival order, in
// text mode (CR LF line ends), and never much more than the limit: past it
// the child is ended at once. The watched file is looked at every few tens
// of milliseconds while the child runs, and once more when it has ended: a
// file longer than the limit ends the run too. What a child wrote before it
// was ended after the time limit is kept.
platform::RunEnd runProcess(const RunRequest& request, platform::Buffer& output,
                            std::uint32_t& exitCode);

} // namespace pellomar
