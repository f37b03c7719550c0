#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "platform/platform.h"
#include "ui/prompt.h"

namespace pellomar {

namespace {
platform::HelperSlot askpass;
} // namespace

PromptAnswer passphrasePrompt(const char* userId, Passphrase& typed) {
    const char* program = platform::helperProgram("PELLOMAR_ASKPASS");
    if (!program)
        return PromptAnswer::cancelled;
    // The prompt's words and the user id, as the dialog shows them.
    char prompt[1024];
    std::snprintf(prompt, sizeof prompt, "%s %s",
                  translate("Enter passphrase for the secret key of user:"), userId ? userId : "");
    const char* argv[] = {program, prompt, nullptr};
    char answer[passphraseSize + 2];
    int status = platform::runHelper(argv, answer, sizeof answer, &askpass);
    if (status != 0) {
        platform::secureZero(answer, sizeof answer);
        return status < 0 ? PromptAnswer::unavailable : PromptAnswer::cancelled;
    }
    // The first line is the passphrase, cut to the dialog's 255 characters.
    typed.wipe();
    std::size_t n = std::strcspn(answer, "\r\n");
    n = std::min(n, sizeof typed.text - 1);
    std::memcpy(typed.text, answer, n);
    platform::secureZero(answer, sizeof answer);
    return PromptAnswer::confirmed;
}

void cancelPassphrasePrompt() {
    askpass.end();
}

} // namespace pellomar
