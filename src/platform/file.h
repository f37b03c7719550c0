// An open C file that is closed when it goes out of scope.
#pragma once

#include <cstdio>
#include <memory>

namespace pellomar::platform {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace pellomar::platform
