// qmreg: shows and changes the gateway's settings without the console.
//   qmreg [--file F] show [SUBKEY]
//   qmreg [--file F] get SUBKEY NAME [--ip]
//   qmreg [--file F] set SUBKEY NAME VALUE [--binary|--ip]
//   qmreg [--file F] delete SUBKEY NAME
// SUBKEY is relative to HKEY_LOCAL_MACHINE\Software\Quellmark\Network; "" or "/" is that key.
#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "qm/settings.h"

namespace {

// Prints the most significant byte first: 0xC0A80001 becomes 192.168.0.1.
std::string Dotted(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

std::optional<uint32_t> ParseIp(const std::string& text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);  // first octet most significant
}

// Decimal, or hexadecimal after 0x; the whole text, within 32 bits.
std::optional<uint32_t> ParseNumber(const std::string& text) {
  // Needs more than two characters, so "0x" alone is read as decimal and then rejected at the 'x'.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string_view digits = hex ? std::string_view(text).substr(2) : std::string_view(text);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checked after each digit on a 64-bit sum, so this cannot overflow: "4294967296" is rejected
    // at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Returns the exit code 1, so callers can return it straight from main.
int Fail(const std::string& message) {
  std::cerr << "qmreg: " << message << "\n";
  return 1;
}

std::string QuoteName(const std::string& name) {
  // An empty name is printed as @; any other name is quoted like text.
  if (name.empty()) return "@";
  qm::SettingsValue as_text;
  as_text.text = name;  // a name is quoted and escaped like a text value
  return qm::SettingsStore::FormatValue(as_text);
}

void PrintKey(const qm::SettingsStore& store, const std::string& key) {
  std::cout << "[" << qm::SettingsKeyPath(key) << "]\n";
  for (const std::string& name : store.ValueNames(key)) {
    // The value is dereferenced without a check, because each name comes from ValueNames for the
    // same key.
    qm::SettingsValue v = *store.Get(key, name);
    std::cout << QuoteName(name) << "=" << qm::SettingsStore::FormatValue(v);
    if (v.kind == qm::SettingsValue::Kind::Binary) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", v.binary);
      std::cout << "  ; " << hex << " = " << v.binary << " = " << Dotted(v.binary);
    }
    std::cout << "\n";
  }
  std::cout << "\n";
}

// The key itself or one below it (names compared without regard to case).
bool AtOrBelow(const std::string& key, const std::string& top) {
  if (top.empty()) return true;
  // The character after the prefix must be a backslash: top "A" matches "a" and "A\B" but not
  // "AB".
  if (key.size() < top.size() || (key.size() > top.size() && key[top.size()] != '\\')) return false;
  for (size_t i = 0; i < top.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(key[i])) !=
        std::tolower(static_cast<unsigned char>(top[i])))
      return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Show and change the Quellmark settings (" + std::string(qm::kSettingsRoot) + ")",
               "qmreg"};
  // The default is set before parsing so that --file overrides it, and capture_default_str shows
  // it in the help.
  std::string file = qm::SettingsStore::DefaultPath();
  app.add_option("-f,--file", file, "Settings file ($QUELLMARK_SETTINGS, else /etc/quellmark)")
      ->capture_default_str();
  app.require_subcommand(1);

  std::string subkey, name, value;
  bool as_ip = false, as_binary = false;
  auto* show = app.add_subcommand("show", "List a key, its values and the keys below it");
  show->add_option("SUBKEY", subkey, "Key below the root; \"\" or \"/\" is the root");
  auto* get = app.add_subcommand("get", "Print one value (a binary as its decimal number)");
  get->add_option("SUBKEY", subkey)->required();
  get->add_option("NAME", name)->required();
  get->add_flag("--ip", as_ip, "Print a binary value as a dotted IPv4 address");
  auto* set = app.add_subcommand("set", "Set one value (text unless --binary or --ip)");
  set->add_option("SUBKEY", subkey)->required();
  set->add_option("NAME", name)->required();
  set->add_option("VALUE", value)->required();
  auto* bin = set->add_flag("--binary", as_binary, "Store a 4-byte binary: decimal or 0x...");
  set->add_flag("--ip", as_ip, "Store an IPv4 address as a 4-byte binary")->excludes(bin);
  auto* del = app.add_subcommand("delete", "Remove one value");
  del->add_option("SUBKEY", subkey)->required();
  del->add_option("NAME", name)->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error. Help exits 0 and any other parse error exits 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  qm::SettingsStore store(file);
  // Normalised after parsing and before any store call.
  subkey = qm::NormaliseSubkey(subkey);

  // set and delete run without calling Load here. Their warnings are printed and a false result is
  // reported through LastError.
  if (set->parsed()) {
    bool ok;
    if (as_ip || as_binary) {
      auto v = as_ip ? ParseIp(value) : ParseNumber(value);
      // For example, --binary "0x1G" fails here with exit 1 before the store is touched.
      if (!v)
        return Fail("\"" + value + "\" is not " +
                    (as_ip ? "an IPv4 address" : "a 32-bit number (decimal or 0x...)"));
      ok = store.SetBinary(subkey, name, *v);
    } else {
      ok = store.SetText(subkey, name, value);
    }
    for (const std::string& e : store.Errors()) std::cerr << "qmreg: warning: " << e << "\n";
    return ok ? 0 : Fail(store.LastError());
  }
  if (del->parsed()) {
    bool ok = store.Delete(subkey, name);
    for (const std::string& e : store.Errors()) std::cerr << "qmreg: warning: " << e << "\n";
    return ok ? 0 : Fail(store.LastError());
  }

  // Only get and show reach this point; they need the file loaded, and warnings do not stop them.
  if (!store.Load()) return Fail(store.LastError());
  for (const std::string& e : store.Errors()) std::cerr << "qmreg: warning: " << e << "\n";

  if (get->parsed()) {
    auto v = store.Get(subkey, name);
    if (!v) return Fail("no value \"" + name + "\" in " + qm::SettingsKeyPath(subkey));
    // --ip is accepted only for binary values.
    if (as_ip) {
      if (v->kind != qm::SettingsValue::Kind::Binary)
        return Fail("\"" + name + "\" is a text value, not an address");
      std::cout << Dotted(v->binary) << "\n";
    } else {
      // Get has already found the value, so the text is dereferenced without a check.
      std::cout << *store.GetText(subkey, name) << "\n";
    }
    return 0;
  }

  // show
  if (!store.KeyExists(subkey)) return Fail("no key " + qm::SettingsKeyPath(subkey));
  // The root is printed on its own only when showing from the root, and the empty top then lets
  // every listed key through AtOrBelow.
  if (subkey.empty()) PrintKey(store, "");
  // The shown key itself passes AtOrBelow (equal length), so it prints together with every key
  // below it.
  for (const std::string& key : store.Subkeys())
    if (AtOrBelow(key, subkey)) PrintKey(store, key);
  return 0;
}
