// Language pack files, as the messenger reads them: a few header lines
// "Key: value", then per text a line "[English text]" and, right below it, a
// line with its translation (empty: not translated). A line beginning with ';'
// is a comment, blank lines are ignored. In both lines of an entry \r, \n, \t
// and \\ stand for CR, LF, TAB and one backslash; a backslash before anything
// else stands for itself. Lines end in CR LF or LF. The bytes are kept as they
// are: a translation is in the code page its header names.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct LanguagePackEntry {
    std::string english;
    std::string translation;
    int line;            // of the "[...]" line, from 1
    std::string comment; // the comment lines right above it, joined by LF, without "; "
};

struct LanguagePack {
    std::vector<std::pair<std::string, std::string>> header; // in the file's order
    std::vector<LanguagePackEntry> entries;                  // in the file's order
    // "line N: what is wrong"; a pack with errors is still read as far as it goes.
    std::vector<std::string> errors;

    // The value of a header line, "" when there is none.
    std::string headerValue(const std::string& key) const;
    // The entry of that English text, or null.
    const LanguagePackEntry* find(const std::string& english) const;
};

LanguagePack parseLanguagePack(const std::string& bytes);
// The file's pack; a file that cannot be read gives one error.
LanguagePack readLanguagePack(const std::string& path);

// A text as an entry line writes it, and back.
std::string escapeLanguagePackText(const std::string& text);
std::string unescapeLanguagePackText(const std::string& line);

} // namespace standin
