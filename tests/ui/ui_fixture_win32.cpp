#include "ui/ui_fixture_win32.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/seams.h"
#include "base/text.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "keys/keylist.h"
#include "ui/ui.h"

using namespace pellomar;

namespace uitest {

namespace {

std::vector<ShownNotice> shownNotices;

// A plain function, since the sink is passed as a function pointer without an object. The texts
// are copied into strings.
void keepNotice(const char* caption, const char* text) {
    shownNotices.push_back({caption, text});
}

} // namespace

void UiTest::SetUp() {
    setUpEngine();
    standin::installPageHost(host());
    pluginInstance = GetModuleHandleA(nullptr);
    // A fresh profile's settings, with the engine fixture's own directories.
    const Settings engine = PluginSettings;
    // Loading the settings would lose the engine's directories, so they are copied above and put
    // back below.
    loadSettings();
    copyText(PluginSettings.Tempdir, sizeof PluginSettings.Tempdir, engine.Tempdir);
    copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile, engine.LogFile);
    hookEvent("Opt/Initialise", OptInitialiseHook);
    hookEvent("UserInfo/Initialise", UserInfoInitialiseHook);
    // The returned pointer points into names_. Adding further contacts does not move a map's
    // entries, so it holds until that contact is renamed or the fixture ends.
    host().setService("CList/GetContactDisplayName", [this](HostWord w, HostWord) -> HostWord {
        auto it = names_.find(w);
        return it == names_.end() ? 0 : reinterpret_cast<HostWord>(it->second.c_str());
    });
    shownNotices.clear();
    setNoticeSink(keepNotice);
    resetKeyList(publicKeyList);
    resetKeyList(secretKeyList);
    resetPassphraseCache();
}

void UiTest::TearDown() {
    // Messages still waiting are handled while the key lists and the host are there.
    standin::pumpMessages();
    freeKeyList(secretKeyList);
    freeKeyList(publicKeyList);
    resetKeyList(publicKeyList);
    resetKeyList(secretKeyList);
    wipePassphrases();
    resetPassphraseCache();
    setNoticeSink(nullptr);
    EXPECT_EQ(host().badFrees(), 0u);
    tearDownEngine();
}

ContactHandle UiTest::addContact(const std::string& name) {
    ContactHandle contact = host().addContact();
    names_[contact] = name;
    return contact;
}

ContactHandle UiTest::addContact(const std::string& name, const std::string& key) {
    ContactHandle contact = addContact(name);
    host().setText(contact, "KeyUserID", key);
    return contact;
}

void UiTest::useKeyring() {
    const gpgtest::KeyHomes& h = homes();
    // A failed assertion leaves just this function; the calling test runs on.
    ASSERT_EQ(h.error, "") << "the fixture's keys could not be made";
    useGpg(gpgKind(), h);
    refreshKeyList(publicKeyList);
    refreshKeyList(secretKeyList);
    ASSERT_EQ(keyListCount(publicKeyList), 2);
    ASSERT_EQ(keyListCount(secretKeyList), 2);
}

std::vector<ShownNotice>& UiTest::notices() {
    return shownNotices;
}

// The words in brackets keep an absent setting and one of another type apart from a stored empty
// text.
std::string UiTest::stored(ContactHandle contact, const std::string& key) {
    auto value = host().get(contact, key);
    if (!value)
        return "(missing)";
    if (value->type != settingText)
        return "(not a text)";
    return value->text;
}

// --- what a user does ---------------------------------------------------------

void pickEntry(HWND combo, const std::string& text) {
    ASSERT_TRUE(standin::pickEntry(combo, text)) << "no entry " << text << " to pick";
}

void clickRow(HWND list, int row) {
    ASSERT_TRUE(standin::clickRow(list, row)) << "no row " << row << " to click";
}

} // namespace uitest
