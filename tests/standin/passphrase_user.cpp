/*
 * Hands each prompt to the test's callback; on confirmed, typed is wiped first, so a short text
 * leaves no older characters behind it, then filled.
 */
#include "standin/passphrase_user.h"

#include "base/text.h"

namespace standin {

pellomar::PromptAnswer PassphraseUser::ask(const char* userId, pellomar::Passphrase& typed) {
    Typed what = answer_(userId ? userId : "");
    if (what.answer == pellomar::PromptAnswer::confirmed) {
        typed.wipe();
        pellomar::copyText(typed.text, sizeof typed.text, what.passphrase.c_str());
    }
    return what.answer;
}

void PassphraseUser::cancel() {
    if (onCancel_)
        onCancel_();
}

} // namespace standin
