// A small messenger around the host stand-in: profiles (each a host of its
// own running its own copy of the plugin library), contacts, the protocol
// chain with a loopback network between profiles, message windows, the
// contact menu, option and details pages, and a user who answers the
// plugin's passphrase prompts and notices. For the end-to-end tests and the
// demo:
//
//   Messenger m(PM_PLUGIN_PATH);
//   Profile& alice = m.profile("Alice");
//   Profile& bob = m.profile("Bob");
//   auto [bobAtAlice, aliceAtBob] = m.connect(alice, bob);
//   alice.start(); bob.start();
//   alice.send(bobAtAlice, "Hello");
//   bob.window(aliceAtBob).back().text;   // "Hello"
//   m.wire().back().text;                 // what crossed the network
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_link.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"

namespace standin {

// The network protocol at the end of every contact's chain.
inline constexpr const char* networkProtocol = "Loopback";

// UTF-8 and UTF-16 (what the tests write and what a Unicode window shows).
std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);

// One text that crossed the network.
struct WireMessage {
    std::string from; // the sending profile
    std::string to;   // the receiving profile ("" when the contact has none)
    std::string text; // the ANSI text, as bytes
    bool unicode = false;
    std::u16string wide; // the UTF-16 text, when delivered as Unicode
};

// One message as a message window shows it.
struct WindowMessage {
    bool unicode = false; // the event came with unicodeFlag
    std::string ansi;     // the ANSI text of the event, as bytes
    std::u16string wide;  // its UTF-16 part, when unicode
    std::string text;     // what the user reads, in UTF-8
};

// What one send left in the host's chain record.
struct SendResult {
    HostWord result = 0;         // the word the chain returned to the host
    HostWord flags = 0;          // the record's flags after the call
    bool payloadRestored = true; // the record points at the host's text again
    bool textUnchanged = true;   // the host's text is as it was
};

// A contact menu item as the plugin added it, with every change since.
struct MenuItemRecord {
    HostWord handle = 0;
    HostWord size = 0;
    std::string name;
    HostWord flags = 0; // the item's flags (without the change marks)
    HostWord position = 0;
    std::string service;
    std::vector<HostWord> changes; // the flags word of each "CList/ModifyMenuItem"
    bool hidden() const { return (flags & pellomar::menuHidden) != 0; }
    bool checked() const { return (flags & pellomar::menuChecked) != 0; }
};

// A page record handed to "Opt/AddPage" or "UserInfo/AddPage", with copies
// of its texts.
struct PageRecordCopy {
    HostWord opaque = 0;       // the word the event came with
    ContactHandle contact = 0; // details pages: the contact shown
    HostWord size = 0;
    HostWord position = 0;
    std::string title;
    std::string group;
    HostWord templateId = 0;  // a resource number, or 0 for a named template
    std::string templateName; // a named template
    HostWord dialogProc = 0;
    HostWord instance = 0;
    HostWord flags = 0;
};

// "LangPack/TranslateDialog" as called.
struct TranslateDialogCall {
    HostWord size = 0;
    HostWord flags = 0;
    HostWord window = 0;
    HostWord ignoreControls = 0;
};

// "Proto/RegisterModule" as called.
struct RegisteredModule {
    HostWord size = 0;
    std::string name;
    HostWord type = 0;
};

// A passphrase prompt the user saw, and whether a passphrase was typed.
struct Prompt {
    std::string userId;    // the user id the prompt showed
    std::string words;     // the prompt's own words
    bool answered = false; // false: cancelled
};
struct Notice {
    std::string caption;
    std::string text;
};
// A key confirmation the user saw, and what the user did.
struct KeyChoice {
    testutil::KeyChoiceShown shown;
    std::optional<std::size_t> chosen; // nothing: cancelled
};

class Messenger;

class Profile {
  public:
    const std::string& name() const { return name_; }
    // The profile's host: settings store, services, hooks, allocation counts.
    Host& host() { return *host_; }
    // A directory of the profile's own, removed with the messenger.
    const std::string& directory() const { return directory_; }

    // --- settings (module "PellomarPlugin") ----------------------------------
    void setText(const std::string& key, const std::string& text, ContactHandle contact = 0);
    void setDword(const std::string& key, std::uint32_t value, ContactHandle contact = 0);
    void setByte(const std::string& key, std::uint8_t value, ContactHandle contact = 0);
    std::optional<std::string> text(const std::string& key, ContactHandle contact = 0) const;
    std::optional<std::uint32_t> number(const std::string& key, ContactHandle contact = 0) const;

