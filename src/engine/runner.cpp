#include "engine/runner.h"

#include <cstring>

#include "config/log.h"
#include "engine/text.h"
#include "platform/buffer.h"
#include "platform/platform.h"

namespace pellomar {

namespace {

void logRun(const char* what) {
    logWrite("--- Pellomar.pxExecute: ", what, "\n");
}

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
                     std::uint32_t* exitCode) {
    logWrite("--- Pellomar.pxExecute: commandline:\n", commandLine ? commandLine : "", "\n");
    if (!commandLine || !output || !exitCode) {
        logRun("create process failed");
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
        logRun("stdin create pipe failed");
        return execPipeFailed;
    case platform::RunResult::stdoutPipeFailed:
        logRun("stdout create pipe failed");
        return execPipeFailed;
    case platform::RunResult::spawnFailed:
        logRun("create process failed");
        return execSpawnFailed;
    case platform::RunResult::outOfMemory:
        logRun("out of memory, process ended");
        return execPipeFailed;
    case platform::RunResult::outputTooLong:
        static_assert(gpgDataLimit == 4 * 1024 * 1024, "the log line names the limit");
        logRun("output longer than 4 MB, process ended");
        return execPipeFailed;
    case platform::RunResult::timedOut:
        logRun("timed out, process ended");
        code = timedOutExitCode;
        break;
    case platform::RunResult::statusLost:
        logRun("exit code lost, counted as failed");
        code = lostExitCode;
        break;
    case platform::RunResult::ok:
        break;
    }

    // Output that cannot be kept is a failed run, not a run that said nothing.
    dropNuls(gathered);
    if (!gathered.empty() && !appendText(output, gathered.data(), gathered.size())) {
        logRun("output lost, out of memory");
        return execPipeFailed;
    }
    *exitCode = code;
    logWrite("--- Pellomar.pxExecute: output:\n", *output ? *output : "", "");
    return execOk;
}

} // namespace pellomar
