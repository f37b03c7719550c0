// splitAt against a std::string reference, one call and a whole walk piece
// by piece as the engine makes it: the input is the text, then optionally the
// delimiter, separated by a NUL byte; without one the engine's delimiters are
// tried. Pieces go into buffers of exactly the size given and are cut to it.
#include <cstring>
#include <memory>

#include "base/text.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

void check(const std::string& text, const std::string& delimiter,
           const std::vector<std::string_view>& expected, std::size_t capacity) {
    auto what = [&] {
        return "delimiter \"" + fuzz::visible(delimiter) + "\" capacity " +
               std::to_string(capacity);
    };
    std::unique_ptr<char[]> piece(new char[capacity]);
    std::memset(piece.get(), 'Z', capacity);
    piece[capacity - 1] = '\0';
    const std::string untouched = piece.get();

    // Absent arguments and an empty delimiter leave the piece alone.
    FUZZ_CHECK(splitAt(piece.get(), capacity, nullptr, delimiter.c_str()) == nullptr, what());
    FUZZ_CHECK(splitAt(piece.get(), capacity, text.c_str(), "") == nullptr, what());
    FUZZ_CHECK(untouched == piece.get(), what());

    std::size_t n = 0;
    std::size_t offset = 0; // where the next piece starts in the reference
    for (const char* position = text.c_str(); position; ++n) {
        FUZZ_CHECK(n < expected.size(), what() + ": more pieces than the reference");
        bool cut = false;
        const char* next = splitAt(piece.get(), capacity, position, delimiter.c_str(), &cut);
        const std::string_view whole = expected[n];
        const std::string_view want = whole.substr(0, capacity - 1);
        FUZZ_CHECK(want == piece.get(), what() + " piece " + std::to_string(n) + "\n" +
                                            fuzz::expectedGot(std::string(want), piece.get()));
        FUZZ_CHECK(cut == (want.size() < whole.size()), what());
        offset += whole.size();
        if (n + 1 < expected.size()) {
            offset += delimiter.size();
            FUZZ_CHECK(next == text.c_str() + offset, what() + ": wrong position");
        } else {
            FUZZ_CHECK(next == nullptr, what() + ": the last piece gives no position");
        }
        position = next;
    }
    FUZZ_CHECK(n == expected.size(), what() + ": fewer pieces than the reference");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = fuzz::texts(data, size);
    std::vector<std::string> delimiters = {"\r\n", ":", ", ", "\""};
    if (parts.size() >= 2 && !parts[1].empty())
        delimiters = {parts[1]};
    for (const std::string& delimiter : delimiters) {
        const std::vector<std::string_view> expected = fuzz::pieces(parts[0], delimiter);
        for (std::size_t capacity :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{80}, std::size_t{512}})
            check(parts[0], delimiter, expected, capacity);
    }
    return 0;
}
