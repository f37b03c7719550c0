// The plugin's settings: their names in the store, their defaults, and the
// in-memory copy of the global ones, loaded once at start-up. One table lists
// every text setting; loading, Reset and the options pages go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pellomar {

// The names the settings are stored under, in the plugin's module.
namespace settingKey {
inline constexpr const char* Executable = "Executable";
inline constexpr const char* HomeDirectory = "HomeDirectory";
inline constexpr const char* ListPublicKeys = "ListPublicKeys";
inline constexpr const char* ListSecretKeys = "ListSecretKeys";
inline constexpr const char* ImportPublicKey = "ImportPublicKey";
inline constexpr const char* ExportPublicKey = "ExportPublicKey";
inline constexpr const char* DetectUserID = "DetectUserID";
inline constexpr const char* Encrypt = "Encrypt";
inline constexpr const char* Decrypt = "Decrypt";
// Encrypting a message signed by the own key, in the same gpg run.
inline constexpr const char* SignEncrypt = "SignEncrypt";
inline constexpr const char* Tempdir = "Tempdir";
inline constexpr const char* StartTag = "StartTag";
inline constexpr const char* EndTag = "EndTag";
inline constexpr const char* LogFile = "LogFile";
inline constexpr const char* LoggingOn = "LoggingOn";
inline constexpr const char* StorePassphrases = "StorePassphrases";
inline constexpr const char* AutoImportPublicKeys = "AutoImportPublicKeys";
// The user's switch: messages sent are signed with the own key (when one is chosen).
inline constexpr const char* SignMessages = "SignMessages";
// Per contact (and, on contact 0, the user's own key): the assigned key line.
inline constexpr const char* KeyUserID = "KeyUserID";
// Per contact: encryption on (byte 1) or off.
inline constexpr const char* UseEncryption = "UseEncryption";
// Per contact: the last key block received, and when (the host's time).
inline constexpr const char* Key = "Key";
inline constexpr const char* KeyModified = "KeyModified";
// Per contact: the keys of that block, as gpg named them when it came, one
// line "fingerprint, user id" (CR LF) each: those the import brought, or,
// when it was not imported, those a listing of the block showed. Empty when
// gpg named none.
inline constexpr const char* KeyBlockKeys = "KeyBlockKeys";
// Per contact: byte 1 once a message of the contact was read as UTF-8; the
// plugin then writes to it in UTF-8 too.
inline constexpr const char* SendUTF8 = "SendUTF8";
// Per contact: the fingerprint of the contact's key that the user compared
// with the contact and marked verified (40 or 64 hex digits); the mark holds
// only while it is the fingerprint of the key assigned to the contact.
inline constexpr const char* VerifiedKey = "VerifiedKey";
} // namespace settingKey

// A key line "keyid, user id": the key lists' entries, KeyUserID and the key
// fields of the pages hold up to 511 characters of it.
inline constexpr std::size_t keyLineSize = 512;

struct Settings {
    char Executable[1024];
    char HomeDirectory[512];
    char ListPublicKeys[512];
    char ListSecretKeys[512];
    char ImportPublicKey[512];
    char ExportPublicKey[512];
    char DetectUserID[512];
    char Encrypt[512];
    char Decrypt[512];
    char SignEncrypt[512];
    char Tempdir[1024];
    char StartTag[128];
    char EndTag[128];
    char LogFile[1024];
    // Switches are on only when exactly 1.
    std::uint32_t LoggingOn;
    std::uint32_t StorePassphrases;
    std::uint32_t AutoImportPublicKeys;
    std::uint32_t SignMessages;
    // One bit per text setting (its place in textSettings): stored, rather
    // than taken from the defaults.
    std::uint32_t stored;
    // One bit per text setting: stored longer than its buffer where a cut
    // value would do something else (a template, a program or a folder).
    // Such a setting is unusable until the page puts a value in its place.
    std::uint32_t unusable;
    // One bit per text setting: the value in use was found by the plugin,
    // with none stored (Executable: the gpg that is installed; HomeDirectory:
    // the home that gpg names). It serves the run and is never stored by
    // itself, so that a later install is found again.
    std::uint32_t found;
};

