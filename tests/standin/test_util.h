// Small helpers shared by the unit tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/secure.h"

namespace testutil {

// A fresh directory under the system's temporary directory that only the user
// can enter (gpg wants its homes so), removed with all it holds when the
// object goes, also when an assertion ended the test early.
class TempDir {
  public:
    TempDir() {
        unsigned char bytes[8];
        pellomar::platform::secureRandom(bytes, sizeof bytes);
        std::string name = "pellomar-test-";
        for (unsigned char b : bytes)
            name += "0123456789abcdef"[b & 15];
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
            found.push_back(entry.path().filename().string());
        return found;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                      std::filesystem::directory_iterator()));
    }

  private:
    std::filesystem::path path_;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes folder and the folders above it that are missing; those it made go
// into made, outermost first.
inline bool makeFolders(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& made) {
    namespace fs = std::filesystem;
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path f = folder; !f.empty() && !fs::exists(f, ec); f = f.parent_path()) {
        missing.push_back(f);
        if (f == f.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec))
            return false;
        made.push_back(*it);
    }
    return true;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every line break of text made CR LF: a lone LF, a lone CR and CR LF alike
// (what gpg's text mode, the log and the receive filters write).
inline std::string crlf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A key block whose packets are a public key and a user id, as far as their
// headers tell (the key itself is no key gpg would take): enough for the
// plugin to hand it to gpg, for tests in which gpg is a stand-in.
inline constexpr const char* minimalPublicKeyBlock =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n"
    "mQAOBF4AAAABAAj/AAMBAAG0FFRlc3QgPHRAZXhhbXBsZS5vcmc+\n=RUZf\n"
    "-----END PGP PUBLIC KEY BLOCK-----\n";

// A message whose packets are a session key for a public key and encrypted
// data, as far as their headers tell (nothing in it decrypts): enough for the
// plugin to hand it to gpg, for tests in which gpg is a stand-in.
inline constexpr const char* minimalEncryptedMessage =
    "-----BEGIN PGP MESSAGE-----\n\n"
    "hA0D5plUKLsqjf8BAAiq0hEBAAAAAAAAAAAAAAAAAAAAAA==\n=QcNY\n"
    "-----END PGP MESSAGE-----\n";

// The arguments the runner starts a program with, as strings.
inline std::vector<std::string> splitArguments(const char* commandLine) {
    pellomar::platform::Arguments args;
    std::vector<std::string> out;
    if (args.split(commandLine))
        for (std::size_t i = 0; i < args.count(); ++i)
            out.emplace_back(args[i]);
    return out;
}

} // namespace testutil
