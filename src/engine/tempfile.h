// Temporary files through which gpg gets its inputs and leaves its results.
// Each gpg run has a folder of its own inside Tempdir, made with a random name
// and readable by the user alone (on Windows through a protected, owner-only
// access list that the files gpg writes there inherit); the run's files live
// in it and the folder goes with the run. Every text written carries its NUL
// byte unless said otherwise.
#pragma once

#include <cstddef>

namespace pellomar {

// Size of every temporary file or folder name buffer.
inline constexpr std::size_t tempNameSize = 1024;

// Writes a fresh, unguessable name in directory into name: the directory, the
// path separator, then "pm" and 26 characters from the system's secure random
// source. False, with name empty, when the name does not fit or no random
// bytes could be had.
bool makeTempFileName(const char* directory, char* name, std::size_t capacity);

// Names a new file in directory (into name) and writes text into it, with its
// NUL when withNul is set. The file is created exclusively, readable by the
// user alone; an existing file of that name is an error, never overwritten.
// No file of a failed write remains.
bool writeToFile(const char* directory, char* name, std::size_t capacity, const char* text,
                 bool withNul = true);

// Reads the whole file into the host text held by textVariable, followed by a
// NUL. On failure the variable is null, whatever it held before. A file longer
// than the limit on what the plugin takes from gpg (gpgDataLimit) is not read
// at all: the read fails and *tooLarge (when given) says why.
bool readFromFile(char** textVariable, const char* name, bool* tooLarge = nullptr);

// True when path is non-empty and a file of that name can be opened for reading.
bool fileExists(const char* path);

// The folder of one gpg run, inside Tempdir. Removed, with any file left in
// it, when it goes out of scope. Another program may hold it or a file in it
// for a while (an indexer, a virus scanner): a removal that fails is tried
// again briefly, then logged, and the folder is tried again at Unload.
class TempFolder {
  public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { remove(); }

    // Makes the folder in Tempdir, read once under settingsLock (which the
    // caller must not hold). False, logged, when it cannot be made (Tempdir
    // missing or not writable, the name too long).
    bool make();
    const char* path() const { return path_; }
    void remove();

  private:
    char path_[tempNameSize] = "";
};

// Unload: tries again to remove the run folders of this instance that could
// not be removed when their run ended, logs each, and forgets them.
void removeLeftoverFolders();

// One file of a run, in the run's folder; removed when it goes out of scope,
// so that no early return can leave it behind.
class TempFile {
  public:
    explicit TempFile(const TempFolder& folder) : folder_(folder) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    // Draws a fresh name for a file gpg is to write; creates nothing.
    bool name();
    // Names a new file and writes text into it (see writeToFile). A failed
    // write is logged and leaves no file.
    bool write(const char* text, bool withNul = true);
    const char* path() const { return name_; }
    // Removes the file now (if there is one by this name); one that cannot be
    // removed is tried again briefly, then logged, and goes with its folder.
    void remove();

  private:
    const TempFolder& folder_;
    char name_[tempNameSize] = "";
};

} // namespace pellomar
