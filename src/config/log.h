// The debug log and the notices shown to the user.
#pragma once

namespace pellomar {

inline constexpr const char* titleError = "Pellomar Plugin - Error";
inline constexpr const char* titleWarning = "Pellomar Plugin - Warning";
inline constexpr const char* settingsHint =
    "Please verify your settings in M->Options->Plugins->Pellomar and Pellomar Advanced.";

// Appends first, second and third to the log file while LoggingOn is exactly
// 1, each LF written as CR LF. Opens and closes the file each time; a file
// that cannot be opened loses the entry silently.
void logWrite(const char* first, const char* second, const char* third);

// Shows a modal notice: the translated text and hint joined by one blank
// (cut to 511 characters), under the translated title.
void showNotice(const char* title, const char* text, const char* hint);

// Routes notices elsewhere instead of the platform's box (for tests); null
// restores the box.
using NoticeSink = void (*)(const char* caption, const char* text);
void setNoticeSink(NoticeSink sink);

} // namespace pellomar
