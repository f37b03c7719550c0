// What the gpg tests run against: the real gpg programs of each build, their
// command templates, and fresh home directories holding the key pairs of the
// tests (made once, kept in tests/data/keys; each home imports them).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "standin/test_platform.h"
#include "standin/test_util.h"

namespace gpgtest {

// The eight command templates, in the order of the settings.
struct Templates {
    const char* listPublicKeys;
    const char* listSecretKeys;
    const char* importPublicKey;
    const char* exportPublicKey;
    const char* detectUserID;
    const char* encrypt;
    const char* decrypt;
    const char* signEncrypt;
};

// The templates for gpg 2.1 and later, as the user's guide gives them: the defaults,
// with decryption through the loopback pinentry and a detection that lists
// the message's packets with a pinentry that cancels at once, so that no
// pinentry of gpg's agent ever waits for a person and a passphrase in the
// agent's cache never has the detection print the plain text.
extern const Templates gpg21Templates;
// The defaults of the settings.
Templates defaultTemplates();

// The Linux gpg 1.4 and 2.2 (Debian's) and 2.4 (built by the set-up from
// Debian 13's source), and the Windows gpg.exe 1.4, 2.2 and 2.4 (under wine);
// and the Windows gpgs of a German user: gpg 1.4 as its installer leaves it
// when German was chosen, gpg 2.2 and 2.4 in a German Windows locale; and gpg
// 1.4 as its installer leaves it when Russian was chosen.
enum class Kind {
    gpg1,
    gpg2,
    gpg24,
    gpg1Exe,
    gpg2Exe,
    gpg24Exe,
    gpg1ExeGerman,
    gpg2ExeGerman,
    gpg24ExeGerman,
    gpg1ExeRussian
};

// The program of a kind: a German one is the Windows gpg of its version.
Kind programOf(Kind kind);
// gpg 2.1 and later: keys live with gpg-agent.
bool usesAgent(Kind kind);
// The Windows gpgs (run under wine).
bool isWindowsGpg(Kind kind);
// gpg 2.4 (natively or for Windows).
bool isGpg24(Kind kind);

struct Configuration {
    const char* name;
    Kind kind;
    bool usesAgent;
};

// The configurations that this build runs: natively gpg 1.4, 2.2 and 2.4,
// under wine the Windows gpg.exe 1.4, 2.2 and 2.4. The operations, the
// start-up, the conversations, the pages with keys, the peers and the soak
// run with every one.
std::vector<Configuration> configurations();
// The configurations of the tests of what the plugin does around a gpg run
// (its filters, encodings, menus, allocation faults, threads): natively every
// one; under wine, where every request to gpg 2.2's agent costs about 0.1 s
// and a decryption about 2 s, the Windows gpg 1.4 alone.
std::vector<Configuration> lightConfigurations();
// The configurations whose gpg keeps secret keys with its agent.
std::vector<Configuration> agentConfigurations();
// The translated gpgs, for the tests of receiving and of the conversation:
// under wine gpg1ExeGerman, gpg2ExeGerman and gpg24ExeGerman, and with
// withRussian (the tests
// of receiving) gpg1ExeRussian too; natively none (there
// TranslatedGpg gives Debian's gpgs a German and a Russian environment that
// the runner must override). They run only as ctest's translated tests run
// them: in a German Windows locale, in the wine prefix of their own to which
// gpg 1.4's installer values may be written.
std::vector<Configuration> translatedConfigurations(bool withRussian = false);

// The program to run, as the plugin's Executable setting names it. For
// gpg1ExeGerman and gpg1ExeRussian the gpg 1.4 laid out as its installer
// leaves it for that language (made on
// first use, see translated_gpg.h); gpg2ExeGerman fails the test when the
// process does not run in a German Windows locale.
std::string executableOf(Kind kind);
// The default templates for gpg 1.4, those for 2.1 and later for gpg 2.2.
Templates templatesOf(Kind kind);
// The templates of that kind as earlier versions of the plugin stored them:
// without status lines, --max-output and fingerprints. A stored template
// always wins, so the plugin still meets these.
Templates earlierTemplatesOf(Kind kind);

// A key pair of the fixture.
struct KeyPair {
    std::string keyId; // long key id, as field 4 of the colon listing gives it
    std::string userId;
    std::string passphrase;
};

// Homes made once per program run and configuration.
struct KeyHomes {
    std::string own;   // holds both key pairs
    std::string other; // empty keyring, for imports
    KeyPair owner;     // comment and e-mail
    KeyPair colon;     // a colon in the user id
    // A message to owner, signed by a key that the own home does not know
    // (tests/data/keys/signed-message.asc): gpg writes its plain text and
    // then ends with exit code 2.
    std::string signedMessage;
    std::string signedText;
    std::string error; // why the homes could not be made
};

// The gpg command with its home, for running gpg directly.
std::string gpgCommand(Kind kind, const std::string& home);

// Makes (on first use) and returns the homes of a configuration: the own
// home imports test-key-work.asc and colon-tester.asc. They and every agent
// started in them go at the end of the program.
const KeyHomes& keyHomes(Kind kind);

// --- the signed messages of tests/data/signatures ---------------------------------

// A file of tests/data/signatures, as this platform names it.
std::string signatureFile(const std::string& name);
// The armored message of a file of tests/data/signatures.
std::string signedMessage(const std::string& name);
// Made once per program run and configuration: a home that holds the key
// pair of "Test Key (work)" (the owner of keyHomes, to whom the signed
// messages are encrypted) and the public keys of their signers as the
// messages' README names them: alice.asc, alice-rsa2048.asc,
// bob-expired.pub and carol-revoked.pub, not signer.asc. Empty, with a test
// failure, when it could not be made.
const std::string& signaturesHome(Kind kind);

// --- homes of one person each (the conversation tests and the demo) ----------

// The form of a key pair: quick RSA 1024 keys for the plugin's own tests, or
// keys that other OpenPGP programs accept: RSA 2048 with SHA-256
// self-signatures (they refuse smaller RSA keys, and self-signatures made
// with SHA-1, as the Windows gpg.exe 1.4 makes them by default).
enum class KeyForm { quick, interoperable };

// Makes home, a new directory, holding the key pair of "realName <email>" in
// that form from tests/data/keys (each person's own key, made once by
// tests/data/make_test_keys.sh), whose passphrase must be key.passphrase;
// fills key.keyId and key.userId. gpg trusts it as one of its own. gpg 2
// homes get an agent that caches no passphrase (default-cache-ttl 0), so
// that a wrong passphrase really fails. False, with the reason in error,
// when it fails or there is no such key pair.
bool makeKeyPairHome(Kind kind, const std::string& home, const std::string& realName,
                     const std::string& email, KeyPair& key, std::string& error,
                     KeyForm form = KeyForm::quick);
// Exports the public key keyId from one home and imports it into another, as
// the plugin's key exchange does: gpg is given no trust in it. Assigning it
// to a contact is the user's trust decision; the Encrypt templates encrypt
// with --trust-model always.
bool importPublicKey(Kind kind, const std::string& fromHome, const std::string& toHome,
                     const std::string& keyId, std::string& error);
// Copies a home into a new directory (the sockets of a running agent stay behind).
bool copyHome(const std::string& from, const std::string& to);
// Ends the gpg 2 agents of a home with that gpg's own gpgconf (under wine
// gpgconf.exe beside gpg.exe; its socket folder goes too). Nothing to do for
// gpg 1.4.
void stopAgents(Kind kind, const std::string& home);
// Field 4 of every "pub" record that gpg lists in a home.
std::vector<std::string> publicKeyIds(Kind kind, const std::string& home);
// The fingerprint of a key as gpg's own --fingerprint prints it on the line
// after the key's (gpg 1.4 after "Key fingerprint = " or its translation,
// 2.x alone), or "(not printed)".
std::string printedFingerprint(Kind kind, const std::string& home, const std::string& keyId);

// --- the committed keys ------------------------------------------------------------

// A file of tests/data/keys, as this platform names it.
std::string testKeyFile(const std::string& name);
// The armored block of a kind ("PUBLIC KEY BLOCK", "PRIVATE KEY BLOCK",
// "MESSAGE") in text, from its BEGIN line to its END line and the line break
// after it; empty when there is none.
std::string armoredBlock(const std::string& text, const std::string& kind);

// A message to the key keyId of fromHome with its data in an AEAD packet (tag
// 20, OCB), as gpg 2.4 writes it to keys that ask for it: made by the gpg 2.4
// of this build (natively the one the set-up built, under wine the Windows
// one) with --force-ocb, in a home of its own. Empty, with the reason in
// error, when it could not be made.
std::string ocbMessage(const std::string& fromHome, Kind homeKind, const std::string& keyId,
                       const std::string& text, std::string& error);

// --- helpers ----------------------------------------------------------------

// A new empty directory under the system's temporary directory.
std::string makeTempDirectory(const char* prefix);
void removeTree(const std::string& path);
// Names of the entries of a directory.
std::vector<std::string> directoryEntries(const std::string& path);

using testutil::runShell;
// A command-line argument for runShell, quoted when it holds a blank.
std::string shellArgument(const std::string& text);

} // namespace gpgtest
