// replaceAll and replaceAllCopy against a std::string reference. The input is
// the text, then optionally the find and the replacement text, separated by
// NUL bytes; without them the placeholder replacements the engine makes are
// tried. replaceAll works in buffers of exactly the size given and must
// refuse, leaving the text as it was, exactly when the result would not fit.
#include <cstring>
#include <memory>
#include <utility>

#include "base/text.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

using Pair = std::pair<std::string, std::string>;

// The last pair's replacement contains its own find text, so a replaceAll that searched what it
// had just inserted would never finish.
const Pair engineReplacements[] = {
    {"%home%", "C:\\Documents and Settings\\user\\Application Data\\gnupg"},
    {"%cipherfile%", "C:\\TEMP\\pm0123456789abcdefghijklmnop"},
    {"%userid%", "7A152CDE352034EB"},
    {"\\x3a", ":"},
    {"\r", ""},
    {"\n", "\r\n"},
    {"\\n", "\n"},
    {"%home%", "a%home%b"},
};

// Runs one find and replacement through both functions: first in place at several capacities, then
// as an allocated copy, and last with allocation made to fail.
void check(standin::Host& host, const std::string& text, const std::string& find,
           const std::string& replacement) {
    auto what = [&] {
        return "find \"" + fuzz::visible(find) + "\" replacement \"" + fuzz::visible(replacement) +
               "\"";
    };
    // An empty find text must be refused by both functions: false with the buffer unchanged, and a
    // null copy. It returns here, before the reference is asked to replace nothing.
    if (find.empty()) {
        auto b = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(b.get(), text.c_str(), text.size() + 1);
        FUZZ_CHECK(!replaceAll(b.get(), text.size() + 1, "", replacement.c_str()), what());
        FUZZ_CHECK(text == b.get(), what());
        FUZZ_CHECK(replaceAllCopy(text.c_str(), "", replacement.c_str()) == nullptr, what());
        return;
    }
    std::size_t count = 0;
    const std::string expected = fuzz::replaced(text, find, replacement, &count);

    // The sizes lie on both sides of the exact fit. For the text "\n" with "\n" becoming "\r\n",
    // expected.size() is 2, so capacity 2 must be refused and 3, with room for the NUL, must
    // succeed.
    for (std::size_t capacity : {text.size() + 1, expected.size(), expected.size() + 1,
                                 expected.size() + 2, std::size_t{2048}}) {
        // When the replacement shrinks the text, expected.size() can be too small even for the
        // original, which the memcpy below copies whole with its NUL.
        if (capacity < text.size() + 1)
            continue;
        std::unique_ptr<char[]> b(new char[capacity]);
        std::memcpy(b.get(), text.c_str(), text.size() + 1);
        // With no match there is nothing to write, which counts as success, not refusal.
        bool fits = count == 0 || expected.size() + 1 <= capacity;
        bool done = replaceAll(b.get(), capacity, find.c_str(), replacement.c_str());
        FUZZ_CHECK(done == fits, what() + " capacity " + std::to_string(capacity));
        const std::string& want = fits ? expected : text;
        FUZZ_CHECK(want == b.get(), what() + " capacity " + std::to_string(capacity) + "\n" +
                                        fuzz::expectedGot(want, b.get()));
    }

    HostText copy(replaceAllCopy(text.c_str(), find.c_str(), replacement.c_str()));
    FUZZ_CHECK(copy.get() != nullptr, what());
    FUZZ_CHECK(expected == copy.get(), what() + "\n" + fuzz::expectedGot(expected, copy.get()));
    FUZZ_CHECK(host.blockSize(copy.get()) >= expected.size() + 1, what());

    // A failed allocation must give null. The setting is put back to 0 afterwards because the next
    // pair is checked with the same host.
    host.failAllocations(1);
    FUZZ_CHECK(replaceAllCopy(text.c_str(), find.c_str(), replacement.c_str()) == nullptr, what());
    host.failAllocations(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    standin::Host& host = fuzz::host();
    const fuzz::HostBlocksBack blocksBack;
    std::vector<std::string> parts = fuzz::texts(data, size);
    // With fewer than three parts only the first is used, as the text for every pair in the table.
    if (parts.size() >= 3) {
        check(host, parts[0], parts[1], parts[2]);
    } else {
        for (const Pair& p : engineReplacements)
            check(host, parts[0], p.first, p.second);
    }
    return 0;
}
