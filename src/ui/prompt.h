// Asking the user for a passphrase: the passphrase dialog on Windows, natively
// the question of the hosting program's desktop (platform/desktop.h; the
// first line of the answer is the passphrase, a program without a desktop
// is Cancel). One file per platform: prompt_win32.cpp and prompt_posix.cpp.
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
