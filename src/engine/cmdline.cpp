/*
 * Splits a command line into arguments in one pass, at spaces and tabs outside double quotes; the
 * quotes are dropped and a backslash is an ordinary character.
 */
#include "engine/cmdline.h"

namespace pellomar {

std::vector<std::string> splitCommandLine(const char* commandLine) {
    std::vector<std::string> args;
    if (!commandLine)
        return args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char* p = commandLine; *p; ++p) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts an argument, so "" yields an empty one.
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote runs to the end.
    if (inArgument)
        args.push_back(current);
    return args;
}

} // namespace pellomar
