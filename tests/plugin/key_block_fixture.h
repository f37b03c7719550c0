// The fixture of the tests of received key blocks (key_block_test.cpp,
// lookalike_key_test.cpp) and of using a key the contact sent
// (sent_key_test.cpp): a contact whose key blocks arrive through the receive
// filter, in a keyring of their own that is empty at first, and the
// fixture's own keys as gpg exports them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "keys/keylist.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

namespace plugintest {

class KeyBlockFixture : public ::testing::TestWithParam<gpgtest::Configuration>,
                        protected PluginFixture {
  protected:
    void SetUp() override {
        setUpPlugin(GetParam().kind);
        // The keys arrive in a keyring of their own, empty at first.
        set(pellomar::PluginSettings.HomeDirectory, home_.str());
        contact_ = standin::Host::current().addContact();
    }
    void TearDown() override {
        gpgtest::stopAgents(GetParam().kind, home_.str());
        tearDownPlugin();
    }

    std::string deliver(const std::string& text) {
        Received r(contact_, text);
        EXPECT_EQ(receive(r.call), chainResult);
        return seen().received.empty() ? std::string() : seen().received.back().text;
    }
    void assign(const std::string& keyLine) {
        standin::Host::current().setText(contact_, "KeyUserID", keyLine);
    }
    std::string assigned() const {
        auto value = standin::Host::current().get(contact_, "KeyUserID");
        return value ? value->text : "(none)";
    }
    // The armored public keys of the fixture's own home, exported by gpg.
    std::string exported(const std::string& keyIds) const {
        const std::string out =
            gpgtest::runShell(gpgtest::gpgCommand(GetParam().kind, homes().own) +
                              " --batch --armor --export " + keyIds);
        const std::size_t begin = out.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
        return begin == std::string::npos ? out : out.substr(begin);
    }
    // A key's lines in the notice: its user id, and its fingerprint as gpg
    // itself prints it.
    std::string named(const gpgtest::KeyPair& key) const {
        return "\r\n" + key.userId + "\r\n" +
               gpgtest::printedFingerprint(GetParam().kind, homes().own, key.keyId);
    }
    static std::string line(const gpgtest::KeyPair& key) { return key.keyId + ", " + key.userId; }
    std::vector<std::string> publicKeyLines() const {
        std::vector<std::string> lines;
        char keyLine[pellomar::keyLineSize];
        for (int n = 0; pellomar::copyKeyListLine(pellomar::publicKeyList, n, keyLine); ++n)
            lines.push_back(keyLine);
        return lines;
    }

    // The full fingerprint of a key of the fixture's own home, as the key
    // lists keep it.
    std::string fingerprintOf(const gpgtest::KeyPair& key) const {
        std::stringstream lines(
            gpgtest::runShell(gpgtest::gpgCommand(GetParam().kind, homes().own) +
                              " --batch --with-colons --fingerprint --list-keys " + key.keyId));
        bool afterKey = false;
        for (std::string line; std::getline(lines, line);) {
            if (afterKey && line.rfind("fpr:", 0) == 0) {
                const std::size_t begin = line.find_first_not_of(':', 4);
                return line.substr(begin, line.find(':', begin) - begin);
            }
            afterKey = line.rfind("pub:", 0) == 0;
        }
        return "(no fingerprint)";
    }
    // What KeyBlockKeys holds for the key: "fingerprint, user id".
    std::string sentKey(const gpgtest::KeyPair& key) const {
        return fingerprintOf(key) + ", " + key.userId + "\r\n";
    }
    std::string storedSentKeys() const {
        auto value = standin::Host::current().get(contact_, "KeyBlockKeys");
        return value ? value->text : "(none)";
    }

    const testutil::TempDir home_;
    pellomar::ContactHandle contact_ = 0;
};

} // namespace plugintest
