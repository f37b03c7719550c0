// appendText as the runner and detectKeys use it: a run of appends to one
// host text, each of a count of bytes that may hold NUL bytes, against a
// std::string reference. The block always has exactly the size the last
// append asked for; an append the host refuses leaves the text as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "base/text.h"
#include "fuzz_support.h"

using namespace pellomar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    standin::Host& host = fuzz::host();
    const fuzz::HostBlocksBack blocksBack;
    FuzzedDataProvider input(data, size);
    {
        HostText text;
        std::string expected;
        bool null = true; // the variable still holds null
        for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
            const bool refused = input.ConsumeIntegralInRange<int>(0, 15) == 0;
            const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 48);
            std::vector<char> addition =
                input.ConsumeBytes<char>(input.ConsumeIntegralInRange<std::size_t>(0, 48));
            addition.push_back('\0'); // count may reach beyond the bytes
            const std::size_t taken =
                count == 0 ? std::strlen(addition.data()) : strnlen(addition.data(), count);

            if (refused)
                host.failAllocations(1);
            bool appended = appendText(text.variable(), addition.data(), count);
            host.failAllocations(0);
            FUZZ_CHECK(appended == !refused, "step " + std::to_string(step));
            if (appended) {
                expected.append(addition.data(), taken);
                null = false;
            }
            FUZZ_CHECK((text.get() == nullptr) == null, "step " + std::to_string(step));
            FUZZ_CHECK(expected == text.c_str(), "step " + std::to_string(step) + "\n" +
                                                     fuzz::expectedGot(expected, text.c_str()));
            if (text.get())
                FUZZ_CHECK(host.blockSize(text.get()) == expected.size() + 1,
                           "block of " + std::to_string(host.blockSize(text.get())) +
                               " bytes for a text of " + std::to_string(expected.size()));
        }
        FUZZ_CHECK(!appendText(nullptr, "x", 0), "no variable");
        FUZZ_CHECK(!appendText(text.variable(), nullptr, 0), "no addition");
        FUZZ_CHECK(expected == text.c_str(), "changed by absent arguments");
    }
    return 0;
}
