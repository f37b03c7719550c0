// A messenger profile set up to run a gpg configuration, as the user would
// fill in both options pages: the executable, its home directory, a
// temporary directory, the configuration's templates and the own key line.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "gpg/gpg_setup.h"
#include "standin/messenger.h"

namespace e2e {

inline void useGpg(standin::Profile& p, gpgtest::Kind kind, const std::string& home,
                   const std::string& tempdir, const std::string& ownKeyLine) {
    std::error_code ec;
    std::filesystem::create_directories(tempdir, ec);
    const gpgtest::Templates t = gpgtest::templatesOf(kind);
    p.setText("Executable", gpgtest::executableOf(kind));
    p.setText("HomeDirectory", home);
    p.setText("Tempdir", tempdir);
    p.setText("ListPublicKeys", t.listPublicKeys);
    p.setText("ListSecretKeys", t.listSecretKeys);
    p.setText("ImportPublicKey", t.importPublicKey);
    p.setText("ExportPublicKey", t.exportPublicKey);
    p.setText("DetectUserID", t.detectUserID);
    p.setText("Encrypt", t.encrypt);
    p.setText("Decrypt", t.decrypt);
    p.setText("KeyUserID", ownKeyLine);
}

} // namespace e2e
