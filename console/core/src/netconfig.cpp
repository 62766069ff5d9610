/*
 * Provides helpers for the network settings. AddressField holds four dotted parts, with -1 marking
 * a part that is missing or invalid, and packs them into 32 bits with the first part highest. The
 * range helpers check masks and whether a new range overlaps stored ones. The number helpers round
 * to four significant digits and parse typed decimals and integers; other helpers cut UTF-8 text
 * and compare text without case.
 */
#include "qm/console/netconfig.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qm::console {

AddressField AddressField::Of(uint32_t value) {
  AddressField f;
  for (int k = 0; k < 4; ++k) f.parts[static_cast<size_t>(k)] = Octet(value, k);
  return f;
}

// Splits on dots, trims spaces from each part and accepts 1 to 3 digits up to 255. For example,
// "10.0.x.1" gives 10, 0, -1, 1, and anything after a fourth part is ignored.
AddressField AddressField::Parse(std::string_view text) {
  AddressField f;
  size_t k = 0, start = 0;
  for (size_t i = 0; i <= text.size() && k < 4; ++i) {
    if (i < text.size() && text[i] != '.') continue;
    std::string_view part = text.substr(start, i - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    int v = -1;
    if (!part.empty() && part.size() <= 3) {
      v = 0;
      for (char c : part) {
        if (c < '0' || c > '9') {
          v = -1;
          break;
        }
        v = v * 10 + (c - '0');
      }
      if (v > 255) v = -1;
    }
    f.parts[k++] = v;
    start = i + 1;
  }
  return f;
}

bool AddressField::Complete() const {
  for (int p : parts)
    if (p < 0) return false;
  return true;
}

bool AddressField::Blank() const {
  for (int p : parts)
    if (p >= 0) return false;
  return true;
}

uint32_t AddressField::Value() const {
  uint32_t v = 0;
  for (int p : parts) v = (v << 8) | static_cast<uint32_t>(p < 0 ? 0 : p);
  return v;
}

uint8_t Octet(uint32_t value, int k) {
  // k of 0 is the highest byte: for 0x0A000001, k 0 gives 10 and k 3 gives 1.
  return static_cast<uint8_t>(value >> (24 - 8 * k));
}

std::string Dotted(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", Octet(value, 0), Octet(value, 1), Octet(value, 2),
                Octet(value, 3));
  return buf;
}

uint32_t MaskBlock(uint8_t mask_octet) {
  // Gives how many addresses a mask octet leaves free in its position. For example, 252 spans 4
  // and 0 counts as 255, while 254, 255 and any other value give 0.
  switch (mask_octet) {
    case 0:
      return 255;
    case 128:
      return 128;
    case 192:
      return 64;
    case 224:
      return 32;
    case 240:
      return 16;
    case 248:
      return 8;
    case 252:
      return 4;
    default:
      return 0;
  }
}

bool RangeOverlaps(const IpRange& added, const IpRange& stored) {
  for (int k = 0; k < 4; ++k) {
    const uint32_t a = Octet(added.net, k), s = Octet(stored.net, k);
    if (a == s) continue;
    const IpRange& lower = a < s ? added : stored;
    const uint32_t low = a < s ? a : s, high = a < s ? s : a;
    return high < low + MaskBlock(Octet(lower.mask, k));
  }
  return true;
}

bool UsableNetwork(uint32_t net) {
  return Octet(net, 0) != 0;
}

bool MaskOctetsValid(uint32_t mask) {
  for (int k = 0; k < 4; ++k) {
    // Each octet is checked on its own, so the octets together need not form one contiguous mask.
    switch (Octet(mask, k)) {
      case 128:
      case 192:
      case 224:
      case 240:
      case 248:
      case 252:
      case 254:
      case 255:
      case 0:
        break;
      default:
        return false;
    }
  }
  return true;
}

std::vector<IpRange> ReadStoredRanges(const SettingsStore& settings) {
  std::vector<IpRange> out;
  for (size_t n = 0; n < kRangePlaces; ++n) {
    auto net = settings.GetBinary(kLocalIpKey, "net" + std::to_string(n));
    auto mask = settings.GetBinary(kLocalIpKey, "mask" + std::to_string(n));
    // Places missing a net or a mask, or with first octet 0, are skipped, and later places still
    // load.
    if (!net || !mask || !UsableNetwork(*net)) continue;
    out.push_back({*net, *mask});
  }
  return out;
}

std::vector<uint32_t> ReadStoredExcludes(const SettingsStore& settings, size_t limit) {
  std::vector<uint32_t> out;
  for (size_t n = 0; n < limit; ++n) {
    auto v = settings.GetBinary(kLocalIpKey, "exclude" + std::to_string(n));
    // Reading stops at the first missing place; stored zeros are skipped but do not stop it.
    if (!v) break;
    if (*v != 0) out.push_back(*v);
  }
  return out;
}

std::string FourDigits(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[64];
  // Rounds to four significant digits, then prints fixed-point so no exponent appears: 12346
  // becomes 12350, 0.0123456 becomes 0.01235, and 1.5 stays 1.5 once trailing zeros are cut.
  std::snprintf(buf, sizeof buf, "%.4g", value);
  const double rounded = std::strtod(buf, nullptr);
  if (rounded == 0) return "0";
  const int int_digits = static_cast<int>(std::floor(std::log10(std::fabs(rounded)))) + 1;
  const int decimals = int_digits >= 4 ? 0 : 4 - int_digits;
  std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string PriceText(double value) {
  std::string s = FourDigits(value);
  const size_t dot = s.find('.');
  // Pads to at least two decimals: "2" becomes "2.00", "1.5" becomes "1.50", and longer fractions
  // stay as they are.
  if (dot == std::string::npos) return s + ".00";
  while (s.size() - dot - 1 < 2) s += '0';
  return s;
}

std::optional<double> ParseDecimal(std::string_view text) {
  std::string s(text);
  const char* begin = s.c_str();
  while (*begin == ' ') ++begin;
  char* end = nullptr;
  // strtod takes the leading number and ignores what follows, so "12abc" gives 12. Only text with
  // no number at all, or a non-finite result, is refused.
  const double v = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long> ParseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Accepts at most ten digits after an optional sign, then at most INT32_MAX, so -2147483648 is
  // refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return std::nullopt;
  return negative ? -v : v;
}

std::string CutUtf8(std::string_view text, size_t max_chars, size_t max_bytes) {
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < max_chars) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte; a continuation or invalid byte counts as a
    // one-byte character.
    size_t len = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 1;
    if (i + len > text.size()) len = text.size() - i;
    // Stops before any character that would go past max_bytes, so none is split: "aé" with 2 bytes
    // allowed gives "a".
    if (i + len > max_bytes) break;
    i += len;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace qm::console
