// POSIX side of the desktop: the hosting program's, found by its name in the
// program itself. Every copy of the plugin library that program loads (one
// per messenger profile) finds the same one, and the library exports nothing
// for it.
#include "platform/desktop.h"

#include <dlfcn.h>

#include <cstdio>

namespace pellomar::platform {

namespace {

// Looked up once; null when the hosting program offers none.
const HostDesktop* hostDesktop() {
    static const HostDesktop* const desktop =
        static_cast<const HostDesktop*>(::dlsym(RTLD_DEFAULT, hostDesktopName));
    return desktop;
}

// Its address names this copy of the library.
const char thisLibrary = 0;

} // namespace

void noticeBox(const char* caption, const char* text) {
    caption = caption ? caption : "";
    text = text ? text : "";
    const HostDesktop* desktop = hostDesktop();
    if (desktop && desktop->notice)
        desktop->notice(caption, text);
    else
        std::fprintf(stderr, "%s: %s\n", caption, text);
}

int askPassphrase(const char* prompt, char* answer, std::size_t capacity) {
    if (!answer || capacity == 0)
        return 2;
    answer[0] = '\0';
    const HostDesktop* desktop = hostDesktop();
    if (!desktop || !desktop->askPassphrase)
        return 2;
    return desktop->askPassphrase(&thisLibrary, prompt ? prompt : "", answer, capacity);
}

int chooseKey(const KeyQuestion& question, std::size_t& chosen) {
    const HostDesktop* desktop = hostDesktop();
    if (!desktop || !desktop->chooseKey || question.count == 0)
        return 2;
    std::size_t answer = question.shown;
    if (desktop->chooseKey(&thisLibrary, &question, &answer) != 1 || answer >= question.count)
        return 2;
    chosen = answer;
    return 1;
}

void cancelPassphraseQuestion() {
    const HostDesktop* desktop = hostDesktop();
    if (desktop && desktop->cancelPassphrase)
        desktop->cancelPassphrase(&thisLibrary);
}

} // namespace pellomar::platform
