/*
 * Picks the gpg program and command templates for a Kind, and builds gpg home directories from the
 * key pairs kept in the source tree, running gpg and gpgconf through the shell. programOf reduces
 * a translated kind to its plain one, and the other questions about a kind build on that. keyHomes
 * and signaturesHome share one map of homes per kind, filled on first use and emptied by a global
 * test environment after the tests, which stops the agents before it deletes their directories.
 * makeKeyPairHome, importPublicKey, copyHome and ocbMessage work on directories named by the
 * caller or made for one call. Failures come back as a reason text, an empty string or false, some
 * of them also as a test failure.
 */
#include "gpg/gpg_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "config/settings.h"
#include "gpg/translated_gpg.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

namespace fs = std::filesystem;

namespace gpgtest {

// Differs from defaultTemplates in three places: detection, decryption and signing with
// encryption. Both lists are filled by position and all members are const char*, so two swapped
// entries would still compile.
const Templates gpg21Templates = {
    pellomar::defaults::ListPublicKeys,      pellomar::defaults::ListSecretKeys,
    pellomar::defaults::ImportPublicKey,     pellomar::defaults::ExportPublicKey,
    pellomar::defaults::gpg21::DetectUserID, pellomar::defaults::Encrypt,
    pellomar::defaults::gpg21::Decrypt,      pellomar::defaults::gpg21::SignEncrypt,
};

Templates defaultTemplates() {
    namespace d = pellomar::defaults;
    return {d::ListPublicKeys, d::ListSecretKeys, d::ImportPublicKey, d::ExportPublicKey,
            d::DetectUserID,   d::Encrypt,        d::Decrypt,         d::SignEncrypt};
}

// A kind without a case here counts as a program of its own, so a new translated kind needs its
// case: usesAgent, isWindowsGpg and isGpg24 all ask this function first.
Kind programOf(Kind kind) {
    switch (kind) {
    case Kind::gpg1ExeGerman:
    case Kind::gpg1ExeRussian:
        return Kind::gpg1Exe;
    case Kind::gpg2ExeGerman:
        return Kind::gpg2Exe;
    case Kind::gpg24ExeGerman:
        return Kind::gpg24Exe;
    default:
        return kind;
    }
}

// Tests for the two gpg 1.4 programs and takes everything else as using an agent, so a new gpg 2
// kind needs no change here. For example gpg1ExeRussian becomes gpg1Exe and gives false,
// gpg24ExeGerman becomes gpg24Exe and gives true.
bool usesAgent(Kind kind) {
    return programOf(kind) != Kind::gpg1 && programOf(kind) != Kind::gpg1Exe;
}

bool isWindowsGpg(Kind kind) {
    const Kind program = programOf(kind);
    return program == Kind::gpg1Exe || program == Kind::gpg2Exe || program == Kind::gpg24Exe;
}

bool isGpg24(Kind kind) {
    return programOf(kind) == Kind::gpg24 || programOf(kind) == Kind::gpg24Exe;
}

// The last member of each entry is written by hand and has to agree with usesAgent(kind);
// agentConfigurations selects by it.
std::vector<Configuration> configurations() {
    if (testutil::windowsBuild())
        return {{"gpg1exe", Kind::gpg1Exe, false},
                {"gpg2exe", Kind::gpg2Exe, true},
                {"gpg24exe", Kind::gpg24Exe, true}};
    return {{"gpg1", Kind::gpg1, false}, {"gpg2", Kind::gpg2, true}, {"gpg24", Kind::gpg24, true}};
}

std::vector<Configuration> lightConfigurations() {
    std::vector<Configuration> all = configurations();
    if (testutil::windowsBuild())
        all.resize(1);
    return all;
}

std::vector<Configuration> agentConfigurations() {
    std::vector<Configuration> agents;
    for (const Configuration& c : configurations())
        if (c.usesAgent)
            agents.push_back(c);
    return agents;
}

std::vector<Configuration> translatedConfigurations(bool withRussian) {
    if (!testutil::windowsBuild())
        return {};
    std::vector<Configuration> translated = {{"gpg1ExeGerman", Kind::gpg1ExeGerman, false},
                                             {"gpg2ExeGerman", Kind::gpg2ExeGerman, true},
                                             {"gpg24ExeGerman", Kind::gpg24ExeGerman, true}};
    if (withRussian)
        translated.push_back({"gpg1ExeRussian", Kind::gpg1ExeRussian, false});
    return translated;
}

namespace {

// The first match of a program on PATH, or the name itself.
std::string onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / program;
        std::error_code ec;
        if (!dir.empty() && fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return program;
}

// gpg 2.2 speaks German where the user's Windows locale is German and nothing
// in its environment says otherwise: under wine the locale of the wine
// command that started the tests (LC_ALL=de_DE.UTF-8, as ctest's translated
// tests run them through PELLOMAR_WINE_LOCALE). Without it gpg2ExeGerman
// would test an English gpg.
void expectGermanWindows() {
    constexpr unsigned german = 0x07;
    // The last test that was told. gpgCommand asks executableOf for each command it builds, so one
    // test can come through here many times; remembering it gives one failure per test instead of
    // one per gpg run.
    static const ::testing::TestInfo* told = nullptr;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (testutil::userLanguage() != german && test != told) {
        told = test;
        ADD_FAILURE()
            << "gpg2ExeGerman needs a German Windows locale, the process has language "
            << testutil::userLanguage()
            << ": run it as ctest does (PELLOMAR_WINE_LOCALE=de_DE.UTF-8 scripts/wine-run)";
    }
}

} // namespace

// Not a plain lookup: the translated gpg 1.4 kinds are laid out here, and the German gpg 2 kinds
// check the locale and can add a test failure. Either happens wherever a command for such a kind
// is built, also when its agents are stopped.
std::string executableOf(Kind kind) {
    switch (kind) {
    case Kind::gpg1:
        return onPath("gpg1");
    case Kind::gpg2:
        return onPath("gpg");
    case Kind::gpg24:
        return PM_GPG24_NATIVE_PATH;
    case Kind::gpg1Exe:
        return PM_GPG_WIN32_PATH;
    case Kind::gpg2Exe:
        return PM_GPG2_WIN32_PATH;
    case Kind::gpg24Exe:
        return PM_GPG24_WIN32_PATH;
    case Kind::gpg1ExeGerman:
        return layOutInstalledGpg1("de");
    case Kind::gpg1ExeRussian:
        return layOutInstalledGpg1("ru");
    case Kind::gpg2ExeGerman:
        expectGermanWindows();
        return PM_GPG2_WIN32_PATH;
    case Kind::gpg24ExeGerman:
        expectGermanWindows();
        return PM_GPG24_WIN32_PATH;
    }
    return {};
}

Templates templatesOf(Kind kind) {
    return usesAgent(kind) ? gpg21Templates : defaultTemplates();
}

// Starts from the current templates and replaces five of them; exportPublicKey, encrypt and
// signEncrypt stay as templatesOf gives them.
Templates earlierTemplatesOf(Kind kind) {
    Templates t = templatesOf(kind);
    t.listPublicKeys = "--homedir \"%home%\" --with-colon --list-public-keys";
    t.listSecretKeys = "--homedir \"%home%\" --with-colon --list-secret-keys";
    t.importPublicKey = "--homedir \"%home%\" --import \"%keyfile%\"";
    if (usesAgent(kind)) {
        // With an agent, detection lists the packets and cancels the pinentry; for gpg 1.4 below
        // it is a --batch decryption without a passphrase. Both decrypt templates read the
        // passphrase from standard input, descriptor 0, but gpg 2 takes it there only with the
        // loopback pinentry mode.
        t.detectUserID = "--homedir \"%home%\" --batch --pinentry-mode cancel --list-packets "
                         "\"%cipherfile%\"";
        t.decrypt = "--homedir \"%home%\" --batch --yes --pinentry-mode loopback --passphrase-fd 0 "
                    "--output \"%plainfile%\" --decrypt \"%cipherfile%\"";
    } else {
        t.detectUserID = "--homedir \"%home%\" --batch --decrypt \"%cipherfile%\"";
        t.decrypt = "--homedir \"%home%\" --yes --passphrase-fd 0 --output \"%plainfile%\" "
                    "--decrypt \"%cipherfile%\"";
    }
    return t;
}

// --- helpers ----------------------------------------------------------------

std::string makeTempDirectory(const char* prefix) {
    std::random_device random;
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Room for 31 characters and the terminating zero. The random part takes 8, so a prefix of
        // up to 23 characters keeps all its digits; "pmg" gives 11 characters in all.
        char name[32];
        std::snprintf(name, sizeof name, "%s%08x", prefix, static_cast<unsigned>(random()));
        std::error_code ec;
        // create_directory returns false for a directory that already exists, so a name in use
        // leads to another random number and is never shared. Creating and testing in one step
        // leaves no gap in which another process could take the name.
        if (fs::create_directory(base / name, ec)) {
            fs::permissions(base / name, fs::perms::owner_all, ec);
            return (base / name).string();
        }
    }
    ADD_FAILURE() << "no temporary directory could be made in " << base.string();
    return {};
}

