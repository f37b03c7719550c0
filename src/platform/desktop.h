// The desktop: where the user sees a notice and, natively, is asked for a
// passphrase or whether to use a key a contact sent. Windows has one: a
// notice is a message box (the passphrase dialog and the key's confirmation
// are the plugin's own, in ui/). Natively there are no windows; the
// program that hosts the plugin (the test stand-in) offers them through a
// HostDesktop it defines under the name hostDesktopName, which the plugin
// looks up in that program once, so that every copy of the plugin library
// it loads reaches it. One implementation file per platform:
// desktop_win32.cpp and desktop_posix.cpp.
#pragma once

#include <cstddef>

namespace pellomar::platform {

// The confirmation of a key a contact sent, as the plugin's dialog shows it:
// every text translated.
struct KeyQuestion {
    const char* caption;
    const char* sender;      // who sent the key
    const char* const* keys; // the keys to choose from, as the chooser shows them
    std::size_t count;       // at least one
    std::size_t shown;       // the one chosen at first
    const char* userId;      // the user id and fingerprint of that one
    const char* fingerprint;
    const char* assigned; // the key assigned to the contact now
    const char* warning;  // that it is another key; empty when none is assigned
    const char* advice;   // to compare the fingerprint over another channel
};

// What a hosting program without windows offers in their place. Each call
// may come on any thread; asker names the copy of the plugin library that
// asks, so that a cancel ends only its own question.
struct HostDesktop {
    // Asks for a passphrase with the prompt's words. 1 when the user
    // confirmed: what was typed is in answer (at most capacity - 1 bytes and
    // a NUL). 2 when the user cancelled or the question was cancelled.
    int (*askPassphrase)(const void* asker, const char* prompt, char* answer, std::size_t capacity);
    // Ends the question asker has open, as Cancel would; nothing when none is.
    void (*cancelPassphrase)(const void* asker);
    // Shows a notice; returns when the user has closed it.
    void (*notice)(const char* caption, const char* text);
    // Asks whether to use one of the keys. 1 when the user confirmed: the
    // key chosen is in *chosen (below question->count). 2 when the user
    // cancelled.
    int (*chooseKey)(const void* asker, const KeyQuestion* question, std::size_t* chosen);
};

// The name of the hosting program's HostDesktop (extern "C", exported).
inline constexpr const char hostDesktopName[] = "pellomarHostDesktop";

// Shows a modal notice with one OK button and returns when it is closed.
// Windows: a message box. POSIX: the hosting program's notice; without one,
// the caption and the text on standard error.
void noticeBox(const char* caption, const char* text);

// POSIX only (on Windows the plugin's dialog asks): asks the hosting
// program's desktop for a passphrase, as HostDesktop::askPassphrase does.
// Without a desktop the answer is Cancel (2).
int askPassphrase(const char* prompt, char* answer, std::size_t capacity);
// Ends the question this copy of the plugin has open, as Cancel would.
void cancelPassphraseQuestion();
// POSIX only: asks the hosting program's desktop whether to use one of the
// keys, as HostDesktop::chooseKey does; a key chosen beyond the question's
// keys is Cancel, and so is a program without a desktop (2).
int chooseKey(const KeyQuestion& question, std::size_t& chosen);

} // namespace pellomar::platform
