/*
 * Plays the messenger's side of the plugin interface inside the test process. The plugin calls
 * plain function pointers that carry no object, so each slot has its own compiled set of entry
 * functions, and the slot number built into them leads to the right Host. A service call is
 * recorded, looked up by name among the host's services and then the plugin's, and run outside the
 * host's lock. Memory calls go through a table of live blocks, which shows leaks and wrong frees
 * and can make allocations fail on request. Calls into a plugin are noted per thread, so that a
 * thread can be traced back to its host.
 */
#include "standin/host_standin.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "host/host.h"
#include "standin/language_pack.h"
#include "standin/test_platform.h"

namespace standin {

using pellomar::SettingReadRequest;
using pellomar::SettingValue;
using pellomar::SettingWriteRequest;

namespace {

// Slot 0 is the process-wide host; the others belong to hosts of their own.
Host* slotHosts[Host::slots] = {};
// Held while a slot is claimed in create() or given back in the destructor, so two hosts cannot
// take the same one.
std::mutex slotLock;

// Slot 0 goes through current(), which builds the host on first use; its entry in slotHosts stays
// null. For the other slots the entry is dereferenced unchecked, so a plugin must not call through
// its table once its host is destroyed.
Host& inSlot(int slot) {
    if (slot == 0)
        return Host::current();
    return *slotHosts[slot];
}

// The host each thread last called into, for the threads of a plugin's own
// (no host call runs on them, such as the start-up's worker): the host of the
// copy of the plugin that runs on it. A few threads at a time.
struct ThreadHost {
    unsigned long thread = 0;
    Host* host = nullptr;
};
std::mutex threadHostsLock;
ThreadHost threadHosts[64];
// Counts up without limit; the remainder by the table size picks the entry. The 65th distinct
// thread gets 64 % 64 = 0 and replaces the oldest entry.
std::size_t nextThreadHost = 0;

// A known thread has its entry updated in place, so a thread appears once and its latest host
// wins. Only a new thread uses up an entry.
void calledFrom(Host* host) {
    const unsigned long thread = testutil::currentThreadId();
    std::lock_guard<std::mutex> hold(threadHostsLock);
    for (ThreadHost& t : threadHosts) {
        if (t.thread == thread) {
            t.host = host;
            return;
        }
    }
    threadHosts[nextThreadHost++ % std::size(threadHosts)] = {thread, host};
}

Host* lastCalledFrom(unsigned long thread) {
    std::lock_guard<std::mutex> hold(threadHostsLock);
    for (const ThreadHost& t : threadHosts)
        if (t.thread == thread)
            return t.host;
    return nullptr;
}

// The table's entry points and the memory manager, with the host's calling
// convention; one set per slot, so each reaches its own host.
template <int S> HostWord PM_CDECL tableCallService(const char* service, HostWord w, HostWord l) {
    calledFrom(&inSlot(S));
    return inSlot(S).dispatch(service, w, l);
}
template <int S>
HostWord PM_CDECL tableHookEvent(const char* event, pellomar::HostHandler handler) {
    return inSlot(S).addHook(event, handler);
}
template <int S>
HostWord PM_CDECL tableCreateService(const char* name, pellomar::HostHandler handler) {
    return inSlot(S).addPluginService(name, handler);
}
template <int S> void* PM_CDECL memAlloc(std::size_t size) {
    return inSlot(S).allocate(size);
}
template <int S> void* PM_CDECL memRealloc(void* block, std::size_t size) {
    return inSlot(S).reallocate(block, size);
}
template <int S> void PM_CDECL memFree(void* block) {
    inSlot(S).release(block);
}

// The member types are taken from the interface structs, so an entry function whose signature or
// calling convention differs from the interface does not compile.
struct SlotEntries {
    decltype(pellomar::HostLink::callService) callService;
    decltype(pellomar::HostLink::hookEvent) hookEvent;
    decltype(pellomar::HostLink::createService) createService;
    decltype(pellomar::MemoryManager::alloc) alloc;
    decltype(pellomar::MemoryManager::realloc) realloc;
    decltype(pellomar::MemoryManager::free) free;
};

// Expands to one SlotEntries per index, in order: element 3 holds tableCallService<3>, memAlloc<3>
// and so on. The constructor and GetMMI rely on the index being the slot number.
template <std::size_t... S>
constexpr std::array<SlotEntries, sizeof...(S)> makeSlotEntries(std::index_sequence<S...>) {
    return {{{tableCallService<S>, tableHookEvent<S>, tableCreateService<S>, memAlloc<S>,
              memRealloc<S>, memFree<S>}...}};
}
constexpr auto slotEntries = makeSlotEntries(std::make_index_sequence<Host::slots>{});

// Calls into a plugin in progress, in the order they began, on every thread.
struct CallInProgress {
    unsigned long thread;
    Host* host;
};
std::mutex callLock;
std::vector<CallInProgress> callsInProgress;

// The answer when neither the host nor the plugin has the service; it differs from the 0 and 1
// that the built-ins use for success and failure.
constexpr HostWord serviceNotFound = static_cast<HostWord>(0x80000000u);

} // namespace

// The built-in services capture this, so a Host has to stay at its address; copying is deleted in
// the class for the same reason to hold.
Host::Host(int slot, std::string label) : slot_(slot), label_(std::move(label)) {
    const SlotEntries& entries = slotEntries[static_cast<std::size_t>(slot)];
    link_.hookEvent = entries.hookEvent;
    link_.createService = entries.createService;
    link_.callService = entries.callService;
    registerBuiltins();
}

// Frees what the plugin still holds, so check liveBlocks() before the host goes. The slot is
// cleared only if it names this host, after which create() can hand it out again.
Host::~Host() {
    for (auto& [block, size] : blocks_)
        std::free(block);
    std::lock_guard<std::mutex> hold(slotLock);
    if (slot_ > 0 && slotHosts[slot_] == this)
        slotHosts[slot_] = nullptr;
}

Host& Host::current() {
    static Host* theHost = new Host(0, "host"); // lives for the whole test process
    return *theHost;
}

// Takes the lowest free slot from 1 up, so with 8 slots at most 7 such hosts live at once. The
// lock covers both the search and the claim.
std::unique_ptr<Host> Host::create(const std::string& label) {
    std::lock_guard<std::mutex> hold(slotLock);
    for (int slot = 1; slot < slots; ++slot) {
        if (!slotHosts[slot]) {
            std::unique_ptr<Host> host(new Host(slot, label));
            slotHosts[slot] = host.get();
            return host;
        }
    }
    return nullptr;
}

Host::PluginCall::PluginCall(Host& host) {
    std::lock_guard<std::mutex> hold(callLock);
    callsInProgress.push_back({testutil::currentThreadId(), &host});
}

// Removes the newest entry of this thread, not simply the last one, because calls on different
// threads interleave. With T1:A, T2:B, T1:C in the list, the end of T1's inner call removes C and
// leaves A and B. The object must therefore be destroyed on the thread that made it.
Host::PluginCall::~PluginCall() {
    unsigned long thread = testutil::currentThreadId();
    std::lock_guard<std::mutex> hold(callLock);
    for (auto it = callsInProgress.end(); it != callsInProgress.begin();) {
        --it;
        if (it->thread == thread) {
            callsInProgress.erase(it);
            return;
        }
    }
}

Host* Host::callInProgress(unsigned long thread) {
    {
        // This lock is released at the end of the block, before lastCalledFrom() takes the other
        // one, so the two are not held together.
        std::lock_guard<std::mutex> hold(callLock);
        for (auto it = callsInProgress.rbegin(); it != callsInProgress.rend(); ++it)
            if (thread == 0 || it->thread == thread)
                return it->host;
    }
    // No host call on the thread: a thread of the plugin's own belongs to the
    // host it called into last.
    return thread == 0 ? nullptr : lastCalledFrom(thread);
}

// Resets the same object instead of making a new one, so references to the process-wide host and
// its link stay valid from test to test.
Host& Host::fresh() {
    Host& host = current();
    host.reset();
    return host;
}

// Slot, label and link stay as they are. The containers are cleared without the lock, so no other
// thread may be calling this host meanwhile.
void Host::reset() {
    services_.clear();
    pluginServices_.clear();
    hooks_.clear();
    calls_.clear();
    store_.clear();
    contacts_.clear();
    nextContact_ = 0x1000;
    translations_.clear();
    translationRequests_.clear();
    codePage_ = 1252;
    // Blocks still alive from an earlier test stay valid; only the counts restart.
    for (auto& [block, size] : blocks_)
        std::free(block);
    blocks_.clear();
    allocations_ = 0;
    badFrees_ = 0;
    writes_ = 0;
    failNext_ = 0;
    failAfter_ = -1;
    // Comes after services_ was emptied, so a built-in that a test replaced or removed is back in
    // its own form.
    registerBuiltins();
}

// The handlers are pointers into the plugin library and must not be called once it is unloaded.
// Recorded calls, settings and live blocks are kept, so a test can still look at them.
void Host::forgetPlugin() {
    pluginServices_.clear();
    hooks_.clear();
}

pellomar::HostLink* Host::link() {
    return &link_;
}

void Host::bindPlugin() {
    pellomar::bindHost(&link_);
}

// --- memory manager -------------------------------------------------------------

std::size_t Host::liveBlocks() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return blocks_.size();
}