    // --- language pack ---------------------------------------------------------
    void setCodePage(unsigned codePage) { codePage_ = codePage; }
    unsigned codePage() const { return codePage_; }
    void setTranslation(const std::string& english, const std::string& translated);
    const std::vector<TranslateDialogCall>& translateDialogCalls() const {
        return translateDialogs_;
    }

    // --- contacts -----------------------------------------------------------------
    // A contact without a peer (what is sent to it goes nowhere), carrying the
    // given protocol modules besides the network. After the start-up the
    // host announces it ("DB/Contact/Added").
    ContactHandle addContact(const std::string& name, std::vector<std::string> modules = {});
    std::string displayName(ContactHandle contact) const;
    bool carries(ContactHandle contact, const std::string& module) const;
    // The user takes a protocol module off the contact.
    void removeModule(ContactHandle contact, const std::string& module);
    // Whether this profile's network protocol delivers messages to the
    // contact as Unicode (off: as ANSI text).
    void setDeliversUnicode(ContactHandle contact, bool on);
    // Every "Proto/AddToContact": contact and module name.
    const std::vector<std::pair<ContactHandle, std::string>>& addedToContacts() const {
        return addedToContacts_;
    }

    // --- the plugin --------------------------------------------------------------
    // Loads the profile's own copy of the plugin library and runs it as the
    // messenger does: MirandaPluginInfo, Load, "Miranda/System/ModulesLoaded".
    // False (see error()) when the library or an entry point is missing or
    // Load fails.
    // modulesLoaded false: the host never announces that its modules are loaded.
    bool start(bool modulesLoaded = true);
    // Unload, then the library goes, and with it its hooks and services.
    // The settings stay: a later start is the messenger's next run.
    void stop();
    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    const pellomar::PluginInfo* info() const { return info_; }
    void* module() const { return plugin_.module; }
    const std::vector<RegisteredModule>& registeredModules() const { return registered_; }

    // --- messages --------------------------------------------------------------------
    // The user sends a text, written in UTF-8, through the contact's chain:
    // as ANSI text in the profile's code page, or as a MixedText of it.
    SendResult send(ContactHandle contact, const std::string& text);
    SendResult sendUnicode(ContactHandle contact, const std::string& text);
    // The same with the ANSI bytes as they are.
    SendResult sendAnsi(ContactHandle contact, const std::string& bytes, bool unicode);
    // A Unicode window's record: the ANSI bytes and, apart, the UTF-16 text
    // (null: an ANSI window).
    SendResult sendMixed(ContactHandle contact, const std::string& bytes,
                         const std::u16string* wide);
    // What the message window for the contact shows: every message received.
    const std::vector<WindowMessage>& window(ContactHandle contact) const;
    // What the user sent to the contact, in UTF-8.
    const std::vector<std::string>& sent(ContactHandle contact) const;

    // --- contact menu ------------------------------------------------------------------
    // The contact's menu as shown: "CList/PreBuildContactMenu" fires first.
    std::vector<MenuItemRecord> openMenu(ContactHandle contact);
    // Opens the menu and clicks the item shown with that name: the plugin
    // service it names is called with the contact. False when no such item
    // is shown.
    bool clickMenuItem(const std::string& name, ContactHandle contact);
    // The item of that name, with its changes; null when none was added.
    const MenuItemRecord* menuItem(const std::string& name) const;
    const std::vector<MenuItemRecord>& menuItems() const { return menu_; }

    // --- options and details pages ----------------------------------------------------
    // Fires "Opt/Initialise" / "UserInfo/Initialise" and gives the pages added.
    // On Windows, standin::OptionsWindow(profile.host()) and DetailsWindow
    // (page_host_win32.h) show the pages themselves, for the user to work in;
    // the profile still sees every page record they collect.
    std::vector<PageRecordCopy> openOptions();
    std::vector<PageRecordCopy> openDetails(ContactHandle contact);

    // --- the user at the dialogs ---------------------------------------------------------
    // Answers for the next passphrase prompts, in order; without one the user
    // cancels.
    void willEnterPassphrase(const std::string& passphrase);
    void willCancelPassphrase();
    // Answers for the next key confirmations, in order: the entry to confirm,
    // or nothing to cancel; without one the user cancels.
    void willChooseKey(std::optional<std::size_t> entry);
    std::vector<KeyChoice> keyChoices() const;
    std::vector<Prompt> prompts() const;
    std::vector<Notice> notices() const;
    // The notices once there are at least count of them, or after timeoutMs:
    // the start-up shows its warning from a thread of the plugin's own.
    std::vector<Notice> noticesWhenThere(std::size_t count, int timeoutMs = 30000) const;
    void clearDialogs();

