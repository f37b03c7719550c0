// Alice and Bob assign each other's key in the plugin's options page of their
// own messenger, through its real controls, and then talk encrypted; each
// profile's page speaks to that profile's host and plugin copy alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/people.h"
#include "standin/page_host_win32.h"
#include "standin/page_user_win32.h"
#include "ui/resource.h"

namespace {

using e2e::Conversation;
using e2e::Person;
using standin::ContactHandle;
using standin::Profile;

bool offers(HWND combo, const std::string& entry) {
    const std::vector<std::string> all = standin::entries(combo);
    return std::find(all.begin(), all.end(), entry) != all.end();
}

// A profile's options window on its page "Pellomar", once the start-up has
// listed the keys: as a user, the tests wait for the Refresh buttons.
struct ShownOptionsPage {
    explicit ShownOptionsPage(Profile& profile) : options(profile.host()) {
        EXPECT_TRUE(options.show("Pellomar"));
        page = options.page("Pellomar");
        if (page) {
            EXPECT_TRUE(standin::waitUntilEnabled(control(IDC_REFRESH_PUBLIC)))
                << "the page still lists the keys";
        }
    }
    HWND control(int id) const { return GetDlgItem(page, id); }
    HWND list() const { return control(IDC_CONTACT_LIST); }
    HWND contactKey() const { return control(IDC_CONTACT_KEY); }

    standin::OptionsWindow options;
    HWND page = nullptr;
};

class OptionsPage : public ::testing::TestWithParam<gpgtest::Configuration> {
  protected:
    gpgtest::Kind kind() const { return GetParam().kind; }

