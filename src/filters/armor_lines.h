// The armor lines by which a received text is recognised.
#pragma once

namespace pellomar {

inline constexpr const char* messageBegin = "-----BEGIN PGP MESSAGE-----";
inline constexpr const char* messageEnd = "-----END PGP MESSAGE-----";
inline constexpr const char* keyBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
inline constexpr const char* keyEnd = "-----END PGP PUBLIC KEY BLOCK-----";

} // namespace pellomar
