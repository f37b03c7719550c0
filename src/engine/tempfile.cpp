#include "engine/tempfile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/seams.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/runner.h"
#include "host/host.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/secure.h"

namespace pellomar {

namespace {

using platform::File;

// 26 base-32 characters: 130 bits from the secure random source.
constexpr std::size_t randomChars = 26;

// Another program may hold a run's file or folder for a moment (an indexer or
// a virus scanner looking at the temporary folder): a removal that fails is
// tried again, after 10, 20, 40, 80 and 160 ms.
constexpr int removalTries = 6;
constexpr auto firstRemovalPause = std::chrono::milliseconds(10);

bool held(const char* path) {
    RemovalBlocker blocker = removalBlocker();
    return blocker && blocker(path);
}

// True when the file is gone, also when there was none.
bool removeFileOnce(const char* path) {
    if (held(path))
        return false;
    return std::remove(path) == 0 || errno == ENOENT;
}

// True when the folder is gone, with the files in it.
bool removeFolderOnce(const char* path) {
    return !held(path) && platform::removeDirectory(path);
}

bool removeWithRetries(const char* path, bool (*removeOnce)(const char*)) {
    auto pause = firstRemovalPause;
    for (int attempt = 1;; ++attempt) {
        if (removeOnce(path))
            return true;
        if (attempt == removalTries)
            return false;
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
}

// The run folders of this instance that could not be removed when their run
// ended, each path with its NUL, for Unload to try again. Only folders made
// here: another messenger's plugin may use the same temporary folder.
std::mutex leftoverLock;
platform::Buffer leftovers;

} // namespace

bool makeTempFileName(const char* directory, char* name, std::size_t capacity) {
    if (!name || capacity == 0)
        return false;
    name[0] = '\0';
    if (!directory)
        return false;
    unsigned char bytes[randomChars];
    RandomSource source = tempNameRandomSource();
    if (!source)
        source = platform::secureRandom;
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

namespace {

// A read that failed: the variable holds null, whatever it held before.
bool readFailed(char** textVariable) {
    freeText(textVariable);
    return false;
}

} // namespace

bool readFromFile(char** textVariable, const char* name, bool* tooLarge) {
    if (tooLarge)
        *tooLarge = false;
    if (!textVariable)
        return false;
    if (!name)
        return readFailed(textVariable);
    if (!*textVariable) {
        *textVariable = static_cast<char*>(hostAlloc(1));
        if (!*textVariable)
            return false;
        **textVariable = '\0';
    }
    File f(std::fopen(name, "rb"));
    if (!f) {
        logEntry("readFromFile", "couldn't open handle for:\n", name);
        return readFailed(textVariable);
    }
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0)
        size = std::ftell(f.get());
    if (size < 0) {
        logEntry("readFromFile", "couldn't get filesize for:\n", name);
        return readFailed(textVariable);
    }
    // What gpg made of a few kilobytes may be a gigabyte: it is not taken in.
    if (static_cast<unsigned long>(size) > gpgDataLimit) {
        logEntry("readFromFile", "file longer than 4 MB, not read:\n", name);
        if (tooLarge)
            *tooLarge = true;
        return readFailed(textVariable);
    }
    std::fseek(f.get(), 0, SEEK_SET);
    auto* grown =
        static_cast<char*>(hostRealloc(*textVariable, static_cast<std::size_t>(size) + 1));
    if (!grown) {
        logEntry("readFromFile", "memory reallocation error for:\n", name);
        return readFailed(textVariable);
    }
    *textVariable = grown;
    std::size_t read = std::fread(grown, 1, static_cast<std::size_t>(size), f.get());
    grown[read] = '\0';
    if (read < static_cast<std::size_t>(size))
        return readFailed(textVariable);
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
    // Tempdir as it is now: the Advanced page may apply another meanwhile.
    char tempdir[sizeof PluginSettings.Tempdir];
    bool usable = false;
    {
        std::lock_guard<std::mutex> hold(settingsLock());
        usable = settingUsable(settingKey::Tempdir);
        copyText(tempdir, sizeof tempdir, PluginSettings.Tempdir);
    }
    if (!usable) {
        logEntry("TempFolder", "the stored Tempdir is too long for its field, not used");
        return false;
    }
    if (!makeTempFileName(tempdir, path_, sizeof path_) || !platform::makePrivateDirectory(path_)) {
        logEntry("TempFolder", "could not make a folder in:\n", tempdir);
        path_[0] = '\0';
        return false;
    }
    return true;
}

void TempFolder::remove() {
    if (path_[0] && !removeWithRetries(path_, removeFolderOnce)) {
        std::lock_guard<std::mutex> hold(leftoverLock);
        if (leftovers.append(path_, std::strlen(path_) + 1))
            logEntry("TempFolder", "could not remove, tried again at Unload:\n", path_);
        else
            logEntry("TempFolder", "could not remove:\n", path_);
    }
    path_[0] = '\0';
}

void removeLeftoverFolders() {
    std::lock_guard<std::mutex> hold(leftoverLock);
    // All of them in each round, so that Unload waits as long for many as
    // for one.
    auto pause = firstRemovalPause;
    for (int attempt = 1; !leftovers.empty(); ++attempt) {
        platform::Buffer remaining;
        for (std::size_t at = 0; at < leftovers.size();) {
            const char* path = leftovers.data() + at;
            const std::size_t size = std::strlen(path) + 1;
            at += size;
            if (removeFolderOnce(path))
                logEntry("TempFolder", "removed at Unload:\n", path);
            else if (attempt == removalTries || !remaining.append(path, size))
                logEntry("TempFolder", "could not remove at Unload:\n", path);
        }
        // Never more than there was: no new memory is needed.
        leftovers.truncate(0);
        leftovers.append(remaining.data(), remaining.size());
        if (!leftovers.empty())
            std::this_thread::sleep_for(pause);
        pause *= 2;
    }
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
    // A file gpg was to write and did not (a detection that decrypted
    // nothing) needs no removal. What is left goes with the folder, which is
    // tried again at Unload.
    std::uint64_t size = 0;
    if (name_[0] && platform::fileSize(name_, size) && !removeWithRetries(name_, removeFileOnce))
        logEntry("TempFile", "could not remove:\n", name_);
    name_[0] = '\0';
}

} // namespace pellomar