    // The two send each other their keys from the contact menu: each keyring
    // takes the other's key in. Nothing is done to the keys outside the
    // messenger: assigning one on the page is the user's trust decision.
    void exchangeKeys(Conversation& talk) {
        ASSERT_TRUE(talk.alice.clickMenuItem("Send Pellomar Key", talk.bobAtAlice));
        ASSERT_TRUE(talk.bob.clickMenuItem("Send Pellomar Key", talk.aliceAtBob));
    }
};

TEST_P(OptionsPage, KeysAssignedOnThePageEncryptTheConversation) {
    Conversation talk(kind(), false);
    talk.bob.setTranslation("<none>", "<keiner>");
    ASSERT_TRUE(talk.start());
    exchangeKeys(talk);

    struct Assignment {
        Profile* profile;
        ContactHandle contact;
        const Person* own;
        const Person* peer;
        const char* none; // "<none>" as the profile's language pack has it
        bool okButton;    // closes with OK instead of Apply
    };
    const Assignment assignments[] = {
        {&talk.bob, talk.aliceAtBob, &talk.keys.bob, &talk.keys.alice, "<keiner>", false},
        {&talk.alice, talk.bobAtAlice, &talk.keys.alice, &talk.keys.bob, "<none>", true},
    };
    for (const Assignment& a : assignments) {
        SCOPED_TRACE(a.profile->name());
        Profile& p = *a.profile;
        ShownOptionsPage keys(p);
        ASSERT_NE(keys.page, nullptr);
        const int row = standin::rowOf(keys.list(), p.displayName(a.contact));
        ASSERT_GE(row, 0);
        EXPECT_EQ(standin::rowText(keys.list(), row, 1), a.none)
            << "the page speaks through its own profile's language pack";
        EXPECT_TRUE(offers(keys.contactKey(), a.own->keyLine()));
        EXPECT_TRUE(offers(keys.contactKey(), a.peer->keyLine()))
            << "the key that arrived is in the key list at once, without a Refresh";

        standin::click(keys.control(IDC_REFRESH_PUBLIC));
        EXPECT_TRUE(offers(keys.contactKey(), a.peer->keyLine())) << "Refresh asks gpg again";
        ASSERT_TRUE(standin::clickRow(keys.list(), row));
        ASSERT_TRUE(standin::pickEntry(keys.contactKey(), a.peer->keyLine()));
        EXPECT_EQ(standin::rowText(keys.list(), row, 1), a.peer->keyLine());
        EXPECT_TRUE(keys.options.applyEnabled());
        EXPECT_EQ(p.text("KeyUserID", a.contact), std::nullopt) << "nothing stored before Apply";

        standin::click(a.okButton ? keys.options.okButton() : keys.options.applyButton());
        EXPECT_EQ(p.text("KeyUserID", a.contact), a.peer->keyLine());
        EXPECT_EQ(p.text("KeyUserID"), a.own->keyLine()) << "the own key stays";
        EXPECT_EQ(keys.options.closed(), a.okButton);
        EXPECT_TRUE(p.notices().empty());
    }

    // The details page of Bob's contact Alice shows the key the page assigned.
    {
        standin::DetailsWindow details(talk.aliceAtBob, talk.bob.host());
        ASSERT_EQ(details.pageCount(), 1u);
        EXPECT_EQ(standin::textOf(details.page(0), IDC_DETAILS_KEYID), talk.keys.alice.key.keyId);
        EXPECT_EQ(standin::textOf(details.page(0), IDC_DETAILS_USERID), talk.keys.alice.key.userId);
    }

    ASSERT_TRUE(talk.bob.clickMenuItem("Use Pellomar Encryption", talk.aliceAtBob));
    ASSERT_TRUE(talk.alice.clickMenuItem("Use Pellomar Encryption", talk.bobAtAlice));
    talk.alice.willEnterPassphrase(talk.keys.alice.key.passphrase);
    talk.bob.willEnterPassphrase(talk.keys.bob.key.passphrase);
    struct Message {
        Profile* from;
        ContactHandle to;
        Profile* reader;
        ContactHandle window;
        std::string text;
    };
    const Message messages[] = {
        {&talk.bob, talk.aliceAtBob, &talk.alice, talk.bobAtAlice, "Hello Alice, only you"},
        {&talk.alice, talk.bobAtAlice, &talk.bob, talk.aliceAtBob, "Hello Bob, same here"},
    };
    for (const Message& m : messages) {
        SCOPED_TRACE(m.from->name() + " writes");
        m.from->send(m.to, m.text);
        const std::string& wire = talk.m.wire().back().text;
        EXPECT_NE(wire.find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << wire;
        EXPECT_EQ(wire.find(m.text), std::string::npos) << "plain text on the wire";
        ASSERT_FALSE(m.reader->window(m.window).empty());
        EXPECT_EQ(m.reader->window(m.window).back().text,
                  e2e::startTag + e2e::notSigned + m.text + e2e::endTag);
    }
    EXPECT_EQ(talk.alice.prompts().size(), 1u);
    EXPECT_EQ(talk.bob.prompts().size(), 1u);
}

// A path typed into Alice's page is used by Alice's copy of the plugin once
// applied, and by no other: her Refresh fails and she alone is told, while
// Bob's page still lists his keyring.
TEST_P(OptionsPage, EachProfilesPageChangesOnlyItsOwnPlugin) {
    Conversation talk(kind(), true);
    ASSERT_TRUE(talk.start());
    const std::string missing = talk.alice.directory() + "\\missing\\gpg.exe";
    {
        ShownOptionsPage alices(talk.alice);
        ASSERT_NE(alices.page, nullptr);
        standin::typeText(alices.control(IDC_EXECUTABLE), missing);
        standin::click(alices.options.applyButton());
        EXPECT_EQ(talk.alice.text("Executable"), missing);
        EXPECT_TRUE(talk.alice.notices().empty());

        standin::click(alices.control(IDC_REFRESH_PUBLIC));
        EXPECT_EQ(standin::entries(alices.contactKey()), std::vector<std::string>{"<none>"});
        std::vector<standin::Notice> told = talk.alice.notices();
        ASSERT_EQ(told.size(), 1u) << "the notice is Alice's";
        EXPECT_EQ(told[0].caption, "Pellomar Plugin - Error");
        EXPECT_NE(told[0].text.find("Could not generate a list of the public Pellomar keys."),
                  std::string::npos)
            << told[0].text;
    }
    {
        ShownOptionsPage bobs(talk.bob);
        ASSERT_NE(bobs.page, nullptr);
        EXPECT_EQ(standin::textOf(bobs.page, IDC_EXECUTABLE), gpgtest::executableOf(kind()));
        standin::click(bobs.control(IDC_REFRESH_PUBLIC));
        EXPECT_TRUE(offers(bobs.contactKey(), talk.keys.alice.keyLine()));
        EXPECT_TRUE(offers(bobs.contactKey(), talk.keys.bob.keyLine()));
    }
    EXPECT_TRUE(talk.bob.notices().empty());
    EXPECT_EQ(talk.bob.text("Executable"), gpgtest::executableOf(kind()));
}

INSTANTIATE_TEST_SUITE_P(Gpg, OptionsPage, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
