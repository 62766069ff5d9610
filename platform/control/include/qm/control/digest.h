// The password digest kept in logins.pwd: written by the console's login manager, compared by the
// gateway when a user logs on at the portal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::control {

// Only this many leading characters of a password count.
inline constexpr size_t kDigestInputSize = 256;

// MD5 over the password's first 256 characters padded with "0" (0x30) to 256 bytes, rendered as
// 16 groups of two characters: the first two characters of each byte's lowercase hexadecimal form
// followed by a space (so 0x0A gives "a ", 0xA0 gives "a0"). nullopt when hashing is unavailable.
std::optional<std::string> PasswordDigest(std::string_view password);

// Constant-time comparison of two digests. A missing digest never matches anything, so a failed
// hash can never let a password through.
bool DigestEquals(const std::optional<std::string>& digest, std::string_view stored);

// Shorthand for the gateway's check: the digest of password equals the stored one.
inline bool PasswordMatches(std::string_view password, std::string_view stored) {
  return DigestEquals(PasswordDigest(password), stored);
}

}  // namespace qm::control
