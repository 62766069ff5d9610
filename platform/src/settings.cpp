/*
 * Keeps settings in a registry export text file. Load reads the whole file and ParseInto decodes
 * it (UTF-16LE with a mark, or UTF-8) and splits it into keys under kSettingsRoot, each holding
 * parsed value lines and raw lines kept word for word; comments, unparsable lines and sections
 * outside the root survive as raw lines or foreign keys, so Serialise writes them back unchanged.
 * Readers search the loaded keys, comparing names case-insensitively. Every writer goes through
 * Modify, which takes an flock on a side file, rereads and reparses the file, applies the change
 * to that fresh copy and replaces the file with a temporary file and rename.
 */
#include "qm/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace qm {

namespace {

// Either header is accepted on reading; Serialise always writes kHeader5.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// A settings file is a few kilobytes; anything this large is not one.
constexpr size_t kMaxFileSize = 16u << 20;

// ASCII only: bytes of multi-byte UTF-8 sequences pass unchanged, so names differ in case only
// over ASCII letters.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

// The form names are compared in, for hashing.
std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// A trailing carriage return is trimmed too, so a CRLF line compares like an LF one.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// A Windows export is UTF-16LE with a byte-order mark; turn it into UTF-8 so one can be used as
// it is. A UTF-8 mark is dropped.
std::string DecodeText(std::string raw) {
  // A UTF-8 mark is removed and the rest is returned without any check of its encoding.
  if (raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0xEF &&
      static_cast<unsigned char>(raw[1]) == 0xBB && static_cast<unsigned char>(raw[2]) == 0xBF)
    return raw.substr(3);
  // Without the FF FE mark the bytes are taken as they are.
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0xFF ||
      static_cast<unsigned char>(raw[1]) != 0xFE)
    return raw;
  std::string out;
  out.reserve(raw.size() / 2);
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(raw[i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(raw[i + 1])) << 8);
  };
  // Starts after the two-byte mark; an odd byte left at the end is dropped.
  for (size_t i = 2; i + 1 < raw.size(); i += 2) {
    uint32_t cp = unit(i);
    // A high surrogate followed by a low one makes one code point, e.g. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600; an unpaired surrogate is encoded on its own in three bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < raw.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    // 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, 4 above; e.g. 0xE9 becomes C3 A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

enum class ReadResult { Ok, Missing, Failed };

// Missing is returned only for ENOENT, which lets Modify start from an empty file while Load
// reports failure; error is set in both cases.
ReadResult ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + ErrnoText(errno);
    return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + ErrnoText(errno);
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The size is checked after every chunk, so reading stops at most one buffer past the limit.
    if (out.size() > kMaxFileSize) {
      error = path + ": file too large for a settings file";
      ::close(fd);
      return ReadResult::Failed;
    }
  }
  ::close(fd);
  return ReadResult::Ok;
}