std::size_t Host::blockSize(const void* block) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = blocks_.find(const_cast<void*>(block));
    return it == blocks_.end() ? 0 : it->second;
}

// Decides whether this allocation is to fail, and uses up the request; callers hold the lock.
// failNext_ goes first, and failAfter_ does not count down meanwhile. With failAfter_ at 2, two
// allocations succeed (2 to 1 to 0), the third sees 0, sets -1 for off and fails, and the fourth
// succeeds.
bool Host::allocationFails() {
    if (failNext_ > 0) {
        --failNext_;
        return true;
    }
    if (failAfter_ == 0) {
        failAfter_ = -1;
        return true;
    }
    if (failAfter_ > 0)
        --failAfter_;
    return false;
}

void* Host::allocate(std::size_t size) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (allocationFails())
        return nullptr;
    // At least one byte is requested, since malloc(0) may return null and would look like a
    // failure. The table keeps the size asked for, 0 included.
    void* block = std::malloc(size ? size : 1);
    if (block) {
        blocks_[block] = size;
        ++allocations_;
    }
    return block;
}

// Null acts as a plain allocation, as with the C realloc. Resizing a live block leaves
// totalAllocations() unchanged.
void* Host::reallocate(void* block, std::size_t size) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!block)
        return allocate(size);
    auto it = blocks_.find(block);
    // An unknown pointer is counted and refused here, because passing it to std::realloc would be
    // undefined behaviour.
    if (it == blocks_.end()) {
        ++badFrees_;
        return nullptr;
    }
    if (allocationFails())
        return nullptr;
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown)
        return nullptr;
    // The table changes only after success: a failed realloc leaves the old block alive, so it
    // must stay listed. The block may have moved, hence the new key.
    blocks_.erase(it);
    blocks_[grown] = size;
    return grown;
}

