// Asking the user for a passphrase: the passphrase dialog on Windows, natively
// the question of the hosting program's desktop (platform/desktop.h; the
// first line of the answer is the passphrase, a program without a desktop
// is Cancel). One file per platform: prompt_win32.cpp and prompt_posix.cpp.
#pragma once

#include "filters/passphrase_source.h"

namespace pellomar {

// Asks for the passphrase of the secret key of userId. Confirmed: the typed
// text (at most 255 characters) is in typed. Cancelled: the user cancelled,
// or the prompt was ended by cancelPassphrasePrompt. Unavailable: no prompt
// could be shown. Only a confirmed prompt touches typed.
PromptAnswer passphrasePrompt(const char* userId, Passphrase& typed);

// Ends the prompt that is open, as Cancel would (Unload); nothing when none is.
void cancelPassphrasePrompt();

// The prompt as the receiving side's passphrase source (the start-up installs
// it).
PassphraseSource& passphraseDialog();

} // namespace pellomar
