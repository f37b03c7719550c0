/*
 * Carries out the test helpers on POSIX and plays the user in front of the plugin's dialogs. The
 * plugin finds the exported desktop table and calls its functions on its own threads: a passphrase
 * question is queued and answered by one thread of the user's, while a key choice or a notice goes
 * to the test's handler directly. answerer, under its lock, is the state both sides share; until
 * startAnsweringDialogs has run, prompts are cancelled and notices are kept for takeNotices. The
 * rest wraps dlopen, signals, popen, iconv and the environment.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/buffer.h"
#include "platform/desktop.h"
#include "standin/test_platform.h"

extern char** environ;

namespace testutil {

void closeNoticeBoxSoon(const char*) {}
bool waitNoticeBoxClosed() {
    return true;
}
bool noticesAreKept() {
    return true;
}

// RTLD_NOW makes a library with an unresolved symbol fail here and not at its first call. An entry
// point the library lacks stays null with error empty, so the caller has to look at the three
// pointers too.
LoadedPlugin loadPlugin(const std::string& path) {
    LoadedPlugin plugin;
    plugin.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin.module) {
        plugin.error = dlerror();
        return plugin;
    }
    plugin.info =
        reinterpret_cast<decltype(plugin.info)>(dlsym(plugin.module, "MirandaPluginInfo"));
    plugin.load = reinterpret_cast<decltype(plugin.load)>(dlsym(plugin.module, "Load"));
    plugin.unload = reinterpret_cast<decltype(plugin.unload)>(dlsym(plugin.module, "Unload"));
    return plugin;
}

void unloadPlugin(LoadedPlugin& plugin) {
    if (plugin.module)
        dlclose(plugin.module);
    plugin = LoadedPlugin{};
}

bool windowsBuild() {
    return false;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool processGone(unsigned long pid) {
    // Signal 0 only asks whether the process exists. Failing with EPERM means it does but belongs
    // to another user, so only ESRCH counts as gone; a zombie still exists until its parent reaps
    // it.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool killProcess(unsigned long pid) {
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

InheritableHandle::InheritableHandle() {
    int ends[2];
    // Both ends start close-on-exec, so a started program never holds the read end; the flag is
    // then cleared on the write end alone. Non-blocking lets used() look at an empty pipe without
    // waiting.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_ = ends[0];
    object_ = static_cast<std::uintptr_t>(ends[1]);
    ::fcntl(ends[1], F_SETFD, 0); // inherited by whatever this process starts
}

InheritableHandle::~InheritableHandle() {
    if (readEnd_ >= 0) {
        ::close(readEnd_);
        ::close(static_cast<int>(object_));
    }
}

bool InheritableHandle::valid() const {
    return readEnd_ >= 0;
}

unsigned long long InheritableHandle::value() const {
    return object_;
}

bool InheritableHandle::used() const {
    char byte;
    return readEnd_ >= 0 && ::read(readEnd_, &byte, 1) == 1;
}

std::string unwritableDirectory() {
    return "/proc";
}

bool isPrivateToUser(const std::string& path) {
    struct stat info;
    // lstat judges a symbolic link itself, not its target. Mode 0700 & 077 is 0 and passes; 0640 &
    // 077 leaves 040, a right for the group, and fails.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

bool bareRun(const char* program, const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status;
    return waitpid(pid, &status, 0) == pid;
}

std::string runShell(const std::string& command, int* exitCode) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    int status = pclose(pipe);
    // pclose gives a wait status, not an exit code: exit 1 arrives as 256 and WEXITSTATUS makes it
    // 1. After a signal the raw status is passed on.
    if (status != -1 && WIFEXITED(status))
        status = WEXITSTATUS(status);
    if (exitCode)
        *exitCode = status;
    return output;
}

unsigned long currentThreadId() {
    return static_cast<unsigned long>(gettid());
}

// --- the POSIX system below ---------------------------------------------------------

std::string posixPath(const std::string& path) {
    return path;
}

std::string runPosixScript(const std::string& script, int* exitCode, int timeoutSeconds) {
    // -1 is set first and replaced only at a normal end, so each early return and each timeout
    // leaves it in place.
    if (exitCode)
        *exitCode = -1;
    std::string pattern = (std::filesystem::temp_directory_path() / "pmscriptXXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return "runPosixScript: no file for the script: " + std::string(std::strerror(errno));
    bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    ::close(fd);
    std::string output;
    if (written) {
        // timeout ends the script's whole process group, whatever it started.
        int code = -1;
        output = runShell("timeout -k 5 " + std::to_string(timeoutSeconds) + " /bin/sh " +
                              posixQuoted(name.data()) + " </dev/null",
                          &code);
        // 124: ended after the time; 137: killed when it would not end.
        if (code == 124 || code == 137)
            output += "\nrunPosixScript: ended after " + std::to_string(timeoutSeconds) + " s";
        else if (exitCode)
            *exitCode = code;
    } else {
        output = "runPosixScript: the script could not be written";
    }
    ::unlink(name.data());
    return output;
}

// --- code pages -----------------------------------------------------------------

namespace {

std::string iconvName(unsigned codePage) {
    return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
}

// Converts with iconv; on a sequence the target cannot take, writes
// replacement and skips `skip` input bytes.
std::string convert(const std::string& from, const std::string& to, const std::string& input,
                    const std::string& replacement, std::size_t skip) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string output;
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        // Each round appends what iconv put into the chunk, even when it stopped on an error.
        // E2BIG means only that the 256 bytes are full, so the loop goes on from where in now
        // points. After another error the replacement goes in and at most inLeft bytes are
        // skipped, so a sequence cut off at the end still ends the loop.
        std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        output.append(chunk, sizeof chunk - outLeft);
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        output += replacement;
        std::size_t n = std::min(skip, inLeft);
        in += n;
        inLeft -= n;
    }
    iconv_close(cd);
    return output;
}

} // namespace

std::u16string codePageToUtf16(unsigned codePage, const std::string& text) {
    // The replacement is U+FFFD with its low byte first, as UTF-16LE has it; one input byte is
    // skipped for each.
    std::string bytes = convert(iconvName(codePage), "UTF-16LE", text, "\xFD\xFF", 1);
    std::u16string units;
    // Low byte first: 0x10 and 0x04 become 0x0410. The casts to unsigned char keep a byte such as
    // 0xFD from being sign-extended into the high half.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    return units;
}

std::string utf16ToCodePage(unsigned codePage, const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return convert("UTF-16LE", iconvName(codePage), bytes, "?", 2);
}

// --- dialogs ------------------------------------------------------------------------

void translateWindowTexts(std::uintptr_t, const std::function<std::string(const std::string&)>&) {}

namespace {

// The plugin's passphrase prompts and notices reach this process through the
// desktop it defines (pellomarHostDesktop below), on the thread of the plugin
// call that shows them. A question is answered by the user's own thread, one
// at a time as a person at one screen answers them, so that the plugin can
// cancel one that the user leaves open.

// One question, shared by the thread that asks and the user's.
struct Question {
    const void* asker = nullptr;
    // thread and prompt are set before the question is queued and not changed after, so the user's
    // thread reads them without the lock.
    unsigned long thread = 0;
    std::string prompt;
    std::string answer;
    bool done = false;      // the user has answered
    bool confirmed = false; // ... with a passphrase
    bool cancelled = false; // the plugin cancelled it
    // Runs when the last holder lets go, asker or user's thread, so a passphrase typed after a
    // cancel is overwritten too.
    ~Question() { std::fill(answer.begin(), answer.end(), '\0'); }
};

// One mutex and one condition variable serve both directions: askers wait for an answer, the
// user's thread for a question. Hence notify_all, as notify_one might wake a thread that waits for
// something else. A question stays in open until its asker returns.
struct Answerer {
    std::mutex lock;
    std::condition_variable changed;
    DialogHandlers handlers;
    bool running = false;
    bool stop = false;
    std::deque<std::shared_ptr<Question>> waiting; // not yet taken up by the user
    std::vector<std::shared_ptr<Question>> open;   // asked and not yet answered
    std::thread thread;
};
Answerer answerer;

// Takes one question at a time, oldest first, until stop. The lock is released while the handler
// runs, so the plugin can cancel or queue questions meanwhile; the handler is copied before that.
void answerQuestions() {
    std::unique_lock<std::mutex> hold(answerer.lock);
    for (;;) {
        answerer.changed.wait(hold, [] { return answerer.stop || !answerer.waiting.empty(); });
        if (answerer.stop)
            return;
        std::shared_ptr<Question> question = answerer.waiting.front();
        answerer.waiting.pop_front();
        if (question->cancelled)
            continue;
        auto handler = answerer.handlers.passphrase;
        hold.unlock();
        std::optional<std::string> typed;
        if (handler)
            typed = handler({question->thread, question->prompt, std::string()});
        hold.lock();
        if (typed) {
            question->answer = *typed;
            question->confirmed = true;
            std::fill(typed->begin(), typed->end(), '\0');
        }
        question->done = true;
        answerer.changed.notify_all();
    }
}

// Returns 1 with the answer filled in, or 2 for Cancel with answer left as it was. capacity counts
// the NUL and has to be at least 1: with 256, a text of 300 characters is cut to 255 and the NUL
// goes to index 255.
int askPassphrase(const void* asker, const char* prompt, char* answer, std::size_t capacity) {
    auto question = std::make_shared<Question>();
    question->asker = asker;
    question->thread = currentThreadId();
    question->prompt = prompt;
    std::unique_lock<std::mutex> hold(answerer.lock);
    if (!answerer.running)
        return 2; // nobody is there to answer: Cancel
    answerer.waiting.push_back(question);
    answerer.open.push_back(question);
    answerer.changed.notify_all();
    answerer.changed.wait(hold,
                          [&] { return question->done || question->cancelled || answerer.stop; });
    answerer.open.erase(std::find(answerer.open.begin(), answerer.open.end(), question));
    // A cancel wins even when the user confirmed before this thread woke.
    if (!question->confirmed || question->cancelled)
        return 2;
    std::size_t n = std::min(question->answer.size(), capacity - 1);
    std::memcpy(answer, question->answer.data(), n);
    answer[n] = '\0';
    return 1;
}

// Marks every open question of this asker, queued or already before the user. The asking thread is
// woken at once, while a handler already running finishes and its answer is dropped.
void cancelPassphrase(const void* asker) {
    std::lock_guard<std::mutex> hold(answerer.lock);
    for (const std::shared_ptr<Question>& question : answerer.open)
        if (question->asker == asker)
            question->cancelled = true;
    answerer.changed.notify_all();
}

// The notices kept for takeNotices while nobody answers: caption and text,
// each with its NUL, in one block from the C heap, as the plugin's own
// memory is, so that the heap tests see only what the plugin asks for.
// Kept notices beyond the table's size are dropped, oldest first; a notice
// there is no memory for is dropped too, as a box that cannot be shown would
// be.
std::mutex noticeLock;
constexpr std::size_t keptNotices = 1000;
char* notices[keptNotices] = {};
std::size_t noticeCount = 0;

// The block is allocated and filled before noticeLock is taken. Caption "A" and text "BC" need 2 +
// 3 = 5 bytes, with the text at offset 2.
void keepNotice(const char* caption, const char* text) {
    std::size_t captionSize = std::strlen(caption) + 1;
    std::size_t textSize = std::strlen(text) + 1;
    if (textSize > static_cast<std::size_t>(-1) - captionSize)
        return;
    auto* block = static_cast<char*>(pellomar::platform::heapAllocate(captionSize + textSize));
    if (!block)
        return;
    std::memcpy(block, caption, captionSize);
    std::memcpy(block + captionSize, text, textSize);
    std::lock_guard<std::mutex> hold(noticeLock);
    if (noticeCount == keptNotices) {
        std::free(notices[0]);
        std::memmove(notices, notices + 1, (keptNotices - 1) * sizeof notices[0]);
        --noticeCount;
    }
    notices[noticeCount++] = block;
}

void showNotice(const char* caption, const char* text) {
    std::function<void(const NoticeShown&)> handler;
    {
        std::lock_guard<std::mutex> hold(answerer.lock);
        if (!answerer.running) {
            // answerer.lock is held while keepNotice takes noticeLock; nothing here takes them in
            // the other order, which could deadlock.
            keepNotice(caption, text);
            return;
        }
        // Copied out and called after the lock is released, so that a handler may itself cause a
        // notice or a prompt. Running without a notice handler drops the notice.
        handler = answerer.handlers.notice;
    }
    if (handler)
        handler({currentThreadId(), caption, text});
}

int chooseKey(const void*, const pellomar::platform::KeyQuestion* question, std::size_t* chosen) {
    std::function<std::optional<std::size_t>(const KeyChoiceShown&)> handler;
    {
        std::lock_guard<std::mutex> hold(answerer.lock);
        if (answerer.running)
            handler = answerer.handlers.keyChoice;
    }
    if (!handler || !question)
        return 2; // nobody is there to answer: Cancel
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    KeyChoiceShown shown;
    shown.thread = currentThreadId();
    shown.caption = text(question->caption);
    shown.sender = text(question->sender);
    for (std::size_t i = 0; i < question->count; ++i)
        shown.keys.push_back(text(question->keys[i]));
    shown.shown = question->shown;
    shown.userId = text(question->userId);
    shown.fingerprint = text(question->fingerprint);
    shown.assigned = text(question->assigned);
    shown.warning = text(question->warning);
    shown.advice = text(question->advice);
    const std::optional<std::size_t> answer = handler(shown);
    if (!answer)
        return 2;
    *chosen = *answer;
    return 1;
}

} // namespace

std::vector<Notice> takeNotices() {
    std::vector<Notice> taken;
    std::lock_guard<std::mutex> hold(noticeLock);
    for (std::size_t i = 0; i < noticeCount; ++i) {
        taken.push_back({notices[i], notices[i] + std::strlen(notices[i]) + 1});
        std::free(notices[i]);
        notices[i] = nullptr;
    }
    noticeCount = 0;
    return taken;
}

bool startAnsweringDialogs(DialogHandlers handlers) {
    // An earlier thread has to be joined first: assigning to a joinable std::thread ends the
    // program. The call stands before the lock because it takes the same mutex, which is not
    // recursive.
    stopAnsweringDialogs();
    std::lock_guard<std::mutex> hold(answerer.lock);
    answerer.handlers = std::move(handlers);
    answerer.stop = false;
    answerer.running = true;
    answerer.thread = std::thread(answerQuestions);
    return true;
}

// The thread is moved out under the lock but joined without it, since answerQuestions needs the
// lock to wake up and end. The passphrase handler must not call this: it runs on that thread,
// which would then join itself.
void stopAnsweringDialogs() {
    std::thread user;
    {
        std::lock_guard<std::mutex> hold(answerer.lock);
        answerer.stop = true;
        answerer.running = false;
        answerer.changed.notify_all();
        user = std::move(answerer.thread);
    }
    if (user.joinable())
        user.join();
    std::lock_guard<std::mutex> hold(answerer.lock);
    answerer.waiting.clear();
    answerer.handlers = {};
}

} // namespace testutil

// The desktop the plugin looks up in this program by its name.
static_assert(std::string_view(pellomar::platform::hostDesktopName) == "pellomarHostDesktop");
// extern "C" keeps the name unmangled and gives the constant external linkage, which a
// namespace-scope const does not have by itself; default visibility exports it even where the
// build hides symbols. The functions have to stand in the order of HostDesktop's members.
extern "C" __attribute__((visibility("default")))
const pellomar::platform::HostDesktop pellomarHostDesktop = {
    testutil::askPassphrase, testutil::cancelPassphrase, testutil::showNotice, testutil::chooseKey};

namespace testutil {

UserTempFolder::UserTempFolder(const std::string& path) {
    const char* old = std::getenv("TMPDIR");
    // nullopt notes that TMPDIR was not set, so the destructor removes it and does not leave it
    // empty. The old value is copied because setenv may invalidate the pointer from getenv.
    saved_.push_back({"TMPDIR", old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv("TMPDIR", path.c_str(), 1);
}

UserTempFolder::~UserTempFolder() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// POSIX has no registry and no Windows locale.
std::optional<std::string> registryText(bool, const std::string&, const std::string&) {
    return std::nullopt;
}

bool setRegistryText(bool, const std::string&, const std::string&, const std::string&) {
    return false;
}

bool registryKeyExists(bool, const std::string&) {
    return false;
}

void removeRegistryValue(bool, const std::string&, const std::string&) {}

void removeRegistryKey(bool, const std::string&) {}

unsigned userLanguage() {
    return 0;
}

} // namespace testutil