// Null is ignored and not counted. When a block is freed twice, the second call finds no entry, so
// it raises badFrees_ instead of reaching std::free.
void Host::release(void* block) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!block)
        return;
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
        ++badFrees_;
        return;
    }
    blocks_.erase(it);
    std::free(block);
}

// --- services and events ----------------------------------------------------------

void Host::setService(const std::string& name, Service service) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    services_[name] = std::move(service);
}

// Returns a copy, so a test can keep a built-in, register its own service under the name and call
// the kept one from it.
Service Host::service(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = services_.find(name);
    return it == services_.end() ? Service() : it->second;
}

void Host::removeService(const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    services_.erase(name);
}

bool Host::pluginHasService(const std::string& name) const {
    return pluginServices_.count(name) != 0;
}

// Goes straight to the plugin's handler, so nothing is added to calls(). The PluginCall makes
// callInProgress() name this host until the handler returns.
HostWord Host::callPluginService(const std::string& name, HostWord w, HostWord l) {
    auto it = pluginServices_.find(name);
    if (it == pluginServices_.end())
        return serviceNotFound;
    PluginCall call(*this);
    return it->second(w, l);
}

std::size_t Host::hookCount(const std::string& event) const {
    auto it = hooks_.find(event);
    return it == hooks_.end() ? 0 : it->second.size();
}

// Gives 0 when nothing is hooked. A handler's result does not stop the ones after it. Because the
// list is copied, a handler hooked during the event is first called at the next one.
HostWord Host::notify(const std::string& event, HostWord w, HostWord l) {
    HostWord result = 0;
    auto it = hooks_.find(event);
    if (it != hooks_.end()) {
        auto handlers = it->second; // a handler may hook more
        PluginCall call(*this);
        for (auto handler : handlers)
            result = handler(w, l);
    }
    return result;
}

