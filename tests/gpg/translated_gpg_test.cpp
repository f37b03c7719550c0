// The translated gpgs: each speaks its language when run directly, and what
// the plugin's runner makes of it. The runner gives every gpg the C locale for
// its messages (LC_ALL=C, the user's LANG, LANGUAGE and LC_* dropped): gpg 1.4
// and 2.2 on Linux and the Windows gpg 2.2 then speak English, whatever the
// user's environment or Windows locale; the Windows gpg 1.4 installed in a
// language keeps it, since it reads its language from its installer's
// registry values. Under wine this runs with the translated tests (a German
// Windows locale, the prefix of their own).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "engine/runner.h"
#include "gpg/gpg_setup.h"
#include "gpg/translated_gpg.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"
#include "standin/test_util.h"

namespace {

using gpgtest::Kind;
using gpgtest::ScopedEnvironment;
using Changes = ScopedEnvironment::Changes;

enum class Words { english, german, russian, none };

const char* nameOf(Words words) {
    switch (words) {
    case Words::english:
        return "English";
    case Words::german:
        return "German";
    case Words::russian:
        return "Russian";
    case Words::none:
        break;
    }
    return "none of them";
}

// The language of gpg's "%s: directory does not exist!", the same message in
// gpg 1.4 and 2.2. The Russian one comes as UTF-8, in a Cyrillic code page,
// or (gpg 1.4 writing Latin-1) as the \xNN escapes of its UTF-8 bytes.
Words wordsIn(const std::string& output) {
    auto has = [&output](const std::string& words) {
        return output.find(words) != std::string::npos;
    };
    if (has("directory does not exist"))
        return Words::english;
    if (has("Verzeichnis existiert nicht"))
        return Words::german;
    const std::string russian = "каталог не существует";
    std::string escaped;
    for (unsigned char byte : russian) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        escaped += byte < 0x80 ? std::string(1, static_cast<char>(byte)) : std::string(hex);
    }
    const std::u16string wide = u"каталог не существует";
    if (has(russian) || has(escaped) || has(testutil::utf16ToCodePage(1251, wide)) ||
        has(testutil::utf16ToCodePage(866, wide)))
        return Words::russian;
    return Words::none;
}

// No locale variable at all, then those of more.
Changes localeVariables(const Changes& more = {}) {
    Changes all = {{"LC_ALL", std::nullopt},
                   {"LANG", std::nullopt},
                   {"LANGUAGE", std::nullopt},
                   {"LC_MESSAGES", std::nullopt}};
    for (const auto& [name, value] : more)
        for (auto& variable : all)
            if (variable.first == name)
                variable.second = value;
    return all;
}

