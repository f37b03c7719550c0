// The host stand-in: our own implementation of the messenger's side of the
// plugin interface (entry-point table, memory manager, services and events,
// settings store, contacts, language pack), as the fixture for every test
// above the engine. One process-wide host, as the real one is; beside it,
// hosts of their own (one per messenger profile), each with its own table of
// entry points, so that several copies of the plugin can run in one process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host_link.h"

namespace standin {

using pellomar::ContactHandle;
using pellomar::HostWord;

using Service = std::function<HostWord(HostWord, HostWord)>;

struct LanguagePack;

// What the store holds for one key.
struct StoredValue {
    std::uint8_t type = 0; // 1 byte, 4 dword, 255 text
    std::uint32_t number = 0;
    std::string text;
};

// One call the plugin made through callService.
struct ServiceCall {
    std::string service;
    HostWord w;
    HostWord l;
};

class Host {
  public:
    // The one host of the process, reset to a fresh profile.
    static Host& fresh();
    static Host& current();

    // A host of its own, with a table of entry points and a memory manager
    // that reach only it; null when every slot is taken. label names it in
    // reports (the profile's name).
    static std::unique_ptr<Host> create(const std::string& label);
    // Hosts that can exist at once, the process-wide one included.
    static constexpr int slots = 8;
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    const std::string& label() const { return label_; }
    int slot() const { return slot_; }
    // The plugin library is gone: its services and hooks with it.
    void forgetPlugin();

    // --- calls into the plugin, per thread ------------------------------------
    // While one lives, this host has a call into its plugin in progress on the
    // calling thread (hooks, services, Load and Unload go through one).
    class PluginCall {
      public:
        explicit PluginCall(Host& host);
        ~PluginCall();
        PluginCall(const PluginCall&) = delete;
        PluginCall& operator=(const PluginCall&) = delete;
    };
    // The host whose plugin call on that thread began last and is still in
    // progress; with thread 0, the one on any thread. On a thread of the
    // plugin's own (its start-up's worker): the host it called into last.
    // Null when none.
    static Host* callInProgress(unsigned long thread);

    // Empties everything: services, hooks, store, contacts, translations and
    // the allocation counts. The built-in services are registered again.
    void reset();

    pellomar::HostLink* link();
    // bindHost with this host's table, as Load does.
    void bindPlugin();

    // --- memory manager -----------------------------------------------------
    // Blocks handed out by the host's allocator and not yet freed.
    std::size_t liveBlocks() const;
    // The size asked for when a live block was allocated or last resized; 0
    // for a pointer that is not a live block.
    std::size_t blockSize(const void* block) const;
    std::size_t totalAllocations() const { return allocations_; }
    // Frees of pointers the allocator never handed out (must stay 0).
    std::size_t badFrees() const { return badFrees_; }
    // The next n allocations (alloc or realloc) fail.
    void failAllocations(int n) { failNext_ = n; }
    // The next allocation after skip successful ones fails.
    void failAllocationAfter(int skip) { failAfter_ = skip; }

    // --- services and events --------------------------------------------------
    // Host services the plugin may call (the built-ins can be replaced).
    void setService(const std::string& name, Service service);
    // The service registered under that name (empty when none is).
    Service service(const std::string& name) const;
    void removeService(const std::string& name);
    // Services the plugin created with createService.
    bool pluginHasService(const std::string& name) const;
    HostWord callPluginService(const std::string& name, HostWord w, HostWord l);
    // Hooks the plugin placed; notify calls each in order and returns the last result.
    std::size_t hookCount(const std::string& event) const;
    HostWord notify(const std::string& event, HostWord w, HostWord l);
    // Every callService the plugin made, in order.
    const std::vector<ServiceCall>& calls() const { return calls_; }
    std::size_t callCount(const std::string& service) const;
    // Forgets the calls made so far; safe while other threads call.
    void clearCalls();

    // --- settings store -------------------------------------------------------
    void setText(ContactHandle contact, const std::string& key, const std::string& text,
                 const std::string& module = "PellomarPlugin");
    void setByte(ContactHandle contact, const std::string& key, std::uint8_t value,
                 const std::string& module = "PellomarPlugin");
    void setDword(ContactHandle contact, const std::string& key, std::uint32_t value,
                  const std::string& module = "PellomarPlugin");
    void erase(ContactHandle contact, const std::string& key,
               const std::string& module = "PellomarPlugin");
    std::optional<StoredValue> get(ContactHandle contact, const std::string& key,
                                   const std::string& module = "PellomarPlugin") const;
    // Number of writes the plugin made through "DB/Contact/WriteSetting".
    std::size_t writes() const { return writes_; }

    // --- contacts ---------------------------------------------------------------
    ContactHandle addContact();
    const std::vector<ContactHandle>& contacts() const { return contacts_; }

    // --- language pack ------------------------------------------------------------
    // The ANSI code page "LangPack/GetCodePage" answers: 1252 until set.
    void setCodePage(unsigned codePage) { codePage_ = codePage; }
    unsigned codePage() const { return codePage_; }
    void setTranslation(const std::string& english, const std::string& translated);
    // Every entry of a language pack file with a translation (an empty one
    // leaves the English text); the number of translations taken.
    std::size_t loadLanguagePack(const LanguagePack& pack);
    // The translation of a text, or the text itself.
    std::string translated(const std::string& english) const;
    // The English texts asked for, in order.
    const std::vector<std::string>& translationRequests() const { return translationRequests_; }

    // Internal: the table's entry points reach the host through these.
    HostWord dispatch(const char* service, HostWord w, HostWord l);
    HostWord addHook(const char* event, pellomar::HostHandler handler);
    HostWord addPluginService(const char* name, pellomar::HostHandler handler);
    void* allocate(std::size_t size);
    void* reallocate(void* block, std::size_t size);
    void release(void* block);

  private:
    explicit Host(int slot, std::string label);
    bool allocationFails();
    void registerBuiltins();

    using Key = std::tuple<ContactHandle, std::string, std::string>;
    int slot_;
    std::string label_;
    pellomar::HostLink link_{};
    std::map<std::string, Service> services_;
    std::map<std::string, pellomar::HostHandler> pluginServices_;
    std::map<std::string, std::vector<pellomar::HostHandler>> hooks_;
    std::vector<ServiceCall> calls_;
    std::map<Key, StoredValue> store_;
    std::vector<ContactHandle> contacts_;
    ContactHandle nextContact_ = 0x1000;
    std::map<std::string, std::string> translations_;
    std::atomic<unsigned> codePage_{1252};
    std::vector<std::string> translationRequests_;
    // The plugin may call the host on several threads at once: every table
    // below is touched under this lock (services run outside it).
    mutable std::recursive_mutex lock_;
    std::map<void*, std::size_t> blocks_;
    std::size_t allocations_ = 0;
    std::size_t badFrees_ = 0;
    std::size_t writes_ = 0;
    int failNext_ = 0;
    int failAfter_ = -1;
};

} // namespace standin
