// The user's guide (docs/user-guide.md, README.txt in the release package)
// tells users the templates for gpg 2.1 and later, the ones the gpg 2.2 tests
// run with, and the defaults, written for gpg 1.4; its two tables are the only
// copies (docs/how-it-works.md points to them).
#include <gtest/gtest.h>

#include <string>

#include "gpg/gpg_setup.h"

namespace {

// One table of a document: the file below PM_SOURCE_DIR, the whole heading line that opens its
// section, and the templates its rows must show.
struct TemplateTable {
    const char* file;
    const char* heading;
    gpgtest::Templates templates;
};

TEST(ReadmeTemplates, HoldTheTemplatesTheTestsUse) {
    const TemplateTable tables[] = {
        {"docs/user-guide.md", "## Templates for gpg 2.1 and later", gpgtest::gpg21Templates},
        {"docs/user-guide.md", "## Templates for gpg 1.4 (the defaults)",
         gpgtest::defaultTemplates()},
    };
    for (const TemplateTable& table : tables) {
        SCOPED_TRACE(std::string(table.file) + ": " + table.heading);
        const std::string text = testutil::readBytes(std::string(PM_SOURCE_DIR) + "/" + table.file);
        ASSERT_FALSE(text.empty()) << table.file << " not found in " << PM_SOURCE_DIR;
        const std::size_t section = text.find("\n" + std::string(table.heading) + "\n");
        ASSERT_NE(section, std::string::npos);
        const std::size_t end = text.find("\n## ", section + 1);
        const std::string part =
            text.substr(section, end == std::string::npos ? end : end - section);

        const gpgtest::Templates& t = table.templates;
        const std::pair<const char*, const char*> rows[] = {
            {"ListPublicKeys", t.listPublicKeys},
            {"ListSecretKeys", t.listSecretKeys},
            {"ImportPublicKey", t.importPublicKey},
            {"ExportPublicKey", t.exportPublicKey},
            {"DetectUserID", t.detectUserID},
            {"Encrypt", t.encrypt},
            {"Decrypt", t.decrypt},
            {"SignEncrypt", t.signEncrypt},
        };
        for (const auto& [setting, value] : rows) {
            const std::string row = std::string("| `") + setting + "` | `" + value + "` |";
            EXPECT_NE(part.find(row), std::string::npos) << "expected the row\n" << row;
        }
    }
}

} // namespace
