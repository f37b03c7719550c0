// What the plugin adds to the Windows gpg 2.2 or 2.4 under wine: a received message
// through the plugin's receive filter (the key named by the message, the
// passphrase from the plugin's cache: one decryption run) next to ONE
// decryption run of the same gpg started directly, in turns, after a warm-up
// of each; and, signed, a message of 1 KB sent through the send filter (one
// run that signs and encrypts) and one received (one decryption run that
// checks the signature), each next to ONE such run started directly. The key: RSA 2048 with a
// passphrase, in a home whose agent caches nothing, with the templates for
// gpg 2.1 and later. Prints a Markdown table; a ratio is the median of the
// ratios of the runs taken side by side.
//
//   wine_bench [repetitions [gpg2exe|gpg24exe]]   (default: 11, gpg2exe)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/notice.h"
#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "filters/filters.h"
#include "filters/passphrase_cache.h"
#include "gpg/gpg_setup.h"
#include "keys/keylist.h"
#include "received.h"
#include "standin/host_standin.h"
#include "standin/passphrase_user.h"

using namespace pellomar;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// At least 1 after the arguments are read, so the lists given to median are never empty.
int repetitions = 11;
gpgtest::Kind kind = gpgtest::Kind::gpg2Exe;
const char* kindName = "gpg 2.2";
const std::string startTag = defaults::StartTag;
// The line the plugin puts between the start tag and the text of an unsigned message. It is part
// of the exact comparison in the first two measurements.
const std::string notSigned = "Not signed.\r\n";
const std::string endTag = defaults::EndTag;

// Globals, so that fail can clean up from wherever it is called. home lies inside root and is set
// before the key is made, so a failure while making the key still stops an agent started for that
// home.
std::string root;
std::string home;

// The agents are stopped before the tree is removed, since a running agent still works in home,
// which is part of that tree.
void cleanUp() {
    if (!home.empty())
        gpgtest::stopAgents(kind, home);
    gpgtest::removeTree(root);
}

// std::exit does not unwind the stack, so destructors of locals do not run; hence the explicit
// cleanUp. The measuring lambdas call this too, so one wrong result ends the benchmark before a
// table is printed.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "wine_bench: %s\n", what.c_str());
    cleanUp();
    std::exit(1);
}

// Owns one Win32 handle. Both "no handle" values are checked because CreateFile reports failure
// with INVALID_HANDLE_VALUE, while an unused Handle holds null.
class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    // For calls that return a handle through a pointer. The old value is overwritten without being
    // closed, so use it on an empty Handle only.
    HANDLE* out() { return &h_; }
    // Closes early, where the order matters; the null left behind keeps the destructor from
    // closing the same handle a second time.
    void close() {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_;
};

// One gpg run started directly, as from the user's own console: input on
// standard input, both output streams into a file. Waits for gpg itself
// only: its agent may hold the file open. Its exit code.
DWORD runDirect(const std::string& commandLine, const std::string& input,
                const std::string& outputFile) {
    // Handles made with this can be inherited by gpg. The write end of the pipe is taken out again
    // below: if gpg inherited it, its standard input would never reach the end, as gpg itself
    // would hold a writer open.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 0) ||
        !SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, 0))
        fail("no pipe");
    Handle output(CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                              CREATE_ALWAYS, 0, nullptr));
    if (output.get() == INVALID_HANDLE_VALUE)
        fail("cannot write " + outputFile);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd.get();
    startup.hStdOutput = output.get();
    // Both streams share one handle and therefore one file position, so neither overwrites what
    // the other wrote.
    startup.hStdError = output.get();
    PROCESS_INFORMATION started{};
    // CreateProcess takes a writable buffer for the command line, hence the copy, to which the
    // terminating NUL must be added by hand.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started))
        fail("cannot start " + commandLine);
    Handle process(started.hProcess), thread(started.hThread);
    // gpg has its own inherited copy by now. With the parent's read end closed, a write to a gpg
    // that has already exited fails instead of blocking on a full pipe.
    readEnd.close();
    output.close();
    DWORD written = 0;
    if (!input.empty())
        WriteFile(writeEnd.get(), input.data(), static_cast<DWORD>(input.size()), &written,
                  nullptr);
    // Must come before the wait: gpg may read its input to the end, and with this end open both
    // processes would wait for each other.
    writeEnd.close();
    WaitForSingleObject(process.get(), INFINITE);
    // Stays a failure if the exit code cannot be fetched.
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

