// Alice and Bob of the conversation tests: a key pair each in a gpg home of
// their own, made once per program run and gpg configuration, and copied into
// each test's profiles.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "gpg/gpg_setup.h"
#include "standin/messenger.h"

namespace e2e {

struct Person {
    gpgtest::KeyPair key;
    std::string home;        // the own key pair only
    std::string friendsHome; // and the other's public key, as the key exchange brings it
    // Key line: key id, ", ", user id.
    std::string keyLine() const { return key.keyId + ", " + key.userId; }
};

struct People {
    Person alice;
    Person bob;
    std::string error; // why they could not be made
};

// Made on first use, removed at the end of the program.
const People& people(gpgtest::Kind kind);

// The tags around decrypted text and key notices, as the defaults have them.
inline const std::string startTag = "<Pellomar Plugin>\r\n";
inline const std::string endTag = "\r\n</Pellomar Plugin>";
// The line after StartTag of a decrypted message without a signature.
inline const std::string notSigned = "Not signed.\r\n";
// The line of a message signed by the key assigned to the contact, not verified.
inline const std::string signedByAssigned = "Signed by the key assigned to this contact. Not "
                                            "verified: compare its fingerprint with the "
                                            "contact.\r\n";
inline const std::string hint =
    "Please verify your settings in M->Options->Plugins->Pellomar and Pellomar Advanced.";

// Alice and Bob in one messenger, contacts of each other, with gpg set up per
// profile: Executable, HomeDirectory (a copy of the person's home), Tempdir
// and the configuration's templates, and the own KeyUserID. Ending it unloads
// both plugins and checks that each gave back every host allocation, left
// nothing in its Tempdir and handed the host's records back as they came.
class Conversation {
  public:
    // knowEachOther: each keyring holds the other's public key.
    Conversation(gpgtest::Kind kind, bool knowEachOther);
    ~Conversation();

    // Starts both plugins; false (with a test failure) when one fails.
    bool start();

    standin::Messenger m;
    standin::Profile& alice;
    standin::Profile& bob;
    standin::ContactHandle bobAtAlice = 0; // Alice's contact Bob
    standin::ContactHandle aliceAtBob = 0; // Bob's contact Alice
    const People& keys;
    std::string aliceHome;
    std::string bobHome;

    // Assigns the peer's key to the contact and switches encryption on.
    void encryptTo(standin::Profile& profile, standin::ContactHandle contact, const Person& peer);

  private:
    void configure(standin::Profile& profile, const Person& person, bool knowEachOther,
                   std::string& home);
    std::string tempdir(standin::Profile& profile) const;
    gpgtest::Kind kind_;
};

} // namespace e2e
