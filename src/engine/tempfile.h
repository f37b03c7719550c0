// Temporary files in the Tempdir directory, through which gpg gets its
// inputs and leaves its results. Every text written carries its NUL byte.
#pragma once

#include <cstddef>

namespace pellomar {

// Writes a fresh, unguessable file name in Tempdir into name: Tempdir, the
// path separator, then a random part from the system's secure source. False,
// with name empty, when the name does not fit or no random bytes could be had.
bool makeTempFileName(char* name, std::size_t capacity);

// Names a new temporary file (into name) and writes text with its NUL into
// it. The file is created exclusively, readable by the user alone; an
// existing file of that name is an error, never overwritten. No file of a
// failed write remains.
bool writeToFile(char* name, std::size_t capacity, const char* text);

// Reads the whole file into the host text held by textVariable, followed by a
// NUL. On failure the variable is null, whatever it held before.
bool readFromFile(char** textVariable, const char* name);

// True when path is non-empty and a file of that name can be opened for reading.
bool fileExists(const char* path);

// Where the random part of the names comes from: the system's secure source,
// unless a test puts another in its place (null puts the system's back).
using RandomSource = bool (*)(void* buffer, std::size_t length);
void setTempNameRandomSource(RandomSource source);

// Size of every temporary file name buffer.
inline constexpr std::size_t tempNameSize = 1024;

} // namespace pellomar