// A Linux user's German or Russian environment, as this machine can have it:
// gettext reads LANGUAGE under any locale but C, and C.UTF-8 is always there
// (de_DE.UTF-8 need not be).
Changes linuxLanguage(const char* language) {
    const std::string code = language;
    const std::string locale = code == "de" ? "de_DE.UTF-8" : "ru_RU.UTF-8";
    return localeVariables(
        {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", code}, {"LANG", locale}, {"LC_MESSAGES", locale}});
}

struct Case {
    const char* name;
    Kind kind;
    const char* installedIn; // Windows gpg 1.4: laid out as installed in this language
    Changes environment;     // of this process for both runs
    Words direct;            // run directly
    Words throughRunner;     // run by the plugin's runner
};

std::vector<Case> cases() {
    if (!testutil::windowsBuild())
        return {
            {"gpg 1.4, German", Kind::gpg1, nullptr, linuxLanguage("de"), Words::german,
             Words::english},
            {"gpg 1.4, Russian", Kind::gpg1, nullptr, linuxLanguage("ru"), Words::russian,
             Words::english},
            {"gpg 2.2, German", Kind::gpg2, nullptr, linuxLanguage("de"), Words::german,
             Words::english},
            {"gpg 2.2, Russian", Kind::gpg2, nullptr, linuxLanguage("ru"), Words::russian,
             Words::english},
        };
    return {
        {"gpg 1.4 with its catalogs beside it, LANGUAGE=de", Kind::gpg1Exe, nullptr,
         localeVariables({{"LANGUAGE", "de"}}), Words::german, Words::english},
        {"gpg 1.4 installed in German", Kind::gpg1Exe, "de", localeVariables(), Words::german,
         Words::german},
        {"gpg 1.4 installed in German, LC_ALL=C", Kind::gpg1Exe, "de",
         localeVariables({{"LC_ALL", "C"}}), Words::german, Words::german},
        {"gpg 1.4 installed in German, LANGUAGE=C", Kind::gpg1Exe, "de",
         localeVariables({{"LANGUAGE", "C"}}), Words::german, Words::german},
        {"gpg 1.4 installed in German, LANGUAGE=en", Kind::gpg1Exe, "de",
         localeVariables({{"LANGUAGE", "en"}}), Words::german, Words::german},
        {"gpg 1.4 installed in Russian", Kind::gpg1Exe, "ru", localeVariables(), Words::russian,
         Words::russian},
        {"gpg 2.2, a German Windows", Kind::gpg2Exe, nullptr, localeVariables(), Words::german,
         Words::english},
        {"gpg 2.2, a German Windows, LC_ALL=C", Kind::gpg2Exe, nullptr,
         localeVariables({{"LC_ALL", "C"}}), Words::english, Words::english},
        {"gpg 2.2, LC_ALL=ru_RU.UTF-8", Kind::gpg2Exe, nullptr,
         localeVariables({{"LC_ALL", "ru_RU.UTF-8"}}), Words::russian, Words::english},
    };
}

// gpg's answer for a home that does not exist, run directly and by the runner.
struct Heard {
    std::string direct;
    std::string throughRunner;
};

Heard ask(const std::string& gpg, const std::string& missingHome) {
    Heard heard;
    heard.direct = gpgtest::runShell(gpgtest::shellArgument(gpg) + " --homedir " +
                                     gpgtest::shellArgument(missingHome) + " --list-keys");
    pellomar::platform::Buffer output;
    std::uint32_t code = 0;
    const std::string commandLine = "\"" + gpg + "\" --homedir \"" + missingHome + "\" --list-keys";
    EXPECT_EQ(pellomar::pxExecute(commandLine.c_str(), "", output, code),
              pellomar::platform::RunEnd::ok);
    heard.throughRunner = output.c_str();
    return heard;
}

TEST(TranslatedGpg, EachSpeaksItsLanguageAndTheRunnerMakesItEnglishWhereItCan) {
    standin::Host& host = standin::Host::fresh();
    host.bindPlugin();
    pellomar::PluginSettings = pellomar::Settings{};
    if (testutil::windowsBuild()) {
        ASSERT_EQ(testutil::userLanguage(), 0x07u)
            << "not a German Windows locale: run this as ctest runs the translated tests "
               "(PELLOMAR_WINE_LOCALE=de_DE.UTF-8 scripts/wine-run)";
    }
    const testutil::TempDir dir;
    const std::string missingHome = dir.file("missing");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string gpg = c.installedIn ? gpgtest::layOutInstalledGpg1(c.installedIn)
                                              : gpgtest::executableOf(c.kind);
        ASSERT_FALSE(gpg.empty());
        const ScopedEnvironment environment(c.environment);
        const Heard heard = ask(gpg, missingHome);
        EXPECT_STREQ(nameOf(wordsIn(heard.direct)), nameOf(c.direct)) << "run directly:\n"
                                                                      << heard.direct;
        EXPECT_STREQ(nameOf(wordsIn(heard.throughRunner)), nameOf(c.throughRunner))
            << "run by the runner:\n"
            << heard.throughRunner;
    }

    // Removed, the lay-out leaves nothing behind that another gpg 1.4 of the
    // prefix would read: that one is English again.
    if (testutil::windowsBuild()) {
        const std::string laidOut = gpgtest::layOutInstalledGpg1("de");
        gpgtest::removeInstalledGpg1();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(laidOut).parent_path()));
        EXPECT_FALSE(testutil::registryText(true, gpgtest::gnupgRegistryKey, "Install Directory"));
        EXPECT_FALSE(testutil::registryText(false, gpgtest::gnupgRegistryKey, "Lang"));
        const ScopedEnvironment environment(localeVariables());
        const Heard heard = ask(gpgtest::executableOf(Kind::gpg1Exe), missingHome);
        EXPECT_STREQ(nameOf(wordsIn(heard.direct)), "English") << heard.direct;
    }
    pellomar::PluginSettings = pellomar::Settings{};
    EXPECT_EQ(host.liveBlocks(), 0u);
}

} // namespace
