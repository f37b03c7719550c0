// The fixture of the plugin tests: the engine fixture with a real gpg, plus
// what the host around the filters sees: the next module of the chain, the
// notices, the passphrase prompts and the menu changes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/log.h"
#include "engine/gpg.h"
#include "filters/filters.h"
#include "filters/passphrase_source.h"
#include "gpg/gpg_test_fixture.h"
#include "host/host.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"

namespace plugintest {

// The host announces that its modules are loaded, and the test waits until
// the start-up's gpg runs on the plugin's worker have ended: what they make
// (the key lists, the templates, the missing-gpg warning) is there then.
inline void startUp(standin::Host& host) {
    host.notify("Miranda/System/ModulesLoaded", 0, 0);
    ASSERT_TRUE(pellomar::waitForStartupRuns(60000)) << "the start-up's gpg runs did not end";
}

using pellomar::HostWord;

// The line a decrypted message without a signature shows after StartTag.
inline const std::string notSigned = "Not signed.\r\n";

// What the next module of the chain got in one call.
struct ChainSeen {
    HostWord chain = 0;
    HostWord call = 0;
    HostWord flags = 0;
    std::string text;  // the ANSI text the payload (or the event's text) held
    std::string bytes; // the text's NUL and, when a MixedText is expected, its UTF-16 part
};

// What the user does at the next passphrase prompt.
struct Answer {
    pellomar::PromptAnswer answer;
    std::string passphrase; // typed, when confirmed
};

struct Seen {
    std::vector<ChainSeen> sent;
    std::vector<ChainSeen> received;
    std::vector<testutil::Notice> notices;
    std::vector<std::string> prompts; // the user ids shown
    std::deque<Answer> answers;       // what the user types next (empty: Cancel)
    // The key confirmations the user saw, and what the user does at the
    // next ones: the entry to confirm, or nothing to cancel (empty: Cancel).
    std::vector<testutil::KeyChoiceShown> keyChoices;
    std::deque<std::optional<std::size_t>> keyAnswers;
    std::function<void()> whileKeyChoiceShown; // what happens while the user decides
    bool sendsMixedText = false; // the next module reads the sent payload as a MixedText
};

Seen& seen();
// The user at the passphrase prompt, who types the answers queued in
// seen().answers: the fixture's passphrase source (Load installs the
// dialog's; a test that calls Load puts this one back).
pellomar::PassphraseSource& testUser();

class PluginFixture : public gpgtest::EngineFixture {
  protected:
    // listSecretKeys: the secret key list filled, as the start-up leaves it;
    // otherwise empty, as Load finds it.
    void setUpPlugin(gpgtest::Kind kind, bool listSecretKeys = true);
    void tearDownPlugin();

    // A contact with encryption on and the fixture owner's key assigned.
    pellomar::ContactHandle encryptingContact();
    const gpgtest::KeyHomes& homes() const { return *homes_; }

    // The host's side of one send and one receive.
    HostWord send(pellomar::ChainCall& call) {
        return pellomar::SendMsgSvc(chainWord, reinterpret_cast<HostWord>(&call));
    }
    HostWord receive(pellomar::ChainCall& call) {
        return pellomar::RecvMsgSvc(chainWord, reinterpret_cast<HostWord>(&call));
    }
    std::string encryptForOwner(const std::string& text);

    static constexpr HostWord chainWord = 0x5A5A;
    static constexpr HostWord chainResult = 77;

  private:
    const gpgtest::KeyHomes* homes_ = nullptr;
};

// A ChainCall of the receive side with its event.
struct Received {
    pellomar::ReceivedEvent event{};
    pellomar::ChainCall call{};
    std::string text;
    Received(pellomar::ContactHandle contact, std::string body, bool unicode = false);
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
};

} // namespace plugintest
