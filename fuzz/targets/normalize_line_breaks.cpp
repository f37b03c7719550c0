// normalizeLineBreaks against a reference (every CR dropped, then every LF
// made CR LF), and with the host refusing either of its two allocations:
// then null, and nothing left behind.
#include "base/text.h"
#include "fuzz_support.h"

using namespace pellomar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    standin::Host& host = fuzz::host();
    const fuzz::HostBlocksBack blocksBack;
    const std::string text = fuzz::cText(data, size);
    const std::string expected = fuzz::replaced(fuzz::replaced(text, "\r", ""), "\n", "\r\n");
    {
        HostText result(normalizeLineBreaks(text.c_str()));
        FUZZ_CHECK(result.get() != nullptr, "no result");
        FUZZ_CHECK(expected == result.get(), fuzz::expectedGot(expected, result.get()));
        HostText again(normalizeLineBreaks(result.get()));
        FUZZ_CHECK(again.get() && expected == again.get(), "a normalized text changed again");
    }
    for (int skip : {0, 1}) {
        host.failAllocationAfter(skip);
        FUZZ_CHECK(normalizeLineBreaks(text.c_str()) == nullptr,
                   "allocation " + std::to_string(skip) + " refused");
        host.failAllocationAfter(-1);
    }
    FUZZ_CHECK(normalizeLineBreaks(nullptr) == nullptr, "null text");
    return 0;
}
