/*
 * Builds the nftables command text for a table in the inet family, plus text helpers for IPv4 and
 * MAC addresses. FullBatch removes any existing table and declares it anew in one batch: one
 * address set per StationSet, the fixed sets built from Params, and the chains from AppendRules.
 * DeltaBatch walks two station maps in address order and emits only element deletes followed by
 * adds. TeardownBatch is the start of each full batch and also removes the table on its own.
 * Validate restricts the table and interface names to plain characters, because both are spliced
 * into the command text as they stand.
 */
#include "qm/netfence/nft/ruleset.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

namespace qm::netfence::nft {
namespace {

// Indexed by StationSet's numeric value, so the order must match that enum. SetName and both batch
// builders rely on it.
constexpr std::array<std::string_view, kStationSets> kSetNames = {
    "passing", "loggedon", "blocked", "domain", "timeblocked", "quarantined", "logon"};

// The held standings. Each chain below checks them after passing and loggedon, in this order.
constexpr std::array<StationSet, 5> kHeldSets = {StationSet::Blocked, StationSet::DomainLogon,
                                                 StationSet::TimeBlocked, StationSet::Quarantined,
                                                 StationSet::MustLogOn};

// The marker the gateway uses for a MAC in conflict, and "not known yet": neither names a station.
constexpr Mac kConflictMac = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
constexpr Mac kNoMac = {0, 0, 0, 0, 0, 0};

// Table names allow lowercase letters, digits and underscore. Interface names also allow uppercase
// letters, '-' and '.'.
bool NameChar(char c, bool interface_name) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') return true;
  return interface_name && ((c >= 'A' && c <= 'Z') || c == '-' || c == '.');
}

// How every command names the table, for example "inet quellmark".
std::string Prefix(const Params& p) {
  return "inet " + p.table;
}

// Held MAC addresses: those of held stations that name a real adapter.
std::set<Mac> HeldMacs(const Params& p, const StationMap& stations) {
  // Empty unless hold_by_mac is set. It is a set, so two held stations sharing a MAC give one
  // element, and DeltaBatch can diff MACs by membership.
  std::set<Mac> macs;
  if (!p.hold_by_mac) return macs;
  for (const auto& [addr, e] : stations) {
    if (IsHeld(e.set) && e.mac && *e.mac != kNoMac && *e.mac != kConflictMac) macs.insert(*e.mac);
  }
  return macs;
}

std::string PortPair(Ipv4 addr, uint16_t port) {
  return FormatIpv4(addr) + " . " + std::to_string(port);
}

std::string RangeText(const Ipv4Range& r) {
  return r.first == r.last ? FormatIpv4(r.first) : FormatIpv4(r.first) + "-" + FormatIpv4(r.last);
}
std::string RangeText(const PortRange& r) {
  return r.first == r.last ? std::to_string(r.first)
                           : std::to_string(r.first) + "-" + std::to_string(r.last);
}

void AppendSet(std::string& out, std::string_view name, std::string_view type, bool interval,
               const std::vector<std::string>& elements) {
  out += "  set ";
  out += name;
  out += " { type ";
  out += type;
  out += ";";
  if (interval) out += " flags interval;";
  if (!elements.empty()) {
    out += " elements = { ";
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i) out += ", ";
      out += elements[i];
    }
    out += " }";
  }
  out += " }\n";
}

void AppendElements(std::string& out, std::string_view verb, const Params& p, std::string_view set,
                    const std::vector<std::string>& elements) {
  // An empty list emits no command at all, so a delta with nothing changed is the empty string
  // that Commit skips.
  if (elements.empty()) return;
  out += verb;
  out += " element ";
  out += Prefix(p);
  out += " ";
  out += set;
  out += " { ";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) out += ", ";
    out += elements[i];
  }
  out += " }\n";
}

