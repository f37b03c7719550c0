#include "engine/tempfile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "config/log.h"
#include "config/settings.h"
#include "engine/runner.h"
#include "engine/text.h"
#include "host/host.h"
#include "host/test_hooks.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/secure.h"

namespace pellomar {

namespace {

using platform::File;

// 26 base-32 characters: 130 bits from the secure random source.
constexpr std::size_t randomChars = 26;

RandomSource randomSource = nullptr;

} // namespace

void setTempNameRandomSource(RandomSource source) {
    randomSource = source;
}

bool makeTempFileName(const char* directory, char* name, std::size_t capacity) {
    if (!name || capacity == 0)
        return false;
    name[0] = '\0';
    if (!directory)
        return false;
    unsigned char bytes[randomChars];
    RandomSource source = randomSource ? randomSource : platform::secureRandom;
    if (!source(bytes, sizeof bytes))
        return false;
    char part[4 + randomChars + 1] = "";
    std::snprintf(part, sizeof part, "%spm", platform::pathSeparator());
    std::size_t used = std::strlen(part);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuv";
    for (unsigned char b : bytes)
        part[used++] = digits[b & 31];
    part[used] = '\0';
    platform::secureZero(bytes, sizeof bytes);

    std::size_t dirLength = std::strlen(directory);
    if (dirLength + used + 1 > capacity)
        return false;
    std::memcpy(name, directory, dirLength);
    std::memcpy(name + dirLength, part, used + 1);
    return true;
}

bool writeToFile(const char* directory, char* name, std::size_t capacity, const char* text,
                 bool withNul) {
    if (!name || !text)
        return false;
    if (!makeTempFileName(directory, name, capacity)) {
        logEntry("writeToFile", "filename:");
        return false;
    }
    File f(platform::createExclusiveFile(name));
    if (!f) {
        logEntry("writeToFile", "filename:", name);
        return false;
    }
    std::size_t size = std::strlen(text) + (withNul ? 1 : 0);
    bool complete = std::fwrite(text, 1, size, f.get()) == size;
    complete = (std::fclose(f.release()) == 0) && complete;
    if (!complete)
        std::remove(name);
    return complete;
}

bool readFromFile(char** textVariable, const char* name, bool* tooLarge) {
    if (tooLarge)
        *tooLarge = false;
    if (!textVariable)
        return false;
    if (!name)
        return freeText(textVariable);
    if (!*textVariable) {
        *textVariable = static_cast<char*>(hostAlloc(1));
        if (!*textVariable)
            return false;
        **textVariable = '\0';
    }
    File f(std::fopen(name, "rb"));
    if (!f) {
        logEntry("readFromFile", "couldn't open handle for:\n", name);
        return freeText(textVariable);
    }
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0)
        size = std::ftell(f.get());
    if (size < 0) {
        logEntry("readFromFile", "couldn't get filesize for:\n", name);
        return freeText(textVariable);
    }
    // What gpg made of a few kilobytes may be a gigabyte: it is not taken in.
    if (static_cast<unsigned long>(size) > gpgDataLimit) {
        logEntry("readFromFile", "file longer than 4 MB, not read:\n", name);
        if (tooLarge)
            *tooLarge = true;
        return freeText(textVariable);
    }
    std::fseek(f.get(), 0, SEEK_SET);
    auto* grown =
        static_cast<char*>(hostRealloc(*textVariable, static_cast<std::size_t>(size) + 1));
    if (!grown) {
        logEntry("readFromFile", "memory reallocation error for:\n", name);
        return freeText(textVariable);
    }
    *textVariable = grown;
    std::size_t read = std::fread(grown, 1, static_cast<std::size_t>(size), f.get());
    grown[read] = '\0';
    if (read < static_cast<std::size_t>(size))
        return freeText(textVariable);
    return true;
}

bool fileExists(const char* path) {
    if (!path || !*path)
        return false;
    File f(std::fopen(path, "r"));
    return f != nullptr;
}

bool TempFolder::make() {
    remove();
    if (!settingUsable(PluginSettings.Tempdir)) {
        logEntry("TempFolder", "the stored Tempdir is too long for its field, not used");
        return false;
    }
    if (!makeTempFileName(PluginSettings.Tempdir, path_, sizeof path_) ||
        !platform::makePrivateDirectory(path_)) {
        logEntry("TempFolder", "could not make a folder in:\n", PluginSettings.Tempdir);
        path_[0] = '\0';
        return false;
    }
    return true;
}

void TempFolder::remove() {
    if (path_[0])
        platform::removeDirectory(path_);
    path_[0] = '\0';
}

bool TempFile::name() {
    remove();
    return folder_.path()[0] && makeTempFileName(folder_.path(), name_, sizeof name_);
}

bool TempFile::write(const char* text, bool withNul) {
    remove();
    if (folder_.path()[0] && writeToFile(folder_.path(), name_, sizeof name_, text, withNul))
        return true;
    // A failed write leaves no file of its own; a file that stood at the name
    // is somebody else's and stays.
    name_[0] = '\0';
    return false;
}

void TempFile::remove() {
    if (name_[0])
        std::remove(name_);
    name_[0] = '\0';
}

} // namespace pellomar
