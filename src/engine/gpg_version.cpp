/*
 * Asks gpg for its version and home directory in one run and answers later questions from what was
 * found. gpgVersion runs the program, hands the same output to the two parsers and stores the
 * version packed into one atomic number, which gpgVersionInUse unpacks without running anything.
 * Until a gpgVersion call has succeeded, there is no version in use. The last two functions depend
 * on their argument alone and do not look at the stored version.
 */
#include "engine/gpg_version.h"

#include <atomic>
#include <cstring>

#include "base/log.h"
#include "engine/gpg_operation.h"
#include "engine/gpg_phrases.h"

namespace pellomar {

namespace {

// The version in use as major * 10000 + minor (each at most four digits), 0
// for none: read by receives on any thread.
std::atomic<long> versionInUse{0};

// A number of at most four digits at text; false when there is none.
bool readVersionNumber(const char*& text, int& number) {
    number = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        // A fifth digit is refused, not cut off: a minor of 10000 or more would spill into the
        // major when both are packed into one number.
        if (++digits > 4)
            return false;
        number = number * 10 + (*text++ - '0');
    }
    return digits > 0;
}

// The first line of output that begins with marker: the text behind the
// marker, to the line's end; null when there is none.
const char* lineAfter(const char* output, const char* marker, std::size_t& length) {
    const std::size_t markerLength = std::strlen(marker);
    for (const char* line = output; line && *line;) {
        const char* end = std::strchr(line, '\n');
        if (std::strncmp(line, marker, markerLength) == 0) {
            const char* value = line + markerLength;
            length = end ? static_cast<std::size_t>(end - value) : std::strlen(value);
            // Output with CRLF line ends leaves a carriage return before the line feed; it is not
            // part of the value.
            if (length > 0 && value[length - 1] == '\r')
                --length;
            return value;
        }
        line = end ? end + 1 : nullptr;
    }
    return nullptr;
}

} // namespace

bool parseGpgVersion(const char* output, GpgVersion& version) {
    std::size_t length = 0;
    const char* p = lineAfter(output, gpgPhrase(GpgPhrase::versionLine), length);
    if (!p)
        return false;
    GpgVersion read;
    // Each successful read leaves p behind the digits. For "2.2.40" that gives major 2, the dot,
    // minor 2, and the rest is not looked at. The caller's version changes only when both numbers
    // were read.
    if (readVersionNumber(p, read.major) && *p++ == '.' && readVersionNumber(p, read.minor)) {
        version = read;
        return true;
    }
    return false;
}

bool parseGpgHome(const char* output, char (&home)[homeDirectorySize]) {
    home[0] = '\0';
    std::size_t length = 0;
    const char* value = lineAfter(output, gpgPhrase(GpgPhrase::homeLine), length);
    // A length equal to the array's size is refused too, since the NUL needs the last place.
    if (!value || length == 0 || length >= sizeof home)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7F || c == '"')
            return false;
    }
    std::memcpy(home, value, length);
    home[length] = '\0';
    return true;
}

bool gpgVersion(GpgVersion& version, char (*home)[homeDirectorySize]) {
    if (home)
        (*home)[0] = '\0';
    const char* operation = gpgOperationRow(GpgOperation::version).name;
    logStart(operation);
    // Cleared before the run, so that each failure below leaves no version in use instead of an
    // earlier one.
    versionInUse.store(0);
    GpgRun run;
    if (runGpg(GpgOperation::version, run) != RunEnd::ok || run.exitCode != 0)
        return false;
    // An unusable home is only logged; the version is still read and decides the result.
    if (home && !parseGpgHome(run.output.c_str(), *home))
        logEntry(operation, "no usable home named");
    if (!parseGpgVersion(run.output.c_str(), version)) {
        logEntry(operation, "no version found, the templates for gpg 1.4 stay");
        return false;
    }
    // Version 2.4 is stored as 20004; dividing by 10000 gives back 2, the remainder 4. One atomic
    // value means a reader cannot see the major of one run with the minor of another.
    versionInUse.store(static_cast<long>(version.major) * 10000 + version.minor);
    return true;
}

bool gpgVersionInUse(GpgVersion& version) {
    const long kept = versionInUse.load();
    if (kept == 0)
        return false;
    version.major = static_cast<int>(kept / 10000);
    version.minor = static_cast<int>(kept % 10000);
    return true;
}

bool readsAeadData(const GpgVersion& version) {
    return version.major > 2 || (version.major == 2 && version.minor >= 2);
}

TemplateSet templateSetFor(const GpgVersion* version) {
    if (version && (version->major > 2 || (version->major == 2 && version->minor >= 1)))
        return TemplateSet::gpg21;
    return TemplateSet::gpg14;
}

} // namespace pellomar