// Sorts by first, then last; drops inverted ranges; and joins overlapping or touching ones. For
// example, {5-9}, {1-3}, {4-4}, {12-10} gives {1-9}. The +1 is taken in 64 bits so it cannot
// overflow at the top of the address range.
template <typename R>
std::vector<R> MergeSorted(std::vector<R> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const R& a, const R& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  std::vector<R> out;
  for (const R& r : ranges) {
    if (r.last < r.first) continue;
    // Adjacent ranges join too: nftables keeps them as one interval either way.
    if (!out.empty() &&
        (r.first <= out.back().last ||
         static_cast<uint64_t>(r.first) == static_cast<uint64_t>(out.back().last) + 1)) {
      out.back().last = std::max(out.back().last, r.last);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Rules ------------------------------------------------------------------------------------

void AppendRules(std::string& out, const Params& p) {
  const std::string lan = "\"" + p.lan_interface + "\"";
  const std::string resp = std::to_string(p.responder_port);
  // Needs localnets to have members. With an empty set, "!= @localnets" would match and drop each
  // forwarded LAN packet not decided earlier.
  const bool foreign = p.hold_foreign && !p.local.empty();

  // Verdict on what a station sends: accept what may pass, drop what is held, fall through for
  // addresses that are no station (the caller decides those).
  out += "  chain station_out {\n";
  // Placed before the passing checks, so a held adapter's traffic is dropped whatever IPv4 address
  // it uses.
  if (p.hold_by_mac) out += "    ether saddr @heldmac counter drop\n";
  out += "    ip saddr @passing accept\n";
  out += "    ip saddr @loggedon accept\n";
  for (StationSet s : kHeldSets)
    out += "    ip saddr @" + std::string(SetName(s)) + " counter drop\n";
  out += "    ip saddr @excluded accept\n";
  // Local addresses reaching this line are in no station set; hold_unknown holds them too.
  if (p.hold_unknown) out += "    ip saddr @localnets counter drop\n";
  out += "  }\n";

  // The same for what reaches a station; replies to a held station are dropped as well, so an
  // established download stops at once.
  out += "  chain station_in {\n";
  out += "    ip daddr @passing accept\n";
  out += "    ip daddr @loggedon accept\n";
  for (StationSet s : kHeldSets)
    out += "    ip daddr @" + std::string(SetName(s)) + " counter drop\n";
  out += "    ip daddr @excluded accept\n";
  if (p.hold_unknown) out += "    ip daddr @localnets counter drop\n";
  out += "  }\n";

  // A held station's new web connections go to the responder (nat sees only a connection's first
  // packet, so each new connection is decided afresh).
  out += "  chain web_hold {\n";
  // Only port 80 reaches this chain, from prerouting, so listing 80 among the free ports leaves
  // web traffic unredirected.
  out += "    tcp dport @freeports return\n";
  if (p.hold_by_mac)
    out += "    ether saddr @heldmac meta l4proto tcp counter redirect to :" + resp + "\n";
  out += "    ip saddr @passing return\n";
  out += "    ip saddr @loggedon return\n";
  for (StationSet s : kHeldSets)
    out += "    ip saddr @" + std::string(SetName(s)) +
           " meta l4proto tcp counter redirect to :" + resp + "\n";
  out += "    ip saddr @excluded return\n";
  if (p.hold_unknown)
    out += "    ip saddr @localnets meta l4proto tcp counter redirect to :" + resp + "\n";
  out += "  }\n";

  out += "  chain from_lan {\n";
  out += "    meta l4proto { tcp, udp } th dport @freeports accept\n";
  // Matches the station's address together with the destination port against the blocked pairs in
  // portblock.
  out += "    meta l4proto { tcp, udp } ip saddr . th dport @portblock counter drop\n";
  out += "    jump station_out\n";
  if (foreign) out += "    ip saddr != @localnets counter drop\n";
  out += "  }\n";

  out += "  chain to_lan {\n";
  out += "    meta l4proto { tcp, udp } th sport @freeports accept\n";
  out += "    meta l4proto { tcp, udp } ip daddr . th sport @portblock counter drop\n";
  out += "    jump station_in\n";
  out += "  }\n";

  // What a held station may still reach on the gateway: name service, address assignment, the
  // portal and the responder. A proxy or any other service of the gateway would be a way around.
  std::set<uint16_t> tcp_ports = {53, p.portal_port, p.responder_port};
  std::string tcp_list;
  for (uint16_t port : tcp_ports) tcp_list += (tcp_list.empty() ? "" : ", ") + std::to_string(port);
  out += "  chain to_gateway {\n";
  out += "    udp dport { 53, 67 } accept\n";
  out += "    tcp dport { " + tcp_list + " } accept\n";
  out += "    meta l4proto { tcp, udp } th dport @freeports accept\n";
  // Anything else a station sends to the gateway is judged like forwarded traffic.
  out += "    jump station_out\n";
  out += "  }\n";

  out += "  chain prerouting {\n";
  out += "    type nat hook prerouting priority dstnat; policy accept;\n";
  // Only connections to other hosts are redirected; web requests to the gateway's own addresses
  // pass untouched.
  out += "    iifname " + lan + " tcp dport 80 fib daddr type != local jump web_hold\n";
  out += "  }\n";

  out += "  chain input {\n";
  out += "    type filter hook input priority filter; policy accept;\n";
  out += "    iifname " + lan + " meta nfproto ipv4 jump to_gateway\n";
  out += "  }\n";

  out += "  chain forward {\n";
  out += "    type filter hook forward priority filter; policy accept;\n";
  // The station sets hold only IPv4 addresses, so without these rules IPv6 would pass forward
  // under the accept policy.
  if (p.drop_ipv6) {
    out += "    iifname " + lan + " meta nfproto ipv6 counter drop\n";
    out += "    oifname " + lan + " meta nfproto ipv6 counter drop\n";
  }
  out += "    iifname " + lan + " meta nfproto ipv4 jump from_lan\n";
  out += "    oifname " + lan + " meta nfproto ipv4 jump to_lan\n";
  out += "  }\n";
}

}  // namespace

std::string FormatIpv4(Ipv4 a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu,
                (a >> 8) & 0xFFu, a & 0xFFu);
  return buf;
}

std::optional<Ipv4> ParseIpv4(std::string_view text) {
  Ipv4 value = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    unsigned octet = 0;
    auto [next, ec] = std::from_chars(p, end, octet);
    if (ec != std::errc() || octet > 255 || next - p > 3) return std::nullopt;
    p = next;
    value = (value << 8) | octet;
  }
  if (p != end) return std::nullopt;
  return value;
}

