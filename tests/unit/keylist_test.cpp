// The key lists and the fingerprints kept beside their lines, filled from
// listings that a stand-in gpg prints (pm_child say), and how a fingerprint is
// shown and keys are told apart.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/notice.h"
#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "gpg/gpg_test_fixture.h"
#include "keys/fingerprint.h"
#include "keys/keylist.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

TEST(Fingerprint, IsShownAsGpgShowsIt) {
    struct Case {
        const char* fingerprint;
        const char* shown;
    };
    const Case cases[] = {
        {"0AE83C000D6DE3AB7F686FDA53CF48D53E5DD749",
         "0AE8 3C00 0D6D E3AB 7F68  6FDA 53CF 48D5 3E5D D749"},
        {"0ae83c000d6de3ab7f686fda53cf48d53e5dd749",
         "0AE8 3C00 0D6D E3AB 7F68  6FDA 53CF 48D5 3E5D D749"},
        // Not a version 4 fingerprint: as it is.
        {"53CF48D53E5DD749", "53CF48D53E5DD749"},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
         "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"},
        {"0AE83C000D6DE3AB7F686FDA53CF48D53E5DD74G", "0AE83C000D6DE3AB7F686FDA53CF48D53E5DD74G"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char shown[shownFingerprintSize];
        showFingerprint(shown, c.fingerprint);
        EXPECT_STREQ(shown, c.shown) << c.fingerprint;
    }
    char shown[shownFingerprintSize];
    const std::string tooLong(100, 'A');
    showFingerprint(shown, tooLong.c_str());
    EXPECT_EQ(std::string(shown), tooLong.substr(0, sizeof shown - 1));
    showFingerprint(shown, nullptr);
    EXPECT_STREQ(shown, "");
}

