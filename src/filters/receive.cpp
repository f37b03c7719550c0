// The incoming filter: received texts are classified by their armor lines;
// encrypted messages are decrypted, public key blocks stored and imported.
#include <cstring>
#include <ctime>
#include <mutex>

#include "config/log.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/text.h"
#include "filters/filters.h"
#include "filters/mixed_text.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

constexpr const char* messageBegin = "-----BEGIN PGP MESSAGE-----";
constexpr const char* messageEnd = "-----END PGP MESSAGE-----";
constexpr const char* keyBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr const char* keyEnd = "-----END PGP PUBLIC KEY BLOCK-----";

PassphrasePrompter prompter = nullptr;

int askPassphrase(const char* userId) {
    return prompter ? prompter(userId) : platform::passphrasePrompt(userId);
}

// From the cache lookup to the cache update one received message at a time:
// the cache and the dialog's buffer are shared, and a passphrase must reach
// only the request it was typed for. Recursive, because a modal dialog pumps
// messages and the host may deliver another one on the same thread.
std::recursive_mutex passphraseLock;

ChainCall* chainCallOf(HostWord callWord) {
    return reinterpret_cast<ChainCall*>(callWord);
}

ReceivedEvent* eventOf(ChainCall* call) {
    return reinterpret_cast<ReceivedEvent*>(call->payload);
}

HostWord passOn(HostWord chain, HostWord callWord) {
    return callService("Proto/ChainRecv", chain, callWord);
}

// The passphrase being tried: room for 255 characters, CR LF and the NUL;
// zeroed when it goes.
struct WorkingPassphrase {
    char text[dialogPassphraseSize + 2] = {};
    WorkingPassphrase() = default;
    WorkingPassphrase(const WorkingPassphrase&) = delete;
    WorkingPassphrase& operator=(const WorkingPassphrase&) = delete;
    ~WorkingPassphrase() { wipe(); }
    void wipe() { platform::secureZero(text, sizeof text); }
};

// The arrival time as Windows' asctime renders it, without its line end:
// "Wed Jan 02 02:03:55 1980", 24 characters.
void arrivalTime(char (&text)[28]) {
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static std::mutex timeLock; // localtime's result is shared
    std::tm local{};
    {
        std::lock_guard<std::mutex> hold(timeLock);
        std::time_t now = std::time(nullptr);
        if (const std::tm* t = std::localtime(&now))
            local = *t;
    }
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d",
                  weekdays[(local.tm_wday % 7 + 7) % 7], months[(local.tm_mon % 12 + 12) % 12],
                  local.tm_mday % 100, local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100,
                  (local.tm_year + 1900) % 10000);
}

} // namespace

void setPassphrasePrompter(PassphrasePrompter replacement) {
    prompter = replacement;
}

RecvEventType get_recv_event_type(const char* text) {
    if (std::strstr(text, messageBegin) && std::strstr(text, messageEnd)) {
        logWrite("--- Pellomar.get_recv_event_type: ", "re_pgpmessage", "\n");
        return re_pgpmessage;
    }
    if (std::strstr(text, keyBegin) && std::strstr(text, keyEnd)) {
        logWrite("--- Pellomar.get_recv_event_type: ", "re_pgppublickey", "\n");
        return re_pgppublickey;
    }
    logWrite("--- Pellomar.get_recv_event_type: ", "re_unknown", "\n");
    return re_unknown;
}

HostWord PM_CDECL RecvMsgSvc(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    if (!call || !call->payload || !eventOf(call)->text)
        return passOn(chain, callWord);
    ReceivedEvent* event = eventOf(call);
    logWrite("--- Pellomar.RecvMsgSvc: mode: ", (event->flags & unicodeFlag) ? "UNICODE" : "ANSI",
             "\n");
    logWrite("--- Pellomar.RecvMsgSvc: msg (ANSI part):\n", event->text, "\n--- EOM ---\n");
    switch (get_recv_event_type(event->text)) {
    case re_pgpmessage:
        return parse_pgp_message(chain, callWord);
    case re_pgppublickey:
        return parse_pgp_public_key(chain, callWord);
    default:
        return passOn(chain, callWord);
    }
}

