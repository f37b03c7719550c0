/*
 * Composes one message in a fixed stack buffer, then hands it to the notice sink when one is set
 * and otherwise to the platform's box. Both showNotice overloads end in noticeWithDetail, the
 * shorter one with a null detail.
 */
#include "base/notice.h"

#include <cstring>
#include <initializer_list>

#include "base/seams.h"
#include "base/text.h"
#include "host/host.h"
#include "platform/desktop.h"

namespace pellomar {

namespace {

// The notice box's text: the translated text, gpg's words when there are
// any, the translated hint.
void noticeWithDetail(const char* title, const char* text, const char* hint, const char* detail) {
    char message[512];
    copyText(message, sizeof message, translate(text));
    std::size_t used = std::strlen(message);
    if (detail && *detail) {
        for (const char* part : {" (gpg: ", detail, ")"}) {
            copyText(message + used, sizeof message - used, part);
            // Measured again because copyText may have cut the part: with 511 bytes in place one
            // byte of room is left, and later copies write only the NUL.
            used = std::strlen(message);
        }
    }
    copyText(message + used, sizeof message - used, " ");
    used = std::strlen(message);
    copyText(message + used, sizeof message - used, translate(hint));
    const char* caption = translate(title);
    if (NoticeSink sink = noticeSink())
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
