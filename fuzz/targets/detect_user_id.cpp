// The walk of a detection run's output without status lines (a stored
// template without --status-fd) for the recipients, against a reference: of
// the CR LF-separated lines (cut to 511 characters, the piece after the last
// CR LF included), the first after a line beginning "gpg: encrypted with "
// that does not begin with "gpg:" (gpg's lines in between are stepped over),
// when it holds a double quote, names a recipient: the text between its first
// two double quotes, or after its only one, and the key id after ", ID " on
// that "encrypted with" line (1 to 16 hex digits; none otherwise). The key ids
// are every one named, in order, one named again among the first 64 once;
// the user id is the first name that shows as a text, in the form of the key
// lists, with the key id of its line.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/charset.h"
#include "engine/gpg_output.h"
#include "engine/gpg_status.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

// The hex digits after ", ID " of a line, when there are 1 to 16 of them.
std::string keyIdOfLine(std::string_view line) {
    std::size_t at = line.find(", ID ");
    if (at == std::string_view::npos)
        return {};
    std::size_t start = at + 5, end = start;
    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
        ++end;
    if (end == start || end - start >= keyIdHexSize)
        return {};
    return std::string(line.substr(start, end - start));
}

// Calls visit(keyId, line) for each line that follows an "encrypted with"
// line (gpg's own lines in between stepped over), with the key id that line
// named.
template <class Visit> void namedLines(const std::string& output, Visit visit) {
    bool armed = false;
    std::string named;
    for (std::string_view line : fuzz::pieces(output, "\r\n")) {
        line = line.substr(0, lineSize - 1);
        if (line.compare(0, 20, "gpg: encrypted with ") == 0) {
            armed = true;
            named = keyIdOfLine(line);
            continue;
        }
        if (!armed || line.compare(0, 4, "gpg:") == 0)
            continue;
        armed = false;
        visit(named, line);
    }
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

struct Named {
    std::vector<std::string> keyIds;
    std::string userId; // as the key lists show it
    std::string userIdKeyId;
};

Named reference(const std::string& output) {
    Named r;
    bool nameFound = false;
    namedLines(output, [&](const std::string& named, std::string_view line) {
        const std::size_t open = line.find('"');
        if (open == std::string_view::npos)
            return;
        // The same key id again, among the first few, is the recipient named first.
        const std::size_t looked = std::min<std::size_t>(r.keyIds.size(), 64);
        for (std::size_t i = 0; i < looked; ++i)
            if (!named.empty() && sameIgnoringCase(r.keyIds[i], named))
                return;
        if (!named.empty())
            r.keyIds.push_back(named);
        if (nameFound)
            return;
        const std::size_t close = line.find('"', open + 1);
        const std::string name(
            line.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
        char shown[lineSize];
        printedUserIdForDisplay(shown, sizeof shown, name.c_str());
        if (shown[0]) {
            nameFound = true;
            r.userId = shown;
            r.userIdKeyId = named;
        }
    });
    return r;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids)
        out += id + " ";
    return out;
}

bool anyStatusLine(const std::string& output) {
    for (std::string_view line : fuzz::pieces(output, "\r\n"))
        if (line.substr(0, 9) == "[GNUPG:] ")
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::host();
    const fuzz::HostBlocksBack blocks;
    const std::string output = fuzz::cText(data, size);
    if (anyStatusLine(output))
        return 0;
    GpgOutput lines;
    FUZZ_CHECK(lines.read(output.data(), output.size()), "the lines not read");
    Recipients recipients;
    FUZZ_CHECK(readRecipients(lines, 0, recipients), "the recipients not read");
    FUZZ_CHECK(!recipients.fromStatusLines, "status lines where there are none");
    FUZZ_CHECK(!recipients.forPassphrase, "a passphrase where no status line says so");

    const Named expected = reference(output);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < recipients.count(); ++i) {
        FUZZ_CHECK(std::memchr(recipients.keyId(i), 0, keyIdHexSize) != nullptr,
                   "key id not terminated");
        got.push_back(recipients.keyId(i));
    }
    FUZZ_CHECK(got == expected.keyIds,
               "key ids\n" + fuzz::expectedGot(joined(expected.keyIds), joined(got)));
    FUZZ_CHECK(std::memchr(recipients.userId, 0, sizeof recipients.userId) != nullptr,
               "user id not terminated");
    FUZZ_CHECK(std::memchr(recipients.userIdKeyId, 0, sizeof recipients.userIdKeyId) != nullptr,
               "user id's key id not terminated");
    FUZZ_CHECK(expected.userId == recipients.userId,
               "user id\n" + fuzz::expectedGot(expected.userId, recipients.userId));
    FUZZ_CHECK(expected.userIdKeyId == recipients.userIdKeyId,
               "user id's key id\n" +
                   fuzz::expectedGot(expected.userIdKeyId, recipients.userIdKeyId));
    return 0;
}
