// Which encoding the filters choose, with a real gpg: names beyond ASCII in
// the key lists, the passphrase dialog and the cache; what is encrypted from
// an ANSI or a Unicode window; how a decrypted text is read; and the switch
// to UTF-8 for a contact that writes it.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/messenger.h"
#include "standin/test_data.h"
#include "standin/test_platform.h"

using namespace pellomar;
using namespace plugintest;
using testutil::inCodePage;

namespace {

namespace fs = std::filesystem;

const std::string startTag = "<Pellomar Plugin>\r\n";
const std::string endTag = "\r\n</Pellomar Plugin>";
const std::string switchLine =
    "--- Pellomar.parse_pgp_message: the contact writes UTF-8, messages to it go in UTF-8 "
    "from now on.\r\n";

// The contact's SendUTF8 byte, or -1 when it was never written.
int sendUtf8Of(ContactHandle contact) {
    auto value = standin::Host::current().get(contact, settingKey::SendUTF8);
    if (!value)
        return -1;
    return value->type == 1 ? static_cast<int>(value->number) : -2;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

// The UTF-16 part of a MixedText the next module got.
std::u16string widePart(const ChainSeen& s) {
    std::u16string wide;
    for (std::size_t i = s.text.size() + 1; i + 1 < s.bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(s.bytes[i]) |
                                              static_cast<unsigned char>(s.bytes[i + 1]) << 8);
        if (unit == 0)
            break;
        wide += unit;
    }
    return wide;
}

class EncodingTest : public ::testing::TestWithParam<gpgtest::Configuration>,
                     protected PluginFixture {
  protected:
    void SetUp() override { setUpPlugin(GetParam().kind); }
    void TearDown() override { tearDownPlugin(); }
    static void useCodePage(unsigned codePage) { standin::Host::current().setCodePage(codePage); }

    std::string decrypt(const std::string& armored) {
        InspectedMessage message = inspectMessage(armored.c_str());
        DecryptResult result = gpgDecrypt(message, homes().owner.passphrase.c_str());
        EXPECT_EQ(result.verdict, DecryptVerdict::decrypted);
        return result.plain.c_str();
    }

    // Sends the text from a window (a Unicode window holds the exact UTF-16,
    // its ANSI part the text as far as the code page holds it) and gives the
    // plain bytes that gpg encrypted.
    std::string sendAndRead(ContactHandle contact, const std::string& utf8, bool unicodeWindow) {
        const std::u16string wide = standin::fromUtf8(utf8);
        std::string buffer = inCodePage(standin::Host::current().codePage(), utf8);
        buffer.push_back('\0');
        if (unicodeWindow) {
            for (char16_t unit : wide) {
                buffer.push_back(static_cast<char>(unit & 0xFF));
                buffer.push_back(static_cast<char>(unit >> 8));
            }
            buffer.append(2, '\0');
        }
        ChainCall call{contact, 0, unicodeWindow ? unicodeFlag : 0,
                       reinterpret_cast<HostWord>(buffer.data())};
        seen().sent.clear();
        seen().sendsMixedText = unicodeWindow;
        EXPECT_EQ(send(call), chainResult);
        EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(buffer.data()));
        if (seen().sent.size() != 1) {
            ADD_FAILURE() << "nothing was sent";
            return {};
        }
        return decrypt(seen().sent[0].text);
    }
};

