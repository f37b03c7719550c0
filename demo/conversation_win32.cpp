// The demo: Alice and Bob talk through the messenger stand-in, each profile
// with its own copy of the plugin library and its own gpg home. It prints
// every step, the texts that cross the network and what each message window
// shows. Each uses the key the other sent through the contact menu's item
// and its confirmation dialog, answered through the dialog's real controls;
// Alice marks Bob's key verified on his details page. Both sign their
// messages ("Sign my messages" is on by default), and each message shows
// whose key signed it. scripts/demo.sh runs it under wine with the Windows
// gpg 2.4, as today's installers bring it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gpg/gpg_setup.h"
#include "standin/messenger.h"
#include "standin/page_host_win32.h"
#include "standin/page_user_win32.h"
#include "ui/resource.h"

namespace fs = std::filesystem;
using standin::ContactHandle;
using standin::Profile;

namespace {

// Raised by check() alone. main() goes on after a failed check and turns the total into its last
// line and its exit code.
int failures = 0;

// Flushed at once, so that the lines stay in order and are not lost in a buffer when stdout is a
// pipe or a file and the process ends early.
void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void step(int n, const std::string& what) {
    std::printf("\n=== %d. %s\n", n, what.c_str());
    std::fflush(stdout);
}

// Counts and prints a failure but does not stop the run, so code after a call still executes with
// whatever state the failed condition left.
void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        say("   !!! unexpected: " + what);
    }
}

// Splits at LF and drops every CR, so "a\r\n\r\nb" gives "a", "" and "b". A blank line inside the
// text is kept, but a line break at the very end adds no empty line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // A last line without a line break still counts; an empty text gives no lines at all.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// A text indented under a heading; long armor shows its first and last lines.
void block(const std::string& heading, const std::string& text) {
    say("   " + heading);
    std::vector<std::string> lines = linesOf(text);
    // With 20 lines, indexes 0 to 3 are printed, then "... (14 more lines)", then 18 and 19. Up to
    // 12 lines are shown whole, so the subtractions below work on at least 13 and cannot wrap
    // around.
    const std::size_t head = 4, tail = 2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines.size() > 12 && i == head) {
            say("      | ... (" + std::to_string(lines.size() - head - tail) + " more lines)");
            // One less than the first tail line, because the continue still runs the loop's ++i:
            // for 20 lines i becomes 17 here and 18 on the next round.
            i = lines.size() - tail - 1;
            continue;
        }
        say("      | " + lines[i]);
    }
}

// What crossed the network since `seen`, and what each window got since.
struct Watch {
    // The messenger and both profiles are held by reference, so they must outlive the Watch.
    // main() fills these first five members by position, which makes their order matter.
    const standin::Messenger& m;
    Profile& alice;
    Profile& bob;
    ContactHandle bobAtAlice;
    ContactHandle aliceAtBob;
    // How many entries of each record have been printed so far. They begin at zero and move only
    // forward, so an entry is printed by the first show() after it appeared and not again.
    std::size_t wire = 0, atAlice = 0, atBob = 0, promptsAlice = 0, promptsBob = 0,
                noticesAlice = 0, noticesBob = 0;

