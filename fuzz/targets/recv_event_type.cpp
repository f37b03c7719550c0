// get_recv_event_type on any received text against a reference: both
// message armor lines anywhere make an encrypted message, else both public
// key armor lines a public key, else the text is of no known kind.
#include "filters/filters.h"
#include "fuzz_support.h"

using namespace pellomar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::cText(data, size);
    auto holds = [&](const char* marker) { return text.find(marker) != std::string::npos; };
    RecvEventType expected = re_unknown;
    if (holds("-----BEGIN PGP MESSAGE-----") && holds("-----END PGP MESSAGE-----"))
        expected = re_pgpmessage;
    else if (holds("-----BEGIN PGP PUBLIC KEY BLOCK-----") &&
             holds("-----END PGP PUBLIC KEY BLOCK-----"))
        expected = re_pgppublickey;
    RecvEventType got = get_recv_event_type(text.c_str());
    FUZZ_CHECK(got == expected, "expected " + std::to_string(expected) + ", got " +
                                    std::to_string(got) + " for \"" + fuzz::visible(text) + "\"");
    return 0;
}