// Loops over short writes; returns false on an error other than EINTR or when nothing was written.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// E.g. "a.reg" gives ".", "/a.reg" gives "/", "/x/y/a.reg" gives "/x/y".
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p for the folder of the settings file (a fresh machine has no /etc/quellmark yet).
bool MakeDirs(const std::string& dir) {
  struct stat st {};
  // An existing path counts only when it is a directory; a file of that name fails the whole
  // chain.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = DirName(dir);
  // The recursion ends at "/" or ".", whose DirName is itself.
  if (parent != dir && !MakeDirs(parent)) return false;
  // EEXIST is accepted when another process created the folder between the stat and the mkdir.
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// --- line parsing ---------------------------------------------------------------------------

// Reads a quoted string at s[pos] (which is '"'); on success pos is after the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out, std::string& why) {
  out.clear();
  ++pos;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\') {
      // A backslash as the last character falls out of the loop and is reported as an unterminated
      // string.
      if (pos >= s.size()) break;
      char e = s[pos++];
      if (e != '\\' && e != '"') {
        why = std::string("unknown escape \\") + e;
        return false;
      }
      out += e;
    } else {
      out += c;
    }
  }
  why = "unterminated string";
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The right-hand side of a value line.
bool ParseData(std::string_view rhs, SettingsValue& value, std::string& why) {
  // Tried in order: quoted text, dword, hex bytes; the rest are rejected with a reason naming the
  // form.
  rhs = Trim(rhs);
  if (!rhs.empty() && rhs.front() == '"') {
    size_t pos = 0;
    value.kind = SettingsValue::Kind::Text;
    if (!ParseQuoted(rhs, pos, value.text, why)) return false;
    // Only blanks may follow the closing quote.
    if (!Trim(rhs.substr(pos)).empty()) {
      why = "text after the closing quote";
      return false;
    }
    return true;
  }
  if (IStartsWith(rhs, "dword:")) {
    std::string_view digits = Trim(rhs.substr(6));
    // E.g. dword:0000001f gives 31; nine digits would not fit in 32 bits.
    if (digits.empty() || digits.size() > 8) {
      why = "dword needs 1 to 8 hexadecimal digits";
      return false;
    }
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) {
        why = "dword needs 1 to 8 hexadecimal digits";
        return false;
      }
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    // A dword is stored as the same Binary kind as four hex bytes, so it is written back in hex
    // form.
    value.kind = SettingsValue::Kind::Binary;
    value.binary = v;
    return true;
  }
  if (IStartsWith(rhs, "hex:")) {
    std::vector<uint32_t> bytes;
    std::string_view rest = rhs.substr(4);
    // Each comma-separated item is one or two hex digits, so "a" reads as 0x0a; an empty item
    // between commas is an error.
    while (!Trim(rest).empty()) {
      size_t comma = rest.find(',');
      std::string_view item = Trim(rest.substr(0, comma));
      int hi = item.size() == 2 ? HexDigit(item[0]) : (item.size() == 1 ? 0 : -1);
      int lo = item.empty() ? -1 : HexDigit(item.back());
      if (hi < 0 || lo < 0) {
        why = "bad byte \"" + std::string(item) + "\" in hex value";
        return false;
      }
      bytes.push_back(static_cast<uint32_t>(hi * 16 + lo));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    // A Binary value is exactly four bytes; other lengths are refused.
    if (bytes.size() != 4) {
      why = "binary value of " + std::to_string(bytes.size()) + " bytes (4 expected)";
      return false;
    }
    value.kind = SettingsValue::Kind::Binary;
    // Little-endian: hex:10,27,00,00 gives 0x2710, that is 10000.
    value.binary = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
    return true;
  }
  if (rhs == "-") {
    why = "value deletion (=-) is not kept in a settings file";
    return false;
  }
  // Typed hex data such as hex(2): is named in the message, up to its colon.
  if (IStartsWith(rhs, "hex(")) {
    why = "unsupported value type " + std::string(rhs.substr(0, rhs.find(':')));
    return false;
  }
  why = "unrecognised value data";
  return false;
}

// The caller skips empty lines, so line[0] exists. A leading @ is the key's default value, held
// under an empty name.
bool ParseValueLine(std::string_view line, std::string& name, SettingsValue& value,
                    std::string& why) {
  size_t pos = 0;
  if (line[0] == '@') {
    name.clear();
    pos = 1;
  } else if (line[0] == '"') {
    if (!ParseQuoted(line, pos, name, why)) return false;
  } else {
    why = "expected \"name\"=value";
    return false;
  }
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos >= line.size() || line[pos] != '=') {
    why = "missing '=' after the value name";
    return false;
  }
  return ParseData(line.substr(pos + 1), value, why);
}

// Escapes only the two characters ParseQuoted unescapes, so a name round-trips.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// regedit wraps long hex data with a trailing backslash: such a line goes on in the next one.
bool GoesOn(std::string_view logical) {
  return !logical.empty() && logical.back() == '\\' && logical.front() != '[' &&
         logical.find("=hex") != std::string_view::npos;
}

bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; the literal alone would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Slashes become backslashes and outer separators go, e.g. "/a/b/" gives "a\b"; a name of
// separators only gives the empty root name.
std::string NormaliseSubkey(std::string_view subkey) {
  std::string s(subkey);
  for (char& c : s)
    if (c == '/') c = '\\';
  size_t b = s.find_first_not_of('\\');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of('\\');
  return s.substr(b, e - b + 1);
}

// An empty subkey gives kSettingsRoot alone.
std::string SettingsKeyPath(std::string_view subkey) {
  std::string p(kSettingsRoot);
  std::string name = NormaliseSubkey(subkey);
  if (!name.empty()) p += "\\" + name;
  return p;
}

