/*
 * Plays the messenger around a plugin library: each profile loads its own copy of the plugin, and
 * profiles talk over an in-memory network. A sent text becomes a chain record that sendHop passes
 * from filter to filter until toNetwork puts it on the wire; receive later takes it through the
 * filters in reverse order to toWindow. The plugin moves a record on by calling back into the
 * services of registerServices. Deliveries wait until the outermost Action ends. Broken rules are
 * collected as faults and the run goes on. The queues of dialog answers and the dialog records are
 * shared under dialogLock_.
 */
#include "standin/messenger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace standin {

using pellomar::ChainCall;
using pellomar::MenuItem;
using pellomar::PageRecord;
using pellomar::ReceivedEvent;
using pellomar::unicodeFlag;

namespace {

// The host's own word in every chain record (the second field), which no
// filter may change.
const char sendChainMark[] = "/SendMsg";
const char receiveChainMark[] = "/RecvMessage";

// Texts the plugin hands over: null stays empty.
std::string textAt(HostWord address) {
    const char* text = reinterpret_cast<const char*>(address);
    return text ? text : "";
}

// The UTF-16 part of a MixedText whose ANSI part has `ansiLength` bytes: read
// byte-wise (it may start at an odd address), up to its zero unit and never
// beyond ansiLength + 1 units.
std::u16string widePartOf(const char* mixed, std::size_t ansiLength) {
    std::u16string units;
    // For the ANSI part "Hi", ansiLength is 2, so the units start at byte 3, behind H, i and the
    // NUL, and at most three units are read (bytes 3 to 8).
    const auto* p = reinterpret_cast<const unsigned char*>(mixed) + ansiLength + 1;
    for (std::size_t i = 0; i <= ansiLength; ++i) {
        // Low byte first: the bytes 0x41 0x04 give 0x0441. The shift binds tighter than the OR, so
        // no parentheses are needed.
        char16_t unit = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
        if (unit == 0)
            break;
        units += unit;
    }
    return units;
}

// The host's buffer for a text: the ANSI bytes and a NUL, then, for a
// MixedText, the UTF-16 units and a zero unit, little-endian.
std::vector<char> hostBuffer(const std::string& ansi, const std::u16string* wide) {
    // "A" with a wide part becomes the six bytes 41 00 41 00 00 00. Without one it is just 41 00,
    // and a reader must not look for units behind it; the record's Unicode flag has to agree with
    // what was built here.
    std::vector<char> buffer(ansi.begin(), ansi.end());
    buffer.push_back('\0');
    if (wide) {
        for (char16_t unit : *wide) {
            buffer.push_back(static_cast<char>(unit & 0xFF));
            buffer.push_back(static_cast<char>(unit >> 8));
        }
        buffer.push_back('\0');
        buffer.push_back('\0');
    }
    return buffer;
}

std::string randomName(const char* prefix) {
    // Eight hex digits follow the prefix, so "pmm" gives a name of 11 characters. A prefix too
    // long for the buffer would be cut by snprintf, not overrun it.
    std::random_device random;
    char name[40];
    std::snprintf(name, sizeof name, "%s%08x", prefix, static_cast<unsigned>(random()));
    return name;
}

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// --- UTF-8 -------------------------------------------------------------------------

std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts as half of a pair only if a low one follows. An unpaired
        // surrogate falls through to the three-byte branch below and is written like any other
        // unit, so D800 becomes ED A0 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // For the pair D83D DE00: 0x3D shifted by 10 is 0xF400, plus 0x200 and 0x10000 makes
            // U+1F600. The index then skips the second half, which would otherwise be written
            // again on its own.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 gives C3 A9: the upper bits (3) go into the lead byte, the lower six (0x29)
            // into the continuation byte. The longer forms below split the value in the same way,
            // six bits at a time.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. A byte from 0x80 to 0xBF cannot
        // begin a character and gives -1, which makes the sequence invalid below.
        int extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
        char32_t c = extra == 0   ? byte
                     : extra == 1 ? byte & 0x1F
                     : extra == 2 ? byte & 0x0F
                                  : byte & 0x07;
        // The last continuation byte must still lie within the text. For E2 82 at the very end,
        // extra is 2 but only one more byte is there, so the sequence is refused before anything
        // past the end is read.
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        if (!valid) {
            // Only one byte is given up, so a valid character right behind a broken one is still
            // found. The cut-off E2 82 therefore yields two replacement characters, one per byte.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (c >= 0x10000) {
            // The reverse of toUtf8: U+1F600 less 0x10000 is 0xF600, whose upper ten bits (0x3D)
            // give D83D and whose lower ten (0x200) give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// --- Messenger ---------------------------------------------------------------------

Messenger::Messenger(std::string pluginPath) : pluginPath_(std::move(pluginPath)) {
    // A folder with a random name, so that runs side by side do not share plugin copies. The
    // destructor removes it with all that is in it.
    fs::path root = fs::temp_directory_path() / randomName("pmm");
    std::error_code ec;
    fs::create_directories(root, ec);
    root_ = root.string();
    testutil::DialogHandlers handlers;
    handlers.passphrase = [this](const testutil::PromptShown& shown) -> std::optional<std::string> {
        // A dialog does not say which profile it belongs to. The thread that shows it is inside a
        // plugin call of some host, and that host leads to the profile; the PluginCall objects in
        // start and stop mark such calls for this purpose.
        Profile* profile = profileOf(Host::callInProgress(shown.thread));
        if (!profile)
            return std::nullopt; // nobody's call: cancel
        return profile->answerPrompt(shown);
    };
    handlers.notice = [this](const testutil::NoticeShown& shown) {
        // A notice shown outside any profile's plugin call is dropped, as there is no profile to
        // record it with.
        if (Profile* profile = profileOf(Host::callInProgress(shown.thread)))
            profile->recordNotice(shown);
    };
    handlers.keyChoice =
        [this](const testutil::KeyChoiceShown& shown) -> std::optional<std::size_t> {
        Profile* profile = profileOf(Host::callInProgress(shown.thread));
        if (!profile)
            return std::nullopt;
        return profile->answerKeyChoice(shown);
    };
    // Started last, when all three handlers are in place, since a dialog could be reported from
    // here on. The handlers hold this, so answering has to stop before the Messenger goes away.
    answering_ = testutil::startAnsweringDialogs(std::move(handlers));
}

// The order matters. Plugins are unloaded while dialogs are still being answered, so one that
// opens during unloading does not wait for a user. Then the answering stops, and only after that
// do the profiles go, because the handlers reach into them. The folder comes last, when the plugin
// copies in it are no longer loaded.
Messenger::~Messenger() {
    for (auto& profile : profiles_)
        profile->stop();
    testutil::stopAnsweringDialogs();
    profiles_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Finds the profile of that name or makes it on first use, not yet started. Each profile is a heap
// object of its own, so the returned reference and the peer pointers set by connect stay valid
// while further profiles are added.
Profile& Messenger::profile(const std::string& name) {
    for (auto& profile : profiles_)
        if (profile->name() == name)
            return *profile;
    fs::path directory = fs::path(root_) / lowered(name);
    std::error_code ec;
    fs::create_directories(directory, ec);
    std::unique_ptr<Host> host = Host::create(name);
    if (!host) {
        std::fprintf(stderr, "messenger: no host slot left for profile %s\n", name.c_str());
        // The function returns a reference and so has no way to report a failure; without a host
        // there is no profile to hand out.
        std::abort();
    }
    profiles_.emplace_back(new Profile(*this, name, std::move(host), directory.string()));
    return *profiles_.back();
}

// Each side gets a contact named after the other, and each contact keeps the handle under which
// the other side knows it, because every host gives out its own handles. toNetwork needs that
// handle to address the delivery. A second call for the same pair adds a second contact on both
// sides.
std::pair<ContactHandle, ContactHandle> Messenger::connect(Profile& a, Profile& b) {
    ContactHandle atA = a.addContact(b.name());
    ContactHandle atB = b.addContact(a.name());
    a.contacts_[atA].peer = &b;
    a.contacts_[atA].peerContact = atB;
    b.contacts_[atB].peer = &a;
    b.contacts_[atB].peerContact = atA;
    return {atA, atB};
}

Profile* Messenger::profileOf(Host* host) {
    for (auto& profile : profiles_)
        if (profile->host_.get() == host)
            return profile.get();
    return nullptr;
}

Messenger::Action::~Action() {
    // A nested action just counts down and leaves the queue to the outermost one. So a message
    // sent from within a plugin call is not delivered until the whole action around it is over.
    if (m_.depth_ > 1) {
        --m_.depth_;
        return;
    }
    // The outermost action ends: what is on the network arrives, which may
    // make more to deliver.
    while (!m_.pending_.empty()) {
        // Copied and taken off the queue before the delivery, because receive runs plugin code
        // that may send a reply and so append to both pending_ and wire_. The depth is lowered
        // only after the loop, so the Action that receive opens counts as nested and does not
        // start a second loop.
        Delivery next = m_.pending_.front();
        m_.pending_.pop_front();
        WireMessage message = m_.wire_[next.wireIndex];
        next.to->receive(next.contact, message);
    }
    --m_.depth_;
}

// --- Profile: set-up and services ----------------------------------------------------

Profile::Profile(Messenger& messenger, std::string name, std::unique_ptr<Host> host,
                 std::string directory)
    : messenger_(messenger), name_(std::move(name)), host_(std::move(host)),
      directory_(std::move(directory)) {
    // The services are in place before start, because the plugin may call them as early as in its
    // Load.
    registerServices();
}

void Profile::fault(const std::string& what) {
    messenger_.faults_.push_back(name_ + ": " + what);
}

Profile::Contact* Profile::contact(ContactHandle handle) {
    // Uses find and not [], so that asking for an unknown handle does not create a contact.
    auto it = contacts_.find(handle);
    return it == contacts_.end() ? nullptr : &it->second;
}

const Profile::Contact* Profile::contact(ContactHandle handle) const {
    auto it = contacts_.find(handle);
    return it == contacts_.end() ? nullptr : &it->second;
}

// These are the calls the plugin can make back into its messenger. Most return 0 for success and 1
// for a wrong argument, which is also noted as a fault. Those that return a handle or a pointer
// use 0 for failure instead. What the plugin's records point to is copied, so the copies outlast
// the call.
void Profile::registerServices() {
    Host& host = *host_;

    // --- language pack
    host.setService("LangPack/GetCodePage",
                    [this](HostWord, HostWord) -> HostWord { return codePage_; });
    host.setService("LangPack/TranslateDialog", [this](HostWord, HostWord l) -> HostWord {
        auto* record = reinterpret_cast<pellomar::TranslateDialogRecord*>(l);
        if (!record) {
            fault("LangPack/TranslateDialog without a record");
            return 1;
        }
        translateDialogs_.push_back(
            {record->size, record->flags, record->window, record->ignoreControls});
        testutil::translateWindowTexts(
            static_cast<std::uintptr_t>(record->window),
            [this](const std::string& text) { return host_->translated(text); });
        return 0;
    });

    // --- protocol chain
    host.setService("Proto/RegisterModule", [this](HostWord, HostWord l) -> HostWord {
        auto* record = reinterpret_cast<pellomar::ProtocolModule*>(l);
        if (!record) {
            fault("Proto/RegisterModule without a record");
            return 1;
        }
        registered_.push_back({record->size, record->name ? record->name : "", record->type});
        return 0;
    });
    host.setService("Proto/IsProtoOnContact", [this](HostWord w, HostWord l) -> HostWord {
        return carries(w, textAt(l)) ? 1 : 0;
    });
    host.setService("Proto/AddToContact", [this](HostWord w, HostWord l) -> HostWord {
        std::string module = textAt(l);
        // Noted before the contact is looked up, so that calls for unknown contacts show up in the
        // record too.
        addedToContacts_.push_back({w, module});
        Contact* c = contact(w);
        if (!c) {
            fault("Proto/AddToContact for an unknown contact");
            return 1;
        }
        // Adding a module twice leaves one entry. The order in this list does not decide the order
        // of the filters; filtersOn goes by registration.
        if (std::find(c->modules.begin(), c->modules.end(), module) == c->modules.end())
            c->modules.push_back(module);
        return 0;
    });
    host.setService("Proto/ChainSend", [this](HostWord w, HostWord l) -> HostWord {
        auto* call = reinterpret_cast<ChainCall*>(l);
        // Runs are keyed by the record's address, so a filter has to pass on the very record it
        // was given. A copy of it, a record whose run is over, or one travelling the other way is
        // refused with a fault.
        auto run = runs_.find(call);
        if (!call || run == runs_.end() || !run->second.sending || w < 0) {
            fault("Proto/ChainSend with a record that is not on its way out");
            return 1;
        }
        // w is the position the filter was called with, and the search goes on right behind it. A
        // filter that passed on some other number would repeat or skip its neighbours.
        return sendHop(static_cast<std::size_t>(w) + 1, *call);
    });
    host.setService("Proto/ChainRecv", [this](HostWord w, HostWord l) -> HostWord {
        auto* call = reinterpret_cast<ChainCall*>(l);
        auto run = runs_.find(call);
        if (!call || run == runs_.end() || run->second.sending || w < 0) {
            fault("Proto/ChainRecv with a record that is not on its way in");
            return 1;
        }
        return receiveHop(static_cast<std::size_t>(w) + 1, *call);
    });

    // --- contact list
    host.setService("CList/AddContactMenuItem", [this](HostWord, HostWord l) -> HostWord {
        auto* item = reinterpret_cast<MenuItem*>(l);
        if (!item) {
            fault("CList/AddContactMenuItem without a record");
            return 0;
        }
        MenuItemRecord record;
        // Handles differ between profiles, so that one profile's handle is
        // unknown to another.
        record.handle = static_cast<HostWord>(0x7000 + 0x100 * host_->slot() + menu_.size() + 1);
        record.size = item->size;
        record.name = item->name ? item->name : "";
        record.flags = item->flags;
        record.position = item->position;
        record.service = item->service ? item->service : "";
        menu_.push_back(record);
        return record.handle;
    });
    host.setService("CList/ModifyMenuItem", [this](HostWord w, HostWord l) -> HostWord {
        auto* item = reinterpret_cast<MenuItem*>(l);
        auto it = std::find_if(menu_.begin(), menu_.end(),
                               [w](const MenuItemRecord& r) { return r.handle == w; });
        if (!item || it == menu_.end()) {
            fault("CList/ModifyMenuItem for an unknown item");
            return 1;
        }
        // Narrowed to 32 bits first, so that the tests below work on the same bits whether or not
        // the word arrived sign-extended.
        const auto flags = static_cast<std::uint32_t>(item->flags);
        // The raw word is kept for every accepted call, even one that changes neither name nor
        // flags, so the history shows what the plugin asked for.
        it->changes.push_back(item->flags);
        if (flags & 0x80000000u) // the name changes
            it->name = item->name ? item->name : "";
        if (flags & static_cast<std::uint32_t>(pellomar::menuChangeFlags))
            it->flags = static_cast<HostWord>(flags & 0x0FFFFFFFu);
        return 0;
    });
    host.setService("CList/GetContactDisplayName", [this](HostWord w, HostWord) -> HostWord {
        Contact* c = contact(w);
        // Hands out the contact's own string, not a copy: the pointer is good as long as the
        // contact exists and its name is not changed. An unknown contact gives 0 without a fault.
        return c ? reinterpret_cast<HostWord>(c->name.c_str()) : 0;
    });

    // --- pages
    auto addPage = [this](HostWord w, HostWord l) -> HostWord {
        auto* page = reinterpret_cast<PageRecord*>(l);
        if (!page) {
            fault("a page without a record");
            return 1;
        }
        PageRecordCopy copy;
        copy.opaque = w;
        copy.size = page->size;
        copy.position = page->position;
        copy.title = page->title ? page->title : "";
        copy.group = page->group ? page->group : "";
        auto templateWord = reinterpret_cast<std::uintptr_t>(page->templateName);
        // By the Windows convention a template is named either by a string or by a number up to
        // 0xFFFF put in place of the pointer. Such a number must not be read as an address, so it
        // is stored as an id; a null pointer becomes id 0.
        if (templateWord <= 0xFFFF)
            copy.templateId = static_cast<HostWord>(templateWord);
        else
            copy.templateName = page->templateName;
        copy.dialogProc = page->dialogProc;
        copy.instance = page->instance;
        copy.flags = page->flags;
        pages_.push_back(copy);
        return 0;
    };
    host.setService("Opt/AddPage", addPage);
    host.setService("UserInfo/AddPage", addPage);

    // --- message window
    host.setService("SRMsg/SendCommand", [this](HostWord w, HostWord l) -> HostWord {
        if (!contact(w) || !l) {
            fault("SRMsg/SendCommand without a contact or a text");
            return 1;
        }
        // A message of its own that starts at the top of the chain, so the plugin's filters see it
        // like one the user typed, even though the plugin itself asked for it.
        sendAnsi(w, textAt(l), false);
        return 0;
    });
}

void Profile::setText(const std::string& key, const std::string& text, ContactHandle contact) {
    host_->setText(contact, key, text);
}

void Profile::setDword(const std::string& key, std::uint32_t value, ContactHandle contact) {
    host_->setDword(contact, key, value);
}

void Profile::setByte(const std::string& key, std::uint8_t value, ContactHandle contact) {
    host_->setByte(contact, key, value);
}

std::optional<std::string> Profile::text(const std::string& key, ContactHandle contact) const {
    auto value = host_->get(contact, key);
    // A setting of another type counts as missing here. number does the opposite: it takes
    // everything but text, so bytes and dwords both come back as 32-bit numbers.
    if (!value || value->type != pellomar::settingText)
        return std::nullopt;
    return value->text;
}

std::optional<std::uint32_t> Profile::number(const std::string& key, ContactHandle contact) const {
    auto value = host_->get(contact, key);
    if (!value || value->type == pellomar::settingText)
        return std::nullopt;
    return value->number;
}

void Profile::setTranslation(const std::string& english, const std::string& translated) {
    host_->setTranslation(english, translated);
}

// --- contacts ------------------------------------------------------------------------

ContactHandle Profile::addContact(const std::string& name, std::vector<std::string> modules) {
    ContactHandle handle = host_->addContact();
    Contact& c = contacts_[handle];
    c.name = name;
    c.modules = std::move(modules);
    // Before the start there is no plugin to tell. Afterwards the event is sent once name and
    // modules are filled in, so a handler that asks for them gets the final values.
    if (started_) {
        Messenger::Action action(messenger_);
        host_->notify("DB/Contact/Added", handle, 0);
    }
    return handle;
}

std::string Profile::displayName(ContactHandle handle) const {
    const Contact* c = contact(handle);
    return c ? c->name : std::string();
}

bool Profile::carries(ContactHandle handle, const std::string& module) const {
    const Contact* c = contact(handle);
    if (!c)
        return false;
    // The network protocol is on every known contact without being listed in its modules.
    return module == networkProtocol ||
           std::find(c->modules.begin(), c->modules.end(), module) != c->modules.end();
}

void Profile::removeModule(ContactHandle handle, const std::string& module) {
    if (Contact* c = contact(handle))
        c->modules.erase(std::remove(c->modules.begin(), c->modules.end(), module),
                         c->modules.end());
}

void Profile::setDeliversUnicode(ContactHandle handle, bool on) {
    if (Contact* c = contact(handle))
        c->deliversUnicode = on;
}

// --- the plugin ------------------------------------------------------------------------

bool Profile::start(bool modulesLoaded) {
    if (started_)
        return true;
    // A restart begins with empty lists of modules and menu items, as the new copy of the plugin
    // registers its own. Otherwise the old module entries would put filters into the chain twice.
    error_.clear();
    registered_.clear();
    menu_.clear();
    // A copy of its own under a name of its own: the system loads it as a
    // module of its own, with its own static state. A restart gets a new
    // copy: the system may keep the one it unloaded mapped, which must not
    // be overwritten.
    fs::path original(messenger_.pluginPath_);
    ++starts_;
    // For a profile "Anna" and a library "plugin.dll" the first start uses plugin-anna.dll and the
    // second plugin-anna-2.dll. The counter also rises for a start that fails, so its name is not
    // used again.
    const std::string run = starts_ > 1 ? "-" + std::to_string(starts_) : "";
    fs::path copy = fs::path(directory_) / (original.stem().string() + "-" + lowered(name_) + run +
                                            original.extension().string());
    std::error_code ec;
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error_ = "the plugin library could not be copied: " + ec.message();
        return false;
    }
    plugin_ = testutil::loadPlugin(copy.string());
    if (!plugin_.module || !plugin_.info || !plugin_.load || !plugin_.unload) {
        error_ = plugin_.module ? "an entry point is missing" : plugin_.error;
        testutil::unloadPlugin(plugin_);
        return false;
    }
    // Whatever the plugin sends while it loads stays queued until start returns.
    Messenger::Action action(messenger_);
    {
        // Marks the plugin as being called while the block lasts, so that a dialog it opens on
        // this thread finds its way to this profile.
        Host::PluginCall call(*host_);
        info_ = plugin_.info(0x00080000); // the messenger's version
    }
    int loaded;
    {
        Host::PluginCall call(*host_);
        loaded = plugin_.load(host_->link());
    }
    if (loaded != 0) {
        error_ = "Load returned " + std::to_string(loaded);
        return false;
    }
    // Set before the event below, so that a contact added while the event is handled is already
    // announced to the plugin.
    started_ = true;
    if (modulesLoaded)
        host_->notify("Miranda/System/ModulesLoaded", 0, 0);
    return true;
}

void Profile::stop() {
    if (plugin_.module) {
        if (plugin_.unload) {
            // The plugin's own Unload runs first, as a marked call so that its dialogs are
            // answered; the library can be released only when that code has returned.
            Host::PluginCall call(*host_);
            plugin_.unload();
        }
        testutil::unloadPlugin(plugin_);
        host_->forgetPlugin();
    }
    // The info record came from the library and may lie in its memory, so the pointer must not
    // outlive it.
    info_ = nullptr;
    started_ = false;
}

// --- messages ----------------------------------------------------------------------------

std::vector<std::string> Profile::filtersOn(const Contact& c) const {
    std::vector<std::string> filters;
    for (const RegisteredModule& module : registered_)
        if (module.type == pellomar::protocolTypeEncryption &&
            std::find(c.modules.begin(), c.modules.end(), module.name) != c.modules.end())
            filters.push_back(module.name);
    return filters;
}

SendResult Profile::send(ContactHandle contact, const std::string& text) {
    // The text comes in as UTF-8 and goes into the chain in the profile's code page, without a
    // wide part. sendUnicode adds the wide part, and with it the flag that selects the wide
    // services.
    return sendAnsi(contact, testutil::utf16ToCodePage(codePage_, fromUtf8(text)), false);
}

SendResult Profile::sendUnicode(ContactHandle contact, const std::string& text) {
    // A Unicode window holds the text exactly; its ANSI part is the text as
    // far as the code page holds it.
    const std::u16string wide = fromUtf8(text);
    return sendMixed(contact, testutil::utf16ToCodePage(codePage_, wide), &wide);
}

SendResult Profile::sendAnsi(ContactHandle handle, const std::string& bytes, bool unicode) {
    if (!unicode)
        return sendMixed(handle, bytes, nullptr);
    // The bytes are in the code page already, so the wide part can be derived from them and holds
    // nothing they do not.
    const std::u16string wide = testutil::codePageToUtf16(codePage_, bytes);
    return sendMixed(handle, bytes, &wide);
}

SendResult Profile::sendMixed(ContactHandle handle, const std::string& bytes,
                              const std::u16string* widePart) {
    Messenger::Action action(messenger_);
    SendResult result;
    Contact* c = contact(handle);
    if (!c) {
        fault("a message to an unknown contact");
        return result;
    }
    const bool unicode = widePart != nullptr;
    std::u16string wide = unicode ? *widePart : testutil::codePageToUtf16(codePage_, bytes);
    const std::vector<char> original = hostBuffer(bytes, unicode ? &wide : nullptr);
    // The filters get the working copy; the untouched one is kept to compare against once the
    // chain is done.
    std::vector<char> buffer = original;
    ChainCall call{handle, reinterpret_cast<HostWord>(sendChainMark), unicode ? unicodeFlag : 0,
                   reinterpret_cast<HostWord>(buffer.data())};
    // The record's address is its key for the whole run, so the record must stay where it is until
    // the erase below. The list of filters is fixed here: a module added to or removed from the
    // contact meanwhile counts from the next message on.
    runs_[&call] = {true, filtersOn(*c)};
    // Noted before the chain runs, so the history holds what the user wrote and not what a filter
    // made of it.
    c->sent.push_back(toUtf8(unicode ? wide : testutil::codePageToUtf16(codePage_, bytes)));
    result.result = sendHop(0, call);
    // The record is a local variable, and a later one may get the same address. An entry left
    // behind would let ChainSend accept a record whose run is over.
    runs_.erase(&call);
    result.flags = call.flags;
    // A filter may point the record at its own text on the way down, but has to put the host's
    // pointer back before it returns. The bytes themselves are compared separately, terminators
    // included.
    result.payloadRestored = call.payload == reinterpret_cast<HostWord>(buffer.data());
    result.textUnchanged = buffer == original;
    if (!result.payloadRestored)
        fault("the send record did not get the host's text back");
    if (!result.textUnchanged)
        fault("the host's text of a sent message was changed");
    // Compares the address of the chain word, not its letters, so another string with the same
    // content is a fault as well.
    if (call.contact != handle || call.chainWord != reinterpret_cast<HostWord>(sendChainMark))
        fault("the send record's contact or chain word was changed");
    return result;
}

// Looks for the next filter with a fitting service and calls it with its position. With A, B, C
// where B has none: A is called with 0 and passes on, the search starts at 1 and skips B, C is
// called with 2 and passes on, and from 3 the record goes to the network. The calls are nested, so
// each filter gets control back after the message is on the wire. A filter that does not pass the
// record on ends the message there, and its return value is the result.
HostWord Profile::sendHop(std::size_t position, ChainCall& call) {
    const ChainRun& run = runs_[&call];
    for (std::size_t i = position; i < run.modules.size(); ++i) {
        // Chosen anew at each hop, because the filter before may have changed the flag along with
        // the text.
        std::string service =
            run.modules[i] + ((call.flags & unicodeFlag) ? "/SendMsgW" : "/SendMsg");
        if (host_->pluginHasService(service))
            return host_->callPluginService(service, static_cast<HostWord>(i),
                                            reinterpret_cast<HostWord>(&call));
    }
    return toNetwork(call);
}

HostWord Profile::toNetwork(ChainCall& call) {
    Contact* c = contact(call.contact);
    const char* text = reinterpret_cast<const char*>(call.payload);
    if (!c || !text) {
        fault("the network got a record without a contact or a text");
        return 0;
    }
    WireMessage message;
    message.from = name_;
    message.to = c->peer ? c->peer->name() : "";
    // Reads the record as the last filter left it, so this is the text as it travels, up to its
    // first NUL.
    message.text = text;
    // The contact's setting decides whether a wide part travels, not the record's flag. A wide
    // record loses that part on a contact without Unicode, and an ANSI record gets one made from
    // its bytes on a contact with it.
    message.unicode = c->deliversUnicode;
    if (message.unicode)
        message.wide = (call.flags & unicodeFlag)
                           ? widePartOf(text, message.text.size())
                           : testutil::codePageToUtf16(codePage_, message.text);
    messenger_.wire_.push_back(message);
    // Queued, not delivered: the peer gets it when the outermost Action ends. For a contact
    // without a peer the message is on the wire record all the same, with an empty receiver.
    if (c->peer)
        messenger_.pending_.push_back({c->peer, c->peerContact, messenger_.wire_.size() - 1});
    // The count after adding, so the first message has id 1 at index 0, and 0 is left to mean
    // failure.
    return static_cast<HostWord>(messenger_.wire_.size()); // the protocol's message id
}

void Profile::receive(ContactHandle handle, const WireMessage& message) {
    Messenger::Action action(messenger_);
    Contact* c = contact(handle);
    if (!c)
        return;
    const std::vector<char> original =
        hostBuffer(message.text, message.unicode ? &message.wide : nullptr);
    std::vector<char> buffer = original;
    ReceivedEvent event{message.unicode ? static_cast<std::uint32_t>(unicodeFlag) : 0u, 1700000000u,
                        buffer.data()};
    ChainCall call{handle, reinterpret_cast<HostWord>(receiveChainMark), 0,
                   reinterpret_cast<HostWord>(&event)};
    std::vector<std::string> filters = filtersOn(*c);
    // With A, B on the way out, B worked on the text last, so on the way in B has to undo its part
    // first and A after it.
    std::reverse(filters.begin(), filters.end()); // up the chain from the network
    runs_[&call] = {false, filters};
    // Returns when the text has reached the window or a filter has kept it back. The checks below
    // then apply in both cases: event and record must be as they were handed over.
    receiveHop(0, call);
    runs_.erase(&call);
    if (event.text != buffer.data())
        fault("the received event did not get the host's text back");
    if (buffer != original)
        fault("the host's text of a received message was changed");
    if (call.payload != reinterpret_cast<HostWord>(&event) || call.contact != handle)
        fault("the receive record was changed");
}

HostWord Profile::receiveHop(std::size_t position, ChainCall& call) {
    const ChainRun& run = runs_[&call];
    // On the way in the payload is an event, not a text, so the flag that selects the service is
    // read from the event. Positions count in the reversed list. If a filter leaves no event
    // behind, the loop is skipped and toWindow reports it.
    auto* event = reinterpret_cast<ReceivedEvent*>(call.payload);
    for (std::size_t i = position; event && i < run.modules.size(); ++i) {
        std::string service =
            run.modules[i] + ((event->flags & unicodeFlag) ? "/RecvMessageW" : "/RecvMessage");
        if (host_->pluginHasService(service))
            return host_->callPluginService(service, static_cast<HostWord>(i),
                                            reinterpret_cast<HostWord>(&call));
    }
    return toWindow(call);
}

HostWord Profile::toWindow(ChainCall& call) {
    Contact* c = contact(call.contact);
    auto* event = reinterpret_cast<ReceivedEvent*>(call.payload);
    if (!c || !event || !event->text) {
        fault("the message window got a record without a contact or a text");
        return 0;
    }
    WindowMessage shown;
    shown.unicode = (event->flags & unicodeFlag) != 0;
    shown.ansi = event->text;
    // With the flag set, the window shows the wide part and keeps the ANSI part beside it, so a
    // test can compare the two. Without it the shown text comes from the bytes by way of the
    // profile's code page.
    if (shown.unicode) {
        shown.wide = widePartOf(event->text, shown.ansi.size());
        shown.text = toUtf8(shown.wide);
    } else {
        shown.text = toUtf8(testutil::codePageToUtf16(codePage_, shown.ansi));
    }
    c->window.push_back(shown);
    return nextEventId_++; // the stored event
}

const std::vector<WindowMessage>& Profile::window(ContactHandle handle) const {
    // The function returns a reference, so an unknown contact needs an empty list that outlives
    // the call.
    static const std::vector<WindowMessage> none;
    const Contact* c = contact(handle);
    return c ? c->window : none;
}

const std::vector<std::string>& Profile::sent(ContactHandle handle) const {
    static const std::vector<std::string> none;
    const Contact* c = contact(handle);
    return c ? c->sent : none;
}

// --- contact menu --------------------------------------------------------------------------

std::vector<MenuItemRecord> Profile::openMenu(ContactHandle contact) {
    Messenger::Action action(messenger_);
    // The plugin uses this event to adapt its items to the contact, so the list is copied after
    // it. The copy does not follow later changes.
    host_->notify("CList/PreBuildContactMenu", contact, 0);
    return menu_;
}

bool Profile::clickMenuItem(const std::string& name, ContactHandle contact) {
    Messenger::Action action(messenger_);
    // Opens the menu first, as a user would, so that names and hidden items are up to date for
    // this contact. The Action above spans both steps, so nothing is delivered between opening and
    // clicking.
    std::vector<MenuItemRecord> shown = openMenu(contact);
    auto it = std::find_if(shown.begin(), shown.end(), [&](const MenuItemRecord& item) {
        return item.name == name && !item.hidden();
    });
    // False both for an item that is not visible under that name and for one whose service the
    // plugin does not offer.
    if (it == shown.end() || !host_->pluginHasService(it->service))
        return false;
    host_->callPluginService(it->service, contact, 0);
    return true;
}

const MenuItemRecord* Profile::menuItem(const std::string& name) const {
    // Finds hidden items too, and does not open the menu, so it shows the state of the last
    // change. The pointer leads into menu_ and should not be kept while the plugin may add items
    // or be restarted.
    for (const MenuItemRecord& item : menu_)
        if (item.name == name)
            return &item;
    return nullptr;
}

// --- pages ------------------------------------------------------------------------------------

std::vector<PageRecordCopy> Profile::takePages() {
    std::vector<PageRecordCopy> pages;
    pages.swap(pages_);
    return pages;
}

std::vector<PageRecordCopy> Profile::openOptions() {
    Messenger::Action action(messenger_);
    // Drops pages that were added outside an opening, so the result holds just what the plugin
    // adds in answer to this event.
    pages_.clear();
    static int optionsDialog; // the word the event hands on, as the host's own dialog
    host_->notify("Opt/Initialise", reinterpret_cast<HostWord>(&optionsDialog), 0);
    return takePages();
}

std::vector<PageRecordCopy> Profile::openDetails(ContactHandle contact) {
    Messenger::Action action(messenger_);
    pages_.clear();
    static int detailsDialog;
    host_->notify("UserInfo/Initialise", reinterpret_cast<HostWord>(&detailsDialog), contact);
    std::vector<PageRecordCopy> pages = takePages();
    // The page record has no contact in it, so it is filled in here from the one the details were
    // opened for.
    for (PageRecordCopy& page : pages)
        page.contact = contact;
    return pages;
}

// --- the user at the dialogs ------------------------------------------------------------------

void Profile::willEnterPassphrase(const std::string& passphrase) {
    std::lock_guard<std::mutex> hold(dialogLock_);
    // Answers are used up in the order they were queued, one per prompt. The lock is needed
    // because a prompt may be answered on another thread than the one that queues.
    answers_.push_back(passphrase);
}

void Profile::willCancelPassphrase() {
    std::lock_guard<std::mutex> hold(dialogLock_);
    answers_.push_back(std::nullopt);
}

void Profile::willChooseKey(std::optional<std::size_t> entry) {
    std::lock_guard<std::mutex> hold(dialogLock_);
    keyAnswers_.push_back(entry);
}

std::vector<KeyChoice> Profile::keyChoices() const {
    std::lock_guard<std::mutex> hold(dialogLock_);
    return keyChoices_;
}

std::optional<std::size_t> Profile::answerKeyChoice(const testutil::KeyChoiceShown& shown) {
    std::lock_guard<std::mutex> hold(dialogLock_);
    std::optional<std::size_t> answer;
    // With no answer queued the result is empty, just like a queued cancel. The choice is recorded
    // either way, together with the answer it got.
    if (!keyAnswers_.empty()) {
        answer = keyAnswers_.front();
        keyAnswers_.pop_front();
    }
    keyChoices_.push_back({shown, answer});
    return answer;
}

std::vector<Prompt> Profile::prompts() const {
    std::lock_guard<std::mutex> hold(dialogLock_);
    return prompts_;
}

std::vector<Notice> Profile::notices() const {
    std::lock_guard<std::mutex> hold(dialogLock_);
    return notices_;
}

std::vector<Notice> Profile::noticesWhenThere(std::size_t count, int timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looks before it checks the time, so a timeout of 0 still gives one look, and a timeout
        // returns the notices seen so far, maybe fewer than count. The lock is held just inside
        // notices, so new ones can be recorded during the sleep.
        std::vector<Notice> seen = notices();
        if (seen.size() >= count || std::chrono::steady_clock::now() >= until)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Profile::clearDialogs() {
    std::lock_guard<std::mutex> hold(dialogLock_);
    prompts_.clear();
    notices_.clear();
    // Answers not yet used go as well, so that they do not slip into the prompts of the next step.
    answers_.clear();
    keyAnswers_.clear();
    keyChoices_.clear();
}

std::optional<std::string> Profile::answerPrompt(const testutil::PromptShown& shown) {
    Prompt prompt;
    prompt.userId = shown.userId;
    prompt.words = shown.text;
    if (shown.userId.empty()) {
        // One line: the prompt's words (translated), a blank, the user id.
        std::string words = host_->translated("Enter passphrase for the secret key of user:");
        // The words are 44 characters long in English, so with the blank 45 are compared and the
        // user id starts at index 45. A shorter text simply compares unequal, and after a match
        // the index is at most the end of the text, so substr cannot throw.
        if (shown.text.compare(0, words.size() + 1, words + " ") == 0) {
            prompt.words = words;
            prompt.userId = shown.text.substr(words.size() + 1);
        } else {
            // The line does not begin with the expected words, for instance because they were not
            // translated. The whole line then stands in both fields, so nothing of what was shown
            // is lost.
            prompt.userId = shown.text;
        }
    }
    std::lock_guard<std::mutex> hold(dialogLock_);
    std::optional<std::string> answer;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    // False for a queued cancel and for an empty queue alike; the prompt is recorded in both
    // cases.
    prompt.answered = answer.has_value();
    prompts_.push_back(prompt);
    return answer;
}

void Profile::recordNotice(const testutil::NoticeShown& shown) {
    std::lock_guard<std::mutex> hold(dialogLock_);
    notices_.push_back({shown.caption, shown.text});
}

} // namespace standin
