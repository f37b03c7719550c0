// The messenger's side of the plugin interface: its table of entry points and
// the records that cross it. Every record is laid out as the 32-bit host lays
// it out; natively the same fields are pointer-sized words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/callconv.h"

namespace pellomar {

// A word as the host passes it: 32 bits on the target, pointer-sized natively.
using HostWord = std::intptr_t;
// An opaque contact handle; 0 addresses the user's own settings.
using ContactHandle = HostWord;

// Every service and hook handler takes two words and returns one, cdecl.
using HostHandler = HostWord(PM_CDECL*)(HostWord, HostWord);

// The host's table of entry points. Only hookEvent (4th), createService (7th)
// and callService (10th) are used; the other slots are the host's own.
struct HostLink {
    HostWord(PM_CDECL* reserved1)(const char*);
    int(PM_CDECL* reserved2)(HostWord);
    int(PM_CDECL* reserved3)(HostWord, HostWord, HostWord);
    HostWord(PM_CDECL* hookEvent)(const char* event, HostHandler handler);
    HostWord(PM_CDECL* reserved5)(const char*, HostWord, unsigned);
    int(PM_CDECL* reserved6)(HostWord);
    HostWord(PM_CDECL* createService)(const char* service, HostHandler handler);
    HostWord(PM_CDECL* reserved8)(const char*, HostWord);
    int(PM_CDECL* reserved9)(HostWord);
    HostWord(PM_CDECL* callService)(const char* service, HostWord w, HostWord l);
    // The host's table goes on; nothing behind callService is read.
};

// "Miranda/System/GetMMI": the host's allocator.
struct MemoryManager {
    std::int32_t size; // 16 on the target
    void*(PM_CDECL* alloc)(std::size_t size);
    void*(PM_CDECL* realloc)(void* block, std::size_t size); // null allocates
    void(PM_CDECL* free)(void* block);
};

// Value types of the settings store.
enum SettingType : std::uint8_t {
    settingByte = 1,
    settingDword = 4,
    settingText = 255,
};

// Value record: a type byte, then one word holding the value.
struct SettingValue {
    std::uint8_t type;
    union {
        std::uint8_t byteValue;
        std::uint32_t dwordValue;
        char* textValue; // allocated by the host for a read
        HostWord word;
    };
};

// "DB/Contact/GetSetting" request.
struct SettingReadRequest {
    const char* module;
    const char* key;
    SettingValue* value;
};

// "DB/Contact/WriteSetting" request: the value record in place.
struct SettingWriteRequest {
    const char* module;
    const char* key;
    SettingValue value;
};

// Bit of ChainCall::flags and ReceivedEvent::flags: the text is a MixedText.
inline constexpr HostWord unicodeFlag = 2;

// The record a protocol chain service receives as its second argument.
struct ChainCall {
    ContactHandle contact;
    HostWord chainWord; // the host's; never read or changed
    HostWord flags;
    HostWord payload; // send: the text; receive: a ReceivedEvent*
};

// The host's record of one received message.
struct ReceivedEvent {
    std::uint32_t flags;
    std::uint32_t timestamp; // never read or changed
    char* text;
};

// "Proto/RegisterModule" record.
struct ProtocolModule {
    std::int32_t size; // 12
    const char* name;
    std::int32_t type; // 2000: encryption filter
};
inline constexpr std::int32_t protocolTypeEncryption = 2000;

// "CList/AddContactMenuItem" and "CList/ModifyMenuItem" record.
struct MenuItem {
    HostWord size; // 40 on the target
    const char* name;
    HostWord flags;
    HostWord position;
    HostWord icon;
    const char* service;
    HostWord popupPosition;
    const char* popupName;
    HostWord hotKey;
    const char* contactOwner;
};
// Marks of "CList/ModifyMenuItem": which fields of the record change.
inline constexpr HostWord menuChangeName = static_cast<HostWord>(0x80000000u);
inline constexpr HostWord menuChangeFlags = 0x40000000;
inline constexpr HostWord menuChecked = 2;
inline constexpr HostWord menuHidden = 4;
inline constexpr HostWord menuNotOffline = 8;

// "Opt/AddPage" and "UserInfo/AddPage" record.
struct PageRecord {
    HostWord size; // 60 on the target
    HostWord position;
    const char* title;
    HostWord dialogProc;
    const char* templateName; // a resource number in the low word
    HostWord instance;
    HostWord icon;
    const char* group;
    HostWord groupPosition;
    HostWord groupIcon;
    HostWord flags;
    HostWord reserved1;
    HostWord reserved2;
    HostWord reserved3;
    HostWord reserved4;
};

// "LangPack/TranslateDialog" record.
struct TranslateDialogRecord {
    HostWord size; // 16 on the target
    HostWord flags;
    HostWord window;
    HostWord ignoreControls;
};

// The plugin information record returned by MirandaPluginInfo.
struct PluginInfo {
    std::int32_t size; // 40 on the target
    const char* shortName;
    std::uint32_t version;
    const char* description;
    const char* author;
    const char* authorEmail;
    const char* copyright;
    const char* homepage;
    std::uint32_t flags;
    std::int32_t replacesDefaultModule;
};

// The layout the 32-bit host relies on, checked where the words are 32 bits.
inline constexpr bool hostWords32 = sizeof(void*) == 4;
static_assert(!hostWords32 || (offsetof(HostLink, hookEvent) == 12));
static_assert(!hostWords32 || (offsetof(HostLink, createService) == 24));
static_assert(!hostWords32 || (offsetof(HostLink, callService) == 36));
static_assert(!hostWords32 || (sizeof(MemoryManager) == 16));
static_assert(!hostWords32 || (sizeof(SettingValue) == 8 && offsetof(SettingValue, word) == 4));
static_assert(!hostWords32 || (sizeof(SettingReadRequest) == 12));
static_assert(!hostWords32 ||
              (sizeof(SettingWriteRequest) == 16 && offsetof(SettingWriteRequest, value) == 8));
static_assert(!hostWords32 || (sizeof(ChainCall) == 16 && offsetof(ChainCall, flags) == 8 &&
                               offsetof(ChainCall, payload) == 12));
static_assert(!hostWords32 || (sizeof(ReceivedEvent) == 12 && offsetof(ReceivedEvent, text) == 8));
static_assert(!hostWords32 || (sizeof(ProtocolModule) == 12));
static_assert(!hostWords32 ||
              (sizeof(MenuItem) == 40 && offsetof(MenuItem, flags) == 8 &&
               offsetof(MenuItem, position) == 12 && offsetof(MenuItem, service) == 20));
static_assert(!hostWords32 ||
              (sizeof(PageRecord) == 60 && offsetof(PageRecord, title) == 8 &&
               offsetof(PageRecord, templateName) == 16 && offsetof(PageRecord, group) == 28 &&
               offsetof(PageRecord, flags) == 40));
static_assert(!hostWords32 || (sizeof(TranslateDialogRecord) == 16));
static_assert(!hostWords32 || (sizeof(PluginInfo) == 40 && offsetof(PluginInfo, flags) == 32));

} // namespace pellomar
