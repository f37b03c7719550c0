// The incoming filter: received texts are classified by their armor lines;
// encrypted messages are decrypted, public key blocks stored and imported.
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "config/log.h"
#include "config/settings.h"
#include "engine/charset.h"
#include "engine/gpg.h"
#include "engine/openpgp.h"
#include "engine/text.h"
#include "filters/filters.h"
#include "filters/mixed_text.h"
#include "filters/passphrase_cache.h"
#include "host/host.h"
#include "host/test_hooks.h"
#include "keys/keylist.h"
#include "platform/secure.h"
#include "ui/prompt.h"
#include "ui/ui.h"

namespace pellomar {

namespace {

constexpr const char* messageBegin = "-----BEGIN PGP MESSAGE-----";
constexpr const char* messageEnd = "-----END PGP MESSAGE-----";
constexpr const char* keyBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr const char* keyEnd = "-----END PGP PUBLIC KEY BLOCK-----";

PassphrasePrompter prompter = nullptr;

int askPassphrase(const char* userId) {
    return prompter ? prompter(userId) : passphrasePrompt(userId);
}

// Set by Unload: a receive in progress asks no more and passes its text on
// as received.
std::atomic<bool> unloading{false};

// Receives between their start and the call of the next module, by the
// thread they run on. Unload waits for those of other threads: the host may
// free the library once Unload has returned. One of Unload's own thread
// (Unload from within the dialog's message loop) is below Unload on the
// stack and cannot be waited for. A table rather than a thread-local count:
// a library's thread-local storage outlives it badly once it is unloaded.
class ReceivesInProgress {
  public:
    // False when the table is full: that receive is not waited for.
    bool enter() {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::thread::id& slot : threads_) {
            if (slot == std::thread::id()) {
                slot = std::this_thread::get_id();
                return true;
            }
        }
        return false;
    }
    void leave() {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::thread::id& slot : threads_) {
            if (slot == std::this_thread::get_id()) {
                slot = std::thread::id();
                return;
            }
        }
    }
    bool onOtherThreads() {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::thread::id& slot : threads_)
            if (slot != std::thread::id() && slot != std::this_thread::get_id())
                return true;
        return false;
    }

  private:
    std::mutex lock_;
    std::thread::id threads_[64];
};
ReceivesInProgress receivesInProgress;

class ReceiveInProgress {
  public:
    ReceiveInProgress() : entered_(receivesInProgress.enter()) {}
    ReceiveInProgress(const ReceiveInProgress&) = delete;
    ReceiveInProgress& operator=(const ReceiveInProgress&) = delete;
    ~ReceiveInProgress() {
        if (entered_)
            receivesInProgress.leave();
    }

  private:
    bool entered_;
};

// How long Unload waits for them: long enough for a gpg run to end, short
// enough that the messenger still closes when one hangs (the runner ends
// such a run only after its own time limit).
constexpr auto unloadWait = std::chrono::seconds(5);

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

// Passes an ANSI notice on in place of the received text, then puts the
// host's text back (the Unicode flag stays cleared). Without a notice (no
// memory for it) the message goes on as it came.
HostWord passOnInstead(HostWord chain, HostWord callWord, char* notice) {
    if (!notice)
        return passOn(chain, callWord);
    ReceivedEvent* event = eventOf(chainCallOf(callWord));
    char* const callerText = event->text;
    event->flags &= ~static_cast<std::uint32_t>(unicodeFlag);
    event->text = notice;
    HostWord result = passOn(chain, callWord);
    event->text = callerText;
    return result;
}

// The passphrase being tried: room for 255 characters, CR LF and the NUL.
using WorkingPassphrase = SecretText<dialogPassphraseSize + 2>;

// StartTag, the parts and EndTag in a new host text; null when the memory
// cannot be had.
char* framed(std::initializer_list<const char*> parts) {
    std::size_t size =
        std::strlen(PluginSettings.StartTag) + std::strlen(PluginSettings.EndTag) + 1;
    for (const char* part : parts)
        size += std::strlen(part);
    auto* text = static_cast<char*>(hostAlloc(size));
    if (!text)
        return nullptr;
    char* p = text;
    auto put = [&p](const char* part) {
        std::size_t n = std::strlen(part);
        std::memcpy(p, part, n);
        p += n;
    };
    put(PluginSettings.StartTag);
    for (const char* part : parts)
        put(part);
    put(PluginSettings.EndTag);
    *p = '\0';
    return text;
}
char* framed(const char* text) {
    return framed({text});
}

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

