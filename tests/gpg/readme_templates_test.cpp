// README.md tells users the templates for gpg 2.1 and later; they are the ones
// the gpg 2.2 tests run with.
#include <gtest/gtest.h>

#include <string>

#include "gpg/gpg_setup.h"

namespace {

TEST(ReadmeTemplates, HoldsTheTemplatesTheTestsUseForGpg21) {
    const std::string readme = testutil::readBytes(std::string(PM_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty()) << "README.md not found in " << PM_SOURCE_DIR;
    const std::size_t section = readme.find("\n## Templates for gpg 2.1 and later\n");
    ASSERT_NE(section, std::string::npos);
    const std::size_t end = readme.find("\n## ", section + 1);
    const std::string text = readme.substr(section, end == std::string::npos ? end : end - section);

    const gpgtest::Templates& t = gpgtest::gpg21Templates;
    const std::pair<const char*, const char*> rows[] = {
        {"ListPublicKeys", t.listPublicKeys},
        {"ListSecretKeys", t.listSecretKeys},
        {"ImportPublicKey", t.importPublicKey},
        {"ExportPublicKey", t.exportPublicKey},
        {"DetectUserID", t.detectUserID},
        {"Encrypt", t.encrypt},
        {"Decrypt", t.decrypt},
    };
    for (const auto& [setting, value] : rows) {
        SCOPED_TRACE(setting);
        const std::string row = std::string("| `") + setting + "` | `" + value + "` |";
        EXPECT_NE(text.find(row), std::string::npos) << "expected the row\n" << row;
    }
}

} // namespace