// Reads leading decimal digits after blanks, e.g. " 42abc" gives 42 and "abc" gives 0; the 64-bit
// sum is checked after each digit, so larger numbers saturate at UINT32_MAX.
uint32_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(v);
}

// The environment variable wins when set and not empty.
std::string SettingsStore::DefaultPath() {
  const char* env = std::getenv("QUELLMARK_SETTINGS");
  if (env && *env) return env;
  return "/etc/quellmark/quellmark.reg";
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

// Binary is always written as four little-endian hex bytes, never as dword, e.g. 10000 gives
// hex:10,27,00,00.
std::string SettingsStore::FormatValue(const SettingsValue& value) {
  if (value.kind == SettingsValue::Kind::Text) return Quote(value.text);
  char buf[32];
  std::snprintf(buf, sizeof buf, "hex:%02x,%02x,%02x,%02x", value.binary & 0xFF,
                (value.binary >> 8) & 0xFF, (value.binary >> 16) & 0xFF,
                (value.binary >> 24) & 0xFF);
  return buf;
}

// Fills keys in file order and errors with "path:line: reason" messages; bad lines are reported
// but still kept as raw text.
void SettingsStore::ParseInto(const std::string& content, std::vector<Key>& keys,
                              std::vector<std::string>& errors) const {
  keys.clear();
  errors.clear();
  const std::string text = DecodeText(content);
  auto error = [&](size_t line_no, const std::string& why) {
    errors.push_back(path_ + ":" + std::to_string(line_no) + ": " + why);
  };
  // Lookups by folded name keep a load linear in the file's size: a key named again and a value
  // name given twice are found without walking what came before.
  std::unordered_map<std::string, size_t> key_at;                 // folded key name -> index
  std::vector<std::unordered_map<std::string, size_t>> value_at;  // per key: folded name -> line
  Key* current = nullptr;                                         // null before the first section
  // Index of current in keys, used to reach its entry in value_at.
  size_t current_at = 0;
  auto add_key = [&](Key key) {
    keys.push_back(std::move(key));
    value_at.emplace_back();
    current = &keys.back();
    current_at = keys.size() - 1;
  };
  // Raw lines go to the current key, or before the first section to a headerless foreign key kept
  // at the front.
  auto keep_raw = [&](std::string_view raw) {
    if (!current) {
      // Lines before any section go to a headerless foreign block written after the header; it
      // is always the first key (nothing precedes the first section).
      if (keys.empty()) {
        keys.push_back(Key{"", "", true, {}});
        value_at.emplace_back();
      }
      keys.front().lines.push_back(Line{true, std::string(raw), {}, {}});
    } else {
      current->lines.push_back(Line{true, std::string(raw), {}, {}});
    }
  };

  bool seen_header = false;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string raw = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    // Only one CR is removed; a line ending in more keeps the others.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();  // a CRLF ending
    ++line_no;
    const size_t first_line = line_no;
    std::string logical(Trim(raw));
    // Wrapped hex data is joined: "\"v\"=hex:01,02,\" and "  03,04" give "\"v\"=hex:01,02,03,04",
    // while raw keeps both physical lines joined by a line break.
    while (GoesOn(logical) && pos < text.size()) {
      eol = text.find('\n', pos);
      std::string next = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
      pos = eol == std::string::npos ? text.size() : eol + 1;
      if (!next.empty() && next.back() == '\r') next.pop_back();
      ++line_no;
      raw += "\n" + next;  // every physical line is kept for a verbatim copy
      logical.pop_back();
      logical += Trim(next);
    }
    std::string_view line = logical;
    if (line.empty()) continue;
    // Only the first non-empty line is checked; a missing header is reported and that line is
    // still parsed below.
    if (!seen_header) {
      seen_header = true;
      if (line == kHeader5 || line == kHeader4) continue;
      error(first_line, "missing header \"" + std::string(kHeader5) + "\"");
    }
    if (line.front() == ';') {
      keep_raw(raw);
      continue;
    }
    if (line.front() == '[') {
      std::string header(line);
      // "[]" or a line without a closing bracket becomes a foreign key whose header is the line as
      // read, so the lines under it are kept raw.
      if (line.back() != ']' || line.size() < 3) {
        error(first_line, "malformed key line");
        add_key(Key{"", header, true, {}});
        continue;
      }
      std::string_view path = line.substr(1, line.size() - 2);
      // The root must end at a backslash or at the end, so a sibling whose name merely begins with
      // the root is not inside.
      bool inside = IStartsWith(path, kSettingsRoot) &&
                    (path.size() == kSettingsRoot.size() || path[kSettingsRoot.size()] == '\\');
      if (!inside) {
        error(first_line, "key outside " + std::string(kSettingsRoot) + " ignored");
        add_key(Key{"", header, true, {}});
        continue;
      }
      std::string name = NormaliseSubkey(path.substr(kSettingsRoot.size()));
      // A key named again, in any case, reopens the first entry instead of adding a second.
      auto [at, added] = key_at.try_emplace(Folded(name), keys.size());
      if (added) {
        add_key(Key{name, "", false, {}});
      } else {
        current = &keys[at->second];
        current_at = at->second;
      }
      continue;
    }
    // Lines under a foreign key are kept raw without an error.
    if (!current || current->foreign) {
      if (!current) error(first_line, "value outside a key");
      keep_raw(raw);
      continue;
    }
    Line parsed;
    std::string why;
    if (!ParseValueLine(line, parsed.name, parsed.value, why)) {
      error(first_line, why);
      keep_raw(raw);
      continue;
    }
    // A name given twice: the later line wins, as an import would have it.
    auto [at, added] = value_at[current_at].try_emplace(Folded(parsed.name), current->lines.size());
    if (added)
      current->lines.push_back(std::move(parsed));
    else
      current->lines[at->second].value = std::move(parsed.value);
  }
}