std::string FormatMac(const Mac& m) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return buf;
}

std::string_view SetName(StationSet s) {
  return kSetNames[static_cast<size_t>(s)];
}

// Returns the empty string when the params pass, otherwise the first problem found.
std::string Validate(const Params& p) {
  if (p.table.empty() || p.table.size() > 32 ||
      !std::all_of(p.table.begin(), p.table.end(), [](char c) { return NameChar(c, false); }))
    return "table name must be 1 to 32 of a-z, 0-9, _";
  // IFNAMSIZ - 1; the name is quoted in the rules, so only plain characters are let in.
  if (p.lan_interface.empty() || p.lan_interface.size() > 15 ||
      !std::all_of(p.lan_interface.begin(), p.lan_interface.end(),
                   [](char c) { return NameChar(c, true); }))
    return "LAN interface name must be 1 to 15 of A-Z, a-z, 0-9, _, -, .";
  if (p.responder_port == 0) return "responder port missing";
  if (p.portal_port == 0) return "portal port missing";
  return {};
}

std::vector<Ipv4Range> MergeRanges(std::vector<Ipv4Range> ranges) {
  return MergeSorted(std::move(ranges));
}
std::vector<PortRange> MergeRanges(std::vector<PortRange> ranges) {
  return MergeSorted(std::move(ranges));
}

// Adding the table first makes the delete succeed whether or not the table exists, and the pair
// leaves no table behind.
std::string TeardownBatch(const Params& p) {
  return "add table " + Prefix(p) + "\ndelete table " + Prefix(p) + "\n";
}

