#include "base/text.h"

#include <cstring>
#include <string_view>

#include "host/host.h"

namespace pellomar {

namespace {

// Length of text once every occurrence of find is replaced by one of
// replacementLength bytes; occurrences never overlap. The text's length is
// taken once, so a long text with many occurrences costs linear time. The
// largest size_t when the length (with its NUL) would not fit in one.
std::size_t replacedLength(std::string_view text, std::string_view find,
                           std::size_t replacementLength, std::size_t* count = nullptr) {
    std::size_t n = 0;
    for (std::size_t p = text.find(find); p != std::string_view::npos;
         p = text.find(find, p + find.size()))
        ++n;
    if (count)
        *count = n;
    constexpr std::size_t most = static_cast<std::size_t>(-1);
    std::size_t kept = text.size() - n * find.size();
    if (n > 0 && replacementLength > (most - 1 - kept) / n)
        return most;
    return kept + n * replacementLength;
}

// Writes text, with every occurrence of find replaced, to out; occurrences
// are found left to right and never overlap. out may lie at or before text
// in the same buffer as long as the result never overtakes what is still to
// be read: every byte is read before anything is written over it.
void writeReplaced(char* out, std::string_view text, std::string_view find,
                   std::string_view replacement) {
    std::size_t read = 0;
    for (std::size_t p = text.find(find); p != std::string_view::npos; p = text.find(find, read)) {
        std::memmove(out, text.data() + read, p - read);
        out += p - read;
        read = p + find.size();
        std::memcpy(out, replacement.data(), replacement.size());
        out += replacement.size();
    }
    std::memmove(out, text.data() + read, text.size() - read);
    out[text.size() - read] = '\0';
}

} // namespace

bool replaceAll(char* text, std::size_t capacity, const char* find, const char* replacement) {
    if (!text || !find || !replacement || !*find)
        return false;
    std::string_view pattern(find);
    std::string_view replacing(replacement);
    std::size_t length = std::strlen(text);
    std::size_t count = 0;
    std::size_t newLength = replacedLength({text, length}, pattern, replacing.size(), &count);
    if (count == 0)
        return true;
    if (length >= capacity || newLength >= capacity)
        return false;
    // In place, with no memory of its own: the text moves to the end of the
    // buffer and the result is written from its start. The result grows by
    // at most the room that was behind the text, so it never reaches a byte
    // that is still to be read.
    std::size_t from = capacity - 1 - length;
    std::memmove(text + from, text, length + 1);
    writeReplaced(text, {text + from, length}, pattern, replacing);
    return true;
}

char* replaceAllCopy(const char* text, const char* find, const char* replacement) {
    if (!text || !find || !replacement || !*find)
        return nullptr;
    std::string_view whole(text);
    std::string_view replacing(replacement);
    std::size_t length = replacedLength(whole, find, replacing.size());
    if (length == static_cast<std::size_t>(-1))
        return nullptr;
    auto* copy = static_cast<char*>(hostAlloc(length + 1));
    if (!copy)
        return nullptr;
    writeReplaced(copy, whole, find, replacing);
    return copy;
}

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
    std::size_t available = count == 0 ? std::strlen(addition) : strnlen(addition, count);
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
    // A path with a blank is quoted: unquoted, "C:\Program Files\GnuPG\gpg.exe"
    // would start C:\Program.exe first when there is one.
    const bool quoted = std::strpbrk(executable, " \t") && !std::strchr(executable, '"');
    std::size_t e = std::strlen(executable);
    std::size_t a = std::strlen(arguments);
    std::size_t q = quoted ? 2 : 0;
    if (e + q + 1 + a + 1 > capacity)
        return false;
    char* p = commandLine;
    if (quoted)
        *p++ = '"';
    std::memcpy(p, executable, e);
    p += e;
    if (quoted)
        *p++ = '"';
    *p++ = ' ';
    std::memcpy(p, arguments, a + 1);
    return true;
}

bool copyText(char* dest, std::size_t capacity, const char* source) {
    return copyText(dest, capacity, source, source ? std::strlen(source) : 0);
}

bool copyText(char* dest, std::size_t capacity, const char* source, std::size_t length) {
    if (!dest || capacity == 0)
        return false;
    if (!source)
        length = 0;
    std::size_t copied = length < capacity ? length : capacity - 1;
    if (copied)
        std::memcpy(dest, source, copied);
    dest[copied] = '\0';
    return copied == length;
}

void TextBuilder::append(const char* addition, std::size_t count) {
    if (length_ + count + 1 > capacity_) {
        std::size_t wanted = capacity_ * 2;
        if (wanted < length_ + count + 1)
            wanted = length_ + count + 1;
        auto* grown = static_cast<char*>(hostRealloc(*variable_, wanted));
        if (!grown) {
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
