// The walk of gpg's output that finds the user id a message was made for,
// against a reference: of the CR LF-separated lines (cut to 511 characters,
// the piece after the last CR LF included), the first after a line beginning
// "gpg: encrypted with " that does not begin with "gpg:" (gpg's lines in
// between are stepped over), when it holds a double quote, gives the text
// between its first two double quotes, or after its only one; cut to the
// caller's buffer. None gives the empty text. The key id is the hex after
// ", ID " on the last "encrypted with" line before it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/gpg.h"
#include "engine/gpg_output.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

// The hex digits after ", ID " of a line, when there are 1 to 79 of them.
std::string keyIdOfLine(std::string_view line) {
    std::size_t at = line.find(", ID ");
    if (at == std::string_view::npos)
        return {};
    std::size_t start = at + 5, end = start;
    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
        ++end;
    if (end == start || end - start >= keyIdSize)
        return {};
    return std::string(line.substr(start, end - start));
}

// Calls visit(keyId, line) for each line that follows an "encrypted with"
// line (gpg's own lines in between stepped over), with the key id that line
// named, until visit returns false.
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
        if (!visit(named, line))
            return;
    }
}

// Every (key id, user id) pair of the walk, in order: a line with a quote
// that follows an "encrypted with" line gives one.
std::vector<std::string> pairedKeyIds(const std::string& output) {
    std::vector<std::string> ids;
    namedLines(output, [&](const std::string& named, std::string_view line) {
        if (line.find('"') == std::string_view::npos)
            return true;
        // The same key id twice, in whatever case, is one recipient.
        bool seen = false;
        for (const std::string& id : ids)
            seen = seen || (!named.empty() && id.size() == named.size() &&
                            std::equal(id.begin(), id.end(), named.begin(), [](char a, char b) {
                                return std::toupper(static_cast<unsigned char>(a)) ==
                                       std::toupper(static_cast<unsigned char>(b));
                            }));
        if (!seen && ids.size() < maxRecipients)
            ids.push_back(named);
        return true;
    });
    return ids;
}

// The quoted name of the first such line with a quote (cut at the line's
// end when the closing quote is missing), and the key id named before it.
std::string reference(const std::string& output, std::string* keyId = nullptr) {
    std::string name;
    namedLines(output, [&](const std::string& named, std::string_view line) {
        std::size_t open = line.find('"');
        if (open == std::string_view::npos)
            return true;
        std::size_t close = line.find('"', open + 1);
        std::size_t count = close == std::string_view::npos ? close : close - open - 1;
        if (keyId)
            *keyId = named;
        name = std::string(line.substr(open + 1, count));
        return false;
    });
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output = fuzz::cText(data, size);
    std::string expectedKeyId;
    const std::string expected = reference(output, &expectedKeyId);
    {
        char userId[lineSize];
        char keyId[keyIdSize];
        findUserId(userId, sizeof userId, output.c_str(), &keyId);
        FUZZ_CHECK(expectedKeyId == keyId, "key id\n" + fuzz::expectedGot(expectedKeyId, keyId));
    }
    // Without status lines, the recipients are the walk's pairs.
    if (output.find("[GNUPG:] ") == std::string::npos) {
        Recipients recipients;
        readRecipients(output.c_str(), 0, recipients);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < recipients.count; ++i)
            got.push_back(recipients.list[i].keyId);
        FUZZ_CHECK(got == pairedKeyIds(output), "recipients' key ids");
    }
    // The caller's 512 bytes, and buffers smaller and larger than a line.
    for (std::size_t capacity :
         {std::size_t{1}, std::size_t{2}, std::size_t{17}, lineSize, std::size_t{4096}}) {
        // Exactly capacity bytes on the heap, so that a write past them is seen.
        std::unique_ptr<char[]> userId(new char[capacity]);
        std::memset(userId.get(), 'Z', capacity);
        findUserId(userId.get(), capacity, output.c_str());
        const std::string want = expected.substr(0, capacity - 1);
        FUZZ_CHECK(std::memchr(userId.get(), 0, capacity) != nullptr, "user id not terminated");
        FUZZ_CHECK(want == userId.get(), "capacity " + std::to_string(capacity) + "\n" +
                                             fuzz::expectedGot(want, userId.get()));
    }
    return 0;
}
