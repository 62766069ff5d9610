// Settings store: the key Software\Quellmark\Network\ and its subkeys, kept in one text file in
// the .reg export format. Names of keys and values are case-insensitive.
//
// File form (what regedit exports, and what a Windows export can be pasted from):
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Quellmark\Network\localip]
//   "timer"="60"                      text; \\ and \" are the only escapes
//   "net0"=hex:00,00,a8,c0            4-byte binary, little-endian as Windows writes it
//   "rangenum"=dword:00000001         read as a 4-byte binary
//   ; comment
// Lines the store does not understand (and sections outside the root key) are reported, skipped
// by readers and kept verbatim by writers, so a setting is never lost to a typo elsewhere.
//
// A store object is not thread-safe; give each thread its own (the file itself is safe to share
// between threads and processes).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The root key every program reads; subkeys ("DefProfile", "localip", "SV", "UI", "Price") are
// given relative to it, "" meaning the root itself. "\" and "/" both separate levels, and leading
// or trailing separators are ignored, so "/" is the root too.
inline constexpr std::string_view kSettingsRoot =
    "HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network";

// "/localip/" -> "localip", "a/b" -> "a\\b", "/" -> "".
std::string NormaliseSubkey(std::string_view subkey);
// The full key path of a subkey, as written in the file's section lines.
std::string SettingsKeyPath(std::string_view subkey);

// "Readers take the leading digits": "12abc" -> 12, "abc" -> 0, "" -> 0. Saturates at UINT32_MAX.
// Leading blanks are skipped (as atoi does); a sign is not a digit ("-5" -> 0).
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
  // in Errors() ("PATH:N: ...") and skipped; everything readable is kept.
  bool Load();
  const std::vector<std::string>& Errors() const { return errors_; }
  const std::string& Path() const { return path_; }
  // Why the last Load or writer failed (empty after a success).
  const std::string& LastError() const { return last_error_; }

  // True when the (sub)key exists in the loaded file (a subkey implies its parents).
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
  // Every key present in the file below the root, as written ("localip", "UI"), in file order.
  std::vector<std::string> Subkeys() const;

  // Writers re-read the file under an exclusive lock, change it and replace it atomically, so
  // concurrent writers never lose each other's changes and readers never see half a file. After
  // a writer returns, the object holds what it wrote. False (and LastError()) when the file
  // cannot be written, a text holds a line break or NUL, or Delete/DeleteKey find nothing to
  // remove (then nothing is written). A key or value name holding a line break or NUL is refused
  // by every writer.
  bool SetText(std::string_view subkey, std::string_view name, std::string_view value);
  bool SetBinary(std::string_view subkey, std::string_view name, uint32_t value);
  bool Delete(std::string_view subkey, std::string_view name);
  // Removes the key and every key below it.
  bool DeleteKey(std::string_view subkey);

  // The .reg form of a value's right-hand side: "\"text\"" or "hex:0a,00,00,00".
  static std::string FormatValue(const SettingsValue& value);

 private:
  struct Line {
    bool raw = false;  // kept verbatim: a comment or a line that could not be read
    std::string text;  // raw line
    std::string name;  // value name as written ("" is the default value, written @)
    SettingsValue value;
  };
  struct Key {
    std::string name;         // relative to the root, as written ("" = root)
    std::string header;       // verbatim section line of a foreign key (not below the root)
    bool foreign = false;     // outside the root: kept for writers, invisible to readers
    std::vector<Line> lines;  // order kept
  };
  template <class Fn>
  bool Modify(Fn&& change);
  bool SetValue(std::string_view subkey, std::string_view name, const SettingsValue& value);
  bool Writable(std::string_view subkey, std::string_view name, const SettingsValue* value);
  void ParseInto(const std::string& content, std::vector<Key>& keys,
                 std::vector<std::string>& errors) const;
  static std::string Serialise(const std::vector<Key>& keys);
  const Key* FindKey(std::string_view subkey) const;

  std::string path_;
  std::vector<Key> keys_;
  std::vector<std::string> errors_;
  std::string last_error_;
};

}  // namespace qm