    // Prints by kind and not by time: first the wire, then the prompts and notices, then the
    // message windows. To keep events in the order of the story, main() calls it after each action
    // it wants shown.
    void show() {
        for (; wire < m.wire().size(); ++wire) {
            const standin::WireMessage& w = m.wire()[wire];
            block("on the wire, " + w.from + " -> " + w.to +
                      (w.unicode ? " (delivered as Unicode):" : ":"),
                  w.text);
        }
        showDialogs(alice, promptsAlice, noticesAlice);
        showDialogs(bob, promptsBob, noticesBob);
        showWindow(alice, bobAtAlice, atAlice);
        showWindow(bob, aliceAtBob, atBob);
    }
    // The counters come by reference so that the progress is kept in the Watch. Each pair must
    // belong to the profile passed with it, or entries would be skipped or repeated.
    void showDialogs(Profile& p, std::size_t& prompts, std::size_t& notices) {
        std::vector<standin::Prompt> asked = p.prompts();
        for (; prompts < asked.size(); ++prompts)
            say("   " + p.name() + " is asked: \"" + asked[prompts].words + " " +
                asked[prompts].userId + "\" and " +
                (asked[prompts].answered ? "types a passphrase." : "cancels."));
        std::vector<standin::Notice> shown = p.notices();
        for (; notices < shown.size(); ++notices)
            block(p.name() + " sees a notice \"" + shown[notices].caption + "\":",
                  shown[notices].text);
    }
    // The contact handle is one of p's own: Alice's handle for Bob goes with Alice's profile, and
    // its counter with that window.
    void showWindow(Profile& p, ContactHandle contact, std::size_t& seen) {
        const std::vector<standin::WindowMessage>& window = p.window(contact);
        for (; seen < window.size(); ++seen)
            block(p.name() + "'s message window shows" +
                      (window[seen].unicode ? " (Unicode):" : ":"),
                  window[seen].text);
    }
};

// What a user fills in on the page "Pellomar": the program, the home and the
// own key; and a temporary folder of the profile's own, so that the demo can
// show it empty at the end. No template is stored: the plugin asks gpg its
// version at start-up and takes the templates for it.
void configure(Profile& p, gpgtest::Kind kind, const std::string& home,
               const gpgtest::KeyPair& key) {
    // main() looks into this same "tmp" folder under the profile's directory after the plugin has
    // stopped, so the two paths must stay alike.
    const std::string tempdir = (fs::path(p.directory()) / "tmp").string();
    std::error_code ec;
    fs::create_directories(tempdir, ec);
    p.setText("Executable", gpgtest::executableOf(kind));
    p.setText("HomeDirectory", home);
    p.setText("Tempdir", tempdir);
    // Key id, comma, blank, user id: the same form that assignInOptions() picks from the list and
    // expects to find stored for a contact.
    p.setText("KeyUserID", key.keyId + ", " + key.userId);
}

// The user opens the contact's details, reads the fingerprint on the page
// "Pellomar Plugin", compares it with what the contact reads out over a call,
// presses "Verify..." and answers the question "Yes, the same".
void verifyOnDetailsPage(Profile& p, ContactHandle contact) {
    const std::string name = p.displayName(contact);
    standin::DetailsWindow details(contact, p.host());
    details.show(0);
    HWND page = details.page(0);
    say("   " + p.name() + " opens the details of " + name +
        "; the page \"Pellomar Plugin\" shows");
    say("      Fingerprint: " + standin::textOf(page, IDC_DETAILS_FINGERPRINT));
    say("      " + standin::textOf(page, IDC_VERIFIED_STATE));
    std::string button = standin::textOf(page, IDC_VERIFY_KEY);
    button.erase(std::remove(button.begin(), button.end(), '&'), button.end());
    say("   " + name + " reads the fingerprint out over a call; it is the same. " + p.name() +
        " presses \"" + button + "\":");
    std::string asked;
    std::thread user([&asked] {
        HWND question = standin::waitForWindow("Pellomar Plugin - Verify the key");
        if (!question)
            return;
        asked = standin::textOf(question, IDC_VERIFY_FINGERPRINT);
        PostMessageA(GetDlgItem(question, IDOK), BM_CLICK, 0, 0);
    });
    standin::click(GetDlgItem(page, IDC_VERIFY_KEY));
    user.join();
    say("      The question shows " + asked + "; \"Yes, the same\".");
    say("      " + standin::textOf(page, IDC_VERIFIED_STATE));
    say("   Stored for " + p.name() + "'s contact " + name + ": VerifiedKey = \"" +
        p.text("VerifiedKey", contact).value_or("(none)") + "\"");
    check(!asked.empty(), "no question before the mark");
    check(p.text("VerifiedKey", contact).has_value(), "no mark stored");
}

