/*
 * Forwards a PassphraseSource's ask and cancel to the platform's prompt functions; the one object
 * behind the returned reference has static lifetime.
 */
#include "filters/passphrase_source.h"
#include "ui/prompt.h"

namespace pellomar {

namespace {

class Dialog final : public PassphraseSource {
  public:
    PromptAnswer ask(const char* userId, Passphrase& typed) override {
        return passphrasePrompt(userId, typed);
    }
    void cancel() override { cancelPassphrasePrompt(); }
};
Dialog dialog;

} // namespace

PassphraseSource& passphraseDialog() {
    return dialog;
}

} // namespace pellomar