void startReceiving() {
    unloading.store(false);
}

void stopReceiving() {
    unloading.store(true);
    // The prompt is cancelled again while waiting: a receive may have been
    // just about to open it when the flag was set.
    const auto deadline = std::chrono::steady_clock::now() + unloadWait;
    for (;;) {
        cancelPassphrasePrompt();
        if (!receivesInProgress.onOtherThreads())
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            logEntry("Unload", "a receive is still in progress.");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

RecvEventType get_recv_event_type(const char* text) {
    if (std::strstr(text, messageBegin) && std::strstr(text, messageEnd)) {
        logEntry("get_recv_event_type", "re_pgpmessage");
        return re_pgpmessage;
    }
    if (std::strstr(text, keyBegin) && std::strstr(text, keyEnd)) {
        logEntry("get_recv_event_type", "re_pgppublickey");
        return re_pgppublickey;
    }
    logEntry("get_recv_event_type", "re_unknown");
    return re_unknown;
}

HostWord PM_CDECL RecvMsgSvc(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    if (!call || !call->payload || !eventOf(call)->text)
        return passOn(chain, callWord);
    ReceivedEvent* event = eventOf(call);
    logEntry("RecvMsgSvc", "mode: ", (event->flags & unicodeFlag) ? "UNICODE" : "ANSI");
    logEntry("RecvMsgSvc", "msg (ANSI part):\n", event->text, "\n--- EOM ---\n");
    switch (get_recv_event_type(event->text)) {
    case re_pgpmessage:
        return parse_pgp_message(chain, callWord);
    case re_pgppublickey:
        return parse_pgp_public_key(chain, callWord);
    default:
        return passOn(chain, callWord);
    }
}

namespace {

// The plain text of one received message, or why there is none.
struct Decryption {
    HostText plain;
    bool tooLarge = false;
};

// Finds out whose passphrase the message needs, takes it from the cache or
// asks the user (again after every failed attempt, until one works or the
// user cancels) and decrypts. From the cache lookup to the cache update one
// received message at a time.
Decryption decryptWithPassphrase(const char* message) {
    Decryption result;
    char userId[lineSize] = {};
    char keyId[keyIdSize] = "";
    const GpgStatus detected = gpgDetectUserID(userId, sizeof userId, message, &keyId);
    // The key's line in the secret key list names it exactly as the lists
    // show it; without one, the user id as gpg printed it, converted by rule.
    char listed[lineSize];
    if (detected == gpgOk && keyId[0] && secretKeyUserId(keyId, listed, sizeof listed))
        copyText(userId, sizeof userId, listed);

    WorkingPassphrase passphrase;
    std::lock_guard<std::recursive_mutex> hold(passphraseLock);
    bool cached = false;
    if (detected == gpgOk) {
        cached = copyPassphrase(userId, passphrase.text, sizeof passphrase.text);
    } else {
        showNotice(titleWarning,
                   "You received an encrypted message. Could not detect the user id of the "
                   "public key, used to encrypt it.",
                   settingsHint);
        copyText(userId, sizeof userId, "Unknown User ID");
    }
    logEntry("parse_pgp_message", "keyuserid: ", userId);

    GpgStatus status = gpgBadArgument; // not decrypted
    if (cached)
        status = gpgDecrypt(result.plain.variable(), message, passphrase.text);
    // A dialog that cannot be shown ends the loop as Cancel does; so does
    // Unload, which cancels the dialog that is open.
    while (status != gpgOk && status != gpgTooLarge && !unloading.load()) {
        int answer = askPassphrase(userId);
        if (answer != 1 || unloading.load()) {
            platform::secureZero(dialogPassphrase, sizeof dialogPassphrase);
            break;
        }
        passphrase.wipe();
        copyText(passphrase.text, dialogPassphraseSize, dialogPassphrase);
        platform::secureZero(dialogPassphrase, sizeof dialogPassphrase);
        std::strcat(passphrase.text, "\r\n");
        freeText(result.plain.variable());
        status = gpgDecrypt(result.plain.variable(), message, passphrase.text);
    }
    // Whether to keep it is asked now: the user may have switched caching off
    // while the dialog was open.
    if (status == gpgOk && detected == gpgOk)
        cachePassphrase(userId, passphrase.text);
    if (status == gpgTooLarge) {
        result.tooLarge = true;
        showNotice(titleWarning,
                   "You received an encrypted message whose text is longer than 4 MB. It is not "
                   "shown.",
                   settingsHint);
    }
    if (status != gpgOk)
        freeText(result.plain.variable());
    return result;
}

// A decrypted text read as UTF-8, framed: for a Unicode event the MixedText of
// its exact UTF-16 and its best ANSI form, for an ANSI event the ANSI form
// alone ('?' for what the code page lacks). Null on no memory.
char* framedFromUtf8(const char* plain, bool unicode) {
    const unsigned codePage = languageCodePage();
    platform::Buffer wide;
    platform::Buffer body;
    platform::Buffer end;
    platform::Buffer ansi;
    // The tags stay as the user wrote them; only the text between is converted.
    if (!ansiToWideUnits(codePage, PluginSettings.StartTag, wide) ||
        !utf8ToWide(plain, std::strlen(plain), body) ||
        !ansiToWideUnits(codePage, PluginSettings.EndTag, end) ||
        !wide.append(body.data(), body.size()) || !wide.append(end.data(), end.size()) ||
        !ansi.append(PluginSettings.StartTag) ||
        !wideToAnsi(codePage, unitsOf(body), unitCount(body), ansi) ||
        !ansi.append(PluginSettings.EndTag) || !ansi.terminate())
        return nullptr;
    if (unicode)
        return makeMixedTextOf(ansi.c_str(), unitsOf(wide), unitCount(wide));
    auto* text = static_cast<char*>(hostAlloc(ansi.size() + 1));
    if (text)
        std::memcpy(text, ansi.c_str(), ansi.size() + 1);
    return text;
}

// A contact whose message was read as UTF-8 is written to in UTF-8 from now on.
void writeInUtf8To(ContactHandle contact) {
    std::uint8_t already = 0;
    if (readByteSetting(contact, settingKey::SendUTF8, already) && already == 1)
        return;
    writeByteSetting(contact, settingKey::SendUTF8, 1);
    logEntry("parse_pgp_message",
             "the contact writes UTF-8, messages to it go in UTF-8 from now on.");
}

// Why a text that has the armor lines of a message is not decrypted.
const char* notDecryptable(MessageKind kind) {
    switch (kind) {
    case MessageKind::notEncrypted:
        return "not encrypted, passed on as received.";
    case MessageKind::notIntegrityProtected:
        return "not integrity protected, passed on as received.";
    case MessageKind::unreadable:
        return "no readable encrypted message, passed on as received.";
    case MessageKind::outOfMemory:
        return "out of memory, passed on as received.";
    default:
        return nullptr;
    }
}

} // namespace

namespace {

// What the next module gets in place of the caller's text: the framed plain
// text, or the armored text with CR LF line breaks (each as a MixedText for
// a Unicode message); null when the caller's own text goes on as received.
// A contact whose text was UTF-8 is written to in UTF-8 from then on.
HostText textToShow(const char* callerText, bool unicode, ContactHandle contact) {
    if (unloading.load()) {
        logEntry("parse_pgp_message", "unloading, passed on as received.");
        return HostText();
    }
    HostText normalized(normalizeLineBreaks(callerText));
    if (!normalized.get())
        logEntry("parse_pgp_message", "CR/LF: ", "FAILED.");
    const char* working = normalized.get() ? normalized.get() : callerText;

    // What the text holds, before gpg sees any of it: only an encrypted
    // message is decrypted and framed. Literal, compressed or signed data
    // was never encrypted to anyone, and the tags must not say it was.
    HostText message;
    if (const char* why = notDecryptable(inspectMessage(working, message.variable()))) {
        logEntry("parse_pgp_message", why);
        return HostText();
    }

    Decryption decryption = decryptWithPassphrase(message.get());
    if (unloading.load()) {
        logEntry("parse_pgp_message", "unloading, passed on as received.");
        return HostText();
    }

    // A text that is well-formed UTF-8 with a character beyond ASCII was
    // written in UTF-8 (an ANSI text practically never is); any other is ANSI.
    HostText shown;
    bool mixed = false;
    if (decryption.plain.get() && isMultiByteUtf8(decryption.plain.get())) {
        if (char* text = framedFromUtf8(decryption.plain.get(), unicode)) {
            logEntry("parse_pgp_message", "read as UTF-8.");
            logEntry("parse_pgp_message", "decrypteddata:\n", text, "\n--- EOM ---\n");
            writeInUtf8To(contact);
            shown = HostText(text);
            mixed = unicode;
            decryption.plain = HostText();
        } else {
            logEntry("parse_pgp_message", "UTF-8: ", "FAILED.");
        }
    }
    if (shown.get()) {
        // read as UTF-8 above
    } else if (decryption.plain.get()) {
        if (char* text = framed(decryption.plain.get()))
            decryption.plain = HostText(text);
        logEntry("parse_pgp_message", "decrypteddata:\n", decryption.plain.get(),
                 "\n--- EOM ---\n");
        shown = std::move(decryption.plain);
    } else {
        shown = std::move(normalized);
    }
    if (unicode && shown.get() && !mixed) {
        if (char* mixed = makeMixedText(shown.get())) {
            shown = HostText(mixed);
        } else {
            logEntry("parse_pgp_message", "MIX: ", "FAILED.");
            shown = HostText();
        }
    }
    return shown;
}

} // namespace

HostWord parse_pgp_message(HostWord chain, HostWord callWord) {
    ChainCall* call = chainCallOf(callWord);
    ReceivedEvent* event = eventOf(call);
    if (!event->text)
        return passOn(chain, callWord);
    const bool unicode = (event->flags & unicodeFlag) != 0;
    char* const callerText = event->text;

    // The plugin's own work ends before the next module is called: Unload
    // waits for it, not for the rest of the chain.
    HostText shown;
    {
        ReceiveInProgress inProgress;
        shown = textToShow(callerText, unicode, call->contact);
    }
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
        logEntry("parse_pgp_public_key", "CR/LF: ", "FAILED.");
    const char* working = normalized.get() ? normalized.get() : callerText;

    // A contact's block that holds a secret key would make it one of the
    // user's own, with a secret the contact knows: it is neither stored nor
    // imported, and the message says so.
    const char* block = std::strstr(working, keyBegin);
    if (block && inspectKeyBlock(block, nullptr) == KeyBlockKind::holdsSecretKey) {
        logEntry("parse_pgp_public_key",
                 "the key block holds a secret key, neither stored nor imported.");
        HostText notice(framed(
            translate("You received a key block that holds a secret key. It was neither stored nor "
                      "imported.")));
        normalized = HostText();
        return passOnInstead(chain, callWord, notice.get());
    }

    char arrival[28];
    arrivalTime(arrival);
    writeTextSetting(call->contact, settingKey::KeyModified, arrival);

    GpgStatus imported = gpgBadArgument; // not imported
    if (block) {
        writeTextSetting(call->contact, settingKey::Key, block);
        if (PluginSettings.AutoImportPublicKeys == 1)
            imported = gpgImportPublicKey(block);
    }
    normalized = HostText();

    HostText notice;
    if (imported == gpgOk)
        notice =
            HostText(framed(translate("You received a public key. It was added to your keyring.")));
    else if (PluginSettings.AutoImportPublicKeys == 1)
        notice = HostText(
            framed({translate("You received a public key."), " ",
                    translate("The import of the key failed."), " ", translate(settingsHint)}));
    else
        notice = HostText(framed(translate("You received a public key.")));
    return passOnInstead(chain, callWord, notice.get());
}

} // namespace pellomar