// An empty path is what makeTempDirectory returns on failure, and it is ignored here. Errors while
// deleting are dropped, so a leftover file does not fail a test.
void removeTree(const std::string& path) {
    std::error_code ec;
    if (!path.empty())
        fs::remove_all(path, ec);
}

// The order is whatever the file system gives, so callers that compare lists have to sort them. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// Empty text becomes a pair of quotes, as it would otherwise vanish from the command line and
// shift the arguments after it. The text is put between the quotes unchanged, so it must not hold
// a double quote itself.
std::string shellArgument(const std::string& text) {
    if (!text.empty() && text.find_first_of(" \t") == std::string::npos)
        return text;
    return "\"" + text + "\"";
}

// --- key homes ----------------------------------------------------------------

std::string gpgCommand(Kind kind, const std::string& home) {
    return shellArgument(executableOf(kind)) + " --homedir " + shellArgument(home);
}

// --- the committed key pairs ---------------------------------------------------------

std::string testKeyFile(const std::string& name) {
    return std::string(PM_SOURCE_DIR) + "/tests/data/keys/" + name;
}

std::string armoredBlock(const std::string& text, const std::string& kind) {
    const std::string begin = "-----BEGIN PGP " + kind + "-----";
    const std::string end = "-----END PGP " + kind + "-----";
    const std::size_t from = text.find(begin);
    // The BEGIN line must stand at the start of the text or of a line. Only its first occurrence
    // is looked at: if that one is in the middle of a line, the result is empty.
    if (from == std::string::npos || (from > 0 && text[from - 1] != '\n'))
        return {};
    std::size_t to = text.find(end, from);
    if (to == std::string::npos)
        return {};
    to += end.size();
    // to may equal text.size() here, when the text ends with the END line; compare accepts that
    // position and finds no match. A CRLF adds 2 to the length and a lone LF adds 1, so blocks
    // joined one after the other, as in signaturesHome, each start on a line of their own.
    if (text.compare(to, 2, "\r\n") == 0)
        to += 2;
    else if (to < text.size() && text[to] == '\n')
        ++to;
    return text.substr(from, to - from);
}

