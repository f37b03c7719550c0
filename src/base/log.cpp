/*
 * Builds each log entry from its parts and appends it to the log file. The logging functions
 * differ only in the parts they pass to writeEntry, which checks the switch and the file name,
 * opens the file and sends each part through writeTextMode. The target is shared by all callers as
 * two atomic pointers.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/file.h"

namespace pellomar {

namespace {

using platform::File;

std::atomic<const std::uint32_t*> loggingOn_{nullptr};
std::atomic<const char*> logFile_{nullptr};

// Writes text as a text-mode stream writes it: every LF lands as CR LF.
void writeTextMode(std::FILE* f, const char* text) {
    for (const char* p = text; *p;) {
        const char* lf = std::strchr(p, '\n');
        std::size_t n = lf ? static_cast<std::size_t>(lf - p) : std::strlen(p);
        std::fwrite(p, 1, n, f);
        if (!lf)
            break;
        std::fwrite("\r\n", 1, 2, f);
        p = lf + 1;
    }
}

// Appends the parts of one entry, in text mode.
void writeEntry(std::initializer_list<const char*> parts) {
    const std::uint32_t* on = loggingOn_.load();
    const char* file = logFile_.load();
    if (!on || *on != 1 || !file || file[0] == '\0')
        return;
    // Binary mode, since writeTextMode makes the line ends itself; a translating stream would turn
    // its CR LF into CR CR LF.
    File f(std::fopen(file, "ab"));
    if (!f)
        return;
    for (const char* part : parts)
        if (part)
            writeTextMode(f.get(), part);
}

} // namespace

void useLogTarget(const std::uint32_t* loggingOn, const char* logFile) {
    // Only the pointers are kept, so both targets must outlive the logging.
    loggingOn_.store(loggingOn);
    logFile_.store(logFile);
}

void logStart(const char* source) {
    writeEntry({"--- Pellomar.", source, "\n"});
}

void logEntry(const char* source, const char* text) {
    writeEntry({"--- Pellomar.", source, ": ", text, "\n"});
}

void logEntry(const char* source, const char* label, const char* text, const char* end) {
    writeEntry({"--- Pellomar.", source, ": ", label, text, end});
}

} // namespace pellomar