// Starts with the teardown, so the old table goes and the new one appears within a single batch.
// Each station's address lands in the set of its standing, and each of its ports in portblock.
std::string FullBatch(const Params& p, const StationMap& stations) {
  std::array<std::vector<std::string>, kStationSets> members;
  std::vector<std::string> pairs;
  for (const auto& [addr, e] : stations) {
    members[static_cast<size_t>(e.set)].push_back(FormatIpv4(addr));
    for (uint16_t port : e.ports) pairs.push_back(PortPair(addr, port));
  }
  std::vector<std::string> macs;
  for (const Mac& m : HeldMacs(p, stations)) macs.push_back(FormatMac(m));
  std::vector<std::string> local, excluded, free;
  for (const Ipv4Range& r : MergeRanges(p.local)) local.push_back(RangeText(r));
  // Duplicate exclusions collapse to one element each, sorted.
  for (Ipv4 a : std::set<Ipv4>(p.excluded.begin(), p.excluded.end()))
    excluded.push_back(FormatIpv4(a));
  for (const PortRange& r : MergeRanges(p.free_ports)) free.push_back(RangeText(r));

  std::string out = TeardownBatch(p);
  out += "table " + Prefix(p) + " {\n";
  for (int i = 0; i < kStationSets; ++i)
    AppendSet(out, kSetNames[static_cast<size_t>(i)], "ipv4_addr", false,
              members[static_cast<size_t>(i)]);
  AppendSet(out, "excluded", "ipv4_addr", false, excluded);
  AppendSet(out, "localnets", "ipv4_addr", true, local);
  AppendSet(out, "heldmac", "ether_addr", false, macs);
  AppendSet(out, "portblock", "ipv4_addr . inet_service", false, pairs);
  AppendSet(out, "freeports", "inet_service", true, free);
  AppendRules(out, p);
  out += "}\n";
  return out;
}

std::string DeltaBatch(const Params& p, const StationMap& before, const StationMap& after) {
  std::array<std::vector<std::string>, kStationSets> del, add;
  std::vector<std::string> del_pairs, add_pairs;
  auto walk_ports = [](const std::vector<uint16_t>& a, const std::vector<uint16_t>& b,
                       auto&& only_a) {
    std::vector<uint16_t> diff;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff));
    for (uint16_t port : diff) only_a(port);
  };
  // The empty port list used for the side an address is missing from.
  static const std::vector<uint16_t> kNone;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    // When both iterators hold the same address, take_b and take_a are both false and the entries
    // are compared.
    const bool take_b = a == after.end() || (b != before.end() && b->first < a->first);
    const bool take_a = b == before.end() || (a != after.end() && a->first < b->first);
    const Ipv4 addr = take_b ? b->first : a->first;
    const StationEntry* old_e = take_a ? nullptr : &b->second;
    const StationEntry* new_e = take_b ? nullptr : &a->second;
    // An entry that changed only in ports gets pair changes and no set change; MAC changes are
    // handled below.
    if (!old_e || !new_e || !(*old_e == *new_e)) {
      if (old_e && (!new_e || old_e->set != new_e->set))
        del[static_cast<size_t>(old_e->set)].push_back(FormatIpv4(addr));
      if (new_e && (!old_e || old_e->set != new_e->set))
        add[static_cast<size_t>(new_e->set)].push_back(FormatIpv4(addr));
      const auto& old_ports = old_e ? old_e->ports : kNone;
      const auto& new_ports = new_e ? new_e->ports : kNone;
      walk_ports(old_ports, new_ports,
                 [&](uint16_t port) { del_pairs.push_back(PortPair(addr, port)); });
      walk_ports(new_ports, old_ports,
                 [&](uint16_t port) { add_pairs.push_back(PortPair(addr, port)); });
    }
    if (!take_a) ++b;
    if (!take_b) ++a;
  }
  // MACs are diffed over whole maps rather than per station, since several stations may share one.
  const std::set<Mac> macs_before = HeldMacs(p, before);
  const std::set<Mac> macs_after = HeldMacs(p, after);
  std::vector<std::string> del_macs, add_macs;
  for (const Mac& m : macs_before)
    if (!macs_after.count(m)) del_macs.push_back(FormatMac(m));
  for (const Mac& m : macs_after)
    if (!macs_before.count(m)) add_macs.push_back(FormatMac(m));

  // One transaction: the kernel never sees a station in no set (it would pass as an unknown
  // address) or in two.
  std::string out;
  for (int i = 0; i < kStationSets; ++i)
    AppendElements(out, "delete", p, kSetNames[static_cast<size_t>(i)],
                   del[static_cast<size_t>(i)]);
  AppendElements(out, "delete", p, "portblock", del_pairs);
  AppendElements(out, "delete", p, "heldmac", del_macs);
  for (int i = 0; i < kStationSets; ++i)
    AppendElements(out, "add", p, kSetNames[static_cast<size_t>(i)], add[static_cast<size_t>(i)]);
  AppendElements(out, "add", p, "portblock", add_pairs);
  AppendElements(out, "add", p, "heldmac", add_macs);
  return out;
}

}  // namespace qm::netfence::nft
