// escapeTag and unescapeTag against references made of plain replacements,
// in buffers of exactly the size given (so that a write past them is seen):
// escaping is refused, the text left as it was, exactly when the longer text
// would not fit; unescaping undoes escaping for every text in which no
// backslash is followed by n, r or t.
#include <cstring>
#include <memory>

#include "config/settings.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

std::string escaped(std::string text) {
    text = fuzz::replaced(text, "\n", "\\n");
    text = fuzz::replaced(text, "\r", "\\r");
    return fuzz::replaced(text, "\t", "\\t");
}

std::string unescaped(std::string text) {
    text = fuzz::replaced(text, "\\n", "\n");
    text = fuzz::replaced(text, "\\r", "\r");
    return fuzz::replaced(text, "\\t", "\t");
}

std::unique_ptr<char[]> buffer(const std::string& text, std::size_t capacity) {
    std::unique_ptr<char[]> b(new char[capacity]);
    std::memcpy(b.get(), text.c_str(), text.size() + 1);
    return b;
}

std::string unescapeOf(const std::string& text) {
    auto b = buffer(text, text.size() + 1); // unescaping only shrinks
    unescapeTag(b.get());
    return b.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::cText(data, size);
    const std::string longer = escaped(text);

    // The tag buffers are 128 bytes; the exact fit and one byte less.
    for (std::size_t capacity :
         {text.size() + 1, longer.size(), longer.size() + 1, std::size_t{128}}) {
        if (capacity < text.size() + 1)
            continue;
        auto b = buffer(text, capacity);
        bool fits = longer.size() + 1 <= capacity;
        FUZZ_CHECK(escapeTag(b.get(), capacity) == fits, "capacity " + std::to_string(capacity));
        const std::string& want = fits ? longer : text;
        FUZZ_CHECK(want == b.get(), "escapeTag, capacity " + std::to_string(capacity) + "\n" +
                                        fuzz::expectedGot(want, b.get()));
    }

    const std::string back = unescapeOf(text);
    FUZZ_CHECK(back == unescaped(text), "unescapeTag\n" + fuzz::expectedGot(unescaped(text), back));

    bool plain = true;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\\' && (text[i + 1] == 'n' || text[i + 1] == 'r' || text[i + 1] == 't'))
            plain = false;
    if (plain)
        FUZZ_CHECK(unescapeOf(longer) == text,
                   "round trip\n" + fuzz::expectedGot(text, unescapeOf(longer)));
    return 0;
}
