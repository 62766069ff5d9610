// What the Options dialog and the setup wizard share: address fields, local ranges and their
// overlap rule, the stored ranges and excluded addresses of the "localip" subkey, and the text
// form of prices and rates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/settings.h"

namespace qm::console {

inline constexpr std::string_view kLocalIpKey = "localip";
// Places of the pages.
inline constexpr size_t kRangePlaces = 50;
// What the gateway keeps of the stored lists: ranges numbered 0..28 and 30 excluded addresses.
// Beyond these it reads nothing, so the console takes no more.
inline constexpr size_t kGatewayRanges = 29;
inline constexpr size_t kGatewayExcludes = 30;

inline constexpr std::string_view kMsgRangesFull =
    "There is no more space to enter new IP addresses range. Quellmark keeps at most 29 ranges";
inline constexpr std::string_view kMsgProxiesFull =
    "There is no more space to enter new IP address. Quellmark keeps at most 30 proxy or gateway "
    "addresses";
inline constexpr std::string_view kMsgNoProtocolSpace =
    "There is no more space to enter new protocol";
inline constexpr std::string_view kMsgNoPortSpace = "There is no more space to enter new port";

struct IpRange {
  uint32_t net = 0;
  uint32_t mask = 0;
  bool operator==(const IpRange&) const = default;
};

// An address entry field: four parts, each blank (-1) or 0..255.
struct AddressField {
  std::array<int, 4> parts{-1, -1, -1, -1};

  static AddressField Of(uint32_t value);
  // "192.168.1.0"; blank parts as empty texts ("10..1."); a part that is not 0..255 is blank.
  static AddressField Parse(std::string_view text);
  bool Complete() const;
  bool Blank() const;
  // Blank parts count as 0.
  uint32_t Value() const;
  bool operator==(const AddressField&) const = default;
};

// "%d.%d.%d.%d", first octet from the most significant byte.
std::string Dotted(uint32_t value);
uint8_t Octet(uint32_t value, int k);

// The block a mask octet spans: 255 for 0 (not 256), 128, 64, 32, 16, 8, 4 for 128 to 252, and
// 0 for any other value, 254 and 255 included.
uint32_t MaskBlock(uint8_t mask_octet);
// Whether a new range overlaps a stored one, octet by octet from the first (see MaskBlock).
bool RangeOverlaps(const IpRange& added, const IpRange& stored);
// Each octet one of 128, 192, 224, 240, 248, 252, 254, 255, 0.
bool MaskOctetsValid(uint32_t mask);

// The gateway's range table ends at the first entry whose first octet is 0, so such a network
// address would hide every range after it.
bool UsableNetwork(uint32_t net);

// Every "net"/"mask" pair stored under the numbers 0..49, in number order. A number missing
// between stored ones is skipped rather than ending the list, so the next save (which renumbers
// from 0) keeps every range; an unusable network address is no range.
std::vector<IpRange> ReadStoredRanges(const SettingsStore& settings);
// The "exclude" values numbered from 0 until one is missing, at most `limit`; zero values are
// empty entries and skipped.
std::vector<uint32_t> ReadStoredExcludes(const SettingsStore& settings, size_t limit);

// A price or rate as stored: 4 significant digits, in fixed notation ("0.1235", "12340").
std::string FourDigits(double value);
// As shown in a field: the stored digits, with at least two decimals ("1.00", "0.005").
std::string PriceText(double value);
// The leading decimal number of a text ("12.5x" -> 12.5); nullopt when it does not start with one.
std::optional<double> ParseDecimal(std::string_view text);
// A whole number as the dialogs read an integer field (optional blanks and sign, digits, blanks);
// nullopt otherwise.
std::optional<long> ParseInteger(std::string_view text);

// The first `max_chars` characters of a UTF-8 text and at most `max_bytes` bytes; a character is
// never cut in two.
std::string CutUtf8(std::string_view text, size_t max_chars, size_t max_bytes = SIZE_MAX);

// ASCII case-insensitive equality (protocol names).
bool SameTextNoCase(std::string_view a, std::string_view b);

}  // namespace qm::console
