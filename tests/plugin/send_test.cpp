// The outgoing filter with a real gpg: what the next module of the chain gets,
// and what the caller's record looks like afterwards.
#include <memory>

#include "base/text.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"

using namespace pellomar;
using namespace plugintest;

namespace {

// Runs each test once per gpg configuration. PluginFixture supplies the plugin's surroundings and
// seen(), which holds what reached the next module; the gtest hooks below have to start and stop
// it explicitly.
class SendTest : public ::testing::TestWithParam<gpgtest::Configuration>, protected PluginFixture {
  protected:
    void SetUp() override { setUpPlugin(GetParam().kind); }
    void TearDown() override { tearDownPlugin(); }

    // Decrypts what went on the wire with the owner's key.
    std::string decryptWire(const std::string& armored) {
        // The armored text is parsed first, because gpgDecrypt works on the inspected message, not
        // on the raw string.
        InspectedMessage message = inspectMessage(armored.c_str());
        DecryptResult result = gpgDecrypt(message, homes().owner.passphrase.c_str());
        // EXPECT rather than ASSERT: gtest's ASSERT macros need a function returning void. After a
        // failure the caller's own comparison with the plain text still runs.
        EXPECT_EQ(result.verdict, DecryptVerdict::decrypted);
        return result.plain.c_str();
    }
};

TEST_P(SendTest, ClearMessagesPassUnchanged) {
    auto& host = standin::Host::current();
    struct Case {
        const char* name;
        bool hasKey;
        int useEncryption; // -1: never written
    };
    // Encryption needs both a key and the switch: either one alone leaves the message in the
    // clear.
    const Case cases[] = {
        {"encryption off", true, 0},
        {"encryption never set", true, -1},
        {"encryption on, no key", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied per case, so that the size check below counts this case's message alone.
        seen().sent.clear();
        // A new contact each time, so no setting of the previous case carries over.
        ContactHandle contact = host.addContact();
        if (c.hasKey)
            host.setText(contact, "KeyUserID", homes().owner.keyId + ", " + homes().owner.userId);
        // With -1 the setting stays absent, which is a different state from a stored 0.
        if (c.useEncryption >= 0)
            host.setByte(contact, "UseEncryption", static_cast<std::uint8_t>(c.useEncryption));
        char text[] = "Hello";
        ChainCall call{contact, 0, 0, reinterpret_cast<HostWord>(text)};
        EXPECT_EQ(send(call), chainResult);
        ASSERT_EQ(seen().sent.size(), 1u);
        EXPECT_EQ(seen().sent[0].text, "Hello");
        EXPECT_EQ(seen().sent[0].chain, chainWord);
        // The next module gets the caller's own record, by address, not a copy of it.
        EXPECT_EQ(seen().sent[0].call, reinterpret_cast<HostWord>(&call));
        EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(text));
    }
    EXPECT_NE(log().find("--- Pellomar.SendMsgSvc: sending: UNENCRYPTED.\r\n"), std::string::npos);
    EXPECT_TRUE(seen().notices.empty());
}

// Two degrees of nothing to send: a zeroed record whose payload is null, then no record at all.
// Both still have to reach the next module and return its result.
TEST_P(SendTest, MissingRecordOrTextIsPassedOn) {
    ChainCall call{};
    EXPECT_EQ(send(call), chainResult);
    // Called directly, because send() takes a record and so cannot stand for a missing one.
    EXPECT_EQ(pellomar::SendMsgSvc(chainWord, 0), chainResult);
    ASSERT_EQ(seen().sent.size(), 2u);
    EXPECT_EQ(seen().sent[1].call, 0);
    std::string l = log();
    EXPECT_NE(l.find("--- Pellomar.SendMsgSvc: no text, passed on.\r\n"), std::string::npos) << l;
    EXPECT_NE(l.find("--- Pellomar.SendMsgSvc: no message record, passed on.\r\n"),
              std::string::npos)
        << l;
}

TEST_P(SendTest, AnsiMessageLeavesArmoredAndComesBack) {
    ContactHandle contact = encryptingContact();
    char text[] = "Hello";
    // Flags without unicodeFlag, which selects the ANSI path; the value 0x11 must come out
    // unchanged both on the wire and in the record.
    const HostWord otherFlags = 0x10 | 0x1;
    ChainCall call{contact, 0x1234, otherFlags, reinterpret_cast<HostWord>(text)};
    EXPECT_EQ(send(call), chainResult);
    ASSERT_EQ(seen().sent.size(), 1u);
    const ChainSeen& wire = seen().sent[0];
    // rfind with position 0 matches only at the start, so nothing may precede the armor header.
    EXPECT_EQ(wire.text.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << wire.text;
    EXPECT_EQ(wire.text.find("Hello"), std::string::npos);
    EXPECT_EQ(wire.flags, otherFlags);
    EXPECT_EQ(decryptWire(wire.text), "Hello");
    // The caller's record is its own again; its text untouched.
    EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(text));
    EXPECT_EQ(call.flags, otherFlags);
    // An arbitrary value that shows the field survives the call.
    EXPECT_EQ(call.chainWord, 0x1234);
    EXPECT_STREQ(text, "Hello");
    std::string l = log();
    for (const char* entry : {"SendMsgSvc: mode: ANSI",
                              "SendMsgSvc: Encrypted: ", "ANSI MODE FORCED: JabberG feature hack."})
        EXPECT_NE(l.find(entry), std::string::npos) << entry;
}

TEST_P(SendTest, UnicodeMessageLeavesAsMixedTextWithTheFlagCleared) {
    ContactHandle contact = encryptingContact();
    // "Hi" and its UTF-16 form: only the ANSI part is encrypted.
    char text[] = {'H', 'i', 0, 'H', 0, 'i', 0, 0, 0};
    ChainCall call{contact, 0, unicodeFlag | 0x1, reinterpret_cast<HostWord>(text)};
    // Set before the send, since the message is captured while the chain runs and the bytes behind
    // the first NUL are compared below.
    seen().sendsMixedText = true;
    EXPECT_EQ(send(call), chainResult);
    ASSERT_EQ(seen().sent.size(), 1u);
    const ChainSeen& wire = seen().sent[0];
    EXPECT_EQ(wire.flags, 0x1);
    // The UTF-16 part follows the armored text's NUL, unit for byte.
    std::size_t length = wire.text.size() + 1;
    // The NUL is included in length. For a wire text of 3 characters length is 4: the UTF-16 units
    // start at byte 4, unit i has its low byte at 4 + 2i and a zero high byte after it, and unit 3
    // is the terminator. The zero high byte holds because armor is plain ASCII.
    for (std::size_t i = 0; i < length; ++i) {
        ASSERT_EQ(wire.bytes[length + 2 * i], i < wire.text.size() ? wire.text[i] : 0) << i;
        ASSERT_EQ(wire.bytes[length + 2 * i + 1], 0) << i;
    }
    EXPECT_EQ(decryptWire(wire.text), "Hi");
    EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(text));
    // Unlike the payload pointer, the flag is not put back after a successful send.
    EXPECT_EQ(call.flags, 0x1) << "the flag stays cleared";
}