TEST(Fingerprint, SameKeyComparesKeyIds) {
    const char* const v4 = "0AE83C000D6DE3AB7F686FDA53CF48D53E5DD749";
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {v4, "53CF48D53E5DD749", true},
        {v4, "53cf48d53e5dd749", true},
        {v4, "3E5DD749", true},
        {"53CF48D53E5DD749", "3E5DD749", true},
        {v4, v4, true},
        {v4, "0AE83C000D6DE3AB7F686FDA53CF48D53E5DD748", false},
        {"FFFF48D53E5DD749", "53CF48D53E5DD749", false},
        // A short id is compared by 8 digits: two long ids that share them are
        // the same as it, not as each other.
        {"FFFFFFFF3E5DD749", "3E5DD749", true},
        {v4, "E5DD749", false},
        {"", "", false},
        // Version 5: the key id is the fingerprint's first 16 digits.
        {"0123456789ABCDEFFEDCBA98765432100123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEF",
         true},
        {"0123456789ABCDEFFEDCBA98765432100123456789ABCDEFFEDCBA9876543210", "FEDCBA9876543210",
         false},
        // Version 3: the fingerprint does not hold the key id.
        {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameKey(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(sameKey(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
    EXPECT_FALSE(sameKey(nullptr, v4));
}

// The lists as a stand-in gpg fills them: it prints the listing of the test.
class KeyListTest : public ::testing::Test, protected gpgtest::EngineFixture {
  protected:
    void SetUp() override {
        setUpEngine();
        set(PluginSettings.Executable, PM_CHILD_PATH);
        setNoticeSink([](const char*, const char* text) { notices().push_back(text); });
        notices().clear();
        resetKeyList(publicKeyList);
        resetKeyList(secretKeyList);
    }
    void TearDown() override {
        freeKeyList(publicKeyList);
        freeKeyList(secretKeyList);
        setNoticeSink(nullptr);
        tearDownEngine();
    }
    static std::vector<std::string>& notices() {
        static std::vector<std::string> shown;
        return shown;
    }
    // The listing the stand-in prints, in lines of LF (it writes CR LF).
    void listing(KeyListKind kind, const std::string& lines) {
        std::string escaped;
        for (char c : lines)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        const std::string command = "say \"" + escaped + "\"";
        if (kind == publicKeyList)
            set(PluginSettings.ListPublicKeys, command);
        else
            set(PluginSettings.ListSecretKeys, command);
    }
    static std::vector<std::string> lines(KeyListKind kind) {
        std::vector<std::string> all;
        char line[keyLineSize];
        for (int n = 0; copyKeyListLine(kind, n, line); ++n)
            all.push_back(line);
        return all;
    }
    static std::string fingerprintFor(KeyListKind kind, const char* name) {
        ListedKey key;
        if (!findListedKey(kind, name, key))
            return "(none)";
        return std::string(key.line) + " | " + key.fingerprint;
    }
};

const char* const aliceFpr = "0AE83C000D6DE3AB7F686FDA53CF48D53E5DD749";
const char* const bobFpr = "147BE47DEA8B439295AA2D3A98217A63628AD863";

TEST_F(KeyListTest, KeepsEachKeysFingerprintBesideItsUnchangedLine) {
    // Alice with her fingerprint, a subkey's after it; Bob with none.
    listing(publicKeyList, std::string("pub:u:1024:1:53CF48D53E5DD749:2026:::u:Alice::e:\n"
                                       "fpr:::::::::") +
                               aliceFpr +
                               ":\n"
                               "sub:u:1024:1:FD830814552D41A5:2026::::::e:\n"
                               "fpr:::::::::5D084A958C6867BE8369441BFD830814552D41A5:\n"
                               "pub:u:1024:1:98217A63628AD863:2026:::u:Bob::e:\n"
                               "sub:u:1024:1:99BC91386AA5C281:2026::::::e:\n");
    refreshKeyList(publicKeyList);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(lines(publicKeyList),
              (std::vector<std::string>{"53CF48D53E5DD749, Alice", "98217A63628AD863, Bob"}));
    EXPECT_EQ(fingerprintFor(publicKeyList, "53CF48D53E5DD749"),
              std::string("53CF48D53E5DD749, Alice | ") + aliceFpr);
    EXPECT_EQ(fingerprintFor(publicKeyList, "98217A63628AD863"), "98217A63628AD863, Bob | ");
    EXPECT_EQ(keyListCount(secretKeyList), 0) << "the other list is its own";
}

TEST_F(KeyListTest, FindsTheOneKeyANameNames) {
    // Two keys share the short id 3E5DD749 (anybody can make such a key).
    listing(publicKeyList,
            std::string("pub:u:1024:1:53CF48D53E5DD749:2026:::u:Alice::e:\nfpr:::::::::") +
                aliceFpr +
                ":\n"
                "pub:u:1024:1:FFFFFFFF3E5DD749:2026:::u:Mallory::e:\n"
                "pub:u:1024:1:98217A63628AD863:2026:::u:Bob::e:\nfpr:::::::::" +
                bobFpr + ":\n");
    refreshKeyList(publicKeyList);
    struct Case {
        const char* name;
        std::string found; // "(none)", or the line and its fingerprint
    };
    const Case cases[] = {
        {aliceFpr, std::string("53CF48D53E5DD749, Alice | ") + aliceFpr},
        {"0ae83c000d6de3ab7f686fda53cf48d53e5dd749",
         std::string("53CF48D53E5DD749, Alice | ") + aliceFpr},
        {"53CF48D53E5DD749", std::string("53CF48D53E5DD749, Alice | ") + aliceFpr},
        {"FFFFFFFF3E5DD749", "FFFFFFFF3E5DD749, Mallory | "},
        // Mallory's fingerprint is unknown to the list: by its key id.
        {"000000000000000000000000FFFFFFFF3E5DD749", "FFFFFFFF3E5DD749, Mallory | "},
        {"3E5DD749", "(none)"}, // two keys answer to it
        {"628AD863", std::string("98217A63628AD863, Bob | ") + bobFpr},
        // Another fingerprint with Alice's key id is not Alice's.
        {"FFFFFFFFFFFFFFFFFFFFFFFF53CF48D53E5DD749", "(none)"},
        {"0123456789ABCDEF", "(none)"},
        {"", "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fingerprintFor(publicKeyList, c.name), c.found) << c.name;
}

TEST_F(KeyListTest, SecretListKeepsItsFingerprintsAndSubkeys) {
    listing(secretKeyList,
            std::string("sec:u:1024:1:98217A63628AD863:1798219965:::u:::e:::+:::::0:\n"
                        "fpr:::::::::") +
                bobFpr +
                ":\n"
                "grp:::::::::9976350D650563D3883904DA828FA61060D74E69:\n"
                "uid:u::::1798219965::2B38::Bob <b@x.org>::::::::::0:\n"
                "ssb:u:1024:1:99BC91386AA5C281:1798219965::::::e:::+::::\n"
                "fpr:::::::::5D084A958C6867BE8369441B99BC91386AA5C281:\n");
    refreshKeyList(secretKeyList);
    EXPECT_EQ(lines(secretKeyList), std::vector<std::string>{"98217A63628AD863, Bob <b@x.org>"});
    EXPECT_EQ(fingerprintFor(secretKeyList, "98217A63628AD863"),
              std::string("98217A63628AD863, Bob <b@x.org> | ") + bobFpr);
    EXPECT_EQ(fingerprintFor(secretKeyList, "99BC91386AA5C281"), "(none)")
        << "a subkey is not a key of the list";
    char userId[keyLineSize];
    EXPECT_TRUE(secretKeyUserId("6AA5C281", userId, sizeof userId));
    EXPECT_STREQ(userId, "Bob <b@x.org>");
}

TEST_F(KeyListTest, FailedRefreshLeavesNoLinesAndNoFingerprints) {
    listing(publicKeyList,
            std::string("pub:u:1024:1:53CF48D53E5DD749:2026:::u:Alice::e:\nfpr:::::::::") +
                aliceFpr + ":\n");
    refreshKeyList(publicKeyList);
    ASSERT_EQ(keyListCount(publicKeyList), 1);
    set(PluginSettings.ListPublicKeys, "say-fail \"\"");
    refreshKeyList(publicKeyList);
    EXPECT_EQ(keyListCount(publicKeyList), 0);
    EXPECT_EQ(fingerprintFor(publicKeyList, aliceFpr), "(none)");
    char line[keyLineSize] = "x";
    EXPECT_FALSE(copyKeyListLine(publicKeyList, 0, line));
    EXPECT_STREQ(line, "");
    EXPECT_EQ(notices(),
              std::vector<std::string>{"Could not generate a list of the public Pellomar keys. " +
                                       std::string(settingsHint)});
}

// A received key refreshes the public list on the thread it came on, while
// the options page copies the lines on its own.
TEST_F(KeyListTest, RefreshesOnTwoThreadsLeaveOneWholeList) {
    listing(publicKeyList,
            std::string("pub:u:1024:1:53CF48D53E5DD749:2026:::u:Alice::e:\nfpr:::::::::") +
                aliceFpr + ":\npub:u:1024:1:98217A63628AD863:2026:::u:Bob::e:\n");
    std::thread other([] {
        for (int i = 0; i < 20; ++i)
            refreshKeyList(publicKeyList);
    });
    for (int i = 0; i < 20; ++i) {
        refreshKeyList(publicKeyList);
        lines(publicKeyList);
    }
    other.join();
    // The later refresh stands; the blocks of the earlier ones went back
    // (the fixture counts them at the end).
    EXPECT_EQ(lines(publicKeyList),
              (std::vector<std::string>{"53CF48D53E5DD749, Alice", "98217A63628AD863, Bob"}));
    EXPECT_EQ(fingerprintFor(publicKeyList, "53CF48D53E5DD749"),
              std::string("53CF48D53E5DD749, Alice | ") + aliceFpr);
}

} // namespace