// Writes the header and a blank line, then every key followed by a blank line; the leading
// headerless foreign key is written without a section line.
std::string SettingsStore::Serialise(const std::vector<Key>& keys) {
  std::string out(kHeader5);
  out += "\n\n";
  for (const Key& k : keys) {
    if (k.foreign && !k.header.empty())
      out += k.header + "\n";
    else if (!k.foreign)
      out += "[" + SettingsKeyPath(k.name) + "]\n";
    for (const Line& l : k.lines) {
      if (l.raw) {
        // Each physical line as it was. One that ends in a carriage return of its own is ended
        // with CRLF, as the reader takes one CR before the LF for the line's end.
        std::string_view rest = l.text;
        std::string logical;  // as the reader puts the pieces together
        for (bool first = true;; first = false) {
          const size_t nl = rest.find('\n');
          const std::string_view piece = rest.substr(0, nl);
          out += piece;
          // The reader removes one CR before LF, so a piece still ending in CR gets one more, e.g.
          // a piece "x\r" is written as "x\r\r\n".
          if (!piece.empty() && piece.back() == '\r') out += '\r';
          out += '\n';
          if (!first && !logical.empty()) logical.pop_back();
          logical += Trim(piece);
          if (nl == std::string_view::npos) break;
          rest.remove_prefix(nl + 1);
        }
        // A kept line that was the file's last may end in a wrap; the reader would take what is
        // written after it (a value just set) into it. Empty lines end the wrap instead.
        while (GoesOn(logical)) {
          out += '\n';
          logical.pop_back();
        }
      } else {
        out += l.name.empty() ? std::string("@") : Quote(l.name);
        out += "=" + FormatValue(l.value) + "\n";
      }
    }
    out += "\n";
  }
  return out;
}

// A missing file also returns false, leaving the store empty with last_error_ set.
bool SettingsStore::Load() {
  std::string content;
  keys_.clear();
  errors_.clear();
  last_error_.clear();
  if (ReadWholeFile(path_, content, last_error_) != ReadResult::Ok) return false;
  ParseInto(content, keys_, errors_);
  return true;
}

// Linear search in file order; foreign keys are never matched.
const SettingsStore::Key* SettingsStore::FindKey(std::string_view subkey) const {
  std::string name = NormaliseSubkey(subkey);
  for (const Key& k : keys_)
    if (!k.foreign && IEquals(k.name, name)) return &k;
  return nullptr;
}

// A key also exists when another key lies below it, e.g. "a" exists when only "a\b" was written;
// an empty name is true when any non-foreign key exists.
bool SettingsStore::KeyExists(std::string_view subkey) const {
  std::string name = NormaliseSubkey(subkey);
  for (const Key& k : keys_) {
    if (k.foreign) continue;
    if (name.empty() || IEquals(k.name, name)) return true;
    if (k.name.size() > name.size() && k.name[name.size()] == '\\' && IStartsWith(k.name, name))
      return true;
  }
  return false;
}

