#include "engine/runner.h"

#include <algorithm>
#include <atomic>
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

using platform::RunEnd;

namespace {

using Clock = std::chrono::steady_clock;

// How often the watched file is looked at: gpg writes a decompressed text at
// up to 200 MB a second, so it is ended with a few MB past the limit.
constexpr auto watchInterval = std::chrono::milliseconds(20);

// gpg's messages, which the plugin reads, in the C locale.
const char* const localeVariables[] = {"LANG", "LANGUAGE", "LC_*"};
const platform::EnvironmentChange cLocale{
    localeVariables, sizeof localeVariables / sizeof localeVariables[0], "LC_ALL=C"};

// Set by Unload: runs end at once.
std::atomic<bool> cancelled{false};
// When runs were cancelled, for the grace of those that write the keyring.
std::atomic<long long> cancelledAt{0};

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// How often a run looks whether it is cancelled while its child runs.
constexpr auto cancelInterval = std::chrono::milliseconds(50);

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

// The log line of each way a run ends but ok, in the order of RunEnd.
static_assert(gpgDataLimit == 4 * 1024 * 1024, "the log lines name the limit");
constexpr const char* endLines[] = {
    nullptr,
    "exit code lost, counted as failed",
    "timed out, process ended",
    "output longer than 4 MB, process ended",
    "output file longer than 4 MB, process ended",
    "out of memory, process ended",
    "stdin create pipe failed",
    "stdout create pipe failed",
    "create process failed",
    "cancelled at Unload, process ended",
    "not run",
};
static_assert(std::size(endLines) == static_cast<std::size_t>(RunEnd::notRun) + 1,
              "one log line for each RunEnd, in its order");

} // namespace

void cancelRuns() {
    cancelledAt.store(nowMs());
    cancelled.store(true);
}

void allowRuns() {
    cancelled.store(false);
}

bool runsCancelled() {
    return cancelled.load();
}

RunEnd runProcess(const RunRequest& request, platform::Buffer& output, std::uint32_t& exitCode) {
    if (request.cancellable && cancelled.load())
        return RunEnd::cancelled;
    platform::Child child;
    if (RunEnd started = child.start(request.commandLine, cLocale); started != RunEnd::ok)
        return started;

    const char* input = request.input;
    const std::size_t inputLength = input ? request.inputLength : 0;
    std::size_t written = 0;
    if (inputLength == 0)
        child.closeInput();

    // Past the limit the child is ended: it has nothing more to say that the
    // plugin could use, and gathering it would only cost memory and time.
    RunEnd stop = RunEnd::ok;
    std::size_t taken = 0; // what the child wrote into the pipe
    auto gather = [&](const platform::OutputPiece& piece) {
        taken += piece.taken;
        if (!output.append(piece.data, piece.size))
            stop = RunEnd::outOfMemory;
        else if (taken > request.outputLimit)
            stop = RunEnd::outputTooLong;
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
    while (stop == RunEnd::ok) {
        Clock::time_point wake = request.watchedFile ? std::min(deadline, nextLook) : deadline;
        wake = std::min(wake, Clock::now() + cancelInterval);
        platform::ChildEvents events = child.wait(millisecondsUntil(wake));
        if (events.failed) {
            stop = RunEnd::timedOut; // a wait that cannot be made ends the child as well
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
        if (stop != RunEnd::ok || events.exited)
            break;
        Clock::time_point now = Clock::now();
        if (request.watchedFile && now >= nextLook) {
            if (fileTooLong())
                stop = RunEnd::fileTooLong;
            nextLook = now + watchInterval;
        }
        if (stop == RunEnd::ok && now >= deadline)
            stop = RunEnd::timedOut;
        if (stop == RunEnd::ok && cancelled.load() &&
            (request.cancellable || nowMs() - cancelledAt.load() >= writerGraceMs))
            stop = RunEnd::cancelled;
    }
    child.closeInput();
    if (stop != RunEnd::ok) {
        child.kill();
        return stop;
    }

    // The last look: what is waiting in the pipe now, and no more (a daemon
    // holding the pipe may never close it), up to just past the limit.
    for (std::size_t left = child.waiting(); left > 0 && stop == RunEnd::ok;) {
        platform::OutputPiece piece = child.read(left);
        if (piece.taken == 0)
            break;
        left -= std::min(piece.taken, left);
        gather(piece);
    }
    if (stop != RunEnd::ok)
        return stop;
    // A file that passed the limit between the last look and the end.
    if (fileTooLong())
        return RunEnd::fileTooLong;
    if (!child.exitCode(exitCode))
        return RunEnd::statusLost;
    return RunEnd::ok;
}

RunEnd pxExecute(const char* commandLine, const char* input, platform::Buffer& output,
                 std::uint32_t& exitCode, const char* watchedFile, bool cancellable) {
    output.truncate(0);
    logEntry("pxExecute", "commandline:\n", commandLine ? commandLine : "");
    if (!commandLine) {
        logEntry("pxExecute", endLines[static_cast<std::size_t>(RunEnd::spawnFailed)]);
        return RunEnd::spawnFailed;
    }
    if (!input)
        input = "";

    const RunRequest request{.commandLine = commandLine,
                             .input = input,
                             .inputLength = std::strlen(input),
                             .timeoutMs = runTimeLimitMs,
                             .outputLimit = gpgDataLimit,
                             .watchedFile = watchedFile,
                             .cancellable = cancellable};
    std::uint32_t code = 0;
    RunEnd end = runProcess(request, output, code);
    if (const char* line = endLines[static_cast<std::size_t>(end)])
        logEntry("pxExecute", line);
    if (!outputKept(end)) {
        output.truncate(0);
        return end;
    }
    // Output that cannot be kept is a failed run, not a run that said nothing.
    dropNuls(output);
    if (!output.terminate()) {
        logEntry("pxExecute", "output lost, out of memory");
        output.truncate(0);
        return RunEnd::outOfMemory;
    }
    if (end == RunEnd::ok)
        exitCode = code;
    logEntry("pxExecute", "output:\n", output.c_str(), "");
    return end;
}

} // namespace pellomar