TEST_P(SendTest, FailedEncryptionSendsNothing) {
    auto& host = standin::Host::current();
    struct Case {
        const char* name;
        std::string keyUserId;
    };
    const Case cases[] = {
        {"unknown key id", "0123456789ABCDEF, Nobody <nobody@example.invalid>"},
        {"key id without a user id", "FEDCBA9876543210"},
        {"key id longer than its buffer", std::string(100, 'A') + ", someone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen().notices.clear();
        // The sent list is not cleared between cases, as it must stay empty through all of them;
        // the notices are, so that each case shows exactly one.
        ContactHandle contact = host.addContact();
        host.setText(contact, "KeyUserID", c.keyUserId);
        host.setByte(contact, "UseEncryption", 1);
        char text[] = {'H', 'i', 0, 'H', 0, 'i', 0, 0, 0};
        ChainCall call{contact, 0, unicodeFlag, reinterpret_cast<HostWord>(text)};
        // Zero instead of chainResult: the chain was not called, and the caller can tell.
        EXPECT_EQ(send(call), 0);
        EXPECT_TRUE(seen().sent.empty()) << "nothing goes on";
        EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(text));
        // The flag is still set here, whereas a message that was sent as mixed text leaves it
        // cleared.
        EXPECT_EQ(call.flags, unicodeFlag);
        ASSERT_EQ(seen().notices.size(), 1u);
        EXPECT_EQ(seen().notices[0].caption, "Pellomar Plugin - Error");
        EXPECT_EQ(seen().notices[0].text,
                  "Could not encrypt the message. It wasn't sent. Please verify your settings in "
                  "M->Options->Plugins->Pellomar and Pellomar Advanced.");
    }
}

TEST_P(SendTest, NoMemoryForTheMixedTextSendsTheArmoredTextAlone) {
    auto& host = standin::Host::current();
    ContactHandle contact = encryptingContact();
    // The code page is asked for once to choose what is encrypted, and again
    // between the MixedText's two allocations: then the second one fails.
    auto asked = std::make_shared<int>(0);
    // The lambda holds a copy of the shared pointer, so the service and the final check read the
    // same counter. On the second query it arranges for one allocation to fail, which is the next
    // one made.
    host.setService("LangPack/GetCodePage", [asked](HostWord, HostWord) -> HostWord {
        if (++*asked == 2)
            standin::Host::current().failAllocations(1);
        return 1252;
    });
    char text[] = {'H', 'i', 0, 'H', 0, 'i', 0, 0, 0};
    ChainCall call{contact, 0, unicodeFlag, reinterpret_cast<HostWord>(text)};
    EXPECT_EQ(send(call), chainResult);
    ASSERT_EQ(seen().sent.size(), 1u);
    // The flag has to go even without the UTF-16 part: a module that saw it would look for UTF-16
    // text behind the NUL, where there is none.
    EXPECT_EQ(seen().sent[0].flags, 0);
    EXPECT_EQ(decryptWire(seen().sent[0].text), "Hi");
    EXPECT_NE(log().find("SendMsgSvc: MIX: FAILED."), std::string::npos);
    // Guards the setup itself: with another number of queries the failure would strike a different
    // allocation, or none.
    EXPECT_EQ(*asked, 2);
    EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(text));
}

// The configuration's name becomes part of the test name, so it must be unique and made of
// characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Gpg, SendTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