std::optional<SettingsValue> SettingsStore::Get(std::string_view subkey,
                                                std::string_view name) const {
  const Key* k = FindKey(subkey);
  if (!k) return std::nullopt;
  // ParseInto and SetValue keep one line per folded name, so the first match is the value.
  for (const Line& l : k->lines)
    if (!l.raw && IEquals(l.name, name)) return l.value;
  return std::nullopt;
}

std::optional<std::string> SettingsStore::GetText(std::string_view subkey,
                                                  std::string_view name) const {
  auto v = Get(subkey, name);
  if (!v) return std::nullopt;
  // A binary value is returned as decimal text, e.g. 10000 as "10000".
  if (v->kind == SettingsValue::Kind::Binary) return std::to_string(v->binary);
  return v->text;
}

std::optional<uint32_t> SettingsStore::GetBinary(std::string_view subkey,
                                                 std::string_view name) const {
  auto v = Get(subkey, name);
  if (!v || v->kind != SettingsValue::Kind::Binary) return std::nullopt;
  return v->binary;
}

uint32_t SettingsStore::GetNumber(std::string_view subkey, std::string_view name) const {
  auto v = Get(subkey, name);
  if (!v) return 0;
  // A missing value reads as 0, a text as its leading decimal number.
  return v->kind == SettingsValue::Kind::Binary ? v->binary : LeadingNumber(v->text);
}

std::vector<std::string> SettingsStore::ValueNames(std::string_view subkey) const {
  std::vector<std::string> names;
  if (const Key* k = FindKey(subkey))
    for (const Line& l : k->lines)
      if (!l.raw) names.push_back(l.name);
  return names;
}

// The root key has an empty name and is left out; names come in file order.
std::vector<std::string> SettingsStore::Subkeys() const {
  std::vector<std::string> names;
  for (const Key& k : keys_)
    if (!k.foreign && !k.name.empty()) names.push_back(k.name);
  return names;
}

// Runs change on a freshly parsed copy of the file while holding the lock; when change returns
// false nothing is written, though the store still takes the reread content.
template <class Fn>
bool SettingsStore::Modify(Fn&& change) {
  last_error_.clear();
  const std::string dir = DirName(path_);
  if (!MakeDirs(dir)) {
    last_error_ = dir + ": " + ErrnoText(errno);
    return false;
  }
  // The lock lives on a side file: the settings file itself is replaced by rename, so a lock on
  // it would be on an inode that the next writer no longer sees.
  const std::string lock_path = path_ + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd < 0) {
    last_error_ = lock_path + ": " + ErrnoText(errno);
    return false;
  }
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      last_error_ = lock_path + ": " + ErrnoText(errno);
      ::close(lock_fd);
      return false;
    }
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }  // closing the descriptor releases the lock
  } unlock{lock_fd};

  std::string content;
  std::string read_error;
  // A missing file is not an error here: content stays empty and the change starts from no keys.
  ReadResult rr = ReadWholeFile(path_, content, read_error);
  if (rr == ReadResult::Failed) {
    last_error_ = read_error;
    return false;
  }
  std::vector<Key> keys;
  std::vector<std::string> errors;
  ParseInto(content, keys, errors);
  if (!change(keys)) {
    keys_ = std::move(keys);
    errors_ = std::move(errors);
    return false;
  }

  // A settings file that is a symbolic link is replaced where it points, keeping the link.
  std::string target = path_;
  // realpath fails when the file does not exist yet, leaving path_ as the target.
  if (char* real = ::realpath(path_.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  // The temporary lies beside the target, so the rename stays within one file system and replaces
  // the file in one step.
  std::string tmp = target + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    last_error_ = tmp + ": " + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (rr == ReadResult::Ok && ::stat(target.c_str(), &st) == 0) {
    // Keep the owner and mode the administrator gave the file.
    (void)::fchown(fd, st.st_uid, st.st_gid);
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    ::fchmod(fd, 0644);
  }
  const std::string data = Serialise(keys);
  // Flushing before the rename means the new name never points at data not yet on disk; errno is
  // saved before close can overwrite it.
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  int err = errno;
  // A failing close also fails the write.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    last_error_ = target + ": " + ErrnoText(err);
    return false;
  }
  // Make the rename itself durable.
  int dir_fd = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  keys_ = std::move(keys);
  errors_ = std::move(errors);
  return true;
}

