// The process runner: runs one gpg command line in a hidden console of its
// own, feeds it a text on its standard input and gathers everything it writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellomar {

enum ExecStatus {
    execOk = 0,          // the child ran and ended, whatever its exit code
    execPipeFailed = 2,  // a pipe could not be made, or the output could not be kept
    execSpawnFailed = 5, // the process could not be created
    execTooLong = 6,     // the child was ended when its output, or the file it
                         // writes, passed gpgDataLimit
};

// The exit code a run that was ended after the time limit reports.
inline constexpr std::uint32_t timedOutExitCode = 0x7FFFFFFF;
// The exit code a run reports whose child's own code could not be had: a
// failure, never the 0 of success.
inline constexpr std::uint32_t lostExitCode = 0x7FFFFFFE;

// The most the plugin takes from gpg in one piece: its output in one run, and
// a result file it reads back. A message of a megabyte fits with room to
// spare; what is longer is gpg dumping something nobody asked for (a
// compressed text of a gigabyte, say), and is refused rather than held.
inline constexpr std::size_t gpgDataLimit = 4 * 1024 * 1024;

// Runs commandLine (program first; no shell) with input written whole to its
// standard input, which is then closed. Standard output and standard error
// arrive merged, in text mode, appended to the host text in *output; NUL bytes
// in them are dropped rather than ending the text. *exitCode is written only
// on execOk. The command line is logged before the run and the whole output
// after it; the input never is. A child whose output passes gpgDataLimit is
// ended and the run fails (execTooLong); so is one that makes the file
// watchedFile (when given: the result file gpg is to write) longer than that.
// A run whose output cannot be kept fails with execPipeFailed.
ExecStatus pxExecute(const char* commandLine, const char* input, char** output,
                     std::uint32_t* exitCode, const char* watchedFile = nullptr);

} // namespace pellomar
