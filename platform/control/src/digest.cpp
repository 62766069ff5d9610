/*
 * Computes the stored hex form of a password and compares a computed digest with a stored one.
 */
#include "qm/control/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace qm::control {

// The password is copied into a fixed kDigestInputSize block padded with '0' characters; a longer
// one is cut to that size. The MD5 of the whole block comes out as 32 characters, two per byte.
// Returns nullopt if any OpenSSL step fails.
std::optional<std::string> PasswordDigest(std::string_view password) {
  std::array<unsigned char, kDigestInputSize> buf;
  buf.fill('0');
  std::memcpy(buf.data(), password.data(), std::min(password.size(), buf.size()));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), buf.data(), buf.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), md, &len) != 1 || len != 16) {
    return std::nullopt;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // For example, byte 0xab gives "ab" and byte 0x0a gives "a ".
  for (unsigned int i = 0; i < len; ++i) {
    // The first two characters of "%x" followed by a space: a byte below 0x10 has one digit,
    // so its second character is the space.
    if (md[i] >= 0x10) {
      out += kHex[md[i] >> 4];
      out += kHex[md[i] & 0x0F];
    } else {
      out += kHex[md[i]];
      out += ' ';
    }
  }
  return out;
}

// The comparison takes the same time whichever bytes differ. A failed digest, or one whose length
// differs from stored, never matches.
bool DigestEquals(const std::optional<std::string>& digest, std::string_view stored) {
  if (!digest || digest->size() != stored.size()) return false;
  return CRYPTO_memcmp(digest->data(), stored.data(), stored.size()) == 0;
}

}  // namespace qm::control