// Joins the visible items with " | " and marks the checked ones, for example "A | B (ticked)". The
// menu is opened anew on each call, so the text reflects the state at that moment.
std::string menuLine(Profile& p, ContactHandle contact) {
    std::string line;
    for (const standin::MenuItemRecord& item : p.openMenu(contact)) {
        if (item.hidden())
            continue;
        line += std::string(line.empty() ? "" : " | ") + item.name +
                (item.checked() ? " (ticked)" : "");
    }
    return line.empty() ? "(no Pellomar items)" : line;
}

// The user opens the contact's menu, where the plugin offers the key the
// contact sent, chooses the item, reads the confirmation (the key's user id
// and fingerprint, the key assigned now), compares the fingerprint with the
// one the contact reads out on the phone, and presses "Use This Key". Then
// the values stored for the contact.
void useTheSentKey(Profile& p, ContactHandle contact, const std::string& keyLine,
                   const std::string& fingerprint) {
    const std::string contactName = p.displayName(contact);
    const std::string item = "Use the Pellomar Key " + contactName + " Sent";
    const std::size_t noticesBefore = p.notices().size();
    const std::size_t asked = p.keyChoices().size();
    say("   " + p.name() + "'s menu for " + contactName + ": " + menuLine(p, contact));
    say("   " + p.name() + " chooses \"" + item + "\"; the plugin asks:");
    p.willChooseKey(0);
    check(p.clickMenuItem(item, contact), "no item \"" + item + "\"");
    const std::vector<standin::KeyChoice> choices = p.keyChoices();
    if (choices.size() != asked + 1) {
        check(false, "no confirmation was shown");
        return;
    }
    const testutil::KeyChoiceShown& shown = choices.back().shown;
    say("      \"" + shown.caption + "\"");
    say("      " + shown.sender);
    for (const std::string& key : shown.keys)
        say("      Key:                " + key);
    say("      User ID:            " + shown.userId);
    say("      Fingerprint:        " + shown.fingerprint);
    say("      Key assigned now:   " + shown.assigned);
    if (!shown.warning.empty())
        block("   Warning:", shown.warning);
    block("   Advice:", shown.advice);
    say("   " + contactName + " reads the fingerprint out on the phone: " + fingerprint);
    check(shown.fingerprint == fingerprint, "the dialog showed another fingerprint");
    say("   They match; " + p.name() + " presses \"Use This Key\".");
    const std::string stored = p.text("KeyUserID", contact).value_or("(none)");
    const std::uint32_t on = p.number("UseEncryption", contact).value_or(0);
    say("   Stored for " + p.name() + "'s contact " + contactName + ": KeyUserID = \"" + stored +
        "\", UseEncryption = " + std::to_string(on));
    check(stored == keyLine, "another key was assigned to " + contactName);
    check(on == 1, "encryption is not on for " + contactName);
    say("   " + p.name() + "'s menu for " + contactName + " now: " + menuLine(p, contact));
    check(p.notices().size() == noticesBefore, "a notice while " + p.name() + " used the key");
}

// The line of "gpg --version" that names the version ("gpg (GnuPG) 2.4.7");
// gpg.exe 2.x started without a console prints warnings before it.
std::string versionLine(gpgtest::Kind kind) {
    // The path is quoted for the shell, and rfind with position 0 is a prefix test, so a warning
    // that mentions the words further along its line does not match.
    for (const std::string& line : linesOf(testutil::runShell(
             gpgtest::shellArgument(gpgtest::executableOf(kind)) + " --version")))
        if (line.rfind("gpg (GnuPG) ", 0) == 0)
            return line;
    return "version unknown";
}

} // namespace