namespace {

// What keyHomes and signaturesHome have made for one kind. root is the temporary directory that
// holds all its homes, so deleting root deletes them all.
struct Made {
    std::string root;
    KeyHomes homes;
    std::string signatures; // signaturesHome, once made
};

// A static inside a function, so the map exists whenever it is first asked for, whatever the order
// in which static objects are set up. A std::map keeps its elements in place when others are
// added, which is why keyHomes and signaturesHome can hand out references into it until TearDown
// clears it.
std::map<Kind, Made>& madeHomes() {
    static std::map<Kind, Made> homes;
    return homes;
}

// gpg 2.2 only: agents that cache nothing (default-cache-ttl 0), so that a
// wrong passphrase really fails. The small S2K count keeps unlocking quick
// once an imported key has been given the agent's own protection.
void writeAgentConfiguration(const std::string& home) {
    testutil::writeBytes((fs::path(home) / "gpg-agent.conf").string(),
                         "s2k-count 65536\ndefault-cache-ttl 0\nmax-cache-ttl 0\n"
                         "allow-loopback-pinentry\n");
}

// The gpgconf of a gpg 2: the Linux one on PATH, or gpgconf.exe beside the
// Windows gpg.exe.
std::string gpgconfOf(Kind kind) {
    if (programOf(kind) == Kind::gpg2)
        return "gpgconf";
    return (fs::path(executableOf(kind)).parent_path() /
            (isWindowsGpg(kind) ? "gpgconf.exe" : "gpgconf"))
        .string();
}

// For gpg 2 kinds only; callers check usesAgent first, or go through stopAgents, which does. The
// outcome of gpgconf is not looked at, so stopping agents where none runs is no failure.
void stopAgentsOf(Kind kind, const std::string& home) {
    const std::string gpgconf =
        shellArgument(gpgconfOf(kind)) + " --homedir " + shellArgument(home);
    if (!isWindowsGpg(kind)) {
        runShell(gpgconf + " --kill all");
        return;
    }
    // The Windows gpg has no dirmngr here. Its agents keep their sockets in
    // a folder of the user's own (under %LOCALAPPDATA%\gnupg) that stays
    // when they end.
    runShell(gpgconf + " --kill gpg-agent");
    runShell(gpgconf + " --remove-socketdir");
}

// Field 4 of every "pub" record gpg lists for selector (all keys when empty).
std::vector<std::string> listedKeyIds(Kind kind, const std::string& home,
                                      const std::string& selector) {
    std::string listing = runShell(gpgCommand(kind, home) + " --batch --with-colons --list-keys" +
                                   (selector.empty() ? "" : " " + selector));
    std::vector<std::string> ids;
    std::stringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pub:", 0) != 0)
            continue;
        std::stringstream fields(line);
        std::string field;
        // Five reads, of fields 0 to 4, each replacing the one before, so field ends up holding
        // the key id. From "pub:u:1024:1:0123456789ABCDEF:" the reads give pub, u, 1024, 1 and
        // then 0123456789ABCDEF.
        for (int i = 0; i <= 4; ++i)
            std::getline(fields, field, ':');
        ids.push_back(field);
    }
    return ids;
}

