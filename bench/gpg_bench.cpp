// What the engine adds to gpg: each operation through the engine next to the
// same gpg command run from a shell script on the same files, wall clock,
// median of several runs taken in turns. Encryption and decryption of 1 KB,
// 64 KB and 1 MB with gpg 1.4, 2.2 and 2.4; a received message of 1 KB and
// 64 KB through the plugin's receive filter (the passphrase cached) next to
// one direct decryption run; a message of 1 KB sent signed through the
// plugin's send filter next to ONE direct run that signs and encrypts, and
// a signed one received next to ONE direct decryption run (the passphrase
// cached); and the public key listing of keyrings of 10, 100 and 1000 keys
// with gpg 2.2 and 2.4. Prints a Markdown table.
//
//   gpg_bench [repetitions]
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/message_packets.h"
#include "filters/filters.h"
#include "filters/passphrase_cache.h"
#include "filters/passphrase_source.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "received.h"
#include "standin/host_standin.h"
#include "standin/passphrase_user.h"

using namespace pellomar;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

int repetitions = 25;
// Median wall time of an empty script: what the start of sh adds to gpg.
double shellStart = 0;

// The Decrypt template for gpg 2.1 and later (docs/user-guide.md), without its
// --status-fd 2 and --max-output 4194304.
const char* const gpg21Decrypt = "--homedir \"%home%\" --batch --yes --pinentry-mode loopback "
                                 "--passphrase-fd 0 --output \"%plainfile%\" --decrypt "
                                 "\"%cipherfile%\"";

// Where the homes and files live; removed at the end and on failure.
fs::path benchRoot;
struct AgentHome {
    fs::path home;
    std::string gpgconf;
};
std::vector<AgentHome> agentHomes;

