/*
 * Builds the text a receive shows, by joining the two tags and what stands between them into one
 * new host block that the caller owns. Both ways of framing start from a private copy of the tags,
 * so the settings lock is already released while they measure, convert and allocate. Plain parts
 * are joined byte for byte; a UTF-8 text goes through UTF-16 first.
 */
#include "filters/framing.h"

#include <cstring>
#include <mutex>

#include "base/text.h"
#include "engine/charset.h"
#include "filters/mixed_text.h"
#include "host/host.h"
#include "platform/buffer.h"

namespace pellomar {

void currentTags(Tags& tags) {
    std::lock_guard<std::mutex> hold(settingsLock());
    copyText(tags.start, sizeof tags.start, PluginSettings.StartTag);
    copyText(tags.end, sizeof tags.end, PluginSettings.EndTag);
}

char* framed(std::initializer_list<const char*> parts) {
    Tags tags;
    currentTags(tags);
    // The 1 is for the NUL: tags of 3 and 4 bytes around parts of 5 and 1 make 14 bytes.
    std::size_t size = std::strlen(tags.start) + std::strlen(tags.end) + 1;
    for (const char* part : parts)
        size += std::strlen(part);
    auto* text = static_cast<char*>(hostAlloc(size));
    if (!text)
        return nullptr;
    char* p = text;
    // Copies without a bound check, so the parts must be non-null and unchanged since they were
    // measured above.
    auto put = [&p](const char* part) {
        std::size_t n = std::strlen(part);
        std::memcpy(p, part, n);
        p += n;
    };
    put(tags.start);
    for (const char* part : parts)
        put(part);
    put(tags.end);
    *p = '\0';
    return text;
}

char* framed(const char* text) {
    return framed({text});
}

char* framedFromUtf8(const char* lines, const char* plain, bool unicode) {
    Tags tags;
    currentTags(tags);
    const unsigned codePage = languageCodePage();
    // wide and ansi each grow in display order: start tag, lines, text, end tag. The first step
    // that fails ends the chain, and no host block has been allocated by then.
    platform::Buffer wide;
    platform::Buffer own;
    platform::Buffer body;
    platform::Buffer end;
    platform::Buffer ansi;
    // The tags and the plugin's lines stay as they are in the code page; only
    // the text between is converted.
    if (!ansiToWideUnits(codePage, tags.start, wide) || !ansiToWideUnits(codePage, lines, own) ||
        !utf8ToWide(plain, std::strlen(plain), body) || !ansiToWideUnits(codePage, tags.end, end) ||
        !wide.append(own.data(), own.size()) || !wide.append(body.data(), body.size()) ||
        !wide.append(end.data(), end.size()) || !ansi.append(tags.start) || !ansi.append(lines) ||
        !wideToAnsi(codePage, unitsOf(body), unitCount(body), ansi) || !ansi.append(tags.end) ||
        !ansi.terminate())
        return nullptr;
    if (unicode)
        return makeMixedTextOf(ansi.c_str(), unitsOf(wide), unitCount(wide));
    auto* text = static_cast<char*>(hostAlloc(ansi.size() + 1));
    if (text)
        std::memcpy(text, ansi.c_str(), ansi.size() + 1);
    return text;
}

} // namespace pellomar
