// The notices shown to the user: a modal box with a title, the text and the
// hint where to look, each translated by the host's language pack.
#pragma once

namespace pellomar {

inline constexpr const char* titleError = "Pellomar Plugin - Error";
inline constexpr const char* titleWarning = "Pellomar Plugin - Warning";
inline constexpr const char* settingsHint =
    "Please verify your settings in M->Options->Plugins->Pellomar and Pellomar Advanced.";

// Shows a modal notice: the translated text and hint joined by one blank
// (cut to 511 characters), under the translated title.
void showNotice(const char* title, const char* text, const char* hint);
// The same with words of gpg's own behind the text, in parentheses and not
// translated ("(gpg: decryption failed: No secret key)"); an empty or null
// detail adds nothing.
void showNotice(const char* title, const char* text, const char* hint, const char* detail);

} // namespace pellomar
