// Which gpg is there: its version, which picks the default templates, and the
// home directory it uses by itself, from one run of "gpg --version".
#pragma once

#include <cstddef>

#include "config/settings.h"

namespace pellomar {

// The version of the gpg in use, from its "gpg (GnuPG) X.Y.Z" line (gpg 2.x
// started without a console may print other lines first).
struct GpgVersion {
    int major = 0;
    int minor = 0;
};

// A home directory as HomeDirectory holds it.
inline constexpr std::size_t homeDirectorySize = sizeof(Settings::HomeDirectory);

// Finds the version line in gpg's --version output. False when there is none
// or its numbers do not read.
bool parseGpgVersion(const char* output, GpgVersion& version);

// Finds the home directory gpg names on the "Home: " line of its --version
// output (gpg 1.4 natively "~/.gnupg", unexpanded: gpg expands it itself;
// 2.x natively the full path; on Windows both "C:/users/NAME/AppData/Roaming/
// gnupg"), into home. False, with home empty, when it is not usable: no such
// line, an empty one, one longer than HomeDirectory's field, or one with a
// double quote or a control character (it goes into a command line between
// the template's double quotes).
bool parseGpgHome(const char* output, char (&home)[homeDirectorySize]);

// Runs Executable --version once (logged like every run). False when it does
// not run, fails or names no version. When home is given, it receives the home
// gpg names (see parseGpgHome; empty when not usable), whatever the version.
// The version found is kept as the one in use (see gpgVersionInUse); a run
// that names none leaves none kept.
bool gpgVersion(GpgVersion& version, char (*home)[homeDirectorySize] = nullptr);

// The version the last gpgVersion run found (the start-up's); false when it
// found none or none was run.
bool gpgVersionInUse(GpgVersion& version);

// Whether a gpg of this version reads AEAD encrypted data (tag 20, as gpg
// 2.3 and later make it to keys that ask for it): 2.2 and later (2.2.40
// decrypts OCB data; 1.4 skips the packet without a word).
bool readsAeadData(const GpgVersion& version);

// The default templates that suit a gpg version: those for 2.1 and later from
// 2.1 on, the gpg 1.4 ones for anything older or unread.
TemplateSet templateSetFor(const GpgVersion* version);

} // namespace pellomar