std::size_t Host::callCount(const std::string& service) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::size_t n = 0;
    for (const ServiceCall& call : calls_)
        n += call.service == service;
    return n;
}

void Host::clearCalls() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    calls_.clear();
}

// The call is recorded even when nothing answers it. A host service hides a plugin service of the
// same name.
HostWord Host::dispatch(const char* service, HostWord w, HostWord l) {
    std::string name = service ? service : "";
    Service hostService;
    pellomar::HostHandler pluginService = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        calls_.push_back({name, w, l});
        auto it = services_.find(name);
        if (it != services_.end()) {
            // Copied so that the service can be replaced or removed while it runs. The lock is
            // dropped before the call, so a service that waits for another thread does not block
            // that thread's own host calls.
            hostService = it->second;
        } else {
            auto own = pluginServices_.find(name);
            if (own != pluginServices_.end())
                pluginService = own->second;
        }
    }
    if (hostService)
        return hostService(w, l);
    if (pluginService) {
        PluginCall call(*this);
        return pluginService(w, l);
    }
    return serviceNotFound;
}

// The number returned is the count of hooks on this event, so the first hook gets 1 and a
// successful result is not 0.
HostWord Host::addHook(const char* event, pellomar::HostHandler handler) {
    auto& list = hooks_[event ? event : ""];
    list.push_back(handler);
    return static_cast<HostWord>(list.size());
}

// Creating a name again replaces its handler and leaves the count alone: A gives 1, B gives 2, and
// A once more gives 2.
HostWord Host::addPluginService(const char* name, pellomar::HostHandler handler) {
    pluginServices_[name ? name : ""] = handler;
    return static_cast<HostWord>(pluginServices_.size());
}

// --- settings store ------------------------------------------------------------------

void Host::setText(ContactHandle contact, const std::string& key, const std::string& text,
                   const std::string& module) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    store_[{contact, module, key}] = StoredValue{pellomar::settingText, 0, text};
}

void Host::setByte(ContactHandle contact, const std::string& key, std::uint8_t value,
                   const std::string& module) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    store_[{contact, module, key}] = StoredValue{pellomar::settingByte, value, {}};
}

void Host::setDword(ContactHandle contact, const std::string& key, std::uint32_t value,
                    const std::string& module) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    store_[{contact, module, key}] = StoredValue{pellomar::settingDword, value, {}};
}

void Host::erase(ContactHandle contact, const std::string& key, const std::string& module) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    store_.erase({contact, module, key});
}

std::optional<StoredValue> Host::get(ContactHandle contact, const std::string& key,
                                     const std::string& module) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = store_.find({contact, module, key});
    if (it == store_.end())
        return std::nullopt;
    return it->second;
}

// --- contacts -------------------------------------------------------------------------

ContactHandle Host::addContact() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ContactHandle contact = nextContact_;
    nextContact_ += 0x10;
    contacts_.push_back(contact);
    return contact;
}

// --- language pack ----------------------------------------------------------------------

void Host::setTranslation(const std::string& english, const std::string& translated) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    translations_[english] = translated;
}

// An English text listed twice counts twice, and its later translation wins.
std::size_t Host::loadLanguagePack(const LanguagePack& pack) {
    std::size_t taken = 0;
    for (const LanguagePackEntry& entry : pack.entries) {
        if (entry.translation.empty())
            continue;
        setTranslation(entry.english, entry.translation);
        ++taken;
    }
    return taken;
}

// Unlike the TranslateString service, this leaves translationRequests() unchanged, so a test can
// use it without disturbing what it checks.
std::string Host::translated(const std::string& english) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = translations_.find(english);
    return it == translations_.end() ? english : it->second;
}

// --- the built-in services ----------------------------------------------------------------