  private:
    friend class Messenger;
    Profile(Messenger& messenger, std::string name, std::unique_ptr<Host> host,
            std::string directory);
    struct Contact {
        std::string name;
        Profile* peer = nullptr;
        ContactHandle peerContact = 0;
        std::vector<std::string> modules;
        bool deliversUnicode = false;
        std::vector<WindowMessage> window;
        std::vector<std::string> sent;
    };
    // A message on its way through a chain.
    struct ChainRun {
        bool sending;
        std::vector<std::string> modules; // in the order of the run
    };
    void registerServices();
    Contact* contact(ContactHandle handle);
    const Contact* contact(ContactHandle handle) const;
    std::vector<std::string> filtersOn(const Contact& c) const;
    HostWord sendHop(std::size_t position, pellomar::ChainCall& call);
    HostWord receiveHop(std::size_t position, pellomar::ChainCall& call);
    HostWord toNetwork(pellomar::ChainCall& call);
    HostWord toWindow(pellomar::ChainCall& call);
    void receive(ContactHandle contact, const WireMessage& message);
    std::vector<PageRecordCopy> takePages();
    void fault(const std::string& what);
    std::optional<std::string> answerPrompt(const testutil::PromptShown& shown);
    std::optional<std::size_t> answerKeyChoice(const testutil::KeyChoiceShown& shown);
    void recordNotice(const testutil::NoticeShown& shown);

    Messenger& messenger_;
    std::string name_;
    std::unique_ptr<Host> host_;
    std::string directory_;
    std::map<ContactHandle, Contact> contacts_;
    unsigned codePage_ = 1252;
    testutil::LoadedPlugin plugin_;
    const pellomar::PluginInfo* info_ = nullptr;
    bool started_ = false;
    unsigned starts_ = 0;
    std::string error_;
    std::vector<RegisteredModule> registered_;
    std::vector<std::pair<ContactHandle, std::string>> addedToContacts_;
    std::vector<MenuItemRecord> menu_;
    std::vector<PageRecordCopy> pages_;
    std::vector<TranslateDialogCall> translateDialogs_;
    std::map<const pellomar::ChainCall*, ChainRun> runs_;
    HostWord nextEventId_ = 1;

    mutable std::mutex dialogLock_;
    std::deque<std::optional<std::string>> answers_;
    std::vector<Prompt> prompts_;
    std::vector<Notice> notices_;
    std::deque<std::optional<std::size_t>> keyAnswers_;
    std::vector<KeyChoice> keyChoices_;
};

class Messenger {
  public:
    // pluginPath: the plugin library that each profile copies. One messenger
    // at a time.
    explicit Messenger(std::string pluginPath);
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // The profile of that name, made on first use.
    Profile& profile(const std::string& name);
    // Makes each profile a contact of the other, named after it: first the
    // contact on a, then the one on b.
    std::pair<ContactHandle, ContactHandle> connect(Profile& a, Profile& b);

    // Every text that crossed the network, in order.
    const std::vector<WireMessage>& wire() const { return wire_; }
    // What the host found wrong in the plugin's handling of its records
    // (a record not given back as it came, an unknown handle, ...).
    const std::vector<std::string>& faults() const { return faults_; }
    // False when the dialogs cannot be answered (see the constructor).
    bool answering() const { return answering_; }
    const std::string& directory() const { return root_; }

  private:
    friend class Profile;
    // While one lives the user is busy with one action; messages on the
    // network arrive when the outermost action has ended.
    class Action {
      public:
        explicit Action(Messenger& m) : m_(m) { ++m_.depth_; }
        ~Action();
        Action(const Action&) = delete;
        Action& operator=(const Action&) = delete;

      private:
        Messenger& m_;
    };
    struct Delivery {
        Profile* to;
        ContactHandle contact;
        std::size_t wireIndex;
    };
    Profile* profileOf(Host* host);

    std::string pluginPath_;
    std::string root_;
    std::vector<std::unique_ptr<Profile>> profiles_;
    std::vector<WireMessage> wire_;
    std::deque<Delivery> pending_;
    std::vector<std::string> faults_;
    int depth_ = 0;
    bool answering_ = false;
};

} // namespace standin
