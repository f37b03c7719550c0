#include "engine/runner.h"

#include <cstring>

#include "config/log.h"
#include "engine/text.h"
#include "host/test_hooks.h"
#include "platform/buffer.h"
#include "platform/platform.h"

namespace pellomar {

namespace {

// Drops every NUL byte, which would end the text early; keeps the rest.
void dropNuls(platform::Buffer& bytes) {
    char* data = bytes.data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (data[i] != '\0')
            data[kept++] = data[i];
    bytes.truncate(kept);
}

} // namespace

ExecStatus pxExecute(const char* commandLine, const char* input, char** output,
                     std::uint32_t* exitCode, const char* watchedFile) {
    (void)watchedFile; // the run's watch on gpg's result file comes with the runner's loop
    logEntry("pxExecute", "commandline:\n", commandLine ? commandLine : "");
    if (!commandLine || !output || !exitCode) {
        logEntry("pxExecute", "create process failed");
        return execSpawnFailed;
    }
    if (!input)
        input = "";

    platform::RunRequest request{commandLine, input, std::strlen(input), runTimeLimitMs,
                                 gpgDataLimit};
    platform::Buffer gathered;
    std::uint32_t code = 0;
    switch (platform::runProcess(request, gathered, code)) {
    case platform::RunResult::stdinPipeFailed:
        logEntry("pxExecute", "stdin create pipe failed");
        return execPipeFailed;
    case platform::RunResult::stdoutPipeFailed:
        logEntry("pxExecute", "stdout create pipe failed");
        return execPipeFailed;
    case platform::RunResult::spawnFailed:
        logEntry("pxExecute", "create process failed");
        return execSpawnFailed;
    case platform::RunResult::outOfMemory:
        logEntry("pxExecute", "out of memory, process ended");
        return execPipeFailed;
    case platform::RunResult::outputTooLong:
        static_assert(gpgDataLimit == 4 * 1024 * 1024, "the log line names the limit");
        logEntry("pxExecute", "output longer than 4 MB, process ended");
        return execTooLong;
    case platform::RunResult::timedOut:
        logEntry("pxExecute", "timed out, process ended");
        code = timedOutExitCode;
        break;
    case platform::RunResult::statusLost:
        logEntry("pxExecute", "exit code lost, counted as failed");
        code = lostExitCode;
        break;
    case platform::RunResult::ok:
        break;
    }

    // Output that cannot be kept is a failed run, not a run that said nothing.
    dropNuls(gathered);
    if (!gathered.empty() && !appendText(output, gathered.data(), gathered.size())) {
        logEntry("pxExecute", "output lost, out of memory");
        return execPipeFailed;
    }
    *exitCode = code;
    logEntry("pxExecute", "output:\n", *output ? *output : "", "");
    return execOk;
}

} // namespace pellomar