HostWord parse_pgp_message(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    ReceivedEvent* event = eventOf(call);
    if (!event->text)
        return passOn(chain, callWord);
    const bool unicode = (event->flags & unicodeFlag) != 0;
    char* const callerText = event->text;

    HostText normalized(normalizeLineBreaks(callerText));
    if (!normalized.get())
        logWrite("--- Pellomar.parse_pgp_message: CR/LF: ", "FAILED.", "\n");
    const char* working = normalized.get() ? normalized.get() : callerText;

    char userId[lineSize] = {};
    GpgStatus detected = gpgDetectUserID(userId, sizeof userId, working);

    WorkingPassphrase passphrase;
    HostText plain;
    {
        std::lock_guard<std::recursive_mutex> hold(passphraseLock);
        const bool useCache = PluginSettings.StorePassphrases == 1;
        const char* cached = nullptr;
        if (detected == gpgOk) {
            if (useCache)
                cached = findPassphrase(userId);
        } else {
            showNotice(titleWarning,
                       "You received an encrypted message. Could not detect the user id of the "
                       "public key, used to encrypt it.",
                       settingsHint);
            copyText(userId, sizeof userId, "Unknown User ID");
        }
        logWrite("--- Pellomar.parse_pgp_message: keyuserid: ", userId, "\n");

        GpgStatus status = gpgBadArgument; // not decrypted
        if (cached) {
            copyText(passphrase.text, sizeof passphrase.text, cached);
            status = gpgDecrypt(plain.variable(), working, passphrase.text);
        }
        // The dialog again after every failed attempt, until one works or the
        // user cancels; a dialog that cannot be shown ends it as Cancel does.
        while (status != gpgOk) {
            int answer = askPassphrase(userId);
            if (answer != 1) {
                platform::secureZero(dialogPassphrase, sizeof dialogPassphrase);
                break;
            }
            passphrase.wipe();
            copyText(passphrase.text, dialogPassphraseSize, dialogPassphrase);
            platform::secureZero(dialogPassphrase, sizeof dialogPassphrase);
            std::strcat(passphrase.text, "\r\n");
            freeText(plain.variable());
            status = gpgDecrypt(plain.variable(), working, passphrase.text);
        }
        if (status == gpgOk && detected == gpgOk && useCache)
            cachePassphrase(userId, passphrase.text);
        if (status != gpgOk)
            freeText(plain.variable());
    }

    // What goes on: the framed plain text, or the armored text as it came
    // (with CR LF line breaks); the caller's own text while shown holds none.
    HostText shown;
    if (plain.get()) {
        std::size_t size = std::strlen(PluginSettings.StartTag) + std::strlen(plain.get()) +
                           std::strlen(PluginSettings.EndTag) + 1;
        if (auto* framed = static_cast<char*>(hostAlloc(size))) {
            std::snprintf(framed, size, "%s%s%s", PluginSettings.StartTag, plain.get(),
                          PluginSettings.EndTag);
            plain = HostText(framed);
        }
        logWrite("--- Pellomar.parse_pgp_message: decrypteddata:\n", plain.get(),
                 "\n--- EOM ---\n");
        shown = std::move(plain);
    } else {
        shown = std::move(normalized);
    }
    if (unicode && shown.get()) {
        if (char* mixed = makeMixedText(shown.get())) {
            shown = HostText(mixed);
        } else {
            logWrite("--- Pellomar.parse_pgp_message: MIX: ", "FAILED.", "\n");
            shown = HostText();
        }
    }
    passphrase.wipe();

    event->text = shown.get() ? shown.get() : callerText;
    HostWord result = passOn(chain, callWord);
    event->text = callerText;
    return result;
}

HostWord parse_pgp_public_key(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    ReceivedEvent* event = eventOf(call);
    if (!event->text)
        return passOn(chain, callWord);
    char* const callerText = event->text;

    HostText normalized(normalizeLineBreaks(callerText));
    if (!normalized.get())
        logWrite("--- Pellomar.parse_pgp_public_key: CR/LF: ", "FAILED.", "\n");
    const char* working = normalized.get() ? normalized.get() : callerText;

    char arrival[28];
    arrivalTime(arrival);
    writeTextSetting(call->contact, "KeyModified", arrival);

    GpgStatus imported = gpgBadArgument; // not imported
    if (const char* block = std::strstr(working, keyBegin)) {
        writeTextSetting(call->contact, "Key", block);
        if (PluginSettings.AutoImportPublicKeys == 1)
            imported = gpgImportPublicKey(block);
    }
    normalized = HostText();

    const char* hint = translate(settingsHint);
    const char* failed = translate("The import of the key failed.");
    const char* received = translate("You received a public key.");
    const char* added = translate("You received a public key. It was added to your keyring.");
    std::size_t size = std::strlen(hint) + std::strlen(failed) + std::strlen(received) +
                       std::strlen(added) + std::strlen(PluginSettings.EndTag) +
                       std::strlen(PluginSettings.StartTag) + 3;
    HostText notice(static_cast<char*>(hostAlloc(size)));
    if (!notice.get())
        return passOn(chain, callWord);
    if (imported == gpgOk)
        std::snprintf(notice.get(), size, "%s%s%s", PluginSettings.StartTag, added,
                      PluginSettings.EndTag);
    else if (PluginSettings.AutoImportPublicKeys == 1)
        std::snprintf(notice.get(), size, "%s%s %s %s%s", PluginSettings.StartTag, received, failed,
                      hint, PluginSettings.EndTag);
    else
        std::snprintf(notice.get(), size, "%s%s%s", PluginSettings.StartTag, received,
                      PluginSettings.EndTag);

    event->flags &= ~static_cast<std::uint32_t>(unicodeFlag);
    event->text = notice.get();
    HostWord result = passOn(chain, callWord);
    event->text = callerText;
    return result;
}

} // namespace pellomar
