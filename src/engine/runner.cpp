#include "engine/runner.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "config/log.h"
#include "engine/text.h"
#include "platform/platform.h"

namespace pellomar {

ExecStatus pxExecute(const char* commandLine, const char* input, char** output,
                     std::uint32_t* exitCode) {
    logWrite("--- Pellomar.pxExecute: commandline:\n", commandLine ? commandLine : "", "\n");
    if (!commandLine || !output || !exitCode) {
        logWrite("--- Pellomar.pxExecute: ", "create process failed", "\n");
        return execSpawnFailed;
    }
    if (!input)
        input = "";

    platform::RunRequest request{commandLine, input, std::strlen(input), runTimeLimitMs};
    std::vector<char> gathered;
    std::uint32_t code = 0;
    switch (platform::runProcess(request, gathered, code)) {
    case platform::RunResult::stdinPipeFailed:
        logWrite("--- Pellomar.pxExecute: ", "stdin create pipe failed", "\n");
        return execPipeFailed;
    case platform::RunResult::stdoutPipeFailed:
        logWrite("--- Pellomar.pxExecute: ", "stdout create pipe failed", "\n");
        return execPipeFailed;
    case platform::RunResult::spawnFailed:
        logWrite("--- Pellomar.pxExecute: ", "create process failed", "\n");
        return execSpawnFailed;
    case platform::RunResult::timedOut:
        logWrite("--- Pellomar.pxExecute: ", "timed out, process ended", "\n");
        code = timedOutExitCode;
        break;
    case platform::RunResult::ok:
        break;
    }

    // A NUL byte would end the text early: drop it, keep the rest.
    gathered.erase(std::remove(gathered.begin(), gathered.end(), '\0'), gathered.end());
    // Output that cannot be kept is a failed run, not a run that said nothing.
    if (!gathered.empty()) {
        gathered.push_back('\0');
        if (!appendText(output, gathered.data(), gathered.size() - 1)) {
            logWrite("--- Pellomar.pxExecute: ", "output lost, out of memory", "\n");
            return execPipeFailed;
        }
    }
    *exitCode = code;
    logWrite("--- Pellomar.pxExecute: output:\n", *output ? *output : "", "");
    return execOk;
}

} // namespace pellomar
