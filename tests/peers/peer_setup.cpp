/*
 * Drives two other OpenPGP programs, OpenPGP.js and sq, through their scripts, so that tests can
 * exchange messages with them. An operation fetches the peer's key, writes its input into a
 * temporary work directory, hands the script the POSIX names of all files in one run, and reads
 * the files the script wrote back into Made results. Keys are made on first use, shared through
 * one map and removed with their homes when the test program tears down. Failures travel as text
 * in a result or a key and raise no test failure here.
 */
#include "peers/peer_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "standin/test_platform.h"
#include "standin/test_util.h"

namespace fs = std::filesystem;

namespace peers {

std::vector<Program> programs() {
    return {{"openpgpjs", Peer::openpgpjs}, {"sq", Peer::sequoia}};
}

namespace {

// Ends in a slash because script names are appended directly; modules has none, being passed whole
// as an argument.
const std::string scripts = PM_SOURCE_DIR "/tests/peers/";
// Where scripts/setup.sh installs OpenPGP.js (node_modules/openpgp).
const std::string modules = PM_SOURCE_DIR "/build/cache/peers";

// The command that runs a peer's script, up to its arguments.
std::string peerCommand(Peer peer) {
    if (peer == Peer::openpgpjs)
        return "node " + testutil::posixQuoted(scripts + "openpgpjs_peer.mjs") + " " +
               testutil::posixQuoted(modules);
    return "/bin/sh " + testutil::posixQuoted(scripts + "sq_peer.sh");
}

// Runs a peer's script with its arguments (files named as the POSIX system
// names them): true when it succeeded; what it printed goes to log.
bool run(Peer peer, const std::vector<std::string>& arguments, std::string& log) {
    std::string line = peerCommand(peer);
    for (const std::string& argument : arguments) {
        // posixPath's results arrive here unchecked, and an empty one means the file has no POSIX
        // name. Stopping now keeps the script from running with an empty file name.
        if (argument.empty()) {
            log = "a file without a POSIX name";
            return false;
        }
        line += " " + testutil::posixQuoted(argument);
    }
    // Starts at -1 so that a run that never sets the code counts as failed.
    int code = -1;
    log = testutil::runPosixScript(line + "\n", &code, 60);
    if (code == 0)
        return true;
    // The right side is built from the old log before the assignment, so the script's own output
    // is kept, below the command line and exit code.
    log = line + "\nexit code " + std::to_string(code) +
          " (scripts/setup.sh installs node with OpenPGP.js and sq):\n" + log;
    return false;
}

// The files a run wrote, one result each.
std::vector<Made> results(bool ran, const std::string& log, const std::vector<std::string>& files) {
    // One entry per file, also after a failed run: callers match results to inputs by index, and
    // those with a single file call front() without a check.
    std::vector<Made> made(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        made[i].log = log;
        std::error_code ec;
        // A file left by a failed run is not accepted. One exit code covers the whole batch, so a
        // failing run fails all its results; after a good run with the second of two files
        // missing, only made[1] fails.
        made[i].ok = ran && fs::is_regular_file(files[i], ec);
        if (made[i].ok)
            made[i].bytes = testutil::readBytes(files[i]);
        else if (ran)
            made[i].log += "\nno result file " + files[i];
    }
    return made;
}

using testutil::posixPath;

// The map is built at the first call, so it does not depend on the order of static initialisation.
// References to its entries stay valid while other peers are added, which peerKey relies on.
std::map<Peer, PeerKey>& keys() {
    static std::map<Peer, PeerKey> all;
    return all;
}

// The peer's key, made once by the peer program itself
// (tests/data/make_test_keys.sh): its secret key and its public key, each in
// a file of the peer's home as the scripts read them.
PeerKey make(Peer peer) {
    PeerKey key;
    const bool openpgpjs = peer == Peer::openpgpjs;
    key.userId = openpgpjs ? "Olga Peer <olga@example.org>" : "Sam Peer <sam@example.org>";
    const std::string file = gpgtest::testKeyFile(openpgpjs ? "olga-openpgpjs.asc" : "sam-sq.asc");
    const std::string pair = testutil::readBytes(file);
    const std::string secret = gpgtest::armoredBlock(pair, "PRIVATE KEY BLOCK");
    key.publicKey = gpgtest::armoredBlock(pair, "PUBLIC KEY BLOCK");
    // Made before the check below, so a key that failed also has a home, and TearDown can treat
    // all entries alike.
    key.home = gpgtest::makeTempDirectory("pmq");
    if (secret.empty() || key.publicKey.empty()) {
        // The failed key is returned and stored like a good one: later calls see the same error
        // and do not try again.
        key.error = "no key pair of " + key.userId + " in " + file +
                    " (tests/data/make_test_keys.sh makes the keys of the tests)";
        return key;
    }
    const fs::path home(key.home);
    testutil::writeBytes((home / "secret.asc").string(), secret);
    testutil::writeBytes((home / "public.asc").string(), key.publicKey);
    std::error_code ec;
    fs::permissions(home / "secret.asc", fs::perms::owner_read | fs::perms::owner_write, ec);
    return key;
}

// Removes the homes after the last test. The map is cleared only afterwards, since it holds their
// paths; references from peerKey end here.
class PeersCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        for (auto& [peer, key] : keys())
            gpgtest::removeTree(key.home);
        keys().clear();
    }
};

