/*
 * Keeps the process-wide pointer to the source asked for passphrases; while it is null, requests
 * go to an object that refuses them.
 */
#include "filters/passphrase_source.h"

#include <atomic>

namespace pellomar {

namespace {

// What answers when no source is installed: nobody to ask.
class NoSource final : public PassphraseSource {
  public:
    PromptAnswer ask(const char*, Passphrase&) override { return PromptAnswer::unavailable; }
    void cancel() override {}
};
NoSource noSource;

std::atomic<PassphraseSource*> installed{nullptr};

} // namespace

std::recursive_mutex& passphraseRequestLock() {
    static std::recursive_mutex lock;
    return lock;
}

void usePassphraseSource(PassphraseSource* source) {
    installed.store(source);
}

PassphraseSource& passphraseSource() {
    // Read once, so the null test and the dereference agree even if another thread swaps the
    // pointer.
    PassphraseSource* source = installed.load();
    return source ? *source : noSource;
}

} // namespace pellomar
