// buildCommandLine against a reference: the executable (in double quotes when
// it holds a blank or a tab and no double quote), one blank and the
// arguments, or an empty line and false when that would not fit. The input is
// the executable, then optionally the arguments, separated by a NUL byte;
// without them the default templates are tried. Lines go into buffers of
// exactly the size given.
#include <cstring>
#include <memory>

#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg_operation.h"
#include "fuzz_support.h"

using namespace pellomar;

namespace {

void check(const std::string& executable, const std::string& arguments) {
    const bool quoted = executable.find_first_of(" \t") != std::string::npos &&
                        executable.find('"') == std::string::npos;
    const std::string expected = (quoted ? "\"" + executable + "\"" : executable) + " " + arguments;
    for (std::size_t capacity :
         {std::size_t{1}, expected.size(), expected.size() + 1, commandLineSize}) {
        if (capacity == 0)
            continue;
        std::unique_ptr<char[]> line(new char[capacity]);
        std::memset(line.get(), 'Z', capacity);
        bool fits = expected.size() + 1 <= capacity;
        FUZZ_CHECK(buildCommandLine(line.get(), capacity, executable.c_str(), arguments.c_str()) ==
                       fits,
                   "capacity " + std::to_string(capacity));
        const std::string want = fits ? expected : "";
        FUZZ_CHECK(want == line.get(), "capacity " + std::to_string(capacity) + "\n" +
                                           fuzz::expectedGot(want, line.get()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = fuzz::texts(data, size);
    if (parts.size() >= 2) {
        check(parts[0], parts[1]);
        return 0;
    }
    for (const char* t : {defaults::ListPublicKeys, defaults::ImportPublicKey, defaults::Encrypt,
                          defaults::Decrypt})
        check(parts[0], t);
    return 0;
}
