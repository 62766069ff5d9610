/*
 * Stores and reads each program's database credentials as a small text file of user= and password=
 * lines. The password is sealed with AES-256-GCM under a 32-byte key kept hex-encoded in
 * secret.key in the same folder. Saving creates the key on first use and writes each file through
 * a temporary file that is renamed into place with mode 0600. Loading refuses files that group or
 * others can access, and it decrypts only when the stored tag verifies. The sealed value is the
 * hex of a 12-byte nonce, then the 16-byte tag, then the ciphertext.
 */
#include "qm/db/credentials.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace qm::db {
namespace {

constexpr size_t kKeyLen = 32, kIvLen = 12, kTagLen = 16;

// Each byte becomes two lowercase hex digits, high nibble first: 0xA7 gives "a7".
std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Accepts only lowercase hex of even length, so "A7" or an odd count fails. out is cleared first,
// so after a failure it may hold a partial result.
bool Unhex(const std::string& s, std::vector<unsigned char>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    auto v = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// Only the owner may read these files.
bool PrivateFile(const std::string& path, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // Any group or other permission bit, not only read, makes the file refused. When stat fails, the
  // result is false with error left untouched.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    error = path + " may be read by others than its owner; refusing it (chmod 600)";
    return false;
  }
  return true;
}

bool WritePrivate(const std::string& path, const std::string& content, std::string& error) {
  std::string tmp = path + ".tmp";
  // Writes to path.tmp and renames it over path, so a reader sees either the old file or the whole
  // new one. The fsync makes the content durable before the rename. fchmod forces 0600 even when
  // the temp file already existed, since open's mode applies only on creation.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + tmp;
    return false;
  }
  fchmod(fd, 0600);
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = fsync(fd) == 0 && ok;
  close(fd);
  // On any write, sync or rename failure, the temporary file is removed.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool LoadKey(const std::string& dir, bool create, std::vector<unsigned char>& key,
             std::string& error) {
  const std::string path = dir + "/secret.key";
  std::ifstream in(path);
  std::string text;
  // A missing or empty key file falls through to creation, or to the missing error. An existing
  // key file must be private and decode to exactly 32 bytes.
  if (in && std::getline(in, text)) {
    if (!PrivateFile(path, error)) return false;
    if (!Unhex(text, key) || key.size() != kKeyLen) {
      error = path + " is damaged";
      return false;
    }
    return true;
  }
  if (!create) {
    error = path + " is missing";
    return false;
  }
  key.resize(kKeyLen);
  // A new key comes from OpenSSL's random generator and is saved as one hex line.
  if (RAND_bytes(key.data(), kKeyLen) != 1) {
    error = "no random bytes for the key";
    return false;
  }
  return WritePrivate(path, Hex(key.data(), key.size()) + "\n", error);
}

}  // namespace

std::string CredentialsDir() {
  const char* v = std::getenv("QUELLMARK_ETC");
  // An empty QUELLMARK_ETC counts as unset.
  return v && *v ? v : "/etc/quellmark";
}

bool SaveCredentials(const std::string& program, const Credentials& creds, std::string& error,
                     const std::string& dir) {
  std::vector<unsigned char> key;
  if (!LoadKey(dir, true, key, error)) return false;
  unsigned char iv[kIvLen], tag[kTagLen];
  // Each save draws a new random nonce, so the key never seals two passwords under the same nonce.
  if (RAND_bytes(iv, kIvLen) != 1) {
    error = "no random bytes for the nonce";
    return false;
  }
  // GCM adds no padding, so the ciphertext is as long as the password; the 16 spare bytes only
  // leave room for the final call.
  std::vector<unsigned char> cipher(creds.password.size() + 16);
  int len = 0, total = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) == 1 &&
            EVP_EncryptUpdate(ctx, cipher.data(), &len,
                              reinterpret_cast<const unsigned char*>(creds.password.data()),
                              static_cast<int>(creds.password.size())) == 1;
  total = len;
  // Each step chains through ok, so after a failed step the rest are skipped, while the context is
  // still freed.
  ok = ok && EVP_EncryptFinal_ex(ctx, cipher.data() + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    error = "encryption failed";
    return false;
  }
  // Example: a 10-character password gives 24 + 32 + 20 = 76 hex digits after "password=".
  std::string content = "user=" + creds.user + "\npassword=" + Hex(iv, kIvLen) + Hex(tag, kTagLen) +
                        Hex(cipher.data(), static_cast<size_t>(total)) + "\n";
  return WritePrivate(dir + "/" + program + ".credentials", content, error);
}

bool LoadCredentials(const std::string& program, Credentials& out, std::string& error,
                     const std::string& dir) {
  out = {};
  const std::string path = dir + "/" + program + ".credentials";
  std::ifstream in(path);
  // A file that cannot be opened counts as missing: the result is success with the empty
  // credentials set above.
  if (!in) return true;
  if (!PrivateFile(path, error)) return false;
  std::string line, sealed;
  while (std::getline(in, line)) {
    // A later line overrides an earlier one with the same prefix; other lines are ignored.
    if (line.rfind("user=", 0) == 0) out.user = line.substr(5);
    if (line.rfind("password=", 0) == 0) sealed = line.substr(9);
  }
  // Without a password line, only the user is returned and the key file is never read.
  if (sealed.empty()) return true;
  std::vector<unsigned char> raw, key;
  // At least 28 bytes are needed for the nonce and tag; an empty ciphertext decrypts to an empty
  // password.
  if (!Unhex(sealed, raw) || raw.size() < kIvLen + kTagLen) {
    error = path + " is damaged";
    return false;
  }
  if (!LoadKey(dir, false, key, error)) return false;
  const unsigned char* iv = raw.data();
  unsigned char tag[kTagLen];
  std::copy(raw.begin() + kIvLen, raw.begin() + kIvLen + kTagLen, tag);
  const unsigned char* cipher = raw.data() + kIvLen + kTagLen;
  const int cipher_len = static_cast<int>(raw.size() - kIvLen - kTagLen);
  std::vector<unsigned char> plain(static_cast<size_t>(cipher_len) + 16);
  int len = 0, total = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, cipher, cipher_len) == 1;
  total = len;
  // The tag is set before the final call. A wrong key or an altered byte makes DecryptFinal fail,
  // and then nothing is assigned to out.password.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx, plain.data() + total, &len) == 1;
  total += len;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    error = path + " does not open with this machine's key";
    return false;
  }
  out.password.assign(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(total));
  // The decrypted buffer is overwritten with zeros once the password has been copied out.
  std::fill(plain.begin(), plain.end(), 0);
  return true;
}

}  // namespace qm::db
