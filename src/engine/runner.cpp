#include "engine/runner.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>

#include "base/log.h"
#include "base/seams.h"
#include "base/text.h"
#include "platform/buffer.h"
#include "platform/files.h"
#include "platform/process.h"

namespace pellomar {

using platform::RunResult;

namespace {

using Clock = std::chrono::steady_clock;

// How often the watched file is looked at: gpg writes a decompressed text at
// up to 200 MB a second, so it is ended with a few MB past the limit.
constexpr auto watchInterval = std::chrono::milliseconds(20);

// gpg's messages, which the plugin reads, in the C locale.
const char* const localeVariables[] = {"LANG", "LANGUAGE", "LC_*"};
const platform::EnvironmentChange cLocale{
    localeVariables, sizeof localeVariables / sizeof localeVariables[0], "LC_ALL=C"};

// Milliseconds left until t, rounded up.
unsigned millisecondsUntil(Clock::time_point t) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
    return static_cast<unsigned>(std::clamp<long long>(left.count(), 0, UINT_MAX));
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

// How each way a run ends shows in the log and in what pxExecute gives.
struct Ending {
    RunResult result;
    const char* logged; // the log line, if any
    ExecStatus status;  // execOk and execEnded keep what the child wrote
};

// In the order of RunResult, one for each.
static_assert(gpgDataLimit == 4 * 1024 * 1024, "the log lines name the limit");
constexpr Ending endings[] = {
    {RunResult::ok, nullptr, execOk},
    {RunResult::statusLost, "exit code lost, counted as failed", execEnded},
    {RunResult::timedOut, "timed out, process ended", execEnded},
    {RunResult::outputTooLong, "output longer than 4 MB, process ended", execTooLong},
    {RunResult::fileTooLong, "output file longer than 4 MB, process ended", execTooLong},
    {RunResult::outOfMemory, "out of memory, process ended", execPipeFailed},
    {RunResult::stdinPipeFailed, "stdin create pipe failed", execPipeFailed},
    {RunResult::stdoutPipeFailed, "stdout create pipe failed", execPipeFailed},
    {RunResult::spawnFailed, "create process failed", execSpawnFailed},
};

constexpr bool oneEndingEach() {
    for (std::size_t i = 0; i < std::size(endings); ++i)
        if (endings[i].result != static_cast<RunResult>(i))
            return false;
    return std::size(endings) == static_cast<std::size_t>(RunResult::spawnFailed) + 1;
}
static_assert(oneEndingEach(), "one ending for each RunResult, in its order");

} // namespace

RunResult runProcess(const RunRequest& request, platform::Buffer& output, std::uint32_t& exitCode) {
    platform::Child child;
    if (RunResult started = child.start(request.commandLine, cLocale); started != RunResult::ok)
        return started;

    const char* input = request.input;
    const std::size_t inputLength = input ? request.inputLength : 0;
    std::size_t written = 0;
    if (inputLength == 0)
        child.closeInput();

    // Past the limit the child is ended: it has nothing more to say that the
    // plugin could use, and gathering it would only cost memory and time.
    RunResult stop = RunResult::ok;
    std::size_t taken = 0; // what the child wrote into the pipe
    auto gather = [&](const platform::OutputPiece& piece) {
        taken += piece.taken;
        if (!output.append(piece.data, piece.size))
            stop = RunResult::outOfMemory;
        else if (taken > request.outputLimit)
            stop = RunResult::outputTooLong;
    };

    // A file being written is not read: its size tells enough.
    auto fileTooLong = [&] {
        std::uint64_t size = 0;
        return request.watchedFile && platform::fileSize(request.watchedFile, size) &&
               size > request.outputLimit;
    };
    Clock::time_point nextLook = Clock::now() + watchInterval;

    // The run ends when the child ends, not at the end of its output, because
    // a daemon the child starts (gpg-agent) may hold the output open for good.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
    while (stop == RunResult::ok) {
        Clock::time_point wake = request.watchedFile ? std::min(deadline, nextLook) : deadline;
        platform::ChildEvents events = child.wait(millisecondsUntil(wake));
        if (events.failed) {
            stop = RunResult::timedOut; // a wait that cannot be made ends the child as well
            break;
        }
        if (events.output)
            gather(child.read(SIZE_MAX));
        if (events.input) {
            if (written == inputLength)
                child.closeInput(); // all of it has gone: the child sees the end of its input
            else
                written += child.write(input + written, inputLength - written);
        }
        if (stop != RunResult::ok || events.exited)
            break;
        Clock::time_point now = Clock::now();
        if (request.watchedFile && now >= nextLook) {
            if (fileTooLong())
                stop = RunResult::fileTooLong;
            nextLook = now + watchInterval;
        }
        if (stop == RunResult::ok && now >= deadline)
            stop = RunResult::timedOut;
    }
    child.closeInput();
    if (stop != RunResult::ok) {
        child.kill();
        return stop;
    }

    // The last look: what is waiting in the pipe now, and no more (a daemon
    // holding the pipe may never close it), up to just past the limit.
    for (std::size_t left = child.waiting(); left > 0 && stop == RunResult::ok;) {
        platform::OutputPiece piece = child.read(left);
        if (piece.taken == 0)
            break;
        left -= std::min(piece.taken, left);
        gather(piece);
    }
    if (stop != RunResult::ok)
        return stop;
    // A file that passed the limit between the last look and the end.
    if (fileTooLong())
        return RunResult::fileTooLong;
    if (!child.exitCode(exitCode))
        return RunResult::statusLost;
    return RunResult::ok;
}

ExecStatus pxExecute(const char* commandLine, const char* input, char** output,
                     std::uint32_t* exitCode, const char* watchedFile) {
    logEntry("pxExecute", "commandline:\n", commandLine ? commandLine : "");
    if (!commandLine || !output || !exitCode) {
        logEntry("pxExecute", "create process failed");
        return execSpawnFailed;
    }
    if (!input)
        input = "";

    const RunRequest request{.commandLine = commandLine,
                             .input = input,
                             .inputLength = std::strlen(input),
                             .timeoutMs = runTimeLimitMs,
                             .outputLimit = gpgDataLimit,
                             .watchedFile = watchedFile};
    platform::Buffer gathered;
    std::uint32_t code = 0;
    const Ending& ending = endings[static_cast<std::size_t>(runProcess(request, gathered, code))];
    if (ending.logged)
        logEntry("pxExecute", ending.logged);
    if (ending.status != execOk && ending.status != execEnded)
        return ending.status;

    // Output that cannot be kept is a failed run, not a run that said nothing.
    dropNuls(gathered);
    if (!gathered.empty() && !appendText(output, gathered.data(), gathered.size())) {
        logEntry("pxExecute", "output lost, out of memory");
        return execPipeFailed;
    }
    if (ending.status == execOk)
        *exitCode = code;
    logEntry("pxExecute", "output:\n", *output ? *output : "", "");
    return ending.status;
}

} // namespace pellomar
