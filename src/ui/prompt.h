// Asking the user for a passphrase: the passphrase dialog on Windows, natively
// the askpass-style program named by PELLOMAR_ASKPASS (its first output line
// is the passphrase, a nonzero exit is Cancel, none set is Cancel). One file
// per platform: prompt_win32.cpp and prompt_posix.cpp.
#pragma once

namespace pellomar {

// Asks for the passphrase of the secret key of userId. 1 when the user
// confirmed: the typed text (at most 255 characters) is in dialogPassphrase
// (ui/ui.h). 2 when the user cancelled, or the prompt was ended by
// cancelPassphrasePrompt. Anything else when no prompt could be shown.
int passphrasePrompt(const char* userId);

// Ends the prompt that is open, as Cancel would (Unload); nothing when none is.
void cancelPassphrasePrompt();

} // namespace pellomar
