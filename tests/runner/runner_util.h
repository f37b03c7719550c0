// Helpers for the runner's tests and its benchmark: the child's command line.
#pragma once

#include <string>

#include "standin/test_platform.h"

namespace runnertest {

// The command line that runs the test child with arguments.
inline std::string child(const std::string& arguments) {
    return std::string("\"") + PM_CHILD_PATH + "\" " + arguments;
}

} // namespace runnertest
