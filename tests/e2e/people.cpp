/*
 * Makes one set of gpg homes for Alice and Bob per gpg kind and runs each conversation on copies
 * of them. people() fills a map entry on first request and hands out a reference into it. The
 * Conversation constructor connects the two profiles, copies one home per person into the
 * profile's directory and stores the settings, all before start() starts the plugins. The
 * destructor stops both and checks what they left behind, and a global test environment removes
 * the shared homes after the last test.
 */
#include "e2e/people.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "e2e/profile_setup.h"
#include "standin/test_util.h"

namespace fs = std::filesystem;

namespace e2e {

using gpgtest::Kind;

namespace {

struct Made {
    std::string root;
    People people;
};

// Inserting into a std::map moves no existing element, so references from people() hold until
// TearDown() clears the map.
std::map<Kind, Made>& made() {
    static std::map<Kind, Made> all;
    return all;
}

// Stops at the first failing step, with the reason in People::error.
void make(Kind kind, Made& out) {
    out.root = gpgtest::makeTempDirectory("pmp");
    People& p = out.people;
    const fs::path root(out.root);
    p.alice.home = (root / "alice").string();
    p.bob.home = (root / "bob").string();
    p.alice.friendsHome = (root / "alice-friends").string();
    p.bob.friendsHome = (root / "bob-friends").string();
    p.alice.key.passphrase = "alice's secret";
    p.bob.key.passphrase = "bob's secret";
    if (!gpgtest::makeKeyPairHome(kind, p.alice.home, "Alice Example", "alice@example.org",
                                  p.alice.key, p.error) ||
        !gpgtest::makeKeyPairHome(kind, p.bob.home, "Bob Example", "bob@example.org", p.bob.key,
                                  p.error))
        return;
    // Copied before the import below, so home keeps the own pair alone and only friendsHome gains
    // the other's public key.
    if (!gpgtest::copyHome(p.alice.home, p.alice.friendsHome) ||
        !gpgtest::copyHome(p.bob.home, p.bob.friendsHome)) {
        p.error = "the homes could not be copied";
        return;
    }
    if (!gpgtest::importPublicKey(kind, p.bob.home, p.alice.friendsHome, p.bob.key.keyId,
                                  p.error) ||
        !gpgtest::importPublicKey(kind, p.alice.home, p.bob.friendsHome, p.alice.key.keyId,
                                  p.error))
        return;
}

class PeopleCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        for (auto& [kind, m] : made()) {
            // Agents are stopped for all four homes before the tree that holds them is removed.
            for (const Person* person : {&m.people.alice, &m.people.bob})
                for (const std::string* home : {&person->home, &person->friendsHome})
                    gpgtest::stopAgents(kind, *home);
            gpgtest::removeTree(m.root);
        }
        made().clear();
    }
};

// googletest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const cleanup =
    ::testing::AddGlobalTestEnvironment(new PeopleCleanup);

} // namespace

const People& people(Kind kind) {
    auto it = made().find(kind);
    if (it == made().end()) {
        // The entry goes in before make() runs and stays if that fails, so later calls return the
        // same error instead of trying again.
        it = made().emplace(kind, Made{}).first;
        make(kind, it->second);
    }
    return it->second.people;
}

// --- Conversation ----------------------------------------------------------------------

Conversation::Conversation(Kind kind, bool knowEachOther)
    : m(PM_PLUGIN_PATH), alice(m.profile("Alice")), bob(m.profile("Bob")), keys(people(kind)),
      kind_(kind) {
    auto contacts = m.connect(alice, bob);
    bobAtAlice = contacts.first;
    aliceAtBob = contacts.second;
    EXPECT_TRUE(m.answering()) << "the dialogs cannot be answered";
    EXPECT_EQ(keys.error, "");
    configure(alice, keys.alice, knowEachOther, aliceHome);
    configure(bob, keys.bob, knowEachOther, bobHome);
}

std::string Conversation::tempdir(standin::Profile& profile) const {
    return (fs::path(profile.directory()) / "tmp").string();
}

// Leaves the path of the copy in home, which the destructor needs to stop that home's agents.
void Conversation::configure(standin::Profile& profile, const Person& person, bool knowEachOther,
                             std::string& home) {
    home = (fs::path(profile.directory()) / "gnupg").string();
    EXPECT_TRUE(gpgtest::copyHome(knowEachOther ? person.friendsHome : person.home, home));
    useGpg(profile, kind_, home, tempdir(profile), person.keyLine());
}

bool Conversation::start() {
    bool started = true;
    // A failure doesn't end the loop, so both profiles' errors are reported.
    for (standin::Profile* profile : {&alice, &bob}) {
        if (!profile->start()) {
            ADD_FAILURE() << profile->name() << " did not start: " << profile->error();
            started = false;
        }
    }
    return started;
}

void Conversation::encryptTo(standin::Profile& profile, standin::ContactHandle contact,
                             const Person& peer) {
    profile.setText("KeyUserID", peer.keyLine(), contact);
    profile.setByte("UseEncryption", 1, contact);
}

Conversation::~Conversation() {
    for (standin::Profile* profile : {&alice, &bob}) {
        SCOPED_TRACE(profile->name());
        // Stopped first, because blocks still held and files still in Tempdir count as left over
        // only after the unload.
        profile->stop();
        EXPECT_EQ(profile->host().liveBlocks(), 0u) << "host allocations not given back";
        EXPECT_EQ(profile->host().badFrees(), 0u);
        EXPECT_EQ(gpgtest::directoryEntries(tempdir(*profile)), std::vector<std::string>())
            << "files left in Tempdir";
    }
    EXPECT_EQ(m.faults(), std::vector<std::string>());
    gpgtest::stopAgents(kind_, aliceHome);
    gpgtest::stopAgents(kind_, bobHome);
}

} // namespace e2e
