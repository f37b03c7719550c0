// What the tests and benchmarks need that differs between Windows and POSIX:
// the desktop, the loader, processes and the shell. One implementation file
// per platform: test_platform_win32.cpp and test_platform_posix.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host_link.h"

namespace testutil {

// Windows: closes the message box with this caption once it appears (from a
// second thread). POSIX: nothing to do, notices are kept for the test.
void closeNoticeBoxSoon(const char* caption);
// Waits for that thread; true when a box was found and closed (always true on POSIX).
bool waitNoticeBoxClosed();
// True where notices are kept for takeNotices() instead of shown.
bool noticesAreKept();

struct Notice {
    std::string caption;
    std::string text;
};
// POSIX: the notices the plugin showed while nobody answered its dialogs
// (see startAnsweringDialogs), since the last call. Windows: always empty.
std::vector<Notice> takeNotices();

// The plugin library, loaded as the host loads it.
struct LoadedPlugin {
    void* module = nullptr;
    pellomar::PluginInfo*(PM_CDECL* info)(std::uint32_t) = nullptr;
    int(PM_CDECL* load)(pellomar::HostLink*) = nullptr;
    int(PM_CDECL* unload)() = nullptr;
    std::string error;
};
LoadedPlugin loadPlugin(const std::string& path);
void unloadPlugin(LoadedPlugin& plugin);

// True in the Windows build (the tests then run under wine).
bool windowsBuild();

// CPU time, user and system, the calling process has used so far.
double processCpuSeconds();
// True when no process of that id runs (natively: none, not even a zombie
// left unreaped).
bool processGone(unsigned long pid);
// Ends the process of that id at once, as a crash or the task manager would.
bool killProcess(unsigned long pid);

// An object this process holds through an inheritable handle, as a host may
// hold one (Windows: an event whose handle is inheritable; POSIX: the write
// end of a pipe without close-on-exec), to show that a child does not get it.
class InheritableHandle {
  public:
    InheritableHandle();
    ~InheritableHandle();
    InheritableHandle(const InheritableHandle&) = delete;
    InheritableHandle& operator=(const InheritableHandle&) = delete;

    bool valid() const;
    // The value by which a child that inherited it would use it.
    unsigned long long value() const;
    // True once anybody used it: the event was set, a byte was written.
    bool used() const;