// Field 4 of the first "pub" record that gpg lists for email.
std::string keyIdOf(Kind kind, const std::string& home, const char* email) {
    std::vector<std::string> ids = listedKeyIds(kind, home, email);
    return ids.empty() ? std::string() : ids.front();
}

// Imports the committed key pairs into home, a new directory (gpg 2: its
// agent configured), and trusts them ultimately, as gpg trusts the keys it
// makes: gpg 1.4 takes the secret keys into its secret keyring, gpg 2.x hands
// them, with --batch, to its agent with their protection as it is. The
// agents started go. False, with the reason in error, when it fails.
bool importKeyPairs(Kind kind, const std::string& home, const std::vector<std::string>& files,
                    std::string& error) {
    std::string arguments;
    std::vector<std::string> written;
    for (const std::string& file : files) {
        const std::string pair = testutil::readBytes(testKeyFile(file));
        // Checked before gpg runs, so that a missing or incomplete key file is reported with a
        // hint on how to make it, not as a failed import.
        if (armoredBlock(pair, "PRIVATE KEY BLOCK").empty()) {
            error = "no key pair in " + testKeyFile(file) +
                    " (tests/data/make_test_keys.sh makes the keys of the tests)";
            return false;
        }
        // gpg is given copies inside home, which are deleted again after the import.
        written.push_back((fs::path(home) / ("key-pair-" + file)).string());
        testutil::writeBytes(written.back(), pair);
        arguments += " " + shellArgument(written.back());
    }
    const std::string gpg = gpgCommand(kind, home) + " --batch";
    const std::string status = (fs::path(home) / "import-status.txt").string();
    int code = 0;
    // The status lines go to a file of their own and so stay apart from gpg's messages, which are
    // kept in log for the error text.
    std::string log =
        runShell(gpg + " --status-file " + shellArgument(status) + " --import" + arguments, &code);
    // The fingerprints of the keys whose secret key came in: IMPORT_OK with
    // reason 16, in any language of gpg's.
    std::set<std::string> secretKeys;
    std::stringstream lines(testutil::readBytes(status));
    for (std::string line; std::getline(lines, line);) {
        std::stringstream words(line);
        std::string prefix, keyword, fingerprint;
        unsigned reason = 0;
        // A line reads like "[GNUPG:] IMPORT_OK 17 <fingerprint>". 17 is 16 + 1, so 17 & 16 is not
        // zero and the key counts; a reason of 1 means no secret key came in and is passed over.
        // Lines whose third word is no number fail the extraction and are skipped.
        if (words >> prefix >> keyword >> reason >> fingerprint && keyword == "IMPORT_OK" &&
            (reason & 16) != 0)
            secretKeys.insert(fingerprint);
    }
    std::string trust;
    // The format that --import-ownertrust reads: fingerprint, colon, level, colon. Level 6 is
    // ultimate trust.
    for (const std::string& fingerprint : secretKeys)
        trust += fingerprint + ":6:\n";
    const std::string trustFile = (fs::path(home) / "ownertrust.txt").string();
    testutil::writeBytes(trustFile, trust);
    // code is used again, so after this it tells whether both the import and the setting of trust
    // worked. A failed import skips the trust step and keeps its own code.
    if (code == 0)
        log += runShell(gpg + " --import-ownertrust " + shellArgument(trustFile), &code);
    if (code == 0)
        runShell(gpg + " --check-trustdb");
    // The cleaning up and the stopping of agents come before the result is judged, so a failed
    // import goes through them as well.
    std::error_code ec;
    for (const std::string& file : written)
        fs::remove(file, ec);
    fs::remove(trustFile, ec);
    fs::remove(status, ec);
    if (usesAgent(kind))
        stopAgentsOf(kind, home);
    // An exit code of 0 is not enough: the number of secret keys must equal the number of files.
    // Each file therefore has to hold exactly one key pair, and no key may come twice.
    if (code != 0 || secretKeys.size() != files.size()) {
        error = "the key pairs could not be imported (" + std::to_string(code) + "):\n" + log;
        return false;
    }
    return true;
}