namespace {

// A new key brings its parents, as an export lists every key of the path.
template <class KeyT>
KeyT& FindOrCreateKey(std::vector<KeyT>& keys, const std::string& name) {
  std::vector<std::string> chain{""};
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '\\') chain.push_back(name.substr(0, i));
  if (!name.empty()) chain.push_back(name);
  KeyT* found = nullptr;
  for (const std::string& prefix : chain) {
    found = nullptr;
    for (KeyT& k : keys)
      if (!k.foreign && IEquals(k.name, prefix)) found = &k;
    if (!found) {
      keys.push_back(KeyT{prefix, "", false, {}});
      found = &keys.back();
    }
  }
  return *found;
}

}  // namespace

// A key name is written on a section line of its own, a value name and a text between quotes on
// one line: a line break would split the line and NUL ends the text, so neither can be written
// back. Readers never find such a name, so writers refuse it before touching the file.
bool SettingsStore::Writable(std::string_view subkey, std::string_view name,
                             const SettingsValue* value) {
  if (HasLineBreakOrNul(subkey)) {
    last_error_ = "a settings key name cannot hold a line break or NUL";
    return false;
  }
  if (HasLineBreakOrNul(name) ||
      (value && value->kind == SettingsValue::Kind::Text && HasLineBreakOrNul(value->text))) {
    last_error_ = "a settings value or name cannot hold a line break or NUL";
    return false;
  }
  return true;
}

bool SettingsStore::SetValue(std::string_view subkey, std::string_view name,
                             const SettingsValue& value) {
  if (!Writable(subkey, name, &value)) return false;
  return Modify([&](std::vector<Key>& keys) {
    // Creating the key appends it, with any missing parents, after all existing keys.
    Key& k = FindOrCreateKey(keys, NormaliseSubkey(subkey));
    for (Line& l : k.lines) {
      if (!l.raw && IEquals(l.name, name)) {
        l.value = value;  // the name keeps the spelling it was first written with
        return true;
      }
    }
    k.lines.push_back(Line{false, "", std::string(name), value});
    return true;
  });
}

bool SettingsStore::SetText(std::string_view subkey, std::string_view name,
                            std::string_view value) {
  SettingsValue v;
  v.kind = SettingsValue::Kind::Text;
  v.text = std::string(value);
  return SetValue(subkey, name, v);
}

bool SettingsStore::SetBinary(std::string_view subkey, std::string_view name, uint32_t value) {
  SettingsValue v;
  v.kind = SettingsValue::Kind::Binary;
  v.binary = value;
  return SetValue(subkey, name, v);
}

// Removes the value from the first key of that name holding it; when none does, last_error_ is set
// and the file is not rewritten.
bool SettingsStore::Delete(std::string_view subkey, std::string_view name) {
  if (!Writable(subkey, name, nullptr)) return false;
  const std::string key_name = NormaliseSubkey(subkey);
  return Modify([&](std::vector<Key>& keys) {
    for (Key& k : keys) {
      if (k.foreign || !IEquals(k.name, key_name)) continue;
      for (auto it = k.lines.begin(); it != k.lines.end(); ++it) {
        if (!it->raw && IEquals(it->name, name)) {
          k.lines.erase(it);
          return true;
        }
      }
    }
    last_error_ = "no value \"" + std::string(name) + "\" in " + SettingsKeyPath(key_name);
    return false;
  });
}

// Removes the key and all keys below it; an empty name removes every non-foreign key, while
// foreign keys and their lines stay.
bool SettingsStore::DeleteKey(std::string_view subkey) {
  if (!Writable(subkey, {}, nullptr)) return false;
  const std::string key_name = NormaliseSubkey(subkey);
  return Modify([&](std::vector<Key>& keys) {
    size_t before = keys.size();
    std::erase_if(keys, [&](const Key& k) {
      if (k.foreign) return false;
      if (key_name.empty() || IEquals(k.name, key_name)) return true;
      return k.name.size() > key_name.size() && k.name[key_name.size()] == '\\' &&
             IStartsWith(k.name, key_name);
    });
    // Nothing removed counts as failure, so the file is left untouched.
    if (keys.size() == before) {
      last_error_ = "no key " + SettingsKeyPath(key_name);
      return false;
    }
    return true;
  });
}

}  // namespace qm