  private:
    std::uintptr_t object_ = 0; // Windows: the event; POSIX: the write end
    int readEnd_ = -1;          // POSIX: the read end, ours alone
};

// A directory that exists but in which no file can be created, or "" when
// there is none: POSIX /proc (not even root creates files there); Windows,
// the system directory, or under wine /proc on the Z: drive.
std::string unwritableDirectory();

// True when only the user this process runs as can reach the file or
// directory: POSIX, owned by the user with no rights for group and others;
// Windows, a protected access list whose one entry allows the user.
bool isPrivateToUser(const std::string& path);

// Points the user's own temporary folder of this process at path (POSIX:
// TMPDIR; Windows: TMP and TEMP, which GetTempPathW reads) while it lives;
// then the variables are as they were.
class UserTempFolder {
  public:
    explicit UserTempFolder(const std::string& path);
    ~UserTempFolder();
    UserTempFolder(const UserTempFolder&) = delete;
    UserTempFolder& operator=(const UserTempFolder&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets an environment variable of this process, or removes it (nullopt), for
// this process and every child it starts afterwards (the plugin's runner
// copies its children's environment from it).
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> environmentVariable(const std::string& name);

// --- the Windows registry and locale ----------------------------------------------

// A text value (REG_SZ) of key under HKEY_LOCAL_MACHINE (machine) or
// HKEY_CURRENT_USER, as this process sees them (a 32-bit program's view, as
// the 32-bit installers of the gpgs write it); nullopt when there is none,
// always on POSIX, which has no registry.
std::optional<std::string> registryText(bool machine, const std::string& key,
                                        const std::string& name);
// Writes one, making the key as needed; false when it could not (always on POSIX).
bool setRegistryText(bool machine, const std::string& key, const std::string& name,
                     const std::string& value);
bool registryKeyExists(bool machine, const std::string& key);
// Removes a value, or a key with everything below it; nothing when not there.
void removeRegistryValue(bool machine, const std::string& key, const std::string& name);
void removeRegistryKey(bool machine, const std::string& key);

// The primary language of the user's Windows locale, as Windows numbers
// languages (0x07 German, 0x09 English, 0x19 Russian); 0 on POSIX. Under wine
// a process takes its locale from the LC_ALL (or LANG) of the wine command
// that started it, or from its parent, whatever its own environment says.
unsigned userLanguage();

// Starts program in a console of its own and waits for it, nothing else: no
// pipes, no terminal, no output. False when it could not be started.
bool bareRun(const char* program, const std::vector<std::string>& arguments);

// Runs a command through the system's shell; its standard output and error,
// and its exit code in *exitCode (-1 when the shell could not be started).
std::string runShell(const std::string& command, int* exitCode = nullptr);

// The calling thread's id as the system numbers threads (never 0).
unsigned long currentThreadId();

// --- the POSIX system below ---------------------------------------------------------

// Programs that exist only as POSIX programs (node, sq) run on the system
// below: natively the system itself, under wine the Linux system that runs
// wine (wine starts Linux programs, though it cannot wait for them: the
// script reports its end through a file).

// The name of a file or directory as the programs of that system see it:
// natively the path itself, under wine the Linux path of a Windows path; ""
// when there is none (Windows proper).
std::string posixPath(const std::string& path);
// Runs a POSIX shell script there, with no standard input, ended after
// timeoutSeconds; its standard output and error, and its exit code in
// *exitCode (-1 when it could not be run or was ended).
std::string runPosixScript(const std::string& script, int* exitCode, int timeoutSeconds = 120);
// A text as one word of a POSIX shell command line: in single quotes.
inline std::string posixQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// --- code pages -----------------------------------------------------------------

// The UTF-16 form of a text in the ANSI code page codePage (no terminator);
// a byte the code page does not map becomes U+FFFD.
std::u16string codePageToUtf16(unsigned codePage, const std::string& text);
// The text in codePage; a character the code page lacks becomes '?'.
std::string utf16ToCodePage(unsigned codePage, const std::u16string& text);

// --- dialogs ------------------------------------------------------------------------

// Windows: runs translate over the caption of the window and the text of each
// of its child controls, and sets every text that changes. POSIX: nothing
// (there are no windows).
void translateWindowTexts(std::uintptr_t window,
                          const std::function<std::string(const std::string&)>& translate);

// The passphrase prompt as the plugin shows it.
struct PromptShown {
    unsigned long thread; // the thread whose plugin call shows it; 0 when unknown
    std::string text;     // the prompt's own words (POSIX: with the user id behind them)
    std::string userId;   // the user id shown; empty where only text tells it (POSIX)
};
struct NoticeShown {
    unsigned long thread; // as above
    std::string caption;
    std::string text;
};
// The confirmation of a key a contact sent, as the plugin shows it.
struct KeyChoiceShown {
    unsigned long thread; // as above
    std::string caption;
    std::string sender;            // who sent the key
    std::vector<std::string> keys; // the chooser's entries ("keyid, user id")
    std::size_t shown = 0;         // the entry chosen at first
    std::string userId;            // its user id and fingerprint
    std::string fingerprint;
    std::string assigned; // the key assigned now
    std::string warning;  // empty when none shows
    std::string advice;
};
struct DialogHandlers {
    // The passphrase to type and confirm, or nothing to cancel.
    std::function<std::optional<std::string>(const PromptShown&)> passphrase;
    // Called for every notice; it is then closed with OK.
    std::function<void(const NoticeShown&)> notice;
    // The entry of the keys to confirm, or nothing to cancel.
    std::function<std::optional<std::size_t>(const KeyChoiceShown&)> keyChoice;
};

// Answers the plugin's passphrase prompts, key confirmations and notices as
// a user would, until stopAnsweringDialogs. Windows: a thread finds this
// process's passphrase dialog, key confirmation and message boxes, reads
// them, types the passphrase or picks the key and presses the button. POSIX:
// the plugin asks through the desktop this process defines
// (platform/desktop.h); a thread of the user's answers each prompt in turn,
// a key confirmation and a notice are handed over on the plugin's own
// thread. Without it a prompt and a key confirmation are cancelled at once
// and a notice kept for takeNotices. False when it could not be set up.
bool startAnsweringDialogs(DialogHandlers handlers);
void stopAnsweringDialogs();

} // namespace testutil