// The template with its placeholders filled in, behind the executable, as
// the plugin builds its command lines.
std::string commandLine(const char* templ,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // does not loop forever. The pairs are applied in order, so a later placeholder inside an
    // earlier value is replaced as well.
    std::string line = templ;
    for (const auto& [name, value] : values)
        for (std::size_t at = line.find(name); at != std::string::npos;
             at = line.find(name, at + value.size()))
            line.replace(at, name.size(), value);
    return gpgtest::executableOf(kind) + " " + line;
}

double milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Takes a copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2; {1, 2, 3, 10} gives
// (2 + 3) / 2 = 2.5. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// --- the host around the receive filter ------------------------------------------

std::string passphrase;
// Compared with 1 at the end of main, which shows that the cache answered after the first prompt.
int prompts = 0;

// Reads the global passphrase when asked, not when constructed, so main can fill it in after the
// key is made.
standin::PassphraseUser user([](const char*) {
    ++prompts;
    return standin::Typed{PromptAnswer::confirmed, passphrase};
});

// A notice means the plugin met something unplanned, so the run ends rather than timing it.
void showNotice(const char* caption, const char* text) {
    fail(std::string("notice: ") + caption + ": " + text);
}

// N is deduced from the array, so the real field size reaches copyText. A value that is too long
// ends the benchmark instead of being used cut short.
template <std::size_t N> void set(char (&field)[N], const std::string& value) {
    if (!copyText(field, N, value.c_str()))
        fail("a setting does not fit: " + value);
}

// direct and plugin are medians in milliseconds; ratio comes from the single pairs and is in
// general not plugin divided by direct.
struct Row {
    std::string operation;
    std::string size;
    double direct;
    double plugin;
    double ratio;
};

