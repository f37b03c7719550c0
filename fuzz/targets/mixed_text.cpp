// makeMixedText on any text under the code pages of the language packs, as
// "LangPack/GetCodePage" reports them: one block of 3 x (N + 1) bytes, the
// text with its NUL, then at the odd or even offset behind it the text's
// conversion in that code page with a zero unit that ends it inside the
// block, nothing read beyond what the conversion gave, the rest zero. With
// the host refusing either allocation: null, and no block kept.
#include <cstring>
#include <iterator>

#include "filters/mixed_text.h"
#include "fuzz_support.h"
#include "platform/codepage.h"

using namespace pellomar;

namespace {

// Western and Central European, Cyrillic, Greek, Hebrew and Vietnamese
// (combining), Thai, the four double-byte East Asian ones, KOI8-R, Latin-1,
// UTF-8, and 0, the system's own.
constexpr unsigned codePages[] = {0,   1250, 1251, 1252, 1253,  1255,  1258, 874,
                                  932, 936,  949,  950,  20866, 28591, 65001};

unsigned currentCodePage = 0;

void check(standin::Host& host, const std::string& text, unsigned codePage) {
    auto what = [codePage] { return "code page " + std::to_string(codePage); };
    currentCodePage = codePage;
    const std::size_t length = text.size() + 1;
    char* mixed = makeMixedText(text.c_str());
    FUZZ_CHECK(mixed != nullptr, what() + ": no block");
    FUZZ_CHECK(host.blockSize(mixed) == 3 * length,
               what() + ": block of " + std::to_string(host.blockSize(mixed)) + " bytes");
    FUZZ_CHECK(std::memcmp(mixed, text.c_str(), length) == 0, what() + ": ANSI part changed");

    // The conversion itself, as the platform gives it.
    std::vector<std::uint16_t> converted;
    int n = platform::multiByteToWide(codePage, text.c_str(), nullptr, 0);
    if (n > 0) {
        converted.resize(static_cast<std::size_t>(n));
        FUZZ_CHECK(platform::multiByteToWide(codePage, text.c_str(), converted.data(), n) == n,
                   what());
    }
    std::size_t convertedLength = 0;
    while (convertedLength < converted.size() && converted[convertedLength] != 0)
        ++convertedLength;

    std::vector<std::uint16_t> area(length);
    std::memcpy(area.data(), mixed + length, 2 * length); // byte-wise: the offset may be odd
    std::size_t end = 0;
    while (end < length && area[end] != 0)
        ++end;
    FUZZ_CHECK(end < length, what() + ": the UTF-16 text has no zero unit inside the block (" +
                                 std::to_string(convertedLength) + " units converted from " +
                                 std::to_string(text.size()) + " bytes) for \"" +
                                 fuzz::visible(text) + "\"");
    FUZZ_CHECK(end == convertedLength &&
                   std::equal(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(end),
                              converted.begin()),
               what() + ": the UTF-16 part is not the conversion for \"" + fuzz::visible(text) +
                   "\"");
    for (std::size_t i = end; i < length; ++i)
        FUZZ_CHECK(area[i] == 0, what() + ": bytes behind the UTF-16 text");
    host.release(mixed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    standin::Host& host = fuzz::host();
    static bool answering = [&host] {
        host.setService("LangPack/GetCodePage",
                        [](pellomar::HostWord, pellomar::HostWord) -> pellomar::HostWord {
                            return currentCodePage;
                        });
        return true;
    }();
    (void)answering;
    const fuzz::HostBlocksBack blocksBack;
    const std::string text = fuzz::cText(data, size);
    // One code page per input (a conversion costs tens of microseconds): the
    // input's length and last byte pick it, so mutations move through them all.
    const std::size_t pick = size + (size ? data[size - 1] : 0);
    check(host, text, codePages[pick % std::size(codePages)]);

    currentCodePage = 1252;
    for (int skip : {0, 1}) {
        host.failAllocationAfter(skip);
        FUZZ_CHECK(makeMixedText(text.c_str()) == nullptr,
                   "allocation " + std::to_string(skip) + " refused");
        host.failAllocationAfter(-1);
    }
    FUZZ_CHECK(makeMixedText(nullptr) == nullptr, "null text");
    host.clearCalls(); // the host keeps a record of every service call
    return 0;
}
