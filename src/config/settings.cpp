/*
 * Keeps the settings in one global record and fills it from the store, with defaults where nothing
 * is stored. loadSettings walks the text table and then the switches, and records for each text in
 * bit masks whether it was stored or is too long to use. Once the gpg version is known,
 * useTemplateSet swaps the defaults of templates that are not stored, and putInUse later replaces
 * single values and updates the same bits. No function here takes settingsLock; that is left to
 * the callers.
 */
#include "config/settings.h"

#include <cstddef>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "host/host.h"
#include "platform/files.h"

namespace pellomar {

Settings PluginSettings{};

namespace {
// The debug log reads its switch and file name from the settings in use.
const bool logFollowsSettings =
    (useLogTarget(&PluginSettings.LoggingOn, PluginSettings.LogFile), true);
} // namespace

// A function-local static is built on first use, so the lock is ready even for code that runs
// during static initialization. It is not recursive: a thread holding it must not lock it again.
std::mutex& settingsLock() {
    static std::mutex lock;
    return lock;
}

// Key, offset, size and default all come from one name, so an entry cannot pair one setting's key
// with another's buffer. The name must therefore exist alike in settingKey, Settings and defaults.
#define PM_TEXT(name, reset, mustFit, fallback21)                                                  \
    TextSetting {                                                                                  \
        settingKey::name, offsetof(Settings, name), sizeof(Settings::name), defaults::name,        \
            fallback21, reset, mustFit                                                             \
    }

const TextSetting textSettings[14] = {
    PM_TEXT(Executable, ResetGroup::none, true, nullptr),
    PM_TEXT(HomeDirectory, ResetGroup::none, true, nullptr),
    PM_TEXT(ListPublicKeys, ResetGroup::commands, true, nullptr),
    PM_TEXT(ListSecretKeys, ResetGroup::commands, true, nullptr),
    PM_TEXT(ImportPublicKey, ResetGroup::commands, true, nullptr),
    PM_TEXT(ExportPublicKey, ResetGroup::commands, true, nullptr),
    PM_TEXT(DetectUserID, ResetGroup::commands, true, defaults::gpg21::DetectUserID),
    PM_TEXT(Encrypt, ResetGroup::commands, true, nullptr),
    PM_TEXT(Decrypt, ResetGroup::commands, true, defaults::gpg21::Decrypt),
    PM_TEXT(SignEncrypt, ResetGroup::commands, true, defaults::gpg21::SignEncrypt),
    PM_TEXT(Tempdir, ResetGroup::commands, true, nullptr),
    // The tags and the log file name are only shown and written to: cut to fit.
    PM_TEXT(StartTag, ResetGroup::none, false, nullptr),
    PM_TEXT(EndTag, ResetGroup::none, false, nullptr),
    PM_TEXT(LogFile, ResetGroup::none, false, nullptr),
};

#undef PM_TEXT

static_assert(textSettingCount <= 32, "one bit of Settings::stored per text setting");

namespace {

struct SwitchSetting {
    const char* key;
    std::uint32_t Settings::*member;
    std::uint32_t fallback;
};

// The switches come after the texts, so the log file name is known before
// logging turns on.
constexpr SwitchSetting switchSettings[] = {
    {settingKey::LoggingOn, &Settings::LoggingOn, defaults::LoggingOn},
    {settingKey::StorePassphrases, &Settings::StorePassphrases, defaults::StorePassphrases},
    {settingKey::AutoImportPublicKeys, &Settings::AutoImportPublicKeys,
     defaults::AutoImportPublicKeys},
    {settingKey::SignMessages, &Settings::SignMessages, defaults::SignMessages},
};

// loadSettings does not reset this, so a later load takes its defaults from the set chosen last.
TemplateSet activeSet = TemplateSet::gpg14;

// The setting must be an element of textSettings itself, not a copy, because its index comes from
// its address. Decrypt, at index 8, gives 1u << 8 = 0x100.
std::uint32_t bitOf(const TextSetting& setting) {
    return 1u << static_cast<unsigned>(&setting - textSettings);
}

struct TagEscape {
    const char* escaped;
    const char* control;
};
constexpr TagEscape tagEscapes[] = {{"\\n", "\n"}, {"\\r", "\r"}, {"\\t", "\t"}};

// Puts a setting's default for the gpg in use into its buffer.
void putDefault(Settings& s, const TextSetting& setting) {
    // Tempdir's default depends on which folders exist, so it is worked out at run time instead of
    // copied from the table.
    if (std::strcmp(setting.key, settingKey::Tempdir) == 0)
        defaultTempdir(setting.in(s), setting.size);
    else
        copyText(setting.in(s), setting.size, setting.defaultFor(activeSet));
    s.unusable &= ~bitOf(setting);
}

} // namespace

const TextSetting* findTextSetting(const char* key) {
    for (const TextSetting& setting : textSettings)
        if (key && std::strcmp(setting.key, key) == 0)
            return &setting;
    return nullptr;
}

bool settingUsable(const char* key) {
    const TextSetting* setting = findTextSetting(key);
    // An unknown key counts as usable here, while settingFound and settingStored answer false for
    // one.
    return !setting || !(PluginSettings.unusable & bitOf(*setting));
}

void markSettingUsable(const char* key) {
    if (const TextSetting* setting = findTextSetting(key))
        PluginSettings.unusable &= ~bitOf(*setting);
}

void putInUse(const char* key, const char* value, ValueOrigin origin) {
    const TextSetting* setting = findTextSetting(key);
    if (!setting)
        return;
    Settings& s = PluginSettings;
    const bool fits = copyText(setting->in(s), setting->size, value);
    // A found value leaves the stored and unusable bits as they were.
    if (origin == ValueOrigin::found) {
        if (setting->in(s)[0])
            s.found |= bitOf(*setting);
        else
            s.found &= ~bitOf(*setting);
        return;
    }
    s.found &= ~bitOf(*setting);
    s.stored |= bitOf(*setting);
    if (fits)
        s.unusable &= ~bitOf(*setting);
}

bool settingFound(const char* key) {
    const TextSetting* setting = findTextSetting(key);
    return setting && (PluginSettings.found & bitOf(*setting));
}

bool settingStored(const char* key) {
    const TextSetting* setting = findTextSetting(key);
    return setting && (PluginSettings.stored & bitOf(*setting));
}

TemplateSet templateSet() {
    return activeSet;
}

void useTemplateSet(TemplateSet set) {
    // Must come before the loop, since putDefault reads activeSet.
    activeSet = set;
    Settings& s = PluginSettings;
    for (const TextSetting& setting : textSettings)
        if (setting.fallback21 && !(s.stored & bitOf(setting)))
            putDefault(s, setting);
}

void loadSettings() {
    Settings& s = PluginSettings;
    s.stored = 0;
    s.unusable = 0;
    s.found = 0;
    for (const TextSetting& setting : textSettings) {
        bool cut = false;
        if (readTextSetting(0, setting.key, setting.in(s), setting.size, &cut)) {
            s.stored |= bitOf(setting);
            // A cut tag or log file name stays usable in its shortened form.
            if (cut && setting.mustFit)
                s.unusable |= bitOf(setting);
        } else {
            putDefault(s, setting);
        }
    }
    for (const SwitchSetting& setting : switchSettings) {
        std::uint32_t value = 0;
        // The choice rests on whether the read succeeded, not on the value, so a stored 0 stays 0
        // even where the default is 1.
        s.*setting.member = readDwordSetting(0, setting.key, value) ? value : setting.fallback;
    }
}

// The stored bits are left alone, so a template stored earlier still counts as stored after the
// reset.
void resetCommandDefaults(Settings& s) {
    for (const TextSetting& setting : textSettings)
        if (setting.reset == ResetGroup::commands)
            putDefault(s, setting);
}

void defaultTempdir(char* dest, std::size_t capacity) {
    // The user's folder is asked for only when the default one is missing. If that fails too, dest
    // still receives the default path, though no such folder exists.
    if (platform::directoryExists(defaults::Tempdir) || !platform::userTempFolder(dest, capacity))
        copyText(dest, capacity, defaults::Tempdir);
}

bool escapeTag(char* text, std::size_t capacity) {
    if (!text)
        return false;
    std::size_t controls = 0;
    for (const char* p = text; *p; ++p)
        controls += (*p == '\n' || *p == '\r' || *p == '\t');
    // Each control character grows by one. "a\r\n" has 3 characters and 2 controls, so it needs a
    // capacity of 6 with the terminator. Checking before any replacement keeps a refused text
    // whole.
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