void Host::registerBuiltins() {
    setService("Miranda/System/GetMMI", [this](HostWord, HostWord l) -> HostWord {
        auto* mmi = reinterpret_cast<pellomar::MemoryManager*>(l);
        // The caller must fill in size first. A struct of another size is refused before anything
        // is written to it.
        if (!mmi || mmi->size != static_cast<std::int32_t>(sizeof(pellomar::MemoryManager)))
            return 1;
        const SlotEntries& entries = slotEntries[static_cast<std::size_t>(slot_)];
        mmi->alloc = entries.alloc;
        mmi->realloc = entries.realloc;
        mmi->free = entries.free;
        return 0;
    });

    setService("DB/Contact/GetSetting", [this](HostWord w, HostWord l) -> HostWord {
        // Held from the lookup to the copy, so the stored value cannot change in between.
        // allocate() takes it again, which works because the mutex is recursive.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto* request = reinterpret_cast<SettingReadRequest*>(l);
        if (!request || !request->module || !request->key || !request->value)
            return 1;
        auto it = store_.find({w, request->module, request->key});
        if (it == store_.end())
            return 1;
        SettingValue& value = *request->value;
        value = SettingValue{};
        value.type = it->second.type;
        if (value.type == pellomar::settingText) {
            const std::string& text = it->second.text;
            // Text goes out as a block from this host's allocator, terminator included: "abc"
            // takes 4 bytes. It counts as live until the caller gives it back, and a failure
            // requested by a test hits text reads but not byte or dword reads.
            auto* copy = static_cast<char*>(allocate(text.size() + 1));
            if (!copy)
                return 1;
            std::memcpy(copy, text.c_str(), text.size() + 1);
            value.textValue = copy;
        } else if (value.type == pellomar::settingByte) {
            value.byteValue = static_cast<std::uint8_t>(it->second.number);
        } else {
            value.dwordValue = it->second.number;
        }
        return 0;
    });

    setService("DB/Contact/FreeVariant", [this](HostWord, HostWord l) -> HostWord {
        auto* value = reinterpret_cast<SettingValue*>(l);
        if (!value)
            return 1;
        if (value->type == pellomar::settingText && value->textValue) {
            release(value->textValue);
            // With the pointer and the type cleared, a second call on the same value does nothing
            // instead of counting as a bad free.
            value->textValue = nullptr;
        }
        value->type = 0;
        return 0;
    });

    setService("DB/Contact/WriteSetting", [this](HostWord w, HostWord l) -> HostWord {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto* request = reinterpret_cast<SettingWriteRequest*>(l);
        if (!request || !request->module || !request->key)
            return 1;
        // Counted before the type is checked, so a write of an unknown type raises writes()
        // although it stores nothing and returns 1.
        ++writes_;
        StoredValue stored;
        stored.type = request->value.type;
        switch (stored.type) {
        case pellomar::settingText:
            stored.text = request->value.textValue ? request->value.textValue : "";
            break;
        case pellomar::settingByte:
            stored.number = request->value.byteValue;
            break;
        case pellomar::settingDword:
            stored.number = request->value.dwordValue;
            break;
        default:
            return 1;
        }
        store_[{w, request->module, request->key}] = stored;
        return 0;
    });

    setService("DB/Contact/FindFirst", [this](HostWord, HostWord) -> HostWord {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        return contacts_.empty() ? 0 : contacts_.front();
    });

    // With contacts 0x1000 and 0x1010, FindNext gives 0x1010 for the first and 0 for the second.
    // An unknown handle also gives 0. Writing the bound as i + 1 keeps it right for an empty list,
    // where size() - 1 would wrap around.
    setService("DB/Contact/FindNext", [this](HostWord w, HostWord) -> HostWord {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (std::size_t i = 0; i + 1 < contacts_.size(); ++i)
            if (contacts_[i] == w)
                return contacts_[i + 1];
        return 0;
    });

    setService("LangPack/GetCodePage",
               [this](HostWord, HostWord) -> HostWord { return codePage_.load(); });

    setService("LangPack/TranslateString", [this](HostWord, HostWord l) -> HostWord {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const char* english = reinterpret_cast<const char*>(l);
        if (!english)
            return 0;
        translationRequests_.push_back(english);
        auto it = translations_.find(english);
        // Without a translation the caller gets its own pointer back.
        if (it == translations_.end())
            return l;
        // Points into the stored translation, so it holds only until that entry is replaced or the
        // host is reset. The caller must not free it: it is not a block of the allocator.
        return reinterpret_cast<HostWord>(it->second.c_str());
    });
}

} // namespace standin
