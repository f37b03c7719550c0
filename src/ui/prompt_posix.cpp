#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "host/host.h"
#include "platform/desktop.h"
#include "platform/secure.h"
#include "ui/prompt.h"

namespace pellomar {

PromptAnswer passphrasePrompt(const char* userId, Passphrase& typed) {
    // The prompt's words and the user id, as the dialog shows them.
    char prompt[1024];
    std::snprintf(prompt, sizeof prompt, "%s %s",
                  translate("Enter passphrase for the secret key of user:"), userId ? userId : "");
    char answer[passphraseSize + 2];
    int status = platform::askPassphrase(prompt, answer, sizeof answer);
    if (status != 1) {
        platform::secureZero(answer, sizeof answer);
        return PromptAnswer::cancelled;
    }
    // The first line is the passphrase, cut to the dialog's 255 characters.
    typed.wipe();
    copyText(typed.text, sizeof typed.text, answer, std::strcspn(answer, "\r\n"));
    platform::secureZero(answer, sizeof answer);
    return PromptAnswer::confirmed;
}

void cancelPassphrasePrompt() {
    platform::cancelPassphraseQuestion();
}

} // namespace pellomar
