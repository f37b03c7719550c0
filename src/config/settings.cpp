#include "config/settings.h"

#include <cstring>

#include "engine/text.h"
#include "host/host.h"

namespace pellomar {

Settings PluginSettings{};

namespace {

struct TagEscape {
    const char* escaped;
    const char* control;
};
constexpr TagEscape tagEscapes[] = {{"\\n", "\n"}, {"\\r", "\r"}, {"\\t", "\t"}};

void readSwitch(std::uint32_t& dest, const char* key, std::uint32_t fallback) {
    std::uint32_t value = 0;
    dest = readDwordSetting(0, key, value) ? value : fallback;
}

} // namespace

void readStringSetting(char* dest, std::size_t capacity, const char* key, const char* fallback) {
    if (!readTextSetting(0, key, dest, capacity))
        copyText(dest, capacity, fallback);
}

void loadSettings() {
    Settings& s = PluginSettings;
    readStringSetting(s.Executable, "Executable", defaults::Executable);
    readStringSetting(s.HomeDirectory, "HomeDirectory", defaults::HomeDirectory);
    readStringSetting(s.ListPublicKeys, "ListPublicKeys", defaults::ListPublicKeys);
    readStringSetting(s.ListSecretKeys, "ListSecretKeys", defaults::ListSecretKeys);
    readStringSetting(s.ImportPublicKey, "ImportPublicKey", defaults::ImportPublicKey);
    readStringSetting(s.ExportPublicKey, "ExportPublicKey", defaults::ExportPublicKey);
    readStringSetting(s.DetectUserID, "DetectUserID", defaults::DetectUserID);
    readStringSetting(s.Encrypt, "Encrypt", defaults::Encrypt);
    readStringSetting(s.Decrypt, "Decrypt", defaults::Decrypt);
    readStringSetting(s.Tempdir, "Tempdir", defaults::Tempdir);
    readStringSetting(s.StartTag, "StartTag", defaults::StartTag);
    readStringSetting(s.EndTag, "EndTag", defaults::EndTag);
    readStringSetting(s.LogFile, "LogFile", defaults::LogFile);
    // The switches come last, so the log file name is known before logging turns on.
    readSwitch(s.LoggingOn, "LoggingOn", defaults::LoggingOn);
    readSwitch(s.StorePassphrases, "StorePassphrases", defaults::StorePassphrases);
    readSwitch(s.AutoImportPublicKeys, "AutoImportPublicKeys", defaults::AutoImportPublicKeys);
}

void resetCommandDefaults(Settings& s) {
    copyText(s.ListPublicKeys, sizeof s.ListPublicKeys, defaults::ListPublicKeys);
    copyText(s.ListSecretKeys, sizeof s.ListSecretKeys, defaults::ListSecretKeys);
    copyText(s.ImportPublicKey, sizeof s.ImportPublicKey, defaults::ImportPublicKey);
    copyText(s.ExportPublicKey, sizeof s.ExportPublicKey, defaults::ExportPublicKey);
    copyText(s.DetectUserID, sizeof s.DetectUserID, defaults::DetectUserID);
    copyText(s.Encrypt, sizeof s.Encrypt, defaults::Encrypt);
    copyText(s.Decrypt, sizeof s.Decrypt, defaults::Decrypt);
    copyText(s.Tempdir, sizeof s.Tempdir, defaults::Tempdir);
}

bool escapeTag(char* text, std::size_t capacity) {
    if (!text)
        return false;
    std::size_t controls = 0;
    for (const char* p = text; *p; ++p)
        controls += (*p == '\n' || *p == '\r' || *p == '\t');
    if (std::strlen(text) + controls + 1 > capacity)
        return false;
    for (const TagEscape& e : tagEscapes)
        replaceAll(text, capacity, e.control, e.escaped);
    return true;
}

void unescapeTag(char* text) {
    if (!text)
        return;
    std::size_t capacity = std::strlen(text) + 1; // only shrinks
    for (const TagEscape& e : tagEscapes)
        replaceAll(text, capacity, e.escaped, e.control);
}

} // namespace pellomar
