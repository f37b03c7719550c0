/*
 * Carries out the test helpers with Win32 calls and answers the plugin's dialogs from outside: a
 * watcher thread looks through this process's windows about every 20 ms, recognises a box by its
 * controls, reads it, asks the test's handler and posts the button. loaderGuard keeps that thread
 * and library loading apart, and startAnsweringDialogs returns only after the first look. POSIX
 * scripts run through the /bin/sh below wine, with files in a job directory carrying output and
 * exit code back.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/secure.h"
#include "standin/test_platform.h"

namespace testutil {

namespace {
std::thread closer;
std::atomic<bool> closed{false};

// Held while a plugin library is loaded or freed. The dialog watcher below
// calls into user32 only while it can take it: its calls and a library's
// start-up code (which takes the loader's lock and, in the DLLs the plugin
// imports, user32's) must never wait for each other.
std::mutex loaderGuard;
} // namespace

namespace {

struct CaptionSearch {
    const std::string* caption;
    HWND found;
};

// Returning FALSE ends EnumWindows at the first match. The owner is compared first, so only this
// process's windows are asked for their text, and a caption must match in full, up to 255
// characters.
BOOL CALLBACK findOwnWindow(HWND window, LPARAM search) {
    auto* s = reinterpret_cast<CaptionSearch*>(search);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char text[256] = {};
    if (process == GetCurrentProcessId() && GetWindowTextA(window, text, sizeof text) &&
        *s->caption == text) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Only this process's boxes: test programs that run at the same time on one
// display show boxes with the same captions.
void closeNoticeBoxSoon(const char* caption) {
    closed = false;
    // waitNoticeBoxClosed has to be called before the next closeNoticeBoxSoon and before the
    // program ends: a std::thread that is assigned to or destroyed while joinable ends the
    // program. The caption is copied, as the caller's text may be gone while the thread runs.
    closer = std::thread([title = std::string(caption)] {
        for (int i = 0; i < 400; ++i) { // up to 20 s
            CaptionSearch search{&title, nullptr};
            EnumWindows(findOwnWindow, reinterpret_cast<LPARAM>(&search));
            if (search.found) {
                // Posted and not sent, so this thread does not wait for the box; closed tells that
                // a box was found, not that it is gone already.
                PostMessageA(search.found, WM_COMMAND, IDOK, 0);
                closed = true;
                return;
            }
            Sleep(50);
        }
    });
}

bool waitNoticeBoxClosed() {
    if (closer.joinable())
        closer.join();
    return closed;
}

bool noticesAreKept() {
    return false;
}

std::vector<Notice> takeNotices() {
    return {};
}

LoadedPlugin loadPlugin(const std::string& path) {
    LoadedPlugin plugin;
    HMODULE module;
    {
        std::lock_guard<std::mutex> hold(loaderGuard);
        module = LoadLibraryA(path.c_str());
    }
    if (!module) {
        plugin.error = "LoadLibrary failed with " + std::to_string(GetLastError());
        return plugin;
    }
    plugin.module = module;
    plugin.info = reinterpret_cast<decltype(plugin.info)>(
        reinterpret_cast<void*>(GetProcAddress(module, "MirandaPluginInfo")));
    plugin.load = reinterpret_cast<decltype(plugin.load)>(
        reinterpret_cast<void*>(GetProcAddress(module, "Load")));
    plugin.unload = reinterpret_cast<decltype(plugin.unload)>(
        reinterpret_cast<void*>(GetProcAddress(module, "Unload")));
    return plugin;
}

void unloadPlugin(LoadedPlugin& plugin) {
    if (plugin.module) {
        std::lock_guard<std::mutex> hold(loaderGuard);
        FreeLibrary(static_cast<HMODULE>(plugin.module));
    }
    plugin = LoadedPlugin{};
}

bool windowsBuild() {
    return true;
}

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto ticks = [](const FILETIME& t) {
        // FILETIME holds a count of 100 ns steps in two 32-bit halves; the high half is widened
        // before the shift, as shifting 32 bits by 32 is undefined. 25000000 ticks divided by 1e7
        // are 2.5 s.
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

bool processGone(unsigned long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    // A process that has ended can still be opened while somebody holds a handle to it; a wait of
    // 0 ms tells it from a running one.
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool killProcess(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    // TerminateProcess only starts the ending, so processGone may still answer false for a moment
    // after this returns.
    bool killed = TerminateProcess(process, 0xC0000005u) != 0;
    CloseHandle(process);
    return killed;
}

bool isPrivateToUser(const std::string& path) {
    DWORD size = 0;
    // The first call has no buffer and only tells the size needed. If size stays 0, the one spare
    // byte keeps data() valid and the second call fails, which gives false.
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<char> descriptor(size ? size : 1);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size,
                          &size) ||
        !GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) || !present ||
        !acl)
        return false; // no list at all lets everybody in
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD userSize = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &userSize);
    std::vector<char> user(userSize ? userSize : 1);
    bool known = GetTokenInformation(token, TokenUser, user.data(), userSize, &userSize);
    CloseHandle(token);
    if (!known)
        return false;
    // The SID lies inside the user buffer, so that vector has to outlive the loop below; the token
    // does not.
    PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // Windows reports the list the plugin set: the user alone. Wine keeps no
    // lists of its own on files and shows one made from the Unix mode, with
    // the system's account beside the owner; any other entry (Everyone, a
    // group) lets somebody else in.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    // An empty list grants access to nobody, the user included, and so counts as not private.
    bool onlyUs = acl->AceCount > 0;
    for (DWORD i = 0; i < acl->AceCount && onlyUs; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) {
            onlyUs = false;
            break;
        }
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // SidStart is the first part of a SID stored inside the entry itself; its address is the
        // SID's.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        // When the system's SID could not be made, system is null and only the user's own entry
        // passes. The first foreign entry ends the loop.
        onlyUs = EqualSid(sid, self) || (system && EqualSid(sid, system));
    }
    if (system)
        FreeSid(system);
    return onlyUs;
}

InheritableHandle::InheritableHandle() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Manual reset and not set at first: once anybody sets the event it stays set, so used() can
    // ask again and again without changing it. On failure the handle is null, which valid()
    // reports.
    object_ = reinterpret_cast<std::uintptr_t>(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
}

InheritableHandle::~InheritableHandle() {
    if (object_)
        CloseHandle(reinterpret_cast<HANDLE>(object_));
}

bool InheritableHandle::valid() const {
    return object_ != 0;
}

unsigned long long InheritableHandle::value() const {
    return object_;
}

bool InheritableHandle::used() const {
    return object_ && WaitForSingleObject(reinterpret_cast<HANDLE>(object_), 0) == WAIT_OBJECT_0;
}

std::string unwritableDirectory() {
    // This path can be seen where wine maps Z: to the Linux root; elsewhere the system directory
    // is taken.
    if (GetFileAttributesA("Z:\\proc\\self") != INVALID_FILE_ATTRIBUTES)
        return "Z:\\proc";
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, sizeof system);
    return n > 0 && n < sizeof system ? std::string(system, n) : std::string();
}

bool bareRun(const char* program, const std::vector<std::string>& arguments) {
    std::string commandLine = std::string("\"") + program + "\"";
    for (const std::string& argument : arguments)
        commandLine += " " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &started))
        return false;
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

std::string runShell(const std::string& command, int* exitCode) {
    // cmd.exe drops the first and the last quote of a line that begins with
    // one: a pair around the whole line keeps the line's own quotes.
    std::string output;
    std::FILE* pipe = _popen(("\"" + command + " 2>&1\"").c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    int status = _pclose(pipe);
    if (exitCode)
        *exitCode = status;
    return output;
}

unsigned long currentThreadId() {
    return GetCurrentThreadId();
}

// --- the POSIX system below ---------------------------------------------------------

namespace {

// Wine's own conversions between its Windows and Linux file names (kernel32
// exports them under wine only); their results live on the process heap.
using UnixNameOf = char*(CDECL*)(const WCHAR*);
using DosNameOf = WCHAR*(CDECL*)(const char*);

// Null outside wine, where kernel32 has no such export, so callers have to test for it. kernel32
// is loaded in every Windows process, so no library reference is taken or released.
template <class Function> Function wineExport(const char* name) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
               : nullptr;
}

// Owns one text from wine's name functions and gives it back to the process heap at the end of the
// scope. A copy would free the text twice, so it is used only as a local.
struct HeapText {
    void* text;
    ~HeapText() {
        if (text)
            HeapFree(GetProcessHeap(), 0, text);
    }
};

std::wstring widened(const std::string& text) {
    // Called without a buffer, the function counts the characters; the explicit length keeps a NUL
    // out of the count. For empty text it returns 0 and the result is empty.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a failed write, and its own failure to flush
    // counts. Binary mode keeps line ends as LF, which /bin/sh needs.
    return std::fclose(file) == 0 && written;
}

// A missing file and an empty one both give an empty text; runPosixScript takes that as no end
// reported.
std::string readFile(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, n);
    std::fclose(file);
    return bytes;
}

// A new directory of the job's own under the Windows temporary directory.
std::string makeJobDirectory() {
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp)
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[4];
        if (!pellomar::platform::secureRandom(bytes, sizeof bytes))
            return {};
        std::string name = std::string(temp) + "pmjob";
        for (unsigned char b : bytes) {
            name += "0123456789abcdef"[b >> 4];
            name += "0123456789abcdef"[b & 15];
        }
        // Creating fails when the name exists already, so a directory returned here was made by
        // this call; otherwise another name is tried, up to 100 in all.
        if (CreateDirectoryA(name.c_str(), nullptr))
            return name;
    }
    return {};
}

// RemoveDirectoryA takes away only an empty directory, so each file the job can leave has to be
// named here, status.part included for a job stopped before its rename.
void removeJobDirectory(const std::string& directory) {
    for (const char* file : {"\\script.sh", "\\job.sh", "\\output", "\\status", "\\status.part"})
        DeleteFileA((directory + file).c_str());
    RemoveDirectoryA(directory.c_str());
}

} // namespace

std::string posixPath(const std::string& path) {
    auto unixNameOf = wineExport<UnixNameOf>("wine_get_unix_file_name");
    if (!unixNameOf)
        return {};
    HeapText name{unixNameOf(widened(path).c_str())};
    return name.text ? std::string(static_cast<const char*>(name.text)) : std::string();
}

// Wine runs a Linux program that CreateProcess names, but hands back no
// process to wait for and no exit code: the job script writes its output to
// a file and, at its end, its exit code to another, which appears whole (by
// a rename) and is polled for here.
std::string runPosixScript(const std::string& script, int* exitCode, int timeoutSeconds) {
    if (exitCode)
        *exitCode = -1;
    auto dosNameOf = wineExport<DosNameOf>("wine_get_dos_file_name");
    HeapText shell{dosNameOf ? dosNameOf("/bin/sh") : nullptr};
    if (!shell.text)
        return "runPosixScript: not under wine, there is no POSIX system below";
    const std::string directory = makeJobDirectory();
    const std::string unixDirectory = directory.empty() ? std::string() : posixPath(directory);
    if (unixDirectory.empty()) {
        if (!directory.empty())
            removeJobDirectory(directory);
        return "runPosixScript: no job directory";
    }
    const std::string at = unixDirectory + "/";
    const std::string status = posixQuoted(at + "status");
    const std::string partial = posixQuoted(at + "status.part");
    // exec with redirections alone changes the job shell's own input and output, so everything
    // after it writes to the output file, the messages of timeout and sh too.
    std::string job = "exec </dev/null >" + posixQuoted(at + "output") + " 2>&1\n";
    // ${PATH:+$PATH:} puts the old PATH and a colon in front only when there is one; an empty PATH
    // would otherwise leave a leading colon, which means the current directory.
    job += "PATH=${PATH:+$PATH:}/usr/local/bin:/usr/bin:/bin\nexport PATH\n";
    // timeout ends the script's whole process group, whatever it started.
    job += "timeout -k 5 " + std::to_string(timeoutSeconds) + " /bin/sh " +
           posixQuoted(at + "script.sh") + "\n";
    // $? is timeout's exit code only as long as no command comes between. The rename within one
    // directory shows status whole or not at all.
    job += "echo $? >" + partial + "\nmv " + partial + " " + status + "\n";
    if (!writeFile(directory + "\\script.sh", script) || !writeFile(directory + "\\job.sh", job)) {
        removeJobDirectory(directory);
        return "runPosixScript: the script could not be written";
    }
    std::wstring commandLine = L"\"" + std::wstring(static_cast<const WCHAR*>(shell.text)) +
                               L"\" \"" + widened(at + "job.sh") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
        removeJobDirectory(directory);
        return "runPosixScript: /bin/sh could not be started (" + std::to_string(GetLastError()) +
               ")";
    }
    // Wine may fill these in one day.
    if (started.hThread)
        CloseHandle(started.hThread);
    if (started.hProcess)
        CloseHandle(started.hProcess);
    const std::string statusFile = directory + "\\status";
    // timeout may need 5 s more to kill the script, so 10 s are added: 120 s give a deadline
    // 130000 ms from now. The cast makes the sum and the product 64 bits wide.
    const ULONGLONG deadline =
        GetTickCount64() + (static_cast<ULONGLONG>(timeoutSeconds) + 10) * 1000;
    while (GetFileAttributesA(statusFile.c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount64() < deadline)
        Sleep(10);
    // Read after the status file shows up, when the script has ended; after the deadline it may be
    // only a part.
    std::string output = readFile(directory + "\\output");
    const std::string code = readFile(statusFile);
    if (code.empty()) {
        output +=
            "\nrunPosixScript: no end reported within " + std::to_string(timeoutSeconds) + " s";
    } else {
        // atoi stops at the newline that echo wrote. After a timeout, or without any status,
        // *exitCode keeps the -1 from the start.
        int value = std::atoi(code.c_str());
        if (value == 124 || value == 137) // ended after the time, or killed
            output += "\nrunPosixScript: ended after " + std::to_string(timeoutSeconds) + " s";
        else if (exitCode)
            *exitCode = value;
    }
    removeJobDirectory(directory);
    return output;
}

// --- code pages -----------------------------------------------------------------

std::u16string codePageToUtf16(unsigned codePage, const std::string& text) {
    // The conversion call treats a length of 0 as an error, so empty text leaves before it.
    if (text.empty())
        return {};
    int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            n);
    return std::u16string(wide.begin(), wide.end());
}

std::string utf16ToCodePage(unsigned codePage, const std::u16string& text) {
    if (text.empty())
        return {};
    std::wstring wide(text.begin(), text.end());
    int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                "?", nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                            n, "?", nullptr);
    return bytes;
}

// --- dialogs ------------------------------------------------------------------------

namespace {

std::string windowText(HWND window) {
    char text[4096] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

void translateOne(HWND window, const std::function<std::string(const std::string&)>& translate) {
    std::string text = windowText(window);
    if (text.empty())
        return;
    std::string translated = translate(text);
    if (translated != text)
        SetWindowTextA(window, translated.c_str());
}

} // namespace

void translateWindowTexts(std::uintptr_t handle,
                          const std::function<std::string(const std::string&)>& translate) {
    HWND window = reinterpret_cast<HWND>(handle);
    if (!IsWindow(window))
        return;
    translateOne(window, translate);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        translateOne(child, translate);
}

namespace {

// The passphrase dialog's controls.
constexpr int passphraseEdit = 1002;
constexpr int userIdText = 1003;
// The key confirmation's (src/ui/resource.h: IDC_SENT_KEY_*).
constexpr int keySender = 1070;
constexpr int keyChoice = 1071;
constexpr int keyUserId = 1072;
constexpr int keyFingerprint = 1073;
constexpr int keyAssigned = 1074;
constexpr int keyWarning = 1076;
constexpr int keyAdvice = 1077;

// The first static text child (no icon) other than `except`: the prompt's own
// words in the passphrase dialog, the message in a message box.
HWND staticText(HWND window, HWND except) {
    // Icons are controls of class Static as well, so the type bits of the style sort them out;
    // empty texts are passed over.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char className[32] = {};
        GetClassNameA(child, className, sizeof className);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if (child != except && _stricmp(className, "Static") == 0 &&
            (style & SS_TYPEMASK) != SS_ICON && !windowText(child).empty())
            return child;
    }
    return nullptr;
}

// lock only keeps start and stop apart; the watcher never takes it, so stop may join while holding
// it. handlers and answered belong to the watcher as long as it runs: they are set before the
// thread starts and cleared after the join. stop and ready are atomic because both threads use
// them meanwhile.
struct Answerer {
    std::mutex lock;
    DialogHandlers handlers;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false}; // the first look at the windows is done
    std::set<HWND> answered;        // boxes answered and not yet gone
};
Answerer answerer;

BOOL CALLBACK collectWindow(HWND window, LPARAM list) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // A dialog not visible yet is left for a later look. Windows are only collected here; handlers
    // run after the enumeration has ended.
    if (process == GetCurrentProcessId() && IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// The key confirmation as the user reads it, and the user's answer: the
// entry picked (the dialog shows its key) and Ok, or Cancel.
void answerKeyChoice(HWND window, unsigned long thread) {
    HWND combo = GetDlgItem(window, keyChoice);
    KeyChoiceShown shown;
    shown.thread = thread;
    shown.caption = windowText(window);
    shown.sender = windowText(GetDlgItem(window, keySender));
    const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char entry[1024] = {};
        // CB_GETLBTEXT is told no buffer size, so the length is asked first. An entry that does
        // not fit stays empty but keeps its place, so the indexes still agree with the combo box.
        if (SendMessageA(combo, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof entry))
            SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
        shown.keys.push_back(entry);
    }
    const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    shown.shown = selected > 0 ? static_cast<std::size_t>(selected) : 0;
    shown.userId = windowText(GetDlgItem(window, keyUserId));
    shown.fingerprint = windowText(GetDlgItem(window, keyFingerprint));
    shown.assigned = windowText(GetDlgItem(window, keyAssigned));
    HWND warning = GetDlgItem(window, keyWarning);
    // A hidden control can still hold a text, so visibility decides whether there is a warning.
    shown.warning = IsWindowVisible(warning) ? windowText(warning) : std::string();
    shown.advice = windowText(GetDlgItem(window, keyAdvice));
    std::optional<std::size_t> chosen;
    if (answerer.handlers.keyChoice)
        chosen = answerer.handlers.keyChoice(shown);
    if (chosen) {
        // Setting the selection by message brings the dialog no CBN_SELCHANGE, so that is sent by
        // hand. Both are sent and thus done before OK is handled; OK is posted, so this thread
        // does not wait for what the dialog does on it.
        SendMessageA(combo, CB_SETCURSEL, *chosen, 0);
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(keyChoice, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
    } else {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
    }
}

void answer(HWND window) {
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::string(className) != "#32770")
        return; // neither a dialog nor a message box
    unsigned long thread = GetWindowThreadProcessId(window, nullptr);
    HWND edit = GetDlgItem(window, passphraseEdit);
    HWND userId = GetDlgItem(window, userIdText);
    // The order matters: any dialog with a static text would pass as a message box, so the two
    // known dialogs are tested first.
    if (GetDlgItem(window, keyChoice) && GetDlgItem(window, keyFingerprint)) {
        answerKeyChoice(window, thread);
    } else if (edit && userId) {
        HWND words = staticText(window, userId);
        PromptShown shown{thread, words ? windowText(words) : std::string(), windowText(userId)};
        std::optional<std::string> typed;
        if (answerer.handlers.passphrase)
            typed = answerer.handlers.passphrase(shown);
        if (typed) {
            // Sent, so the edit field has its copy before the local text is overwritten and before
            // OK is handled.
            SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed->c_str()));
            std::fill(typed->begin(), typed->end(), '\0');
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
        } else {
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
        }
    } else if (HWND text = staticText(window, nullptr)) {
        if (answerer.handlers.notice)
            answerer.handlers.notice({thread, windowText(window), windowText(text)});
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
    } else {
        return;
    }
    // The posted button may still be waiting when the next look comes, about 20 ms later; the mark
    // keeps the box from being answered twice.
    answerer.answered.insert(window);
}

void lookAtWindows() {
    // Windows reuses window handles, so one that is gone is dropped; a new box with the same
    // handle would otherwise go unanswered.
    for (auto it = answerer.answered.begin(); it != answerer.answered.end();)
        it = IsWindow(*it) ? std::next(it) : answerer.answered.erase(it);
    std::vector<HWND> windows;
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows)
        if (!answerer.answered.count(window))
            answer(window);
}

void watch() {
    while (!answerer.stop) {
        {
            // While a library loads, this round is skipped and tried again. Handlers run with
            // loaderGuard held, so they must not call loadPlugin or unloadPlugin: this thread
            // would lock the mutex a second time.
            std::unique_lock<std::mutex> hold(loaderGuard, std::try_to_lock);
            if (hold.owns_lock()) {
                lookAtWindows();
                answerer.ready = true;
            }
        }
        // Waits while handling what other threads send to this one's windows.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
}

} // namespace

bool startAnsweringDialogs(DialogHandlers handlers) {
    stopAnsweringDialogs();
    std::lock_guard<std::mutex> hold(answerer.lock);
    answerer.handlers = std::move(handlers);
    answerer.stop = false;
    answerer.ready = false;
    answerer.answered.clear();
    answerer.thread = std::thread(watch);
    // The watcher's first calls set its thread up in user32; they are done
    // before any library is loaded.
    while (!answerer.ready)
        Sleep(5);
    return true;
}

void stopAnsweringDialogs() {
    std::lock_guard<std::mutex> hold(answerer.lock);
    // The watcher reads stop once a round, so the join waits for a look and its handler to finish.
    // A handler must not call this, as the watcher would join itself.
    answerer.stop = true;
    if (answerer.thread.joinable())
        answerer.thread.join();
    answerer.handlers = {};
    answerer.answered.clear();
}

UserTempFolder::UserTempFolder(const std::string& path) {
    for (const char* name : {"TMP", "TEMP"}) {
        // An environment variable holds at most 32767 characters, so the buffer has room for it
        // and its NUL. When n is 0 nullopt is saved, and the destructor then removes the variable.
        char old[32768];
        DWORD n = GetEnvironmentVariableA(name, old, sizeof old);
        saved_.push_back(
            {name, n > 0 && n < sizeof old ? std::optional<std::string>(old) : std::nullopt});
        SetEnvironmentVariableA(name, path.c_str());
    }
}

UserTempFolder::~UserTempFolder() {
    for (const auto& [name, value] : saved_)
        SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

std::optional<std::string> environmentVariable(const std::string& name) {
    char value[32768];
    DWORD n = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
    // 0 comes back for a variable that is missing and for an empty one, so both give nullopt here.
    if (n == 0 || n >= sizeof value)
        return std::nullopt;
    return std::string(value, n);
}

namespace {

HKEY registryRoot(bool machine) {
    return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

} // namespace

std::optional<std::string> registryText(bool machine, const std::string& key,
                                        const std::string& name) {
    char value[4096];
    DWORD size = sizeof value;
    DWORD type = 0;
    // RRF_RT_REG_SZ lets the call succeed for that type only, and the size it returns counts the
    // NUL: "abc" gives 4, and size - 1 drops the NUL. The test for 0 keeps that subtraction from
    // wrapping.
    if (RegGetValueA(registryRoot(machine), key.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, value,
                     &size) != ERROR_SUCCESS ||
        size == 0)
        return std::nullopt;
    return std::string(value, size - 1);
}

bool setRegistryText(bool machine, const std::string& key, const std::string& name,
                     const std::string& value) {
    HKEY opened = nullptr;
    if (RegCreateKeyExA(registryRoot(machine), key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &opened, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG written = RegSetValueExA(opened, name.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>(value.size() + 1));
    RegCloseKey(opened);
    return written == ERROR_SUCCESS;
}

bool registryKeyExists(bool machine, const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(registryRoot(machine), key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

void removeRegistryValue(bool machine, const std::string& key, const std::string& name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(registryRoot(machine), key.c_str(), 0, KEY_SET_VALUE, &opened) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueA(opened, name.c_str());
    RegCloseKey(opened);
}

void removeRegistryKey(bool machine, const std::string& key) {
    // RegDeleteKeyA refuses a key that has subkeys, so the tree below goes first. The results are
    // not looked at, which makes a missing key no error.
    RegDeleteTreeA(registryRoot(machine), key.c_str());
    RegDeleteKeyA(registryRoot(machine), key.c_str());
}

unsigned userLanguage() {
    // PRIMARYLANGID keeps the low 10 bits: 0x0C07, German in Austria, and 0x0407, German in
    // Germany, both give 0x07.
    return PRIMARYLANGID(LANGIDFROMLCID(GetUserDefaultLCID()));
}

} // namespace testutil
