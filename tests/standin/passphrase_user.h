// The user at the plugin's passphrase prompt, for the tests that call the
// receive filter directly: a passphrase source of the stand-in's that hands
// every request to the test. (The messenger's profiles answer the plugin's
// own prompt instead: natively its askpass program, under wine the dialog.)
#pragma once

#include <functional>
#include <string>

#include "filters/passphrase_source.h"

namespace standin {

// What the user does at one prompt: the answer, and on confirmed the text typed.
struct Typed {
    pellomar::PromptAnswer answer = pellomar::PromptAnswer::cancelled;
    std::string passphrase;
};

class PassphraseUser final : public pellomar::PassphraseSource {
  public:
    using Answer = std::function<Typed(const char* userId)>;
    // answer is asked for every prompt; onCancel, when given, is told when
    // the plugin ends the open prompt (Unload).
    explicit PassphraseUser(Answer answer, std::function<void()> onCancel = {})
        : answer_(std::move(answer)), onCancel_(std::move(onCancel)) {}

    // As the dialog does it: a confirmed text is cut to 255 characters, zeros
    // behind it; otherwise typed stays as it was.
    pellomar::PromptAnswer ask(const char* userId, pellomar::Passphrase& typed) override;
    void cancel() override;

  private:
    Answer answer_;
    std::function<void()> onCancel_;
};

} // namespace standin