// googletest takes ownership of the object, so it must not be deleted here. Initialising this
// variable registers it before the tests run.
[[maybe_unused]] ::testing::Environment* const cleanup =
    ::testing::AddGlobalTestEnvironment(new PeersCleanup);

// A directory for one run's files, removed when it goes.
class WorkDirectory {
  public:
    WorkDirectory() : path_(gpgtest::makeTempDirectory("pmw")) {}
    ~WorkDirectory() { gpgtest::removeTree(path_); }
    // A copy's destructor would remove the directory while the other object still uses it.
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

  private:
    std::string path_;
};

} // namespace

// Tells only whether the temporary directory has a POSIX name. It does not look for node or sq;
// without them a run fails and its log says so.
bool available() {
    return !testutil::posixPath(fs::temp_directory_path().string()).empty();
}

// Makes the keys ahead of their first use, skipping those already there. An error is not reported
// here but stays in the key for the operations to return.
void makePeerKeys() {
    for (const Program& program : programs())
        if (keys().find(program.peer) == keys().end())
            keys().emplace(program.peer, make(program.peer));
}

const PeerKey& peerKey(Peer peer) {
    auto it = keys().find(peer);
    if (it == keys().end())
        it = keys().emplace(peer, make(peer)).first;
    return it->second;
}

// All texts go through one run of the script. Two signed texts give the arguments sign-encrypt,
// home, recipient.asc, text0.txt, message0.asc, text1.txt, message1.asc.
std::vector<Made> encryptEach(Peer peer, const std::string& recipientKey,
                              const std::vector<std::string>& texts, bool sign) {
    const PeerKey& key = peerKey(peer);
    if (!key.error.empty())
        return std::vector<Made>(texts.size(), Made{false, {}, key.error});
    WorkDirectory work;
    const std::string recipient = work.file("recipient.asc");
    testutil::writeBytes(recipient, recipientKey);
    std::vector<std::string> arguments{sign ? "sign-encrypt" : "encrypt", posixPath(key.home),
                                       posixPath(recipient)};
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string plain = work.file("text" + std::to_string(i) + ".txt");
        messages.push_back(work.file("message" + std::to_string(i) + ".asc"));
        testutil::writeBytes(plain, texts[i]);
        arguments.push_back(posixPath(plain));
        // The script gets the POSIX name, while messages keeps the native one, with which results
        // opens the file.
        arguments.push_back(posixPath(messages.back()));
    }
    std::string log;
    bool ran = run(peer, arguments, log);
    // The bytes are read before work is destroyed and its directory removed.
    return results(ran, log, messages);
}