// The process-wide settings: zero until loadSettings runs.
extern Settings PluginSettings;

// PluginSettings is written by the start-up and by the options pages' Apply
// on the interface thread, while received messages are handled on others. A
// writer holds this lock while it changes the record; a reader on another
// thread takes what it needs (a copy of a text, a switch) under it, once per
// use, and never holds it across a gpg run or a dialog.
std::mutex& settingsLock();

// The two sets of default templates: for gpg 1.4 (and every gpg older than
// 2.1) and for gpg 2.1 and later, whose agent asks for passphrases itself.
enum class TemplateSet { gpg14, gpg21 };

namespace defaults {
inline constexpr const char* Executable = "";
inline constexpr const char* HomeDirectory = "";
// The listings name each key's fingerprint too (an "fpr" record after it).
inline constexpr const char* ListPublicKeys =
    "--homedir \"%home%\" --with-colon --with-fingerprint --list-public-keys";
inline constexpr const char* ListSecretKeys =
    "--homedir \"%home%\" --with-colon --with-fingerprint --list-secret-keys";
// gpg's status lines ("[GNUPG:] KEYWORD ...") on standard error, which reaches
// the plugin with standard output: they read the same in every language.
inline constexpr const char* ImportPublicKey =
    "--homedir \"%home%\" --status-fd 2 --import \"%keyfile%\"";
inline constexpr const char* ExportPublicKey = "--homedir \"%home%\" --batch --yes --armor "
                                               "--comment \"\" --no-version --export \"%userid%\"";
// gpg writes at most 4194304 bytes (gpgDataLimit) of a message's text: more is
// a compressed text made to fill the disk, and gpg stops there. The detection
// names a file for what it might decrypt (with a key that has no
// passphrase): nothing of a message may reach the words the plugin reads.
inline constexpr const char* DetectUserID =
    "--homedir \"%home%\" --batch --status-fd 2 --max-output 4194304 --output \"%plainfile%\" "
    "--decrypt \"%cipherfile%\"";
// The user's assignment of a key to a contact is their trust decision, so gpg
// is not asked for a trust of its own.
inline constexpr const char* Encrypt =
    "--homedir \"%home%\" --batch --yes --armor --comment \"\" --no-version --trust-model always "
    "--recipient \"%userid%\" --output \"%cipherfile%\" --encrypt \"%plainfile%\"";
inline constexpr const char* Decrypt =
    "--homedir \"%home%\" --yes --status-fd 2 --max-output 4194304 --passphrase-fd 0 --output "
    "\"%plainfile%\" --decrypt \"%cipherfile%\"";
// The message signed by the own key (%ownkey%, its fingerprint) and encrypted
// in one run; the own key's passphrase on standard input.
inline constexpr const char* SignEncrypt =
    "--homedir \"%home%\" --batch --yes --armor --comment \"\" --no-version --trust-model always "
    "--status-fd 2 --passphrase-fd 0 --local-user \"%ownkey%\" --recipient \"%userid%\" --output "
    "\"%cipherfile%\" --sign --encrypt \"%plainfile%\"";
inline constexpr const char* Tempdir = "C:\\TEMP";
inline constexpr const char* StartTag = "<Pellomar Plugin>\r\n";
inline constexpr const char* EndTag = "\r\n</Pellomar Plugin>";
inline constexpr const char* LogFile = "c:\\miranda-pellomar.log";
inline constexpr std::uint32_t LoggingOn = 0;
inline constexpr std::uint32_t StorePassphrases = 1;
inline constexpr std::uint32_t AutoImportPublicKeys = 1;
inline constexpr std::uint32_t SignMessages = 1;

// The templates that differ for gpg 2.1 and later. The detection lists the
// packets instead of decrypting: with a passphrase in the agent's cache a
// decryption would print the plain text.
namespace gpg21 {
inline constexpr const char* DetectUserID =
    "--homedir \"%home%\" --batch --status-fd 2 --max-output 4194304 --pinentry-mode cancel "
    "--list-packets \"%cipherfile%\"";
// Without --batch: with it gpg 2.2 and later stop at a bad or expired
// signature, before they check the data's integrity; --no-tty has a
// question gpg would ask fail at once instead.
inline constexpr const char* Decrypt =
    "--homedir \"%home%\" --no-tty --yes --status-fd 2 --max-output 4194304 --pinentry-mode "
    "loopback --passphrase-fd 0 --output \"%plainfile%\" --decrypt \"%cipherfile%\"";
inline constexpr const char* SignEncrypt =
    "--homedir \"%home%\" --batch --yes --armor --comment \"\" --no-version --trust-model always "
    "--status-fd 2 --pinentry-mode loopback --passphrase-fd 0 --local-user \"%ownkey%\" "
    "--recipient \"%userid%\" --output \"%cipherfile%\" --sign --encrypt \"%plainfile%\"";
} // namespace gpg21
} // namespace defaults

