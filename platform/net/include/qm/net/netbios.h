// NetBIOS node status (NBSTAT) of a station over UDP port 137: the station's name table, from
// which the workgroup and the logged-on user are read.
//
// The parsing functions are pure and read only within the buffer they are given; the query
// functions wait at most the time-out they are given, whatever the network does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::net {

// Name flags in the adapter-status form: group bit and registration state.
inline constexpr uint8_t kNameGroup = 0x80;
inline constexpr uint8_t kNameRegistering = 0x00;
inline constexpr uint8_t kNameRegistered = 0x04;
inline constexpr uint8_t kNameDeregistered = 0x05;
inline constexpr uint8_t kNameDuplicate = 0x06;

// One entry of a station's name table.
struct NameEntry {
  std::array<uint8_t, 16> name{};  // 15 name bytes (space padded) and the suffix byte
  uint8_t number = 0;              // name number (position in the table, from 1)
  uint8_t flags = 0;               // kNameGroup | state

  uint8_t suffix() const { return name[15]; }
};

struct NodeStatus {
  std::vector<NameEntry> names;
  std::optional<std::array<uint8_t, 6>> unit_id;  // the station's MAC, when the answer holds it
};

inline constexpr size_t kNodeStatusRequestSize = 50;

// The query for the name "*" (every name of the station) with this transaction id.
std::array<uint8_t, kNodeStatusRequestSize> BuildNodeStatusRequest(uint16_t transaction_id);

// The adapter-status flags byte of a name from the 16-bit flags of the wire form.
uint8_t AdapterNameFlags(uint16_t wire_flags);

// Parses a node-status answer. Rejected (nullopt): a buffer too short for what it announces,
// another transaction id, not a positive answer, a record that is not NBSTAT/IN, a name count
// that does not fit the record, a compressed name that is malformed. Never reads past `packet`.
std::optional<NodeStatus> ParseNodeStatusResponse(std::span<const uint8_t> packet,
                                                  uint16_t transaction_id);

// The 15 name bytes of an entry as text: cut before the first space (or NUL), the OEM code page
// (850) converted to UTF-8.
std::string EntryName(const NameEntry& entry);

// The logged-on user of a name table: the workgroup seen so far (a registered group name with
// suffix 0x00), "\" and the second registered unique name with suffix 0x03 whose name holds no
// "$" (the first such name is the computer's own). Nullopt when there is none.
std::optional<std::string> UserNameFromNameTable(const std::vector<NameEntry>& names);

struct NodeStatusOptions {
  std::chrono::milliseconds timeout{1000};  // whole wait, all addresses together
  uint16_t port = 137;                      // tests answer on another port
  int attempts = 2;                         // sends per address (UDP may drop one)
};

// Asks every address at once and waits until all have answered or the time-out ends. One entry
// per address, in order: nullopt for no answer, a rejected answer or an address that is not a
// dotted IPv4 text. Only answers from the address asked are taken.
std::vector<std::optional<NodeStatus>> QueryNodeStatus(const std::vector<std::string>& addresses,
                                                       const NodeStatusOptions& options = {});

// The logged-on user of one station ("WORKGROUP\user"), or nullopt.
std::optional<std::string> NetbiosUserName(std::string_view address,
                                           const NodeStatusOptions& options = {});

}  // namespace qm::net