// A new directory for a home, only its owner's.
bool makeHome(Kind kind, const std::string& home) {
    std::error_code ec;
    // create_directories also returns false when the directory already exists, so a home is never
    // set up on top of an old one.
    if (!fs::create_directories(home, ec))
        return false;
    fs::permissions(home, fs::perms::owner_all, ec);
    if (usesAgent(kind))
        writeAgentConfiguration(home);
    return true;
}

// Fills the entry that keyHomes has just added. On failure it leaves the reason in homes.error,
// which tests have to look at before they use the homes.
void make(Kind kind, Made& made) {
    KeyHomes& h = made.homes;
    made.root = makeTempDirectory("pmg");
    h.own = (fs::path(made.root) / "a").string();
    h.other = (fs::path(made.root) / "b").string();
    // An empty root is tested first: a and b would then be relative paths, and makeHome would
    // create them in the working directory.
    if (made.root.empty() || !makeHome(kind, h.own) || !makeHome(kind, h.other)) {
        h.error = "the homes could not be made in " + made.root;
        return;
    }
    // The passphrases have to be those the committed key files are protected with, as the import
    // leaves the protection unchanged. The key ids stay empty until gpg lists the keys below.
    h.owner = {"", "Test Key (work) <test@example.org>", "s3cret pass"};
    h.colon = {"", "Colon: Tester <colon@example.org>", "colon pass 2"};
    if (!importKeyPairs(kind, h.own, {"test-key-work.asc", "colon-tester.asc"}, h.error))
        return;
    h.owner.keyId = keyIdOf(kind, h.own, "test@example.org");
    h.colon.keyId = keyIdOf(kind, h.own, "colon@example.org");
    if (h.owner.keyId.empty() || h.colon.keyId.empty())
        h.error = "the imported keys are not listed";
    // Signed by signer.asc, whose key the own home does not know.
    h.signedMessage =
        armoredBlock(testutil::readBytes(testKeyFile("signed-message.asc")), "MESSAGE");
    h.signedText = "signed plain text";
    if (h.signedMessage.empty())
        h.error = "no message in " + testKeyFile("signed-message.asc");
}

