// The plugin's version and names, written once: the DLL's version resource
// (version.rc) and the plugin information record (entry.cpp) both take them
// from here, and scripts/release.sh names the package after the numbers.
#pragma once

// One byte each, most significant first: 0.0.1.3.
#define PELLOMAR_VERSION_MAJOR 0
#define PELLOMAR_VERSION_MINOR 0
#define PELLOMAR_VERSION_PATCH 1
#define PELLOMAR_VERSION_BUILD 3

#define PELLOMAR_STRINGIFY_(x) #x
#define PELLOMAR_STRINGIFY(x) PELLOMAR_STRINGIFY_(x)

// The comma list of the resource's FILEVERSION and PRODUCTVERSION.
#define PELLOMAR_VERSION_NUMBERS                                                                   \
    PELLOMAR_VERSION_MAJOR, PELLOMAR_VERSION_MINOR, PELLOMAR_VERSION_PATCH, PELLOMAR_VERSION_BUILD
// "0.0.1.3"
#define PELLOMAR_VERSION_TEXT                                                                      \
    PELLOMAR_STRINGIFY(PELLOMAR_VERSION_MAJOR)                                                     \
    "." PELLOMAR_STRINGIFY(PELLOMAR_VERSION_MINOR) "." PELLOMAR_STRINGIFY(                         \
        PELLOMAR_VERSION_PATCH) "." PELLOMAR_STRINGIFY(PELLOMAR_VERSION_BUILD)
// The information record's version word: 0x00000103.
#define PELLOMAR_VERSION_WORD                                                                      \
    ((PELLOMAR_VERSION_MAJOR << 24) | (PELLOMAR_VERSION_MINOR << 16) |                             \
     (PELLOMAR_VERSION_PATCH << 8) | PELLOMAR_VERSION_BUILD)

#define PELLOMAR_SHORT_NAME "Pellomar Plugin (Ansi/Unicode)"
#define PELLOMAR_DESCRIPTION                                                                       \
    "Encrypts and decrypts instant messages with the outside OpenPGP program gpg.exe."
#define PELLOMAR_AUTHOR "The Pellomar Plugin team"
#define PELLOMAR_AUTHOR_EMAIL "pellomar@example.invalid"
#define PELLOMAR_COPYRIGHT "(c) 2026 The Pellomar Plugin team"
#define PELLOMAR_HOMEPAGE "https://pellomar.example.invalid/"