INSTANTIATE_TEST_SUITE_P(Gpg, EncodingTest, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- sending ----------------------------------------------------------------------

TEST_P(EncodingTest, SentTextIsAnsiWhereTheCodePageHoldsItElseUtf8) {
    struct Case {
        const char* name;
        unsigned codePage;
        std::string text; // as typed, in UTF-8
        bool unicodeWindow;
        bool contactWritesUtf8;
        bool asUtf8; // else the ANSI bytes
    };
    const Case cases[] = {
        {"Western text, Unicode window, 1252", 1252, "Grüße aus Köln", true, false, false},
        {"Cyrillic text, Unicode window, 1251", 1251, "Привет, как дела?", true, false, false},
        {"Western text, ANSI window, 1252", 1252, "À bientôt !", false, false, false},
        {"Cyrillic text, Unicode window, 1252", 1252, "Привет, как дела?", true, false, true},
        {"Western text, Unicode window, 1251", 1251, "Grüße aus Köln", true, false, true},
        {"emoji, Unicode window, 1252", 1252, "Bis bald 😀", true, false, true},
        {"Western text to a contact that writes UTF-8, Unicode window", 1252, "Grüße", true, true,
         true},
        {"Western text to a contact that writes UTF-8, ANSI window", 1252, "Grüße", false, true,
         true},
        {"ASCII to a contact that writes UTF-8", 1252, "See you", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useCodePage(c.codePage);
        ContactHandle contact = encryptingContact();
        if (c.contactWritesUtf8)
            standin::Host::current().setByte(contact, settingKey::SendUTF8, 1);
        const std::size_t before = occurrences(log(), "SendMsgSvc: encoding: UTF-8.");
        const std::string expected = c.asUtf8 ? c.text : inCodePage(c.codePage, c.text);
        EXPECT_EQ(sendAndRead(contact, c.text, c.unicodeWindow), expected);
        EXPECT_EQ(occurrences(log(), "SendMsgSvc: encoding: UTF-8."), before + (c.asUtf8 ? 1 : 0));
        EXPECT_TRUE(seen().notices.empty());
    }
}

// --- receiving ----------------------------------------------------------------------

TEST_P(EncodingTest, DecryptedTextIsReadAsUtf8OnlyWhenItIsUtf8) {
    struct Case {
        const char* name;
        unsigned codePage;
        std::string plain; // the bytes the sender encrypted
        bool utf8;         // read as UTF-8
        std::string shown; // what the reader sees, in UTF-8
    };
    const Case cases[] = {
        {"UTF-8 Western text, 1252", 1252, "Schöne Grüße", true, "Schöne Grüße"},
        {"UTF-8 Cyrillic text, 1251", 1251, "Всё хорошо", true, "Всё хорошо"},
        {"UTF-8 Cyrillic text, 1252", 1252, "Всё хорошо", true, "Всё хорошо"},
        {"UTF-8 emoji", 1252, "ok 😀", true, "ok 😀"},
        {"ANSI Western text from a plugin of our kind", 1252, inCodePage(1252, "Schöne Grüße"),
         false, "Schöne Grüße"},
        {"ANSI Cyrillic text from a plugin of our kind", 1251, inCodePage(1251, "Всё хорошо"),
         false, "Всё хорошо"},
        {"ASCII", 1252, "plain", false, "plain"},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases)
        messages.push_back(encryptForOwner(c.plain));
    for (bool unicodeEvent : {false, true}) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + (unicodeEvent ? ", Unicode event" : ", ANSI event"));
            useCodePage(c.codePage);
            seen().received.clear();
            seen().answers.push_back({PromptAnswer::confirmed, homes().owner.passphrase});
            ContactHandle contact = standin::Host::current().addContact();
            const std::size_t switches = occurrences(log(), switchLine);
            Received r(contact, messages[i], unicodeEvent);
            EXPECT_EQ(receive(r.call), chainResult);
            ASSERT_EQ(seen().received.size(), 1u);
            const ChainSeen& got = seen().received[0];
            const std::string framed = startTag + notSigned + c.shown + endTag;
            // The ANSI part: the text as far as the code page holds it.
            EXPECT_EQ(got.text, inCodePage(c.codePage, framed));
            if (unicodeEvent) {
                EXPECT_EQ(got.flags & unicodeFlag, static_cast<HostWord>(unicodeFlag));
                EXPECT_EQ(widePart(got), standin::fromUtf8(framed));
            } else {
                EXPECT_EQ(got.flags & unicodeFlag, 0u);
            }
            // A contact read as UTF-8 is written to in UTF-8 from now on; the
            // log says so once.
            EXPECT_EQ(sendUtf8Of(contact), c.utf8 ? 1 : -1);
            EXPECT_EQ(occurrences(log(), switchLine), switches + (c.utf8 ? 1 : 0));
        }
    }
}

TEST_P(EncodingTest, ContactSwitchesToUtf8OnceAndStays) {
    ContactHandle contact = encryptingContact();
    for (const std::string& plain : {std::string("Grüße"), std::string("Ça va ?")}) {
        seen().answers.push_back({PromptAnswer::confirmed, homes().owner.passphrase});
        Received r(contact, encryptForOwner(plain));
        EXPECT_EQ(receive(r.call), chainResult);
    }
    EXPECT_EQ(occurrences(log(), switchLine), 1u);
    // Later ANSI text from the same contact changes nothing.
    Received ansi(contact, encryptForOwner(inCodePage(1252, "Grüße")));
    EXPECT_EQ(receive(ansi.call), chainResult);
    EXPECT_EQ(sendUtf8Of(contact), 1);
    EXPECT_EQ(sendAndRead(contact, "À bientôt", true), "À bientôt");
}

