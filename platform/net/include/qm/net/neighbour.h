// A station's Ethernet address by its IPv4 address, from the kernel's neighbour table (what ARP
// has learnt). When the table holds nothing usable, one datagram to the station makes the kernel
// ask it, and the table is read again for a bounded time.
//
// The parsing functions are pure and read only within the bytes they are given.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::net {

using MacAddress = std::array<uint8_t, 6>;

class NeighbourTable {
 public:
  virtual ~NeighbourTable() = default;
  // The Ethernet address known for a dotted IPv4 address; nullopt when none is known (or the text
  // is not an address).
  virtual std::optional<MacAddress> Lookup(std::string_view ipv4) const = 0;
};

struct NeighbourOptions {
  // How long to wait for the station's answer after the probe; 0 sends no probe.
  std::chrono::milliseconds probe_timeout{1000};
  uint16_t probe_port = 9;  // discard: the datagram's only purpose is the ARP request before it
  // Read when the netlink socket cannot be used.
  std::string proc_path = "/proc/net/arp";
};

// The running kernel's table: a netlink dump (RTM_GETNEIGH), else the proc file.
class KernelNeighbourTable final : public NeighbourTable {
 public:
  explicit KernelNeighbourTable(NeighbourOptions options = {}) : opts_(std::move(options)) {}
  std::optional<MacAddress> Lookup(std::string_view ipv4) const override;
  // One read of the table, without a probe. `address`: first octet most significant.
  std::optional<MacAddress> Read(uint32_t address) const;

 private:
  NeighbourOptions opts_;
};

// "a.b.c.d" with four decimal parts of 0..255 and nothing else; first octet most significant.
std::optional<uint32_t> ParseIPv4(std::string_view text);

// Where a netlink dump stands after one buffer of it.
enum class DumpStatus {
  More,   // no end seen yet
  Done,   // NLMSG_DONE seen
  Error,  // an error message, or a message whose lengths do not fit the buffer
};

// Looks through one buffer of an RTM_GETNEIGH dump for a usable IPv4 entry of `address` (a state
// in which the kernel trusts the link address, and an address of 6 bytes that is not all zero).
// *status tells whether the dump ended in this buffer.
std::optional<MacAddress> FindInNeighbourDump(std::span<const uint8_t> messages, uint32_t address,
                                              DumpStatus* status);

// The same in the text of /proc/net/arp: a complete entry (flag 0x2) of `address`.
std::optional<MacAddress> FindInProcNetArp(std::string_view content, uint32_t address);

// Upper-case hexadecimal, two digits per byte, nothing between ("0011AABBCCDD").
std::string FormatMacUpper(const MacAddress& mac);

}  // namespace qm::net