// Direct and plugin in turns, after a warm-up of each: one row.
Row measure(const std::string& operation, const std::string& size,
            const std::function<double()>& direct, const std::function<double()>& plugin) {
    // The results of the warm-up are dropped. For the first row the plugin's warm-up also takes
    // the one passphrase prompt, which keeps it out of the measured times.
    direct();
    plugin();
    std::vector<double> directTimes, pluginTimes, ratios;
    for (int i = 0; i < repetitions; ++i) {
        directTimes.push_back(direct());
        pluginTimes.push_back(plugin());
        // Pairing neighbouring runs lets a slow spell of the machine touch both sides. Direct 100,
        // 200, 400 and plugin 110, 260, 420 give ratios 1.1, 1.3, 1.05 with median 1.1, while the
        // medians alone would give 260 / 200 = 1.3.
        ratios.push_back(pluginTimes.back() / directTimes.back());
    }
    Row row{operation, size, median(directTimes), median(pluginTimes), median(ratios)};
    // Progress goes to stderr, so that stdout holds just the Markdown table.
    std::fprintf(stderr, "  %-28s %-6s gpg %8.1f ms  plugin %8.1f ms\n", operation.c_str(),
                 size.c_str(), row.direct, row.plugin);
    return row;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which becomes 1 repetition.
    if (argc > 1)
        repetitions = std::max(1, std::atoi(argv[1]));
    // Settled before anything uses kind: the executable, the key's home and the stopping of the
    // agents all depend on it.
    if (argc > 2 && std::strcmp(argv[2], "gpg24exe") == 0) {
        kind = gpgtest::Kind::gpg24Exe;
        kindName = "gpg 2.4";
    } else if (argc > 2 && std::strcmp(argv[2], "gpg2exe") != 0) {
        fail(std::string("no such gpg: ") + argv[2]);
    }
    standin::Host& host = standin::Host::fresh();
    host.bindPlugin();
    bench::keepDeliveredTexts();
    bench::keepSentTexts();

    root = gpgtest::makeTempDirectory("pmw");
    if (root.empty())
        fail("no temporary directory");
    // Below root, so whatever the plugin leaves here goes with the tree.
    const std::string tempdir = (fs::path(root) / "tmp").string();
    fs::create_directory(tempdir);
    home = (fs::path(root) / "gnupg").string();
    // The key id and user id are read from here once the key has been made; the passphrase is
    // given beforehand.
    gpgtest::KeyPair key{"", "", "bench pass phrase"};
    std::string error;
    std::fprintf(stderr, "wine_bench: making the key\n");
    if (!gpgtest::makeKeyPairHome(kind, home, "Bench Key", "bench@example.org", key, error,
                                  gpgtest::KeyForm::interoperable))
        fail(error);
    passphrase = key.passphrase;

    PluginSettings = Settings{};
    // The direct runs below fill in these same templates, so both sides start gpg with the same
    // options.
    const gpgtest::Templates t = gpgtest::gpg21Templates;
    set(PluginSettings.Executable, gpgtest::executableOf(kind));
    set(PluginSettings.HomeDirectory, home);
    set(PluginSettings.Tempdir, tempdir);
    set(PluginSettings.ListPublicKeys, t.listPublicKeys);
    set(PluginSettings.ListSecretKeys, t.listSecretKeys);
    set(PluginSettings.ImportPublicKey, t.importPublicKey);
    set(PluginSettings.ExportPublicKey, t.exportPublicKey);
    set(PluginSettings.DetectUserID, t.detectUserID);
    set(PluginSettings.Encrypt, t.encrypt);
    set(PluginSettings.Decrypt, t.decrypt);
    set(PluginSettings.StartTag, startTag);
    set(PluginSettings.EndTag, endTag);
    // Without the cache each received message would ask again, and the check on prompts at the end
    // would fail.
    PluginSettings.StorePassphrases = 1;
    resetPassphraseCache();
    startReceiving();
    setNoticeSink(showNotice);
    usePassphraseSource(&user);
    const ContactHandle contact = host.addContact();
    // As the start-up leaves it: a received message names its key through it.
    resetKeyList(secretKeyList);
    // The home holds one key pair, so any count but 1 means the listing went wrong.
    refreshKeyList(secretKeyList);
    if (keyListCount(secretKeyList) != 1)
        fail("the secret key list is not filled");

    // Collected here and printed at the very end, so a failure leaves no partial table.
    std::vector<Row> rows;
    std::fprintf(stderr, "wine_bench: %d repetitions, medians\n", repetitions);
    for (auto [label, bytes] : {std::pair{"1 KB", 1024}, {"64 KB", 64 * 1024}}) {
        std::string text;
        for (int i = 0; text.size() < static_cast<std::size_t>(bytes); ++i)
            text += "line " + std::to_string(i) + " of the benchmark text\r\n";
        text.resize(bytes);
        // Encrypted once, outside the timing; both sides then decrypt this same message.
        const EncryptResult encrypted = gpgEncrypt(key.keyId.c_str(), text.c_str());
        if (encrypted.verdict != EncryptVerdict::encrypted)
            fail("the message could not be encrypted");
        const std::string message = encrypted.armored.c_str();
        const std::string wanted = startTag + notSigned + text + endTag;

        // The direct runs read the same files the plugin writes: the armored
        // text followed by a NUL byte.
        const std::string cipher = (fs::path(root) / "cipher.asc").string();
        const std::string plain = (fs::path(root) / "plain.txt").string();
        const std::string output = (fs::path(root) / "output.txt").string();
        testutil::writeBytes(cipher, std::string(message) + '\0');
        const std::vector<std::pair<std::string, std::string>> values = {
            {"%home%", home}, {"%cipherfile%", cipher}, {"%plainfile%", plain}};
        const std::string decrypt = commandLine(t.decrypt, values);
        auto direct = [&] {
            const auto start = Clock::now();
            const DWORD code = runDirect(decrypt, passphrase + "\r\n", output);
            // The clock is read before the checks, so comparing texts and reading files do not
            // count. The other measuring lambdas do the same.
            const double ms = milliseconds(start);
            if (code != 0)
                fail("the direct decryption failed (" + std::to_string(code) + ")");
            // The decrypted text may or may not carry a closing NUL; both forms are accepted.
            if (testutil::readBytes(plain) != text + '\0' && testutil::readBytes(plain) != text)
                fail("the direct decryption gave another text");
            return ms;
        };
        auto plugin = [&] {
            const auto start = Clock::now();
            const std::string got = bench::receive(contact, message);
            const double ms = milliseconds(start);
            // An exact match proves that the plugin decrypted and did not just pass the armor
            // through. The excerpt keeps a 64 KB text out of the error message.
            if (got != wanted)
                fail("the plugin passed on another text:\n" + got.substr(0, 200));
            return ms;
        };

        // The first receive asks; the plugin's cache holds the passphrase afterwards.
        rows.push_back(measure("one decryption run", label, direct, plugin));
    }

    // Signed, 1 KB each way; the contact's key and the own key are the bench
    // key, its passphrase in the plugin's cache.
    {
        // Contact 0 holds the plugin's own settings, so the first entry names the own key and the
        // second the recipient's.
        const std::string keyLine = key.keyId + ", " + key.userId;
        host.setText(0, "KeyUserID", keyLine);
        host.setText(contact, "KeyUserID", keyLine);
        host.setByte(contact, "UseEncryption", 1);
        refreshKeyList(publicKeyList);
        // Set after the loop above, whose expected texts carry the "Not signed." line.
        PluginSettings.SignMessages = 1;
        set(PluginSettings.SignEncrypt, t.signEncrypt);
        std::string text;
        for (int i = 0; text.size() < 1024; ++i)
            text += "line " + std::to_string(i) + " of the benchmark text\r\n";
        text.resize(1024);
        const std::string plain = (fs::path(root) / "signed-plain.txt").string();
        const std::string cipher = (fs::path(root) / "signed.asc").string();
        const std::string output = (fs::path(root) / "output.txt").string();
        // Written once; each direct signing run reads it again.
        testutil::writeBytes(plain, text);
        const std::string sign = commandLine(t.signEncrypt, {{"%cipherfile%", cipher},
                                                             {"%plainfile%", plain},
                                                             {"%userid%", key.keyId},
                                                             {"%ownkey%", key.keyId},
                                                             {"%home%", home}});
        // Checks just the exit code. The message that the last of these runs leaves in cipher is
        // checked further down, when the plugin receives it.
        auto directSign = [&] {
            const auto start = Clock::now();
            const DWORD code = runDirect(sign, passphrase + "\r\n", output);
            const double ms = milliseconds(start);
            if (code != 0)
                fail("the direct signing failed (" + std::to_string(code) + ")");
            return ms;
        };
        auto pluginSend = [&] {
            const auto start = Clock::now();
            const std::string sent = bench::send(contact, text);
            const double ms = milliseconds(start);
            // rfind with position 0 tests for a prefix. Plain text passed on unencrypted would
            // fail here.
            if (sent.rfind("-----BEGIN PGP MESSAGE-----", 0) != 0)
                fail("the plugin sent no message:\n" + sent.substr(0, 200));
            return ms;
        };
        rows.push_back(measure("send signed, one run", "1 KB", directSign, pluginSend));

        // Read after the signing runs, since they create the file. The receive measurement thus
        // uses a message signed by gpg directly, not one the plugin sent.
        const std::string message = testutil::readBytes(cipher);
        const std::string cipherIn = (fs::path(root) / "signed.in").string();
        const std::string plainOut = (fs::path(root) / "signed-plain.out").string();
        testutil::writeBytes(cipherIn, message + '\0');
        const std::string verify = commandLine(
            t.decrypt, {{"%home%", home}, {"%cipherfile%", cipherIn}, {"%plainfile%", plainOut}});
        // The contact has this key assigned but no mark that it was verified, so this is the
        // wording to expect.
        const std::string wanted = startTag +
                                   "Signed by the key assigned to this contact. Not verified: "
                                   "compare its fingerprint with the contact.\r\n" +
                                   text + endTag;
        auto directVerify = [&] {
            const auto start = Clock::now();
            const DWORD code = runDirect(verify, passphrase + "\r\n", output);
            const double ms = milliseconds(start);
            if (code != 0)
                fail("the direct decryption failed (" + std::to_string(code) + ")");
            return ms;
        };
        auto pluginReceive = [&] {
            const auto start = Clock::now();
            const std::string got = bench::receive(contact, message);
            const double ms = milliseconds(start);
            if (got != wanted)
                fail("the plugin passed on another text:\n" + got.substr(0, 300));
            return ms;
        };
        rows.push_back(
            measure("receive signed, one decryption run", "1 KB", directVerify, pluginReceive));
        freeKeyList(publicKeyList);
    }
    // With 11 repetitions the plugin handles 4 * 12 = 48 messages, warm-ups included, on one
    // prompt. More prompts would mean that the cache missed and that the times include asking.
    if (prompts != 1)
        fail("the plugin asked " + std::to_string(prompts) + " times for the passphrase");
    // The callbacks are detached and the cached passphrases wiped once the last message is
    // through; the files and agents go before the table is printed.
    setNoticeSink(nullptr);
    usePassphraseSource(nullptr);
    wipePassphrases();
    freeKeyList(secretKeyList);
    cleanUp();

    std::printf("| message, %s under wine | size | gpg alone (ms) | through the "
                "plugin (ms) | ratio |\n|---|---|---:|---:|---:|\n",
                kindName);
    for (const Row& r : rows)
        std::printf("| %s | %s | %.0f | %.0f | %.3f |\n", r.operation.c_str(), r.size.c_str(),
                    r.direct, r.plugin, r.ratio);
    std::printf("\nTimes are medians of %d runs; a ratio is the median of the ratios of the runs "
                "taken side by side.\n",
                repetitions);
    return 0;
}