// --- names ------------------------------------------------------------------------------

struct Name {
    const char* name;
    unsigned codePage;
    std::string realName; // UTF-8, as the key holds it
    std::string email;
    // gpg prints it in one character set, so that the rule alone reads it as
    // the lists show it; a name of two scripts it prints half Latin-1, half
    // escaped UTF-8, and only the secret key list names it right.
    bool oneScript;
};

const Name names[] = {
    {"Latin-1 name under 1252", 1252, "Jürgen Müller", "juergen@example.org", true},
    {"Cyrillic name under 1251", 1251, "Дмитрий Иванов", "dmitri@example.org", true},
    {"Latin-1 and Cyrillic name under 1252", 1252, "Jürgen Дмитрий", "jd@example.org", false},
};

// A home per name and configuration, made once per program run.
struct NameHome {
    std::string home;
    gpgtest::KeyPair key;
    std::string error;
};

const NameHome& nameHome(gpgtest::Kind kind, const Name& name) {
    static std::map<std::pair<gpgtest::Kind, std::string>, NameHome> homes;
    static testutil::TempDir root;
    auto it = homes.find({kind, name.email});
    if (it != homes.end())
        return it->second;
    NameHome& h = homes[{kind, name.email}];
    h.home = (root.path() / (std::to_string(static_cast<int>(kind)) + name.email)).string();
    h.key.passphrase = "name test";
    gpgtest::makeKeyPairHome(kind, h.home, name.realName, name.email, h.key, h.error);
    return h;
}

// How each gpg prints a name differs (a Windows gpg 2.x writes in its
// console's code page): the names run with every gpg, also under wine.
class EncodingNamesTest : public EncodingTest {};

TEST_P(EncodingNamesTest, NamesShowInTheCodePageAndOneKeyHasOneCacheEntry) {
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        const NameHome& h = nameHome(GetParam().kind, n);
        ASSERT_EQ(h.error, "");
        useCodePage(n.codePage);
        set(PluginSettings.HomeDirectory, h.home);
        const std::string userId = inCodePage(n.codePage, n.realName + " <" + n.email + ">");
        const std::string keyLine = h.key.keyId + ", " + userId;

        for (KeyListKind list : {publicKeyList, secretKeyList}) {
            refreshKeyList(list);
            ASSERT_EQ(keyListCount(list), 1);
            EXPECT_EQ(std::string(keyListLine(list, 0)), keyLine);
        }
        freeKeyList(publicKeyList);
        resetKeyList(publicKeyList);

        // The detection alone gives the name as the lists do, whatever
        // character set gpg printed it in, when it is of one script.
        EncryptResult encrypted = gpgEncrypt(h.key.keyId.c_str(), "Hallo");
        ASSERT_EQ(encrypted.verdict, EncryptVerdict::encrypted);
        const HostText& message = encrypted.armored;
        Recipients detected = gpgDetectUserID(inspectMessage(message.get()));
        ASSERT_EQ(detected.verdict, DetectVerdict::detected);
        if (n.oneScript) {
            EXPECT_EQ(std::string(detected.userId), userId);
        }
        char listed[512];
        EXPECT_TRUE(secretKeyUserId(detected.userIdKeyId, listed, sizeof listed))
            << detected.userIdKeyId;
        EXPECT_EQ(std::string(listed), userId);

        // Asked once, under the name the lists show; the second message takes
        // the cache.
        seen().prompts.clear();
        seen().answers.push_back({PromptAnswer::confirmed, h.key.passphrase});
        ContactHandle contact = standin::Host::current().addContact();
        for (int i = 0; i < 2; ++i) {
            seen().received.clear();
            Received r(contact, message.c_str());
            EXPECT_EQ(receive(r.call), chainResult);
            ASSERT_EQ(seen().received.size(), 1u);
            EXPECT_EQ(seen().received[0].text, startTag + notSigned + "Hallo" + endTag);
        }
        EXPECT_EQ(seen().prompts, std::vector<std::string>{userId});
        freeKeyList(secretKeyList);
        resetKeyList(secretKeyList);
        gpgtest::stopAgents(GetParam().kind, h.home);
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, EncodingNamesTest, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
