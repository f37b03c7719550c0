// The debug log and the notices shown to the user.
#pragma once

namespace pellomar {

inline constexpr const char* titleError = "Pellomar Plugin - Error";
inline constexpr const char* titleWarning = "Pellomar Plugin - Warning";
inline constexpr const char* settingsHint =
    "Please verify your settings in M->Options->Plugins->Pellomar and Pellomar Advanced.";

// The debug log, written while LoggingOn is exactly 1, each LF as CR LF. The
// file is opened and closed for every entry; a file that cannot be opened
// loses the entry silently. Every entry starts "--- Pellomar.<source>", the
// name of the function or operation that writes it.

// "--- Pellomar.<source>" and a line end: an operation begins.
void logStart(const char* source);
// "--- Pellomar.<source>: <text>" and a line end.
void logEntry(const char* source, const char* text);
// "--- Pellomar.<source>: <label><text><end>": a label and a value, which may
// be a text of many lines (then end closes it, as "\n--- EOM ---\n" does).
void logEntry(const char* source, const char* label, const char* text, const char* end = "\n");

// Shows a modal notice: the translated text and hint joined by one blank
// (cut to 511 characters), under the translated title.
void showNotice(const char* title, const char* text, const char* hint);
// The same with words of gpg's own behind the text, in parentheses and not
// translated ("(gpg: decryption failed: No secret key)"); an empty or null
// detail adds nothing.
void showNotice(const char* title, const char* text, const char* hint, const char* detail);

} // namespace pellomar
