// The contact details page beside a look-alike of the user's key in the
// keyring (tests/data/keys/lookalike-test-key.asc: the owner's user id and
// short key id, 60B532D4): a contact assigned by that short id has no key
// the page could name, and the page says so; assigned by the long key id the
// page shows the owner's fingerprint as gpg prints it. With each Windows gpg.
#include <windows.h>

#include <memory>
#include <string>

#include "keys/keylist.h"
#include "ui/resource.h"
#include "ui/ui_fixture_win32.h"

using namespace pellomar;
using namespace uitest;

namespace {

class LookalikeDetails : public UiTest,
                         public ::testing::WithParamInterface<gpgtest::Configuration> {
  protected:
    gpgtest::Kind gpgKind() const override { return GetParam().kind; }
    void SetUp() override {
        UiTest::SetUp();
        useKeyring();
        root_ = gpgtest::makeTempDirectory("pmd");
        home_ = root_ + "\\gnupg";
        ASSERT_TRUE(gpgtest::copyHome(homes().own, home_));
        const std::string key = root_ + "\\lookalike.asc";
        testutil::writeBytes(key,
                             testutil::readBytes(gpgtest::testKeyFile("lookalike-test-key.asc")));
        int code = -1;
        const std::string said =
            testutil::runShell(gpgtest::gpgCommand(gpgKind(), home_) + " --batch --import " +
                                   gpgtest::shellArgument(key),
                               &code);
        ASSERT_EQ(code, 0) << said;
        set(PluginSettings.HomeDirectory, home_);
        refreshKeyList(publicKeyList);
        ASSERT_EQ(keyListCount(publicKeyList), 3);
    }
    void TearDown() override {
        details_.reset();
        gpgtest::stopAgents(gpgKind(), home_);
        gpgtest::removeTree(root_);
        UiTest::TearDown();
    }
    void open(ContactHandle contact) {
        details_ = std::make_unique<standin::DetailsWindow>(contact);
        ASSERT_EQ(details_->pageCount(), 1u);
        page_ = details_->page(0);
        ASSERT_NE(page_, nullptr);
        details_->show(0);
    }

    std::string root_;
    std::string home_;
    std::unique_ptr<standin::DetailsWindow> details_;
    HWND page_ = nullptr;
};

TEST_P(LookalikeDetails, AShortKeyIdThatTwoKeysShareNamesNeither) {
    const gpgtest::KeyPair& owner = homes().owner;
    struct Case {
        const char* name;
        std::string assigned;
        std::string shown;
    };
    const Case cases[] = {
        {"by the short key id", owner.keyId.substr(8) + ", " + owner.userId,
         "Ambiguous: several keys have this key id. Assign the key again."},
        {"by the long key id", keyLine(owner),
         gpgtest::printedFingerprint(gpgKind(), home_, owner.keyId)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(addContact("Alice", c.assigned));
        EXPECT_EQ(textOf(page_, IDC_DETAILS_FINGERPRINT), c.shown);
        details_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, LookalikeDetails, ::testing::ValuesIn(gpgtest::configurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
