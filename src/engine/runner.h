// The process runner: runs one gpg command line in a hidden console of its
// own, feeds it a text on its standard input and gathers everything it writes.
#pragma once

#include <cstdint>

namespace pellomar {

enum ExecStatus {
    execOk = 0,          // the child ran and ended, whatever its exit code
    execPipeFailed = 2,  // a pipe could not be made
    execSpawnFailed = 5, // the process could not be created
};

// A child still running after this long is ended: no template waits on a person.
// Two minutes; the product never changes it, tests lower it.
inline unsigned runTimeLimitMs = 120000;
// The exit code a run that was ended after the time limit reports.
inline constexpr std::uint32_t timedOutExitCode = 0x7FFFFFFF;

// Runs commandLine (program first; no shell) with input written whole to its
// standard input, which is then closed. Standard output and standard error
// arrive merged, in text mode, appended to the host text in *output; NUL bytes
// in them are dropped rather than ending the text. *exitCode is written only
// on execOk. The command line is logged before the run and the whole output
// after it; the input never is.
ExecStatus pxExecute(const char* commandLine, const char* input, char** output,
                     std::uint32_t* exitCode);

} // namespace pellomar
