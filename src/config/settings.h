// The plugin's settings: keys, defaults and the in-memory copy of the global
// ones, loaded once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellomar {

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
    char Tempdir[1024];
    char StartTag[128];
    char EndTag[128];
    char LogFile[1024];
    // Switches are on only when exactly 1.
    std::uint32_t LoggingOn;
    std::uint32_t StorePassphrases;
    std::uint32_t AutoImportPublicKeys;
};

// The process-wide settings: zero until loadSettings runs.
extern Settings PluginSettings;

namespace defaults {
inline constexpr const char* Executable = "";
inline constexpr const char* HomeDirectory = "";
inline constexpr const char* ListPublicKeys =
    "--homedir \"%home%\" --with-colon --list-public-keys";
inline constexpr const char* ListSecretKeys =
    "--homedir \"%home%\" --with-colon --list-secret-keys";
inline constexpr const char* ImportPublicKey = "--homedir \"%home%\" --import \"%keyfile%\"";
inline constexpr const char* ExportPublicKey = "--homedir \"%home%\" --batch --yes --armor "
                                               "--comment \"\" --no-version --export \"%userid%\"";
inline constexpr const char* DetectUserID =
    "--homedir \"%home%\" --batch --decrypt \"%cipherfile%\"";
inline constexpr const char* Encrypt =
    "--homedir \"%home%\" --batch --yes --armor --comment \"\" --no-version --recipient "
    "\"%userid%\" --output \"%cipherfile%\" --encrypt \"%plainfile%\"";
inline constexpr const char* Decrypt = "--homedir \"%home%\" --yes --passphrase-fd 0 --output "
                                       "\"%plainfile%\" --decrypt \"%cipherfile%\"";
inline constexpr const char* Tempdir = "C:\\TEMP";
inline constexpr const char* StartTag = "<Pellomar Plugin>\r\n";
inline constexpr const char* EndTag = "\r\n</Pellomar Plugin>";
inline constexpr const char* LogFile = "c:\\miranda-pellomar.log";
inline constexpr std::uint32_t LoggingOn = 0;
inline constexpr std::uint32_t StorePassphrases = 1;
inline constexpr std::uint32_t AutoImportPublicKeys = 1;
} // namespace defaults

// Reads a global text setting into dest, or copies the default when it is
// missing. A stored text longer than the buffer is cut to fit.
void readStringSetting(char* dest, std::size_t capacity, const char* key, const char* fallback);
template <std::size_t N>
void readStringSetting(char (&dest)[N], const char* key, const char* fallback) {
    readStringSetting(dest, N, key, fallback);
}

// Fills PluginSettings from the store, every missing key with its default.
void loadSettings();

// Puts back the seven command templates and the temporary directory.
void resetCommandDefaults(Settings& settings);

// Rewrites LF, CR and TAB as the two characters \n, \r and \t, in place.
// False, with text unchanged, when the longer text would not fit.
bool escapeTag(char* text, std::size_t capacity);
// Turns \n, \r and \t back into LF, CR and TAB, in place.
void unescapeTag(char* text);

} // namespace pellomar
