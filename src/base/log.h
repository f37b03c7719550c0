// The debug log, written while its switch is exactly 1, each LF as CR LF. The
// file is opened and closed for every entry; a file that cannot be opened
// loses the entry silently. Every entry starts "--- Pellomar.<source>", the
// name of the function or operation that writes it.
#pragma once

#include <cstdint>

namespace pellomar {

// Where the log goes: the switch (on only when exactly 1) and the file name,
// read afresh for every entry. The settings register their LoggingOn and
// LogFile here; until then nothing is logged.
void useLogTarget(const std::uint32_t* loggingOn, const char* logFile);

// "--- Pellomar.<source>" and a line end: an operation begins.
void logStart(const char* source);
// "--- Pellomar.<source>: <text>" and a line end.
void logEntry(const char* source, const char* text);
// "--- Pellomar.<source>: <label><text><end>": a label and a value, which may
// be a text of many lines (then end closes it, as "\n--- EOM ---\n" does).
void logEntry(const char* source, const char* label, const char* text, const char* end = "\n");

} // namespace pellomar
