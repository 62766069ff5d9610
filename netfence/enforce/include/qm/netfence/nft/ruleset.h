// The kernel side of enforcement as nftables text: one table of our own holding hashed sets of
// station addresses by standing, and a handful of fixed rules that consult them. Stations are
// only ever set elements, never rules, so a change is a small element batch and a lookup costs
// the same for one station or a thousand.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::netfence::nft {

// IPv4 address as a 32-bit value, first octet most significant (as in the shared tables).
using Ipv4 = uint32_t;
using Mac = std::array<uint8_t, 6>;

std::string FormatIpv4(Ipv4 address);
std::optional<Ipv4> ParseIpv4(std::string_view text);  // strict dotted quad
std::string FormatMac(const Mac& mac);                 // aa:bb:cc:dd:ee:ff

// The standing of a station, one kernel set each. The first two pass, the rest are held back:
// their web requests go to the responder and everything else they send is dropped.
enum class StationSet : uint8_t {
  Passing,      // may pass
  LoggedOn,     // must log on and has
  Blocked,      // limits, credits, administrator
  DomainLogon,  // must log on to the domain first
  TimeBlocked,  // outside its allowed hours
  Quarantined,  // took over another station's address
  MustLogOn,    // must log on at the portal
};
inline constexpr int kStationSets = 7;
std::string_view SetName(StationSet s);
constexpr bool IsHeld(StationSet s) {
  return s != StationSet::Passing && s != StationSet::LoggedOn;
}

// Inclusive ranges of addresses or ports.
struct Ipv4Range {
  Ipv4 first = 0;
  Ipv4 last = 0;
  friend bool operator==(const Ipv4Range&, const Ipv4Range&) = default;
};
struct PortRange {
  uint16_t first = 0;
  uint16_t last = 0;
  friend bool operator==(const PortRange&, const PortRange&) = default;
};

struct Params {
  std::string table = "quellmark";  // family inet; [a-z0-9_], 1..32 characters
  std::string lan_interface;        // the station side; required
  uint16_t responder_port = 0;      // on the gateway; required
  uint16_t portal_port = 0;         // on the gateway; required
  // Addresses of the local network without a slot: held (new stations must log on first, or
  // stations must log on to the domain) or let through (the packet path gives them a slot).
  bool hold_unknown = false;
  // Forwarded traffic from the LAN whose source is outside the local ranges cannot be counted
  // or controlled, so it is dropped (only while at least one range is configured).
  bool hold_foreign = true;
  // A held station's MAC address stays held at any other IPv4 address. Only where one MAC means
  // one station (identification by MAC, or MAC control on).
  bool hold_by_mac = false;
  // Stations are counted and controlled by their IPv4 addresses; forwarded IPv6 would pass
  // uncounted and unchecked.
  bool drop_ipv6 = true;
  std::vector<Ipv4Range> local;       // the local network; overlaps are merged
  std::vector<Ipv4> excluded;         // local addresses that are not stations (pass)
  std::vector<PortRange> free_ports;  // ports outside the monitored protocols: never held
  friend bool operator==(const Params&, const Params&) = default;
};

// One station as the kernel sees it.
struct StationEntry {
  StationSet set = StationSet::Passing;
  std::optional<Mac> mac;       // used for hold_by_mac while held
  std::vector<uint16_t> ports;  // ports blocked for this station alone; sorted, unique
  friend bool operator==(const StationEntry&, const StationEntry&) = default;
};
using StationMap = std::map<Ipv4, StationEntry>;

// Empty when the parameters can be used, else what is wrong with them.
std::string Validate(const Params& p);

// Sorted, merged copies (adjacent and overlapping ranges joined) as an interval set wants them.
std::vector<Ipv4Range> MergeRanges(std::vector<Ipv4Range> ranges);
std::vector<PortRange> MergeRanges(std::vector<PortRange> ranges);

// Removes the table and builds it anew with every element, in one batch: after a crash or a
// restart nothing stale survives. (`add table` first so the delete never fails on a fresh host.)
std::string FullBatch(const Params& p, const StationMap& stations);

// Removes the table; harmless when it is not there.
std::string TeardownBatch(const Params& p);

// Element changes that take the kernel from `before` to `after` (only the stations whose entry
// differs are looked at; pass both maps whole). Empty when nothing changes.
std::string DeltaBatch(const Params& p, const StationMap& before, const StationMap& after);

}  // namespace qm::netfence::nft
