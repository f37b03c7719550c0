// The argument split, the POSIX runner's way from a command line to an argument
// vector, on any line: no argument keeps a double quote; quoting each
// argument and joining them with blanks gives the same arguments again; a
// line without double quotes splits at its blanks and tabs alone.
#include "fuzz_support.h"
#include "standin/test_util.h"

using testutil::splitArguments;

namespace {

std::string shown(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args)
        out += "[" + fuzz::visible(a) + "]";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line = fuzz::cText(data, size);
    const std::vector<std::string> args = splitArguments(line.c_str());

    std::string quoted;
    for (const std::string& a : args) {
        FUZZ_CHECK(a.find('"') == std::string::npos, "argument keeps a quote: " + shown(args));
        quoted += (quoted.empty() ? "\"" : " \"") + a + "\"";
    }
    const std::vector<std::string> again = splitArguments(quoted.c_str());
    FUZZ_CHECK(again == args, "line: " + fuzz::visible(line) + "\nfirst: " + shown(args) +
                                  "\nquoted again: " + shown(again));

    if (line.find('"') == std::string::npos) {
        std::vector<std::string> words;
        std::string word;
        for (char c : line + " ") {
            if (c == ' ' || c == '\t') {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        FUZZ_CHECK(words == args, "line: " + fuzz::visible(line) + "\nwords: " + shown(words) +
                                      "\nsplit: " + shown(args));
    }
    FUZZ_CHECK(splitArguments(nullptr).empty(), "null line");
    return 0;
}
