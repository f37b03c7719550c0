/*
 * Appends entries to the debug log and puts together the notices for the user. The log functions
 * hand their text in parts to writeEntry, which looks at PluginSettings afresh for each entry, so
 * a changed switch or file name counts from the next one. Both showNotice forms meet in
 * noticeWithDetail, which gives the finished text to the installed sink or, without one, to the
 * platform's notice box.
 */
#include "config/log.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "config/settings.h"
#include "engine/text.h"
#include "host/host.h"
#include "host/test_hooks.h"
#include "platform/desktop.h"
#include "platform/file.h"

namespace pellomar {

namespace {

using platform::File;

// Writes text as a text-mode stream writes it: every LF lands as CR LF.
void writeTextMode(std::FILE* f, const char* text) {
    // "a\nb" is written as "a", CR LF, "b". Only LF is looked for, so a CR already before it is
    // kept and lands as CR CR LF.
    for (const char* p = text; *p;) {
        const char* lf = std::strchr(p, '\n');
        std::size_t n = lf ? static_cast<std::size_t>(lf - p) : std::strlen(p);
        std::fwrite(p, 1, n, f);
        if (!lf)
            break;
        std::fwrite("\r\n", 1, 2, f);
        p = lf + 1;
    }
}

// While this is null, notices go to the platform's box.
NoticeSink noticeSink = nullptr;

} // namespace

void setNoticeSink(NoticeSink sink) {
    noticeSink = sink;
}

namespace {

// Appends the parts of one entry, in text mode.
void writeEntry(std::initializer_list<const char*> parts) {
    if (PluginSettings.LoggingOn != 1)
        return;
    if (PluginSettings.LogFile[0] == '\0')
        return;
    // Binary mode, since writeTextMode makes the line ends itself; a text mode stream on Windows
    // would add a second CR.
    File f(std::fopen(PluginSettings.LogFile, "ab"));
    if (!f)
        return;
    // A null part is skipped, so a missing label or text shortens the entry.
    for (const char* part : parts)
        if (part)
            writeTextMode(f.get(), part);
}

} // namespace

void logStart(const char* source) {
    writeEntry({"--- Pellomar.", source, "\n"});
}

void logEntry(const char* source, const char* text) {
    writeEntry({"--- Pellomar.", source, ": ", text, "\n"});
}

void logEntry(const char* source, const char* label, const char* text, const char* end) {
    writeEntry({"--- Pellomar.", source, ": ", label, text, end});
}

namespace {

// The notice box's text: the translated text, gpg's words when there are
// any, the translated hint.
void noticeWithDetail(const char* title, const char* text, const char* hint, const char* detail) {
    char message[512];
    copyText(message, sizeof message, translate(text));
    std::size_t used = std::strlen(message);
    if (detail && *detail) {
        for (const char* part : {" (gpg: ", detail, ")"}) {
            // Each part gets only the room that is left, so a long detail can use up the space of
            // the hint.
            copyText(message + used, sizeof message - used, part);
            used = std::strlen(message);
        }
    }
    copyText(message + used, sizeof message - used, " ");
    used = std::strlen(message);
    copyText(message + used, sizeof message - used, translate(hint));
    const char* caption = translate(title);
    // The message lives on this stack frame, so a sink that keeps it must copy it.
    if (NoticeSink sink = noticeSink)
        sink(caption, message);
    else
        platform::noticeBox(caption, message);
}

} // namespace

void showNotice(const char* title, const char* text, const char* hint) {
    noticeWithDetail(title, text, hint, nullptr);
}

void showNotice(const char* title, const char* text, const char* hint, const char* detail) {
    noticeWithDetail(title, text, hint, detail);
}

} // namespace pellomar
