// Text primitives. A text is a NUL-terminated byte string in the ANSI code
// page; a host text has a buffer from the host's memory manager and belongs to
// the text variable (a char*) that holds it. Everything here is byte-wise.
// Unlike the host's plain C style, every write into a caller's buffer is
// bounded by the capacity the caller names.
#pragma once

#include <cstddef>

#include "platform/secure.h"

namespace pellomar {

// Replaces every occurrence of find in text, left to right, never rescanning
// inserted text. False, with text unchanged, when an argument is null, find is
// empty, or the result would not fit in capacity bytes (its NUL included).
bool replaceAll(char* text, std::size_t capacity, const char* find, const char* replacement);

// A new host text: text with every occurrence of find replaced. Null when an
// argument is null, find is empty, or the allocation fails.
char* replaceAllCopy(const char* text, const char* find, const char* replacement);

// Copies the part of text before the first delimiter into piece and returns
// the position just behind the delimiter; without a delimiter copies all of
// text and returns null. A part longer than pieceCapacity - 1 is cut, and
// *cut (when given) tells so. Null arguments: null, piece untouched.
const char* splitAt(char* piece, std::size_t pieceCapacity, const char* text, const char* delimiter,
                    bool* cut = nullptr);

// Appends the first count bytes of addition (all of it when count is 0,
// stopping early at a NUL) to the host text held by textVariable. When the
// host cannot grow the text, it stays as it was and the result is false.
bool appendText(char** textVariable, const char* addition, std::size_t count);

// Frees the host text held by textVariable and sets it to null. Always 0.
int freeText(char** textVariable);

// A new host text with every line break made CR LF (lone CRs are dropped).
char* normalizeLineBreaks(const char* text);

// Writes executable, one blank and arguments into commandLine; an executable
// with a blank or a tab in it (and no double quote) goes in double quotes, so
// that no shorter program name can be taken from its first words. False, with
// commandLine empty, when an argument is null or the line would not fit.
bool buildCommandLine(char* commandLine, std::size_t capacity, const char* executable,
                      const char* arguments);

// Copies at most capacity - 1 bytes of source and a NUL; true when all fitted.
bool copyText(char* dest, std::size_t capacity, const char* source);
// The same for the first length bytes of source (a NUL among them is copied
// as any byte, and ends the text there).
bool copyText(char* dest, std::size_t capacity, const char* source, std::size_t length);

// Owns one host text and frees it when it goes out of scope.
class HostText {
  public:
    HostText() = default;
    explicit HostText(char* text) : text_(text) {}
    HostText(const HostText&) = delete;
    HostText& operator=(const HostText&) = delete;
    HostText(HostText&& other) noexcept : text_(other.release()) {}
    HostText& operator=(HostText&& other) noexcept {
        if (this != &other) {
            freeText(&text_);
            text_ = other.release();
        }
        return *this;
    }
    ~HostText() { freeText(&text_); }

    char* get() const { return text_; }
    const char* c_str() const { return text_ ? text_ : ""; }
    // The text variable, for the primitives that grow or replace the text.
    char** variable() { return &text_; }
    char* release() {
        char* t = text_;
        text_ = nullptr;
        return t;
    }

  private:
    char* text_ = nullptr;
};

// A fixed buffer for a secret (a passphrase and what is made of it), zeroed
// when it goes out of scope or is wiped; never copied.
template <std::size_t N> struct SecretText {
    char text[N] = {};
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }
    void wipe() { platform::secureZero(text, sizeof text); }
};

// A host text that is appended to at its known end and grows in doubling
// steps, so that building a text of many lines costs time linear in its
// length. A growth the host refuses drops the addition, leaves the text as it
// was and marks the text incomplete.
class TextBuilder {
  public:
    // Takes over the host text in *variable, which must hold an empty text.
    explicit TextBuilder(char** variable) : variable_(variable) {}

    void append(const char* addition, std::size_t count);
    std::size_t length() const { return length_; }
    bool complete() const { return complete_; }

  private:
    char** variable_;
    bool complete_ = true;
    std::size_t length_ = 0;
    std::size_t capacity_ = 1;
};

} // namespace pellomar
