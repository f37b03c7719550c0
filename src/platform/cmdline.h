// Splitting a command line into an argument vector, for platforms that start
// programs from one.
#pragma once

#include <cstddef>

#include "platform/buffer.h"

namespace pellomar::platform {

// The arguments of one command line: blanks (spaces and tabs) separate them;
// double quotes group a value that holds blanks and are not part of it; ""
// is an empty argument. There is no escape character: a backslash is an
// ordinary character (Windows paths).
class Arguments {
  public:
    // False when the memory for the arguments cannot be had.
    bool split(const char* commandLine);
    std::size_t count() const { return count_; }
    // The null-terminated vector, as exec takes it (valid after a split).
    char* const* argv() { return reinterpret_cast<char* const*>(pointers_.data()); }
    const char* operator[](std::size_t i) const {
        return reinterpret_cast<char* const*>(pointers_.data())[i];
    }

  private:
    Buffer text_;
    Buffer pointers_;
    std::size_t count_ = 0;
};

} // namespace pellomar::platform