// Removes the homes at the end of the program, stopping their agents first.
class HomesCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        for (auto& [kind, made] : madeHomes()) {
            if (usesAgent(kind)) {
                stopAgentsOf(kind, made.homes.own);
                stopAgentsOf(kind, made.homes.other);
                if (!made.signatures.empty())
                    stopAgentsOf(kind, made.signatures);
            }
            removeTree(made.root);
        }
        madeHomes().clear();
    }
};

// Registered while static objects are set up, before main runs the tests. GoogleTest owns the
// object and deletes it; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const cleanup =
    ::testing::AddGlobalTestEnvironment(new HomesCleanup);

} // namespace

// --- homes of one person each ----------------------------------------------------

void stopAgents(Kind kind, const std::string& home) {
    if (usesAgent(kind))
        stopAgentsOf(kind, home);
}

std::vector<std::string> publicKeyIds(Kind kind, const std::string& home) {
    return listedKeyIds(kind, home, "");
}

// Returns the line directly after the first one that starts with "pub". From "      Key
// fingerprint = 0123 4567" it takes what follows the " = ", giving "0123 4567"; a line without " =
// " loses only its leading blanks.
std::string printedFingerprint(Kind kind, const std::string& home, const std::string& keyId) {
    std::stringstream lines(
        runShell(gpgCommand(kind, home) + " --batch --fingerprint " + shellArgument(keyId)));
    bool afterKey = false;
    for (std::string line; std::getline(lines, line);) {
        // The Windows gpg ends its lines with CRLF and getline removes only the LF; a CR left at
        // the end would make equal fingerprints differ.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A translated gpg 1.4 has its own words before the " = ".
        if (afterKey && line.find_first_not_of(' ') != std::string::npos) {
            const std::size_t label = line.find(" = ");
            return label != std::string::npos ? line.substr(label + 3)
                                              : line.substr(line.find_first_not_of(' '));
        }
        afterKey = line.rfind("pub", 0) == 0;
    }
    return "(not printed)";
}

namespace {

// The key pairs of one person each, as tests/data/make_test_keys.sh made them.
struct CommittedKeyPair {
    const char* file;
    const char* realName;
    const char* email;
    KeyForm form;
    const char* passphrase;
};

const CommittedKeyPair committedKeyPairs[] = {
    {"alice.asc", "Alice Example", "alice@example.org", KeyForm::quick, "alice's secret"},
    {"bob.asc", "Bob Example", "bob@example.org", KeyForm::quick, "bob's secret"},
    {"carol.asc", "Carol Contact", "carol@example.org", KeyForm::quick, ""},
    {"test-key-planted.asc", "Test Key", "test@example.org", KeyForm::quick, ""},
    // The names of the encoding tests, in UTF-8 as the keys hold them.
    {"juergen.asc", "Jürgen Müller", "juergen@example.org", KeyForm::quick, "name test"},
    {"dmitri.asc", "Дмитрий Иванов", "dmitri@example.org", KeyForm::quick, "name test"},
    {"jd.asc", "Jürgen Дмитрий", "jd@example.org", KeyForm::quick, "name test"},
    {"alice-rsa2048.asc", "Alice Example", "alice@example.org", KeyForm::interoperable,
     "alice's secret"},
    {"bench-rsa2048.asc", "Bench Key", "bench@example.org", KeyForm::interoperable,
     "bench pass phrase"},
    // The longest passphrases the passphrase dialog takes: 254 and 255
    // characters, as make_test_keys.sh writes them (not written here twice:
    // the test that uses them decrypts with them).
    {"long-254.asc", "Long Words", "long254@example.org", KeyForm::quick, nullptr},
    {"long-255.asc", "Long Words", "long255@example.org", KeyForm::quick, nullptr},
};

} // namespace