// What Reset on the Advanced page puts back: the eight templates and Tempdir.
// Tags, the log file and the paths of the other page stay.
enum class ResetGroup { none, commands };

// One text setting: where it is kept, its defaults, and what a stored value
// longer than its buffer means.
struct TextSetting {
    const char* key;
    std::size_t offset; // of the buffer in Settings
    std::size_t size;   // of the buffer
    const char* fallback;
    const char* fallback21; // the default with gpg 2.1 and later; null: the same
    ResetGroup reset;
    // A value that does not fit is unusable rather than cut: a cut template,
    // program or folder would run or name something else.
    bool mustFit;

    char* in(Settings& s) const { return reinterpret_cast<char*>(&s) + offset; }
    const char* in(const Settings& s) const { return reinterpret_cast<const char*>(&s) + offset; }
    const char* defaultFor(TemplateSet set) const {
        return set == TemplateSet::gpg21 && fallback21 ? fallback21 : fallback;
    }
};

// Every text setting, in the order they are loaded.
extern const TextSetting textSettings[14];
inline constexpr std::size_t textSettingCount = sizeof textSettings / sizeof textSettings[0];

// The table's entry for a key, or null.
const TextSetting* findTextSetting(const char* key);

// True when the text setting of key can be used: it was not stored longer
// than its buffer.
bool settingUsable(const char* key);
// Marks a text setting usable again, once a value that fits is in its buffer.
void markSettingUsable(const char* key);

// Where the value in use of a text setting comes from.
enum class ValueOrigin {
    stored, // what a page applied, which the store now holds
    found,  // what the plugin found, with none stored
};
// Puts value into the buffer of the text setting of key in PluginSettings,
// as the value in use, and marks where it comes from (the empty text is
// never marked found). A stored value counts as stored from now on (a
// change of the template set leaves it), and one that fits makes the
// setting usable again. Nothing is written to the store: the caller does.
// A caller on the interface thread holds settingsLock.
void putInUse(const char* key, const char* value, ValueOrigin origin);
// True when the value in use of the text setting of key was found by the
// plugin rather than stored.
bool settingFound(const char* key);
// True when the value in use of the text setting of key was stored (read
// from the store or applied on a page) rather than a default.
bool settingStored(const char* key);

// The set of templates that the settings not stored take their defaults from:
// gpg 1.4 until the version of the gpg in use says otherwise.
TemplateSet templateSet();
// Chooses the default templates for the gpg in use: every template that is
// not stored takes its default from set. Nothing is written to the store.
void useTemplateSet(TemplateSet set);

// Fills PluginSettings from the store, every missing key with its default.
void loadSettings();

// Puts back the defaults of the eight command templates (for the gpg in use)
// and of the temporary directory (the user's own temporary folder when the
// default folder does not exist).
void resetCommandDefaults(Settings& settings);

// The default Tempdir, or, when that folder does not exist, the user's own
// temporary folder: into dest. Never creates a folder.
void defaultTempdir(char* dest, std::size_t capacity);

// Rewrites LF, CR and TAB as the two characters \n, \r and \t, in place.
// False, with text unchanged, when the longer text would not fit.
bool escapeTag(char* text, std::size_t capacity);
// Turns \n, \r and \t back into LF, CR and TAB, in place.
void unescapeTag(char* text);

} // namespace pellomar
