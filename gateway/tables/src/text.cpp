/*
 * Converts IPv4 addresses and six-byte MAC addresses between text and binary forms. ParseAddress
 * splits dotted text into four octets and reads each part leniently through PartValue.
 * FormatAddress writes dotted decimal without leading zeros, and its string and octet overloads
 * both pass through the buffer version. MAC text is twelve hex digits with no separators:
 * FormatMac writes lowercase, DecodeMac accepts either case, and MacTextEquals compares text with
 * bytes without building a string.
 */
#include <cstdio>

#include "qm/gw/tables.h"

namespace qm::gw {

namespace {

// Leading decimal number of a part, as a C library's atoi reads it: blanks, a sign, digits.
uint8_t PartValue(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
  bool negative = false;
  // A sign is taken only once and only right after the blanks; text such as "--5" stops at the
  // second sign and reads as 0.
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  uint32_t v = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i)
    v = v * 10 + static_cast<uint32_t>(part[i] - '0');
  // Negation and truncation wrap, so "-1" gives 255 and "300" gives 300 & 0xFF = 44.
  if (negative) v = 0u - v;
  return static_cast<uint8_t>(v & 0xFFu);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Octets ParseAddress(std::string_view text) {
  Octets out{};
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes the rest of the text, so in "1.2.3.4.5" it is "4.5", which PartValue
    // reads as 4. Text with fewer dots leaves the remaining octets 0; for example, "10.1" gives
    // {10, 1, 0, 0}.
    const size_t dot = i < 3 ? text.find('.') : std::string_view::npos;
    out[static_cast<size_t>(i)] = PartValue(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

size_t FormatAddress(uint32_t address, char* out) {
  size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned v = (address >> shift) & 0xFFu;
    if (v >= 100) out[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) out[n++] = static_cast<char>('0' + (v / 10) % 10);
    out[n++] = static_cast<char>('0' + v % 10);
    if (shift) out[n++] = '.';
  }
  out[n] = '\0';
  return n;
}

std::string FormatAddress(uint32_t address) {
  char buf[16];
  const size_t n = FormatAddress(address, buf);
  return std::string(buf, n);
}

std::string FormatAddress(const Octets& address) {
  return FormatAddress(netfence::ToValue(address));
}

std::string FormatMac(const uint8_t* mac) {
  // The string is pre-sized to twelve characters so that each byte fills two positions directly
  // with lowercase digits.
  std::string s(12, '0');
  for (int i = 0; i < 6; ++i) {
    s[static_cast<size_t>(2 * i)] = kHex[mac[i] >> 4];
    s[static_cast<size_t>(2 * i + 1)] = kHex[mac[i] & 0xF];
  }
  return s;
}

Mac DecodeMac(std::string_view text) {
  Mac out{};
  // A wrong length gives the same six zeros as a bad digit, so callers cannot tell a misfit from a
  // real all-zero address.
  if (text.size() != 12) return out;
  Mac tmp{};
  for (size_t i = 0; i < 6; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return out;  // not a MAC text: six zeros like any other misfit
    tmp[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return tmp;
}

// kHex is lowercase and only the text is folded, so with exact set, uppercase letters in the text
// never match.
bool MacTextEquals(std::string_view text, const uint8_t* mac, bool exact) {
  if (text.size() != 12) return false;
  for (size_t i = 0; i < 6; ++i) {
    for (size_t k = 0; k < 2; ++k) {
      const char want = kHex[k == 0 ? mac[i] >> 4 : mac[i] & 0xF];
      char c = text[2 * i + k];
      if (!exact && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != want) return false;
    }
  }
  return true;
}

}  // namespace qm::gw
