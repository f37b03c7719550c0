// The plugin's version and names, for the DLL's version resource. The plugin
// information record (entry.cpp) carries the same values; a test compares them.
#pragma once

#define PELLOMAR_VERSION_NUMBERS 0, 0, 1, 3
#define PELLOMAR_VERSION_TEXT "0.0.1.3"
#define PELLOMAR_SHORT_NAME "Pellomar Plugin (Ansi/Unicode)"
#define PELLOMAR_DESCRIPTION                                                                       \
    "Encrypts and decrypts instant messages with the outside OpenPGP program gpg.exe."
#define PELLOMAR_COPYRIGHT "(c) 2026 The Pellomar Plugin team"
