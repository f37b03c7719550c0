// What the fuzz targets share: the host stand-in, bound once per process; a
// check that turns a wrong result into a finding; the input taken as texts;
// and plain std::string references of the text operations.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "standin/host_standin.h"

namespace fuzz {

// The host of the process, bound to the plugin's link on first use. Logging
// stays off: PluginSettings is zero.
inline standin::Host& host() {
    static standin::Host& bound = []() -> standin::Host& {
        standin::Host& h = standin::Host::fresh();
        h.bindPlugin();
        return h;
    }();
    // The stand-in records every service call (each translation asks the
    // language pack): one input's calls at a time, or a long run fills the
    // memory with them.
    bound.clearCalls();
    return bound;
}

// A text for a message: control bytes and bytes above 126 as \xNN.
inline std::string visible(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

[[noreturn]] inline void fail(const char* condition, const char* file, int line,
                              const std::string& detail) {
    std::fprintf(stderr, "\n%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}

// Checks a condition; the detail (a std::string expression) is built only on failure.
#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzz::fail(#condition, __FILE__, __LINE__, (detail));                                \
    } while (0)

// Every host block taken while it lives is given back by the time it goes:
// one in each target's entry point checks that nothing leaked.
class HostBlocksBack {
  public:
    HostBlocksBack() : before_(host().liveBlocks()) {}
    HostBlocksBack(const HostBlocksBack&) = delete;
    HostBlocksBack& operator=(const HostBlocksBack&) = delete;
    ~HostBlocksBack() { FUZZ_CHECK(host().liveBlocks() == before_, "a host block leaked"); }

  private:
    std::size_t before_;
};

// "expected <a> got <b>", for the detail of a check.
inline std::string expectedGot(const std::string& expected, const std::string& got) {
    return "expected: \"" + visible(expected) + "\"\n     got: \"" + visible(got) + "\"";
}

// The input as one C text: everything before its first NUL byte.
inline std::string cText(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    return text.substr(0, text.find('\0'));
}

// The input as texts separated by NUL bytes: n NUL bytes give n + 1 texts.
inline std::vector<std::string> texts(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

// --- references ---------------------------------------------------------------

// Every occurrence of find replaced, left to right, never rescanning what was
// inserted. find must not be empty.
inline std::string replaced(const std::string& text, const std::string& find,
                            const std::string& replacement, std::size_t* count = nullptr) {
    std::string out;
    std::size_t n = 0, from = 0;
    for (std::size_t at; (at = text.find(find, from)) != std::string::npos;
         from = at + find.size()) {
        out.append(text, from, at - from);
        out += replacement;
        ++n;
    }
    out.append(text, from, std::string::npos);
    if (count)
        *count = n;
    return out;
}

// The pieces of text between delimiters, the piece after the last one
// included; they point into text.
inline std::vector<std::string_view> pieces(std::string_view text, std::string_view delimiter) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(delimiter, from)) != std::string_view::npos;
         from = at + delimiter.size())
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

// Field n (from 0) of a colon record, or "" when it has fewer fields.
inline std::string_view field(std::string_view record, std::size_t n) {
    std::size_t from = 0;
    for (; n > 0; --n) {
        std::size_t colon = record.find(':', from);
        if (colon == std::string_view::npos)
            return {};
        from = colon + 1;
    }
    return record.substr(from, record.find(':', from) - from);
}

// The reference's conversion: the UTF-16 of bytes in encoding from (an iconv
// name), when glibc's iconv takes them whole; false otherwise.
inline bool iconvToUtf16(const char* from, const std::string& bytes, std::u16string& wide) {
    iconv_t cd = iconv_open("UTF-16LE", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    wide.clear();
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        wide += static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                      static_cast<unsigned char>(out[i + 1]) << 8);
    return ok;
}

} // namespace fuzz