// The key pair and the passphrase are checked before home is created, so a wrong request leaves no
// directory behind. key is written only after everything has worked.
bool makeKeyPairHome(Kind kind, const std::string& home, const std::string& realName,
                     const std::string& email, KeyPair& key, std::string& error, KeyForm form) {
    const CommittedKeyPair* pair = nullptr;
    for (const CommittedKeyPair& p : committedKeyPairs)
        if (realName == p.realName && email == p.email && form == p.form)
            pair = &p;
    const std::string userId = realName + " <" + email + ">";
    if (!pair) {
        error = "no key pair of " + userId +
                " in tests/data/keys: tests/data/make_test_keys.sh makes them";
        return false;
    }
    if (pair->passphrase && key.passphrase != pair->passphrase) {
        error = "the key pair of " + userId + " in tests/data/keys/" + pair->file +
                " has the passphrase \"" + pair->passphrase + "\"";
        return false;
    }
    if (!makeHome(kind, home)) {
        error = "the home " + home + " could not be made";
        return false;
    }
    if (!importKeyPairs(kind, home, {pair->file}, error))
        return false;
    const std::vector<std::string> ids = publicKeyIds(kind, home);
    // The home was new and one pair was imported, so exactly one key must be listed; that makes
    // ids.front() the right one without a search by name.
    if (ids.size() != 1) {
        error = "the home " + home + " lists " + std::to_string(ids.size()) + " keys";
        return false;
    }
    key.keyId = ids.front();
    key.userId = userId;
    return true;
}

// The key travels through a file in toHome that is removed afterwards. The exit code of the export
// is not asked for; the result and the error text come from the import.
bool importPublicKey(Kind kind, const std::string& fromHome, const std::string& toHome,
                     const std::string& keyId, std::string& error) {
    const std::string exported = (fs::path(toHome) / "imported-key.asc").string();
    runShell(gpgCommand(kind, fromHome) + " --batch --yes --armor --output " +
             shellArgument(exported) + " --export " + keyId);
    int code = 0;
    std::string log =
        runShell(gpgCommand(kind, toHome) + " --batch --import " + shellArgument(exported), &code);
    std::error_code ec;
    fs::remove(exported, ec);
    stopAgents(kind, fromHome);
    stopAgents(kind, toHome);
    if (code != 0)
        error = "the key " + keyId + " could not be imported:\n" + log;
    return code == 0;
}

bool copyHome(const std::string& from, const std::string& to) {
    std::error_code ec;
    // False also for a directory that already exists, so a copy never mixes with the files of
    // another home.
    if (!fs::create_directories(to, ec))
        return false;
    fs::permissions(to, fs::perms::owner_all, ec);
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The path below from, put under to: for from "/h/a", the entry "/h/a/d/k" goes to "d/k"
        // under to. The iterator reports a directory before its contents, so the target directory
        // exists when its files are copied.
        fs::path target = fs::path(to) / fs::relative(it->path(), from, ec);
        if (it->is_directory(ec)) {
            fs::create_directories(target, ec);
            // gpg warns about a home whose permissions let others in, so the copied directories
            // are closed to them again.
            fs::permissions(target, fs::perms::owner_all, ec);
        } else if (it->is_regular_file(ec)) {
            // Only directories and regular files are handled; a socket is neither and is passed
            // over.
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec)
                return false;
        }
    }
    return !ec;
}

