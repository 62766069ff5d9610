// Settings store: the key Software\Quellmark\Network\ and its subkeys, kept in one text file in
// the .reg export format. Names of keys and values are case-insensitive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The root key every program reads; subkeys ("DefProfile", "localip", "SV", "UI", "Price") are
// given relative to it, "" meaning the root itself.
inline constexpr std::string_view kSettingsRoot = "HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network";

// "Readers take the leading digits": "12abc" -> 12, "abc" -> 0, "" -> 0. Saturates at UINT32_MAX.
uint32_t LeadingNumber(std::string_view text);

struct SettingsValue {
  enum class Kind { Text, Binary } kind = Kind::Text;
  std::string text;     // Kind::Text
  uint32_t binary = 0;  // Kind::Binary (4 bytes, first octet of an address most significant)
};

class SettingsStore {
 public:
  // Path from $QUELLMARK_SETTINGS, else /etc/quellmark/quellmark.reg.
  static std::string DefaultPath();

  explicit SettingsStore(std::string path = DefaultPath());

  // Reads the file. False when it does not exist or cannot be read. A malformed line is reported
  // in Errors() ("line N: ...") and skipped; everything readable is kept.
  bool Load();
  const std::vector<std::string>& Errors() const { return errors_; }
  const std::string& Path() const { return path_; }

  // True when the (sub)key exists in the loaded file.
  bool KeyExists(std::string_view subkey) const;
  std::optional<SettingsValue> Get(std::string_view subkey, std::string_view name) const;
  // A text value as text; a binary value as its decimal text; missing -> nullopt.
  std::optional<std::string> GetText(std::string_view subkey, std::string_view name) const;
  // Missing or text value -> nullopt (text values are not binaries).
  std::optional<uint32_t> GetBinary(std::string_view subkey, std::string_view name) const;
  // Missing -> 0; text -> LeadingNumber; binary -> its value.
  uint32_t GetNumber(std::string_view subkey, std::string_view name) const;
  // Value names of a subkey, as written.
  std::vector<std::string> ValueNames(std::string_view subkey) const;
  std::vector<std::string> Subkeys() const;

  // Writers re-read the file under an exclusive lock, change it and replace it atomically, so
  // concurrent writers never lose each other's changes and readers never see half a file.
  bool SetText(std::string_view subkey, std::string_view name, std::string_view value);
  bool SetBinary(std::string_view subkey, std::string_view name, uint32_t value);
  bool Delete(std::string_view subkey, std::string_view name);
  bool DeleteKey(std::string_view subkey);

 private:
  struct Key {
    std::string name;                                   // as written
    std::vector<std::pair<std::string, SettingsValue>> values;  // order kept
  };
  template <class Fn>
  bool Modify(Fn&& change);
  bool ParseInto(const std::string& content, std::vector<Key>& keys, std::vector<std::string>& errors) const;
  std::string Serialise(const std::vector<Key>& keys) const;
  const Key* FindKey(std::string_view subkey) const;

  std::string path_;
  std::vector<Key> keys_;
  std::vector<std::string> errors_;
};

}  // namespace qm
