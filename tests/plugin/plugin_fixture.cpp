#include "plugin/plugin_fixture.h"
#include "engine/runner.h"

#include "base/seams.h"
#include "base/text.h"
#include "filters/passphrase_cache.h"
#include "keys/keylist.h"
#include "standin/host_standin.h"
#include "standin/passphrase_user.h"

using namespace pellomar;

namespace plugintest {

Seen& seen() {
    static Seen s;
    return s;
}

namespace {

void keepNotice(const char* caption, const char* text) {
    seen().notices.push_back({caption, text});
}

// The user at the prompt: the answers the test queued, then Cancel.
standin::PassphraseUser user([](const char* userId) {
    seen().prompts.push_back(userId);
    if (seen().answers.empty())
        return standin::Typed{PromptAnswer::cancelled, ""};
    Answer answer = seen().answers.front();
    seen().answers.pop_front();
    return standin::Typed{answer.answer, answer.passphrase};
});

// The user at a key confirmation: the answers the test queued, then Cancel.
int answerKeyQuestion(const platform::KeyQuestion& question, std::size_t& chosen) {
    testutil::KeyChoiceShown shown;
    shown.thread = testutil::currentThreadId();
    shown.caption = question.caption;
    shown.sender = question.sender;
    for (std::size_t i = 0; i < question.count; ++i)
        shown.keys.push_back(question.keys[i]);
    shown.shown = question.shown;
    shown.userId = question.userId;
    shown.fingerprint = question.fingerprint;
    shown.assigned = question.assigned;
    shown.warning = question.warning;
    shown.advice = question.advice;
    seen().keyChoices.push_back(shown);
    if (seen().whileKeyChoiceShown)
        seen().whileKeyChoiceShown();
    if (seen().keyAnswers.empty())
        return 2;
    const std::optional<std::size_t> answer = seen().keyAnswers.front();
    seen().keyAnswers.pop_front();
    if (!answer)
        return 2;
    chosen = *answer;
    return 1;
}

ChainSeen look(HostWord w, HostWord l) {
    ChainSeen s;
    s.chain = w;
    s.call = l;
    return s;
}

} // namespace

PassphraseSource& testUser() {
    return user;
}

void PluginFixture::setUpPlugin(gpgtest::Kind kind, bool listSecretKeys) {
    setUpEngine();
    seen() = Seen{};
    // As Load leaves them, also after a test that unloaded the plugin.
    resetPassphraseCache();
    allowRuns(); // as Load leaves them
    startReceiving();
    setNoticeSink(keepNotice);
    setKeyQuestionSink(answerKeyQuestion);
    usePassphraseSource(&user);
    auto& host = standin::Host::current();
    host.setService("Proto/ChainSend", [](HostWord w, HostWord l) -> HostWord {
        ChainSeen s = look(w, l);
        auto* call = reinterpret_cast<ChainCall*>(l);
        if (call) {
            s.flags = call->flags;
            if (const char* text = reinterpret_cast<const char*>(call->payload)) {
                s.text = text;
                s.bytes.assign(text, (seen().sendsMixedText ? 3 : 1) * (s.text.size() + 1));
            }
        }
        seen().sent.push_back(s);
        return chainResult;
    });
    host.setService("Proto/ChainRecv", [](HostWord w, HostWord l) -> HostWord {
        ChainSeen s = look(w, l);
        auto* call = reinterpret_cast<ChainCall*>(l);
        if (call && call->payload) {
            auto* event = reinterpret_cast<ReceivedEvent*>(call->payload);
            s.flags = event->flags;
            if (event->text) {
                s.text = event->text;
                s.bytes.assign(event->text, s.text.size() + 1);
                if (event->flags & unicodeFlag)
                    s.bytes.assign(event->text, 3 * (s.text.size() + 1));
            }
        }
        seen().received.push_back(s);
        return chainResult;
    });

    const gpgtest::KeyHomes& h = gpgtest::keyHomes(kind);
    ASSERT_EQ(h.error, "") << "the fixture's keys could not be made";
    homes_ = &h;
    // As the start-up's look at gpg's version leaves it.
    useTemplateSet(gpgtest::usesAgent(kind) ? TemplateSet::gpg21 : TemplateSet::gpg14);
    useGpg(kind, h);
    set(PluginSettings.StartTag, defaults::StartTag);
    set(PluginSettings.EndTag, defaults::EndTag);
    PluginSettings.StorePassphrases = 1;
    PluginSettings.AutoImportPublicKeys = 1;
    // The secret key list as the start-up leaves it: a received message's
    // key ids lead to the user's keys through it.
    resetKeyList(secretKeyList);
    if (listSecretKeys) {
        refreshKeyList(secretKeyList);
        ASSERT_EQ(keyListCount(secretKeyList), 2) << "the fixture's secret keys are not listed";
    }
    startLog();
}

void PluginFixture::tearDownPlugin() {
    freeKeyList(secretKeyList);
    resetKeyList(secretKeyList);
    wipePassphrases();
    resetPassphraseCache();
    setNoticeSink(nullptr);
    setKeyQuestionSink(nullptr);
    usePassphraseSource(nullptr);
    EXPECT_EQ(tempFiles().size(), 0u) << "temporary files left behind";
    useTemplateSet(TemplateSet::gpg14);
    // A received key refreshes the public key list, as Unload would free it.
    freeKeyList(publicKeyList);
    freeKeyList(secretKeyList);
    tearDownEngine();
}

ContactHandle PluginFixture::encryptingContact() {
    auto& host = standin::Host::current();
    ContactHandle contact = host.addContact();
    host.setText(contact, "KeyUserID", homes().owner.keyId + ", " + homes().owner.userId);
    host.setByte(contact, "UseEncryption", 1);
    return contact;
}

std::string PluginFixture::encryptForOwner(const std::string& text) {
    EncryptResult result = gpgEncrypt(homes().owner.keyId.c_str(), text.c_str());
    EXPECT_EQ(result.verdict, EncryptVerdict::encrypted) << log();
    return result.armored.c_str();
}

Received::Received(ContactHandle contact, std::string body, bool unicode) {
    text = body;
    text.push_back('\0');
    if (unicode) {
        // The UTF-16 part, as a protocol of plain ASCII text would give it.
        for (std::size_t i = 0; i < body.size() + 1; ++i) {
            text.push_back(i < body.size() ? body[i] : '\0');
            text.push_back('\0');
        }
        event.flags = static_cast<std::uint32_t>(unicodeFlag);
    }
    event.timestamp = 12345;
    event.text = text.data();
    call.contact = contact;
    call.payload = reinterpret_cast<HostWord>(&event);
}

} // namespace plugintest
