// gpg's output, read once per run. The runner gathers gpg's standard output
// and standard error as lines ended by CR LF; this splits them once into
// status lines ("[GNUPG:] KEYWORD args", asked for with --status-fd and the
// same in every language and version), each keyword found once in one
// table, and gpg's messages ("gpg: ...", in gpg's language). Every reader of
// an operation walks these lines, never the text again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/buffer.h"

namespace pellomar {

// The status keywords the plugin reads.
enum class Status : std::uint8_t {
    none,  // not a status line
    other, // a status line with a keyword the plugin does not read
    encTo,
    userIdHint,
    needPassphrase,
    needPassphraseSym,
    beginDecryption,
    plaintext,
    decryptionInfo,
    decryptionKey,
    decryptionOkay,
    decryptionFailed,
    goodMdc,
    badMdc,
    badPassphrase,
    noSecretKey,
    error,
    failure,
    endDecryption,
    newSig,
    goodSig,
    expSig,
    expKeySig,
    revKeySig,
    badSig,
    errSig,
    validSig,
    noPubKey,
    sigCreated,
    importOk,
    importRes,
};

// One row of the table: the keyword as gpg prints it, what it says, and the
// gpg versions seen printing it.
struct StatusRow {
    Status status;
    const char* keyword;
    const char* versions;
};
extern const StatusRow statusRows[];
extern const std::size_t statusRowCount;

// The keyword of a status, as gpg prints it ("" for none and other).
const char* statusKeyword(Status status);

// One line of the output, without its CR LF.
struct GpgLine {
    std::string_view text;
    Status status = Status::none;
    std::string_view args; // a status line's arguments, after its keyword and one blank
    bool message = false;  // one of gpg's own messages: the line begins "gpg:"
    // A message's words: what follows "gpg:" and its blanks.
    std::string_view words() const;
};

// Field n (from 0) of blank-separated status arguments; empty when there is none.
std::string_view statusField(std::string_view args, int n);
// Everything from field n on (a user id holds blanks); empty when there is none.
std::string_view statusFieldsFrom(std::string_view args, int n);

// gpg's output of one run, split once into lines.
class GpgOutput {
  public:
    GpgOutput() = default;
    GpgOutput(const GpgOutput&) = delete;
    GpgOutput& operator=(const GpgOutput&) = delete;

    // Splits text (size bytes; the runner's gathered output, which must stay
    // where it is while the lines are read) into lines: a line per CR LF, and
    // the piece after the last. False when the memory for the lines cannot be
    // had: then no line is there.
    bool read(const char* text, std::size_t size);

    std::size_t count() const { return count_; }
    GpgLine line(std::size_t i) const;
    bool hasStatusLines() const { return statusLines_; }
    std::string_view text() const { return {text_, size_}; }

    // The lines in order: for (GpgLine line : output) ...
    class Iterator {
      public:
        Iterator(const GpgOutput& output, std::size_t i) : output_(&output), i_(i) {}
        GpgLine operator*() const { return output_->line(i_); }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i_ != other.i_; }

      private:
        const GpgOutput* output_;
        std::size_t i_;
    };
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, count_}; }

  private:
    // A line as kept: 12 bytes, so that a megabyte of short lines costs a few.
    struct Kept {
        std::uint32_t begin;
        std::uint32_t length;
        Status status;
        std::uint8_t argsAt; // where a status line's arguments begin in it
        bool message;
    };
    const char* text_ = "";
    std::size_t size_ = 0;
    platform::Buffer lines_;
    std::size_t count_ = 0;
    bool statusLines_ = false;
};

} // namespace pellomar
