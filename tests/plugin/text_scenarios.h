// The plugin's paths that hand texts to the host's language pack, as a table
// of scenarios. The translation tests run each one with the stand-in's
// recording language pack and hold what it asked for against the template in
// lang/. A new notice or text gets a row here (or, for a dialog, in the table
// of tests/ui/translation_template_test_win32.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gpg/gpg_setup.h"
#include "host/host_link.h"
#include "standin/language_pack.h"

namespace texttest {

// What a scenario gets from the test that runs it: the process-wide host
// (fresh), PluginSettings set up for gpg with the fixture's keys, notices kept
// by the test.
struct Stage {
    gpgtest::Kind kind;
    const gpgtest::KeyHomes& homes;
    std::string tempdir;
    // Runs action while a user cancels every passphrase prompt (and every
    // confirmation of a key a contact sent).
    std::function<void(const std::function<void()>&)> cancellingPrompts;
    // Runs action while a user confirms the first key of every confirmation
    // of a key a contact sent.
    std::function<void(const std::function<void()>&)> confirmingKeys;
};

struct Scenario {
    const char* name; // a test name: letters and digits
    // English texts it must ask for, so that a scenario that misses its path
    // fails instead of proving nothing.
    std::vector<std::string> asks;
    std::function<void(Stage&)> run;
};

// The user's keyring, copied into a folder of its own, with a look-alike of
// the owner's key beside it (tests/data/keys/lookalike-test-key.asc: the same
// user id and short key id), in use with both key lists filled; and a contact
// with encryption on whose KeyUserID holds that short key id, which names
// both keys. The copy goes with the object.
class AmbiguousAssignment {
  public:
    explicit AmbiguousAssignment(Stage& stage);
    AmbiguousAssignment(const AmbiguousAssignment&) = delete;
    AmbiguousAssignment& operator=(const AmbiguousAssignment&) = delete;
    ~AmbiguousAssignment();
    pellomar::ContactHandle contact = 0;

  private:
    gpgtest::Kind kind_;
    std::string root_;
};

// Start-up, every notice, the page records and the passphrase prompt: all
// that needs no dialog.
const std::vector<Scenario>& pluginScenarios();

// lang/pellomar-<name>.txt of the source tree ("template", "german").
std::string languagePackPath(const std::string& name);
standin::LanguagePack languagePackFile(const std::string& name);

} // namespace texttest
