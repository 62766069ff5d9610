// The memory layouts the gateway and the packet driver share. The driver reads these tables in
// place (their addresses are handed over at start), so every size and offset here is fixed.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qm::netfence {

static_assert(std::endian::native == std::endian::little,
              "the shared tables hold their 32-bit fields little-endian");

inline constexpr int kSlots = 1000;           // station slots 0..999
inline constexpr uint32_t kNoStation = 1000;  // AddressIndex cell: no station
inline constexpr uint32_t kExcluded = 1001;   // AddressIndex cell: excluded address
inline constexpr int kRanges = 30;            // LocalRangeTable entries / AddressIndex pages
inline constexpr uint32_t kNoRange = 29;  // directory cell: no local range (also the overflow page)
inline constexpr int kMaxLoadedRanges = 29;  // ranges 0..28 can be loaded; 29 means "none"
inline constexpr size_t kPageCells = 65536;
inline constexpr size_t kDirectoryCells = 65536;
inline constexpr int kExcludes = 30;
inline constexpr size_t kPortCount = 65536;
inline constexpr int kPortBlocks = 100;  // entries of a slot's port_blocks; numbers 1..99 are used
inline constexpr int kMaxBlockedPortNumber = 99;
inline constexpr size_t kFrameSize = 1514;  // largest frame handled (Ethernet without FCS)
inline constexpr int kResponseEntries = 5;
inline constexpr size_t kResponseText = 1460;

// Four octets, first octet first (network order).
using Octets = std::array<uint8_t, 4>;

// One local range: network address then mask, 8 bytes.
struct LocalRange {
  Octets net{};
  Octets mask{};
};
static_assert(sizeof(LocalRange) == 8);
using LocalRangeTable = std::array<LocalRange, kRanges>;
using ExcludeList = std::array<Octets, kExcludes>;
static_assert(sizeof(ExcludeList) == 120);

// A port map: one byte per TCP/UDP port.
using PortMap = std::array<uint8_t, kPortCount>;

// AddressIndex: address -> slot in two array reads. The directory maps the first two octets to
// a page (0..28) or kNoRange; a page maps the last two octets to a slot, kNoStation or kExcluded.
struct AddressIndex {
  std::array<uint32_t, kDirectoryCells> directory;
  std::array<uint32_t, kRanges * kPageCells> pages;

  // Address as a 32-bit value, first octet most significant.
  uint32_t Lookup(uint32_t address) const {
    const uint32_t page = directory[address >> 16];
    if (page == kNoRange) return kNoStation;
    return pages[static_cast<size_t>(page) * kPageCells + (address & 0xFFFFu)];
  }
  uint32_t& Cell(uint32_t page, uint32_t octet3, uint32_t octet4) {
    return pages[static_cast<size_t>(page) * kPageCells + (octet3 & 0xFFu) * 256 +
                 (octet4 & 0xFFu)];
  }
  uint32_t Cell(uint32_t page, uint32_t octet3, uint32_t octet4) const {
    return pages[static_cast<size_t>(page) * kPageCells + (octet3 & 0xFFu) * 256 +
                 (octet4 & 0xFFu)];
  }
  // Every directory cell kNoRange, every page cell kNoStation.
  void Clear() {
    directory.fill(kNoRange);
    pages.fill(kNoStation);
  }
};

// The per-slot record of access flags the driver decides by; 454 bytes, packed, little-endian.
// In a DriverUserTable most records start at addresses that are not multiples of 4: read their
// fields by value (copy them), never bind a reference or pointer to one.
#pragma pack(push, 1)
struct DriverUserRecord {
  int32_t user_id = 0;
  int32_t blocked = 0;
  int32_t always_one = 1;
  int32_t always_zero = 0;
  int32_t port_blocks[kPortBlocks] = {};
  int32_t timeaccess = 0;
  int32_t timeblocked = 0;
  int32_t portaccess = 0;
  int32_t monitored = 0;
  int32_t authreq = 0;
  int32_t online = 0;
  int32_t domain_logon = 0;
  uint8_t mac[6] = {};
  uint8_t reserved[4] = {};
};
#pragma pack(pop)
static_assert(sizeof(DriverUserRecord) == 454);
static_assert(offsetof(DriverUserRecord, user_id) == 0);
static_assert(offsetof(DriverUserRecord, blocked) == 4);
static_assert(offsetof(DriverUserRecord, always_one) == 8);
static_assert(offsetof(DriverUserRecord, always_zero) == 12);
static_assert(offsetof(DriverUserRecord, port_blocks) == 16);
static_assert(offsetof(DriverUserRecord, timeaccess) == 416);
static_assert(offsetof(DriverUserRecord, timeblocked) == 420);
static_assert(offsetof(DriverUserRecord, portaccess) == 424);
static_assert(offsetof(DriverUserRecord, monitored) == 428);
static_assert(offsetof(DriverUserRecord, authreq) == 432);
static_assert(offsetof(DriverUserRecord, online) == 436);
static_assert(offsetof(DriverUserRecord, domain_logon) == 440);
static_assert(offsetof(DriverUserRecord, mac) == 444);
static_assert(offsetof(DriverUserRecord, reserved) == 450);

using DriverUserTable = std::array<DriverUserRecord, kSlots>;
static_assert(sizeof(DriverUserTable) == 454 * kSlots);

// One answer: text then its length in bytes.
struct ResponseEntry {
  char text[kResponseText] = {};
  int32_t length = 0;
};
static_assert(sizeof(ResponseEntry) == 1464);
static_assert(offsetof(ResponseEntry, length) == 1460);
// Entry 0 stays empty; 1..4 are the denial pages. The portal redirect is handed over on its own.
using ResponseTable = std::array<ResponseEntry, kResponseEntries>;

// Completion word pair of one receive: the frame's length and a busy word (nonzero while a
// receive is posted and not finished).
struct ReceiveStatus {
  uint32_t length = 0;
  uint32_t busy = 0;
};
static_assert(sizeof(ReceiveStatus) == 8);

// Element kinds of PacketSetMassiveElement.
enum ElementKind : int32_t {
  kIndexCellElement = 3,    // data: uint32 cell value; a, b, c: page, octet 3, octet 4
  kRedirectElement = 5,     // data: ResponseEntry (portal redirect); 0, 0, 0
  kUserRecordElement = 7,   // data: DriverUserRecord; a: slot
  kBlockedPortElement = 8,  // data: uint32 blocked-port number (0: no longer blocked); a: port
};

// Address helpers on the 32-bit form (first octet most significant).
constexpr uint32_t ToValue(const Octets& o) {
  return (uint32_t{o[0]} << 24) | (uint32_t{o[1]} << 16) | (uint32_t{o[2]} << 8) | o[3];
}
constexpr Octets ToOctets(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace qm::netfence
