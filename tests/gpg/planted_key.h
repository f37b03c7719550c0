// A planted key as an attacker makes it, for the tests of the key exchange.
#pragma once

#include <string>

#include "standin/test_platform.h"

namespace gpgtest {

// Runs tests/data/make_v3_key.py on the POSIX system below (natively the
// system itself, under wine the Linux system that runs wine): an armored
// version 3 key with that key id, self-signed on that user id. Empty, with
// what the generator said in said, when it failed.
inline std::string plantedKey(const std::string& keyId, const std::string& userId,
                              std::string& said) {
    const std::string script = std::string(PM_SOURCE_DIR) + "/tests/data/make_v3_key.py";
    int code = -1;
    said = testutil::runPosixScript("python3 " + testutil::posixQuoted(script) + " " +
                                        testutil::posixQuoted(keyId) + " " +
                                        testutil::posixQuoted(userId) + "\n",
                                    &code, 60);
    return code == 0 && said.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0) == 0 ? said
                                                                                   : std::string();
}

} // namespace gpgtest