void cleanUp() {
    for (const AgentHome& a : agentHomes)
        std::system((a.gpgconf + " --homedir '" + a.home.string() + "' --kill all >/dev/null 2>&1")
                        .c_str());
    agentHomes.clear();
    std::error_code ec;
    if (!benchRoot.empty())
        fs::remove_all(benchRoot, ec);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gpg_bench: %s\n", what.c_str());
    cleanUp();
    std::exit(1);
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        fail("cannot write " + path.string());
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Runs a shell command line, quietly; false when it failed.
bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Wall time in milliseconds of one run of "sh script", in a terminal of its
// own as if a user had typed it (gpg 1.4 without --batch wants a terminal).
double timeScript(const fs::path& script) {
    std::string path = script.string();
    auto start = Clock::now();
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        fail("cannot start /bin/sh");
    if (pid == 0) {
        execl("/bin/sh", "sh", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    char drain[4096];
    while (read(terminal, drain, sizeof drain) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto end = Clock::now();
    close(terminal);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the script " + path + " failed");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double timeCall(const std::function<bool()>& call, const char* what) {
    auto start = Clock::now();
    bool ok = call();
    auto end = Clock::now();
    if (!ok)
        fail(std::string("the engine failed: ") + what);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
    std::string operation;
    std::string size;
    double gpg;
    double engine;
    double ratio;       // median of the ratios of runs taken side by side
    double strictRatio; // the same against gpg without the start of sh
};
std::vector<Row> rows;

// Engine and script in turns, after one warm-up run of each.
void measure(const std::string& operation, const std::string& size, const fs::path& script,
             const std::function<bool()>& engine) {
    timeScript(script);
    timeCall(engine, operation.c_str());
    std::vector<double> direct, through, ratios, strictRatios;
    for (int i = 0; i < repetitions; ++i) {
        direct.push_back(timeScript(script));
        through.push_back(timeCall(engine, operation.c_str()));
        ratios.push_back(through.back() / direct.back());
        strictRatios.push_back(through.back() / (direct.back() - shellStart));
    }
    rows.push_back(
        {operation, size, median(direct), median(through), median(ratios), median(strictRatios)});
    std::fprintf(stderr, "  %-22s %-10s gpg %8.2f ms  engine %8.2f ms\n", operation.c_str(),
                 size.c_str(), rows.back().gpg, rows.back().engine);
}

void set(char* field, std::size_t capacity, const std::string& value) {
    if (!copyText(field, capacity, value.c_str()))
        fail("a setting does not fit: " + value);
}

struct Gpg {
    const char* name;
    std::string program;
    bool agent;
    std::string gpgconf; // the one of its own version, which stops its agent
};

// An empty home; gpg 2 homes get an agent that caches nothing and lets
// the passphrase come through the loopback pinentry.
fs::path makeHome(const fs::path& root, const std::string& name, const Gpg& gpg) {
    const bool agent = gpg.agent;
    fs::path home = root / name;
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    if (agent) {
        agentHomes.push_back({home, gpg.gpgconf});
        writeFile(home / "gpg-agent.conf", "default-cache-ttl 0\nmax-cache-ttl 0\n"
                                           "allow-loopback-pinentry\ns2k-count 65536\n");
    }
    return home;
}

void stopAgent(const Gpg& gpg, const fs::path& home) {
    shell(gpg.gpgconf + " --homedir " + quoted(home.string()) + " --kill all");
}

// Field 4 of the first "pub" record.
std::string keyIdIn(const std::string& program, const fs::path& home) {
    std::string command =
        program + " --homedir " + quoted(home.string()) + " --with-colons --list-keys 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        fail("cannot list keys");
    char line[1024];
    std::string id;
    while (id.empty() && std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, "pub:", 4) != 0)
            continue;
        const char* p = line;
        for (int i = 0; i < 4 && p; ++i)
            p = std::strchr(p + 1, ':');
        if (p)
            id.assign(p + 1, std::strcspn(p + 1, ":"));
    }
    pclose(pipe);
    return id;
}

const std::string passphrase = "bench pass phrase";

// The user types the passphrase once: the plugin's cache holds it afterwards.
int prompts = 0;
standin::PassphraseUser user([](const char*) {
    ++prompts;
    return standin::Typed{PromptAnswer::confirmed, passphrase};
});

void setUpReceiving() {
    bench::keepDeliveredTexts();
    bench::keepSentTexts();
    resetPassphraseCache();
    startReceiving();
    usePassphraseSource(&user);
}

// Signed messages of 1 KB, each way, with the passphrase in the plugin's
// cache (the receives before put it there): a message sent through the send
// filter (one gpg run that signs and encrypts, SignEncrypt) next to ONE such
// run of gpg from a script; a signed message received (one decryption run
// that checks the signature, the line about it above the text) next to ONE
// direct decryption run. The contact's key and the own key are the bench key.
void benchSigned(const Gpg& gpg, const fs::path& root, const fs::path& home,
                 const std::string& keyId) {
    standin::Host& host = standin::Host::current();
    const ContactHandle contact = host.addContact();
    const std::string keyLine = keyId + ", Bench Key <bench@example.org>";
    host.setText(0, "KeyUserID", keyLine);
    host.setText(contact, "KeyUserID", keyLine);
    host.setByte(contact, "UseEncryption", 1);
    refreshKeyList(publicKeyList);
    PluginSettings.SignMessages = 1;
    // The default templates, whose status lines tell the signatures.
    if (gpg.agent) {
        set(PluginSettings.SignEncrypt, sizeof PluginSettings.SignEncrypt,
            defaults::gpg21::SignEncrypt);
        set(PluginSettings.Decrypt, sizeof PluginSettings.Decrypt, defaults::gpg21::Decrypt);
    }
    const std::string gpgHome = gpg.program + " --homedir " + quoted(home.string());
    std::string text;
    for (int i = 0; text.size() < 1024; ++i)
        text += "line " + std::to_string(i) + " of the benchmark text\r\n";
    text.resize(1024);
    const fs::path plainIn = root / "signed-plain.in";
    const fs::path cipher = root / "signed.asc";
    const fs::path cipherIn = root / "signed.in";
    const fs::path plainOut = root / "signed-plain.out";
    writeFile(plainIn, text);
    const std::string loopback = gpg.agent ? " --pinentry-mode loopback" : "";
    writeFile(root / "sign.sh", "printf '%s\\n' " + quoted(passphrase) + " | " + gpgHome +
                                    " --batch --yes --armor --comment '' --no-version "
                                    "--trust-model always --status-fd 2" +
                                    loopback + " --passphrase-fd 0 --local-user " + keyId +
                                    " --recipient " + keyId + " --output " +
                                    quoted(cipher.string()) + " --sign --encrypt " +
                                    quoted(plainIn.string()) + "\n");
    measure(std::string(gpg.name) + " send signed (one run)", "1 KB", root / "sign.sh", [&] {
        return bench::send(contact, text).rfind("-----BEGIN PGP MESSAGE-----", 0) == 0;
    });

    std::string signedText;
    {
        std::ifstream in(cipher, std::ios::binary);
        signedText.assign(std::istreambuf_iterator<char>(in), {});
    }
    writeFile(cipherIn, signedText + '\0');
    writeFile(root / "verify.sh", "printf '%s\\n' " + quoted(passphrase) + " | " + gpgHome +
                                      (gpg.agent ? " --no-tty --pinentry-mode loopback" : "") +
                                      " --yes --status-fd 2 --passphrase-fd 0 --output " +
                                      quoted(plainOut.string()) + " --decrypt " +
                                      quoted(cipherIn.string()) + "\n");
    std::string lf;
    for (char c : signedText)
        if (c != '\r')
            lf += c;
    const std::string wanted = std::string(defaults::StartTag) +
                               "Signed by the key assigned to this contact. Not verified: "
                               "compare its fingerprint with the contact.\r\n" +
                               text + defaults::EndTag;
    measure(std::string(gpg.name) + " receive signed (one run)", "1 KB", root / "verify.sh",
            [&] { return bench::receive(contact, lf) == wanted; });
    PluginSettings.SignMessages = 0;
}

void benchMessages(const Gpg& gpg, const fs::path& root) {
    fs::path home = makeHome(root, std::string("m-") + gpg.name, gpg);
    fs::path parameters = root / "key.txt";
    writeFile(parameters, "Key-Type: RSA\nKey-Length: 2048\nSubkey-Type: RSA\nSubkey-Length: "
                          "2048\nName-Real: Bench Key\nName-Email: bench@example.org\n"
                          "Expire-Date: 0\nPassphrase: " +
                              passphrase + "\n%commit\n");
    std::string gpgHome = gpg.program + " --homedir " + quoted(home.string());
    if (!shell(gpgHome + " --batch --gen-key " + quoted(parameters.string())))
        fail(std::string("key generation failed for ") + gpg.name);
    shell(gpgHome + " --batch --check-trustdb");
    std::string keyId = keyIdIn(gpg.program, home);

    set(PluginSettings.Executable, sizeof PluginSettings.Executable, gpg.program);
    set(PluginSettings.HomeDirectory, sizeof PluginSettings.HomeDirectory, home.string());
    resetCommandDefaults(PluginSettings);
    set(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir, (root / "tmp").string());
    if (gpg.agent)
        set(PluginSettings.Decrypt, sizeof PluginSettings.Decrypt, gpg21Decrypt);
    set(PluginSettings.StartTag, sizeof PluginSettings.StartTag, defaults::StartTag);
    set(PluginSettings.EndTag, sizeof PluginSettings.EndTag, defaults::EndTag);
    PluginSettings.StorePassphrases = 1;
    // As the start-up leaves it: a received message names its key through it.
    wipePassphrases();
    resetPassphraseCache();
    refreshKeyList(secretKeyList);
    if (keyListCount(secretKeyList) != 1)
        fail(std::string("the secret key list of ") + gpg.name + " is not filled");

    for (auto [label, bytes] :
         {std::pair{"1 KB", 1024}, {"64 KB", 64 * 1024}, {"1 MB", 1024 * 1024}}) {
        std::string text;
        text.reserve(bytes);
        for (int i = 0; text.size() < static_cast<std::size_t>(bytes); ++i)
            text += "line " + std::to_string(i) + " of the benchmark text\r\n";
        text.resize(bytes);

        // The files the engine writes, made once for the script.
        fs::path plainIn = root / "plain.in";
        fs::path cipher = root / "cipher.asc";
        fs::path cipherIn = root / "cipher.in";
        fs::path plainOut = root / "plain.out";
        writeFile(plainIn, text + '\0');
        std::string encryptLine =
            gpgHome + " --batch --yes --armor --comment '' --no-version --recipient " + keyId +
            " --output " + quoted(cipher.string()) + " --encrypt " + quoted(plainIn.string());
        writeFile(root / "encrypt.sh", encryptLine + "\n");
        if (!shell("sh " + quoted((root / "encrypt.sh").string())))
            fail("the encryption script failed");
        std::string cipherText;
        {
            std::ifstream in(cipher, std::ios::binary);
            cipherText.assign(std::istreambuf_iterator<char>(in), {});
        }
        writeFile(cipherIn, cipherText + '\0');
        std::string decryptLine = "printf '%s\\n' " + quoted(passphrase) + " | " + gpgHome +
                                  (gpg.agent ? " --batch --pinentry-mode loopback" : "") +
                                  " --yes --passphrase-fd 0 --output " + quoted(plainOut.string()) +
                                  " --decrypt " + quoted(cipherIn.string());
        writeFile(root / "decrypt.sh", decryptLine + "\n");

        measure(std::string(gpg.name) + " encrypt", label, root / "encrypt.sh", [&] {
            return gpgEncrypt(keyId.c_str(), text.c_str()).verdict == EncryptVerdict::encrypted;
        });
        // The message looked at, as the receive path does, then decrypted.
        measure(std::string(gpg.name) + " decrypt", label, root / "decrypt.sh", [&] {
            const DecryptResult result =
                gpgDecrypt(inspectMessage(cipherText.c_str()), passphrase.c_str());
            return result.verdict == DecryptVerdict::decrypted &&
                   std::strlen(result.plain.c_str()) == text.size();
        });
        // A received message with the passphrase in the plugin's cache (the
        // warm-up asks for it) next to ONE direct decryption run: the key
        // comes from the message, no detection run.
        if (bytes <= 64 * 1024) {
            std::string lf;
            for (char c : cipherText)
                if (c != '\r')
                    lf += c;
            // gpg 2.2's template here asks for no status lines: nothing is
            // claimed of the signature.
            const std::string line =
                gpg.agent ? "Signature not checked: the Decrypt template in use asks gpg for no "
                            "status lines.\r\n"
                          : "Not signed.\r\n";
            const std::string wanted =
                std::string(defaults::StartTag) + line + text + defaults::EndTag;
            measure(std::string(gpg.name) + " receive (one decryption run)", label,
                    root / "decrypt.sh", [&] { return bench::receive(1, lf) == wanted; });
        }
    }
    benchSigned(gpg, root, home, keyId);
    freeKeyList(secretKeyList);
    resetKeyList(secretKeyList);
    freeKeyList(publicKeyList);
    resetKeyList(publicKeyList);
    wipePassphrases();
    resetPassphraseCache();
    if (gpg.agent)
        stopAgent(gpg, home);
}

void benchListings(const Gpg& gpg, const fs::path& root) {
    resetCommandDefaults(PluginSettings);
    set(PluginSettings.Executable, sizeof PluginSettings.Executable, gpg.program);
    set(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir, (root / "tmp").string());
    for (int keys : {10, 100, 1000}) {
        fs::path home = makeHome(root, std::string("k-") + gpg.name + std::to_string(keys), gpg);
        std::string gpgHome = gpg.program + " --homedir " + quoted(home.string());
        std::fprintf(stderr, "  making %d keys\n", keys);
        std::string script;
        for (int i = 0; i < keys; ++i)
            script += gpgHome + " --batch --passphrase '' --quick-gen-key 'Bench " +
                      std::to_string(i) + ": colon <b" + std::to_string(i) +
                      "@example.org>' ed25519 sign never\n";
        writeFile(root / "keys.sh", script);
        if (!shell("sh " + quoted((root / "keys.sh").string())))
            fail("making the keyring failed");
        shell(gpgHome + " --batch --check-trustdb");
        writeFile(root / "list.sh", gpgHome + " --with-colon --list-public-keys >/dev/null\n");
        set(PluginSettings.HomeDirectory, sizeof PluginSettings.HomeDirectory, home.string());
        measure(std::string(gpg.name) + " list public keys", std::to_string(keys) + " keys",
                root / "list.sh", [&] {
                    const KeyListing result = gpgListPublicKeys();
                    if (result.verdict != ListVerdict::listed)
                        return false;
                    int lines = 0;
                    for (const char* p = result.keys.c_str(); (p = std::strstr(p, "\r\n")); p += 2)
                        ++lines;
                    return lines == keys;
                });
        stopAgent(gpg, home);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        repetitions = std::max(1, std::atoi(argv[1]));
    standin::Host::fresh().bindPlugin();

    char pattern[] = "/tmp/pmbXXXXXX";
    if (!mkdtemp(pattern))
        fail("no temporary directory");
    benchRoot = pattern;
    const fs::path& root = benchRoot;
    fs::create_directory(root / "tmp");

    writeFile(root / "empty.sh", "\n");
    std::vector<double> empty;
    for (int i = 0; i < 3 * repetitions; ++i)
        empty.push_back(timeScript(root / "empty.sh"));
    shellStart = median(empty);

    const Gpg gpg1{"gpg1", "gpg1", false, "gpgconf"};
    const Gpg gpg2{"gpg2", "gpg", true, "gpgconf"};
    // gpg 2.4, built by the set-up from Debian 13's source.
    const std::string gpg24Program = PM_GPG24_NATIVE_PATH;
    const Gpg gpg24{"gpg24", gpg24Program, true,
                    (fs::path(gpg24Program).parent_path() / "gpgconf").string()};
    if (!fs::exists(gpg24Program))
        fail("no gpg 2.4 at " + gpg24Program + " (scripts/setup.sh builds it)");
    setUpReceiving();
    std::fprintf(stderr, "gpg_bench: %d repetitions, medians\n", repetitions);
    benchMessages(gpg1, root);
    benchMessages(gpg2, root);
    benchMessages(gpg24, root);
    benchListings(gpg2, root);
    benchListings(gpg24, root);
    usePassphraseSource(nullptr);
    cleanUp();
    if (prompts != 3)
        fail("the plugin asked " + std::to_string(prompts) + " times for a passphrase");

    // The script's time includes the start of sh itself: the last column holds
    // the ratio against gpg without it, the stricter figure.
    std::printf("| operation | size | gpg alone (ms) | through the engine (ms) | ratio | "
                "ratio without sh start |\n|---|---|---:|---:|---:|---:|\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %.2f | %.2f | %.3f | %.3f |\n", r.operation.c_str(),
                    r.size.c_str(), r.gpg, r.engine, r.ratio, r.strictRatio);
    std::printf("\nTimes are medians of %d runs; a ratio is the median of the ratios of the runs "
                "taken side by side. sh start (an empty script): %.2f ms.\n",
                repetitions, shellStart);
    return 0;
}