int main() {
    // The gpg that a user installs today: GnuPG 2, with the templates for 2.1
    // and later.
    const gpgtest::Kind kind = gpgtest::Kind::gpg24Exe;
    say("Pellomar Plugin demo: Alice and Bob talk through a stand-in of the messenger.");
    say("Each profile loads its own copy of the plugin library and has its own gpg home;");
    say("gpg: " + gpgtest::executableOf(kind) + " (" + versionLine(kind) +
        "); only the paths and the own key are stored");

    standin::Messenger m(PM_PLUGIN_PATH);
    if (!m.answering()) {
        say("The dialogs cannot be answered on this system.");
        return 1;
    }
    Profile& alice = m.profile("Alice");
    Profile& bob = m.profile("Bob");
    auto [bobAtAlice, aliceAtBob] = m.connect(alice, bob);
    ContactHandle carolAtAlice = alice.addContact("Carol");
    Watch watch{m, alice, bob, bobAtAlice, aliceAtBob};

    step(1, "Alice and Bob each import a key pair into their gpg home (the test keys).");
    gpgtest::KeyPair aliceKey{"", "", "alice's secret"};
    gpgtest::KeyPair bobKey{"", "", "bob's secret"};
    const std::string aliceHome = (fs::path(alice.directory()) / "gnupg").string();
    const std::string bobHome = (fs::path(bob.directory()) / "gnupg").string();
    std::string error;
    if (!gpgtest::makeKeyPairHome(kind, aliceHome, "Alice Example", "alice@example.org", aliceKey,
                                  error) ||
        !gpgtest::makeKeyPairHome(kind, bobHome, "Bob Example", "bob@example.org", bobKey, error)) {
        say(error);
        return 1;
    }
    say("   Alice: " + aliceKey.keyId + ", " + aliceKey.userId);
    say("   Bob:   " + bobKey.keyId + ", " + bobKey.userId);

    step(2, "Both start their messengers; the plugin starts up in each, asks gpg its version");
    say("   and takes the templates for gpg 2.1 and later.");
    configure(alice, kind, aliceHome, aliceKey);
    configure(bob, kind, bobHome, bobKey);
    for (Profile* p : {&alice, &bob}) {
        if (!p->start()) {
            say("   " + p->name() + "'s plugin did not start: " + p->error());
            return 1;
        }
        const pellomar::PluginInfo* info = p->info();
        say("   " + p->name() + ": \"" + info->shortName + "\" " +
            std::to_string(info->version >> 24 & 0xFF) + "." +
            std::to_string(info->version >> 16 & 0xFF) + "." +
            std::to_string(info->version >> 8 & 0xFF) + "." + std::to_string(info->version & 0xFF) +
            ", loaded from its own copy in " + p->directory());
    }
    check(alice.module() != bob.module(), "both profiles got the same module");
    say("   Alice's menu for Bob: " + menuLine(alice, bobAtAlice));

    step(3, "Alice picks \"Send Pellomar Key\" in her menu for Bob.");
    check(alice.clickMenuItem("Send Pellomar Key", bobAtAlice), "no Send Pellomar Key item");
    watch.show();
    std::optional<std::string> stored = bob.text("Key", aliceAtBob);
    say("   Bob's contact Alice now holds the key (" +
        std::to_string(stored ? linesOf(*stored).size() : 0) + " lines), received " +
        bob.text("KeyModified", aliceAtBob).value_or("never") + ".");

    step(4, "Bob sends his key back.");
    check(bob.clickMenuItem("Send Pellomar Key", aliceAtBob), "no Send Pellomar Key item");
    watch.show();

    step(5, "Each uses the key that came, in one confirmed step on the contact's menu.");
    say("   Nothing is done to the key outside the messenger: confirming it is the user's");
    say("   decision to trust it, and switches encryption on.");
    useTheSentKey(bob, aliceAtBob, aliceKey.keyId + ", " + aliceKey.userId,
                  gpgtest::printedFingerprint(kind, aliceHome, aliceKey.keyId));
    useTheSentKey(alice, bobAtAlice, bobKey.keyId + ", " + bobKey.userId,
                  gpgtest::printedFingerprint(kind, bobHome, bobKey.keyId));
    watch.show();

    step(6, "Alice calls Bob and compares his key's fingerprint with him.");
    verifyOnDetailsPage(alice, bobAtAlice);
    // The messenger's stand-in keeps the question among Alice's boxes: told above.
    watch.noticesAlice = alice.notices().size();

    step(7, "Bob writes to Alice: \"Hi Alice! Nobody else can read this.\"");
    say("   His plugin signs it with his key: he first types a wrong passphrase, then the");
    say("   right one. Alice types hers to read it; the line above the text says whose key");
    say("   signed it.");
    bob.willEnterPassphrase("not my passphrase");
    bob.willEnterPassphrase(bobKey.passphrase);
    alice.willEnterPassphrase(aliceKey.passphrase);
    bob.send(aliceAtBob, "Hi Alice! Nobody else can read this.");
    check(m.wire().back().text.find("Nobody") == std::string::npos, "plain text on the wire");
    watch.show();
    check(alice.window(bobAtAlice)
                  .back()
                  .text.find("Signed by the key you verified for this contact.") !=
              std::string::npos,
          "Alice's window does not say the key she verified signed it");

    step(8, "Alice answers, signed too; both passphrases are remembered, no prompt.");
    say("   Bob has not compared Alice's fingerprint yet: his line says so.");
    alice.send(bobAtAlice, "Hi Bob, got it. Meet at noon?");
    watch.show();
    check(bob.window(aliceAtBob).back().text.find("Not verified") != std::string::npos,
          "Bob's window does not say the key is not verified");

    step(9, "Bob writes again: no prompt this time.");
    bob.send(aliceAtBob, "Noon is fine.");
    watch.show();
    check(alice.prompts().size() == 1, "Alice was asked again");

    step(10, "Both switch to a Russian language pack (code page 1251) and Unicode messages.");
    for (Profile* p : {&alice, &bob})
        p->setCodePage(1251);
    alice.setDeliversUnicode(bobAtAlice, true);
    bob.setDeliversUnicode(aliceAtBob, true);
    alice.sendUnicode(bobAtAlice, "Привет, Боб! Всё зашифровано.");
    watch.show();

    step(11, "Alice writes to Carol, whose key gpg does not know.");
    say("   (An old assignment in Alice's settings, written there directly: the options page");
    say("   offers only keys of her keyring.) She ticks \"Use Pellomar Encryption\" for Carol.");
    alice.setText("KeyUserID", "0123456789ABCDEF, Carol <carol@example.org>", carolAtAlice);
    check(alice.clickMenuItem("Use Pellomar Encryption", carolAtAlice), "no encryption item");
    std::size_t wireBefore = m.wire().size();
    standin::SendResult toCarol = alice.send(carolAtAlice, "Hello Carol");
    watch.show();
    say(std::string("   Nothing was sent: the host got ") + std::to_string(toCarol.result) +
        (m.wire().size() == wireBefore ? ", and the wire stays empty." : "."));

    step(12, "Both quit: the plugins unload.");
    for (Profile* p : {&alice, &bob}) {
        std::size_t before = p->host().liveBlocks();
        p->stop();
        std::size_t after = p->host().liveBlocks();
        bool tempEmpty =
            gpgtest::directoryEntries((fs::path(p->directory()) / "tmp").string()).empty();
        say("   " + p->name() + ": host memory blocks held by the plugin " +
            std::to_string(before) + " -> " + std::to_string(after) +
            (tempEmpty ? "; no temporary file left." : "; temporary files left!"));
        check(after == 0 && tempEmpty, p->name() + " left something behind");
    }
    for (const std::string& fault : m.faults())
        check(false, fault);
    gpgtest::stopAgents(kind, aliceHome);
    gpgtest::stopAgents(kind, bobHome);

    say(failures == 0 ? "\nThe conversation went as it should."
                      : "\n" + std::to_string(failures) + " unexpected results.");
    return failures == 0 ? 0 : 1;
}
