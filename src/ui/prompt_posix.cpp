#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "platform/desktop.h"
#include "platform/secure.h"
#include "ui/prompt.h"
#include "ui/ui.h"

namespace pellomar {

int passphrasePrompt(const char* userId) {
    // The prompt's words and the user id, as the dialog shows them.
    char prompt[1024];
    std::snprintf(prompt, sizeof prompt, "%s %s",
                  translate("Enter passphrase for the secret key of user:"), userId ? userId : "");
    char answer[dialogPassphraseSize + 2];
    int status = platform::askPassphrase(prompt, answer, sizeof answer);
    if (status != 1) {
        platform::secureZero(answer, sizeof answer);
        return status;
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
    platform::cancelPassphraseQuestion();
}

} // namespace pellomar