std::string ocbMessage(const std::string& fromHome, Kind homeKind, const std::string& keyId,
                       const std::string& text, std::string& error) {
    const Kind writer = testutil::windowsBuild() ? Kind::gpg24Exe : Kind::gpg24;
    const std::string home = makeTempDirectory("pmo");
    const fs::path root(home);
    const std::string key = (root / "key.asc").string();
    const std::string plain = (root / "plain.txt").string();
    const std::string message = (root / "message.asc").string();
    runShell(gpgCommand(homeKind, fromHome) + " --batch --yes --armor --output " +
             shellArgument(key) + " --export " + keyId);
    testutil::writeBytes(plain, text);
    int code = 0;
    std::string log =
        runShell(gpgCommand(writer, home) + " --batch --import " + shellArgument(key), &code);
    // --trust-model always is needed because the key was just imported without any trust, and with
    // --batch gpg cannot ask whether to use it anyway.
    if (code == 0)
        log += runShell(gpgCommand(writer, home) +
                            " --batch --yes --trust-model always --force-ocb --armor --recipient " +
                            keyId + " --output " + shellArgument(message) + " --encrypt " +
                            shellArgument(plain),
                        &code);
    // Read before removeTree deletes the file. A failed step and an empty output both end as an
    // empty result with error set.
    std::string made = code == 0 ? testutil::readBytes(message) : std::string();
    if (made.empty())
        error = "the OCB message could not be made (" + std::to_string(code) + "):\n" + log;
    stopAgents(writer, home);
    stopAgents(homeKind, fromHome);
    removeTree(home);
    return made;
}

const KeyHomes& keyHomes(Kind kind) {
    auto& homes = madeHomes();
    auto it = homes.find(kind);
    if (it == homes.end()) {
        // The entry is added before make runs and stays when make fails, so later calls return the
        // same error at once instead of trying again.
        it = homes.emplace(kind, Made{}).first;
        make(kind, it->second);
    }
    return it->second.homes;
}

std::string signatureFile(const std::string& name) {
    return std::string(PM_SOURCE_DIR) + "/tests/data/signatures/" + name;
}

std::string signedMessage(const std::string& name) {
    return armoredBlock(testutil::readBytes(signatureFile(name)), "MESSAGE");
}

// Calls keyHomes first, which puts the entry for kind into the map, so at() finds it, and supplies
// the root in which this home is made. The path is stored only after the last import has
// succeeded; until then callers get the empty string.
const std::string& signaturesHome(Kind kind) {
    static const std::string none;
    if (!keyHomes(kind).error.empty())
        return none;
    Made& made = madeHomes().at(kind);
    if (!made.signatures.empty())
        return made.signatures;
    const std::string home = (fs::path(made.root) / "s").string();
    std::string error;
    if (!makeHome(kind, home) || !importKeyPairs(kind, home, {"test-key-work.asc"}, error)) {
        ADD_FAILURE() << "the home of the signed messages could not be made: " << error;
        return none;
    }
    // The signers' public keys only: the key pairs' public blocks and the
    // changed public keys beside the messages.
    std::string keys;
    // alice.asc and alice-rsa2048.asc also hold secret keys. Taking just their public blocks
    // leaves the key pair imported above as the only secret key in this home.
    for (const char* pair : {"alice.asc", "alice-rsa2048.asc"})
        keys += armoredBlock(testutil::readBytes(testKeyFile(pair)), "PUBLIC KEY BLOCK");
    for (const char* key : {"bob-expired.pub", "carol-revoked.pub"})
        keys += armoredBlock(testutil::readBytes(signatureFile(key)), "PUBLIC KEY BLOCK");
    const std::string file = (fs::path(home) / "signers.asc").string();
    testutil::writeBytes(file, keys);
    int code = 0;
    const std::string log =
        runShell(gpgCommand(kind, home) + " --batch --import " + shellArgument(file), &code);
    std::error_code ec;
    fs::remove(file, ec);
    if (usesAgent(kind))
        stopAgentsOf(kind, home);
    if (code != 0) {
        ADD_FAILURE() << "the signers' keys could not be imported:\n" << log;
        return none;
    }
    made.signatures = home;
    return made.signatures;
}

} // namespace gpgtest
