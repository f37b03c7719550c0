/*
 * Routes the plugin's traffic with the host through one stored entry-point table. Service calls,
 * event hooks and service creation each check that table, and the settings and translation
 * functions are built on callService. The allocator is a second piece of shared state, fetched
 * through that same path, so bindHost has to run before the rest is of use. Text read from the
 * store is copied out before the host's block is given back.
 */
#include "host/host.h"

#include <cstring>

namespace pellomar {

void* pluginInstance = nullptr;

namespace {
HostLink* link_ = nullptr;
MemoryManager memory_{};
} // namespace

// The table is stored first because the request for the allocator already travels through
// callService, which reads link_.
void bindHost(HostLink* link) {
    link_ = link;
    // Clearing the record drops the functions of an earlier binding; if the host then fills in
    // nothing, hostAlloc and hostRealloc return null and hostFree does nothing.
    memory_ = MemoryManager{};
    memory_.size = sizeof(MemoryManager);
    callService("Miranda/System/GetMMI", 0, reinterpret_cast<HostWord>(&memory_));
}

void* hostAlloc(std::size_t size) {
    return memory_.alloc ? memory_.alloc(size) : nullptr;
}

void* hostRealloc(void* block, std::size_t size) {
    return memory_.realloc ? memory_.realloc(block, size) : nullptr;
}

// Null is accepted, so the result of a failed hostAlloc can be passed on unchecked.
void hostFree(void* block) {
    if (block && memory_.free)
        memory_.free(block);
}

HostWord callService(const char* service, HostWord w, HostWord l) {
    return link_ && link_->callService ? link_->callService(service, w, l) : 0;
}

HostWord hookEvent(const char* event, HostHandler handler) {
    return link_ && link_->hookEvent ? link_->hookEvent(event, handler) : 0;
}

HostWord createService(const char* service, HostHandler handler) {
    return link_ && link_->createService ? link_->createService(service, handler) : 0;
}

namespace {

// Asks the store for a setting; true when it exists. A text value must be
// released with releaseValue.
bool readSetting(ContactHandle contact, const char* key, SettingValue& value) {
    value = SettingValue{};
    SettingReadRequest request{moduleName, key, &value};
    return callService("DB/Contact/GetSetting", contact, reinterpret_cast<HostWord>(&request)) == 0;
}

void releaseValue(SettingValue& value) {
    callService("DB/Contact/FreeVariant", 0, reinterpret_cast<HostWord>(&value));
}

void writeSetting(ContactHandle contact, const char* key, const SettingValue& value) {
    SettingWriteRequest request{moduleName, key, value};
    callService("DB/Contact/WriteSetting", contact, reinterpret_cast<HostWord>(&request));
}

} // namespace

// Both outputs get their failure values before the store is asked, so an early return leaves no
// stale text or flag behind. With a capacity of 0 there is no room even for the terminator, and
// dest is not touched.
bool readTextSetting(ContactHandle contact, const char* key, char* dest, std::size_t capacity,
                     bool* cut) {
    if (cut)
        *cut = false;
    if (capacity == 0)
        return false;
    dest[0] = '\0';
    SettingValue value;
    if (!readSetting(contact, key, value))
        return false;
    bool isText = value.type == settingText && value.textValue;
    if (isText) {
        const std::size_t length = std::strlen(value.textValue);
        // One byte stays free for the terminator: with a capacity of 8, a text of 7 characters
        // fits whole, while one of 8 is copied as 7 and reported as cut.
        const std::size_t copied = length < capacity ? length : capacity - 1;
        std::memcpy(dest, value.textValue, copied);
        dest[copied] = '\0';
        if (cut)
            *cut = copied < length;
    }
    // This must follow the copy, since textValue points into the host's block. It also runs for a
    // value of another type.
    releaseValue(value);
    return isText;
}

char* readWholeTextSetting(ContactHandle contact, const char* key) {
    SettingValue value;
    if (!readSetting(contact, key, value))
        return nullptr;
    char* copy = nullptr;
    if (value.type == settingText && value.textValue) {
        const std::size_t length = std::strlen(value.textValue);
        copy = static_cast<char*>(hostAlloc(length + 1));
        // length + 1 takes the terminator along.
        if (copy)
            std::memcpy(copy, value.textValue, length + 1);
    }
    releaseValue(value);
    return copy;
}

namespace {

// A number setting as the store hands it back: false when it is missing or a text.
bool readNumberSetting(ContactHandle contact, const char* key, SettingValue& value) {
    if (!readSetting(contact, key, value))
        return false;
    if (value.type == settingText) {
        // The caller gets no value to release when this returns false, so the text has to be given
        // back here.
        releaseValue(value);
        return false;
    }
    return true;
}

} // namespace

bool readByteSetting(ContactHandle contact, const char* key, std::uint8_t& result) {
    SettingValue value;
    if (!readNumberSetting(contact, key, value))
        return false;
    result = value.byteValue;
    return true;
}

bool readDwordSetting(ContactHandle contact, const char* key, std::uint32_t& result) {
    SettingValue value;
    if (!readNumberSetting(contact, key, value))
        return false;
    // The type picks the union member: a setting stored as the byte 5 is read through byteValue
    // and widened to 5.
    result = value.type == settingByte ? value.byteValue : value.dwordValue;
    return true;
}

void writeTextSetting(ContactHandle contact, const char* key, const char* text) {
    SettingValue value{};
    value.type = settingText;
    // The record's field is not const because it also serves reads; the cast only makes the types
    // fit.
    value.textValue = const_cast<char*>(text);
    writeSetting(contact, key, value);
}

void writeByteSetting(ContactHandle contact, const char* key, std::uint8_t byte) {
    SettingValue value{};
    value.type = settingByte;
    value.byteValue = byte;
    writeSetting(contact, key, value);
}

void writeDwordSetting(ContactHandle contact, const char* key, std::uint32_t dword) {
    SettingValue value{};
    value.type = settingDword;
    value.dwordValue = dword;
    writeSetting(contact, key, value);
}

const char* translate(const char* english) {
    if (!english)
        return "";
    auto translated = reinterpret_cast<const char*>(
        callService("LangPack/TranslateString", 0, reinterpret_cast<HostWord>(english)));
    // A 0 from callService, as when no host is bound, falls back to the English text.
    return translated ? translated : english;
}

} // namespace pellomar
