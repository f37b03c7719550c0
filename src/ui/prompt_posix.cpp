#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "platform/platform.h"
#include "ui/prompt.h"
#include "ui/ui.h"

namespace pellomar {

namespace {
platform::HelperSlot askpass;
} // namespace

int passphrasePrompt(const char* userId) {
    const char* program = platform::helperProgram("PELLOMAR_ASKPASS");
    if (!program)
        return 2;
    // The prompt's words and the user id, as the dialog shows them.
    char prompt[1024];
    std::snprintf(prompt, sizeof prompt, "%s %s",
                  translate("Enter passphrase for the secret key of user:"), userId ? userId : "");
    const char* argv[] = {program, prompt, nullptr};
    char answer[dialogPassphraseSize + 2];
    int status = platform::runHelper(argv, answer, sizeof answer, &askpass);
    if (status != 0) {
        platform::secureZero(answer, sizeof answer);
        return status < 0 ? -1 : 2;
    }
    // The first line is the passphrase, cut to the dialog's 255 characters.
    platform::secureZero(dialogPassphrase, sizeof dialogPassphrase);
    std::size_t n = std::strcspn(answer, "\r\n");
    n = std::min(n, sizeof dialogPassphrase - 1);
    std::memcpy(dialogPassphrase, answer, n);
    platform::secureZero(answer, sizeof answer);
    return 1;
}

void cancelPassphrasePrompt() {
    askpass.end();
}

} // namespace pellomar
