/*
 * Reads language pack text into header pairs and entries, and converts single texts between their
 * escaped and raw forms. The bytes are first split into lines, then one pass over the lines sorts
 * each into comment, entry or header, carrying the comment seen so far to the entry below it.
 * Problems do not stop the pass: they collect in the pack's errors beside whatever could be read,
 * so a caller has to look there before relying on the result.
 */
#include "standin/language_pack.h"

#include <map>

#include "standin/test_util.h"

namespace standin {

// The first line with that key wins. A key that is there with an empty value gives the same "" as
// a missing one.
std::string LanguagePack::headerValue(const std::string& key) const {
    for (const auto& [name, value] : header)
        if (name == key)
            return value;
    return "";
}

// The pointer goes into entries and dies with the pack or when entries grows. Of several entries
// with the same text, the first is found.
const LanguagePackEntry* LanguagePack::find(const std::string& english) const {
    for (const LanguagePackEntry& entry : entries)
        if (entry.english == english)
            return &entry;
    return nullptr;
}

// Unescaping the result gives the text back. A backslash followed by the letter n becomes two
// backslashes and n, so it is not read back as a line feed.
std::string escapeLanguagePackText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescapeLanguagePackText(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A backslash at the very end of the line has no partner and is kept as it is.
        if (c == '\\' && i + 1 < line.size()) {
            switch (line[i + 1]) {
            case '\\':
                c = '\\';
                break;
            case 'r':
                c = '\r';
                break;
            case 'n':
                c = '\n';
                break;
            case 't':
                c = '\t';
                break;
            default:
                out += c; // stands for itself
                continue;
            }
            ++i;
        }
        out += c;
    }
    return out;
}

LanguagePack parseLanguagePack(const std::string& bytes) {
    LanguagePack pack;
    auto error = [&pack](int line, const std::string& what) {
        pack.errors.push_back("line " + std::to_string(line) + ": " + what);
    };
    if (bytes.find('\0') != std::string::npos)
        error(1, "the file holds a NUL byte");

    std::vector<std::string> lines;
    // With <=, a text ending in LF yields one more, empty line: "a\nb\n" gives "a", "b" and "".
    // That one is dropped below, so "[a]\n" counts as an entry without a translation line, while
    // "[a]\n\n" has an empty one.
    for (std::size_t start = 0; start <= bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty())
        lines.pop_back(); // the file's last line end

    std::map<std::string, int> seen;
    std::string comment;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const int number = static_cast<int>(n + 1);
        if (line.empty()) {
            comment.clear();
            continue;
        }
        if (line[0] == ';') {
            std::string text = line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1);
            // Empty comment lines before the first one with text leave no trace, since the comment
            // is still empty then.
            comment += comment.empty() ? text : "\n" + text;
            continue;
        }
        if (line[0] == '[') {
            if (line.size() < 2 || line.back() != ']') {
                error(number, "an entry line must end in ']'");
                comment.clear();
                ++n; // its translation line
                continue;
            }
            LanguagePackEntry entry{unescapeLanguagePackText(line.substr(1, line.size() - 2)), "",
                                    number, comment};
            comment.clear();
            if (n + 1 >= lines.size()) {
                error(number, "no translation line below the entry");
            } else {
                // The line below is the translation whatever it looks like, even when it is blank
                // or begins with '[' or ';'.
                ++n;
                entry.translation = unescapeLanguagePackText(lines[n]);
            }
            if (entry.english.empty())
                error(number, "an entry without its English text");
            // emplace keeps the first line number, which the message names. The duplicate still
            // goes into entries.
            auto [it, added] = seen.emplace(entry.english, number);
            if (!added)
                error(number, "[" + line.substr(1, line.size() - 2) + "] is there already (line " +
                                  std::to_string(it->second) + ")");
            pack.entries.push_back(std::move(entry));
            continue;
        }
        comment.clear();
        const std::size_t colon = line.find(':');
        // "Key: value" qualifies; "a b: c" does not, because a blank comes before the colon.
        const bool headerLine =
            colon != std::string::npos && colon > 0 && line.find_first_of(" \t") > colon;
        if (!headerLine) {
            error(number, "neither a header line, an entry nor a comment");
            continue;
        }
        if (!pack.entries.empty()) {
            error(number, "a header line after the first entry");
            continue;
        }
        std::string value = line.substr(colon + 1);
        // When only blanks follow the colon, the search gives npos and the whole value is erased.
        // Blanks at the end of a value stay.
        value.erase(0, value.find_first_not_of(" \t"));
        pack.header.emplace_back(line.substr(0, colon), value);
    }
    return pack;
}

LanguagePack readLanguagePack(const std::string& path) {
    std::string bytes = testutil::readBytes(path);
    if (bytes.empty()) {
        LanguagePack pack;
        pack.errors.push_back(path + ": missing or empty");
        return pack;
    }
    return parseLanguagePack(bytes);
}

} // namespace standin
