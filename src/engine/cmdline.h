// Splitting a command line into an argument vector, for platforms that start
// programs from one.
#pragma once

#include <string>
#include <vector>

namespace pellomar {

// Blanks (spaces and tabs) separate arguments; double quotes group a value
// that holds blanks and are not part of it; "" is an empty argument. There is
// no escape character: a backslash is an ordinary character (Windows paths).
std::vector<std::string> splitCommandLine(const char* commandLine);

} // namespace pellomar
