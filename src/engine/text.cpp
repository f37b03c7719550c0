/*
 * Text helpers of two kinds: some write into a caller's fixed buffer and check its capacity first,
 * others allocate through the host's allocator and hand the caller a text to release with
 * freeText. Replacement is built in layers: replacedLength sizes the result, replaceAll rewrites
 * in place, replaceAllCopy allocates room and calls replaceAll, and normalizeLineBreaks chains two
 * such copies. TextBuilder grows one host text over many appends.
 */
#include "engine/text.h"

#include <cstring>
#include <string>
#include <string_view>

#include "host/host.h"

namespace pellomar {

namespace {

// Length of text once every occurrence of find is replaced by one of
// replacementLength bytes; occurrences never overlap. The text's length is
// taken once, so a long text with many occurrences costs linear time.
std::size_t replacedLength(std::string_view text, std::string_view find,
                           std::size_t replacementLength, std::size_t* count = nullptr) {
    std::size_t n = 0;
    // The search resumes behind each match, so "aaa" holds "aa" once. An empty find would never
    // advance; both callers refuse it first.
    for (std::size_t p = text.find(find); p != std::string_view::npos;
         p = text.find(find, p + find.size()))
        ++n;
    if (count)
        *count = n;
    return text.size() - n * find.size() + n * replacementLength;
}

} // namespace

bool replaceAll(char* text, std::size_t capacity, const char* find, const char* replacement) {
    if (!text || !find || !replacement || !*find)
        return false;
    std::string_view whole(text);
    std::string_view pattern(find);
    std::size_t replacementLength = std::strlen(replacement);
    std::size_t count = 0;
    std::size_t newLength = replacedLength(whole, pattern, replacementLength, &count);
    if (count == 0)
        return true;
    // Checked before anything is written, so a result that does not fit leaves text as it was.
    if (newLength + 1 > capacity)
        return false;
    // Built apart from text, so a replacement that contains the pattern, as "\r\n" contains "\n",
    // is not searched again.
    std::string result;
    result.reserve(newLength);
    std::size_t from = 0;
    for (std::size_t p = whole.find(pattern); p != std::string_view::npos;
         p = whole.find(pattern, from)) {
        result.append(whole.substr(from, p - from));
        result.append(replacement, replacementLength);
        from = p + pattern.size();
    }
    result.append(whole.substr(from));
    std::memcpy(text, result.c_str(), result.size() + 1);
    return true;
}

char* replaceAllCopy(const char* text, const char* find, const char* replacement) {
    if (!text || !find || !replacement || !*find)
        return nullptr;
    std::size_t size = replacedLength(text, find, std::strlen(replacement)) + 1;
    std::size_t textSize = std::strlen(text) + 1;
    // Removing "\r" from "a\r\nb" needs 4 bytes for the result but 5 for the starting copy, so 5
    // are allocated.
    if (size < textSize)
        size = textSize; // the copy starts as the whole text
    auto* copy = static_cast<char*>(hostAlloc(size));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, textSize);
    replaceAll(copy, size, find, replacement);
    return copy;
}

// Puts what stands before the delimiter into piece and returns the position behind it, or null
// when there is none; piece then holds the whole text. With a capacity of 4, "abcdef;x" split at
// ";" gives "abc", sets cut and still returns "x".
const char* splitAt(char* piece, std::size_t pieceCapacity, const char* text, const char* delimiter,
                    bool* cut) {
    if (!piece || !text || !delimiter || !*delimiter || pieceCapacity == 0)
        return nullptr;
    const char* found = std::strstr(text, delimiter);
    std::size_t length = found ? static_cast<std::size_t>(found - text) : std::strlen(text);
    std::size_t copied = length < pieceCapacity ? length : pieceCapacity - 1;
    std::memcpy(piece, text, copied);
    piece[copied] = '\0';
    if (cut)
        *cut = copied < length;
    return found ? found + std::strlen(delimiter) : nullptr;
}

bool appendText(char** textVariable, const char* addition, std::size_t count) {
    if (!textVariable || !addition)
        return false;
    std::size_t length = *textVariable ? std::strlen(*textVariable) : 0;
    // A count of 0 means the whole addition; any other count is an upper limit that a NUL ends
    // sooner.
    std::size_t available = count == 0 ? std::strlen(addition) : strnlen(addition, count);
    // May move the text, so addition must not point into it.
    auto* grown = static_cast<char*>(hostRealloc(*textVariable, length + available + 1));
    if (!grown)
        return false;
    std::memcpy(grown + length, addition, available);
    grown[length + available] = '\0';
    *textVariable = grown;
    return true;
}

int freeText(char** textVariable) {
    if (textVariable) {
        hostFree(*textVariable);
        *textVariable = nullptr;
    }
    return 0;
}

// Existing "\r" go first, else "\r\n" would become "\r\r\n". "a\r\nb\nc" ends as "a\r\nb\r\nc"; a
// lone "\r" vanishes.
char* normalizeLineBreaks(const char* text) {
    char* withoutCr = replaceAllCopy(text, "\r", "");
    if (!withoutCr)
        return nullptr;
    char* result = replaceAllCopy(withoutCr, "\n", "\r\n");
    freeText(&withoutCr);
    return result;
}

bool buildCommandLine(char* commandLine, std::size_t capacity, const char* executable,
                      const char* arguments) {
    if (!commandLine || capacity == 0)
        return false;
    commandLine[0] = '\0';
    if (!executable || !arguments)
        return false;
    std::size_t e = std::strlen(executable);
    std::size_t a = std::strlen(arguments);
    // Counts the space and the NUL: "gpg" with "-d" needs 7 bytes. Nothing is quoted here.
    if (e + 1 + a + 1 > capacity)
        return false;
    std::memcpy(commandLine, executable, e);
    commandLine[e] = ' ';
    std::memcpy(commandLine + e + 1, arguments, a + 1);
    return true;
}

// A null source counts as empty and succeeds; false with a valid dest means the text was cut to
// fit.
bool copyText(char* dest, std::size_t capacity, const char* source) {
    if (!dest || capacity == 0)
        return false;
    std::size_t length = source ? std::strlen(source) : 0;
    std::size_t copied = length < capacity ? length : capacity - 1;
    if (copied)
        std::memcpy(dest, source, copied);
    dest[copied] = '\0';
    return copied == length;
}

void TextBuilder::append(const char* addition, std::size_t count) {
    if (length_ + count + 1 > capacity_) {
        // Doubling keeps many small appends cheap; a long addition gets its exact need: capacity
        // 16, length 10 and count 30 give 41.
        std::size_t wanted = capacity_ * 2;
        if (wanted < length_ + count + 1)
            wanted = length_ + count + 1;
        auto* grown = static_cast<char*>(hostRealloc(*variable_, wanted));
        if (!grown) {
            // The addition is dropped whole, and complete_ records that something is missing.
            complete_ = false;
            return;
        }
        *variable_ = grown;
        capacity_ = wanted;
    }
    std::memcpy(*variable_ + length_, addition, count);
    length_ += count;
    (*variable_)[length_] = '\0';
}

} // namespace pellomar