std::vector<Made> decryptEach(Peer peer, const std::vector<std::string>& messages) {
    const PeerKey& key = peerKey(peer);
    if (!key.error.empty())
        return std::vector<Made>(messages.size(), Made{false, {}, key.error});
    WorkDirectory work;
    std::vector<std::string> arguments{"decrypt", posixPath(key.home)};
    std::vector<std::string> plains;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string in = work.file("message" + std::to_string(i) + ".asc");
        plains.push_back(work.file("plain" + std::to_string(i) + ".bin"));
        testutil::writeBytes(in, messages[i]);
        arguments.push_back(posixPath(in));
        arguments.push_back(posixPath(plains.back()));
    }
    std::string log;
    bool ran = run(peer, arguments, log);
    return results(ran, log, plains);
}

// The signer's key goes to the script as a file. The result has no separate word on the signature:
// only the exit code, the output file and the log tell the outcome.
Made decryptVerified(Peer peer, const std::string& signerKey, const std::string& message) {
    const PeerKey& key = peerKey(peer);
    if (!key.error.empty())
        return {false, {}, key.error};
    WorkDirectory work;
    const std::string signer = work.file("signer.asc");
    const std::string in = work.file("message.asc");
    const std::string plain = work.file("plain.bin");
    testutil::writeBytes(signer, signerKey);
    testutil::writeBytes(in, message);
    std::string log;
    const bool ran = run(
        peer,
        {"decrypt-verify", posixPath(key.home), posixPath(signer), posixPath(in), posixPath(plain)},
        log);
    return results(ran, log, {plain}).front();
}

// The OpenPGP.js script runs whichever peer is asked for; peer only selects the home. This works
// because make gives both homes the same file names.
Made encryptBadlySigned(Peer peer, const std::string& recipientKey, const std::string& text) {
    const PeerKey& key = peerKey(peer);
    if (!key.error.empty())
        return {false, {}, key.error};
    WorkDirectory work;
    const std::string recipient = work.file("recipient.asc");
    const std::string plain = work.file("text.txt");
    const std::string out = work.file("message.asc");
    testutil::writeBytes(recipient, recipientKey);
    testutil::writeBytes(plain, text);
    std::string log;
    // OpenPGP.js's packet tools, with the peer's own key.
    const bool ran = run(Peer::openpgpjs,
                         {"bad-sign-encrypt", posixPath(key.home), posixPath(recipient),
                          posixPath(plain), posixPath(out)},
                         log);
    return results(ran, log, {out}).front();
}

Made encrypt(Peer peer, const std::string& recipientKey, const std::string& text, bool sign) {
    return encryptEach(peer, recipientKey, {text}, sign).front();
}

Made decrypt(Peer peer, const std::string& message) {
    return decryptEach(peer, {message}).front();
}

// --- the peer's key in a gpg home ------------------------------------------------

std::string importPublicKey(gpgtest::Kind kind, const std::string& home,
                            const std::string& armoredKey, std::string& error) {
    // The new key is found by comparing the ids before and after: with A before and A, B after, B
    // is returned. A key already in the home adds nothing and so ends as an error, even when gpg
    // exits with 0.
    const std::vector<std::string> before = gpgtest::publicKeyIds(kind, home);
    const std::string file = (fs::path(home) / "peer-key.asc").string();
    testutil::writeBytes(file, armoredKey);
    int code = 0;
    std::string log = gpgtest::runShell(gpgtest::gpgCommand(kind, home) + " --batch --import " +
                                            gpgtest::shellArgument(file),
                                        &code);
    std::error_code ec;
    fs::remove(file, ec);
    std::vector<std::string> added;
    for (const std::string& id : gpgtest::publicKeyIds(kind, home))
        if (std::find(before.begin(), before.end(), id) == before.end())
            added.push_back(id);
    // Comes before the check so that the agents are stopped on failure too.
    gpgtest::stopAgents(kind, home);
    if (code != 0 || added.size() != 1) {
        error = "the peer's key could not be imported (" + std::to_string(code) + "):\n" + log;
        return {};
    }
    return added.front();
}

} // namespace peers
