// Address lookups on the shared tables. The gateway and the driver both decide by these, so
// there is one implementation of the range rules.
#pragma once

#include <cstdint>

#include "qm/netfence/layout.h"

namespace qm::netfence {

// How many addresses above a range's network octet still belong to it, for one mask octet.
constexpr int MaskBlockSize(uint8_t mask_octet) {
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

// True when the address falls in one of the ranges (walk from entry 0, ending at the first entry
// whose first octet is 0). The upper bound of a range is inclusive.
bool InLocalRanges(const LocalRangeTable& ranges, uint32_t address);

// Slot 0..999, kNoStation or kExcluded.
inline uint32_t LookupSlot(const AddressIndex& index, uint32_t address) {
  return index.Lookup(address);
}

// Whether an address is on the local network. A slot makes it local, an exclusion or a first
// pair of octets without a range makes it foreign; otherwise, with `check`, the ranges decide.
inline bool IsLocalAddress(const AddressIndex& index, const LocalRangeTable& ranges,
                           uint32_t address, bool check) {
  const uint32_t page = index.directory[address >> 16];
  if (page == kNoRange) return false;
  const uint32_t cell = index.pages[static_cast<size_t>(page) * kPageCells + (address & 0xFFFFu)];
  if (cell == kExcluded) return false;
  if (cell < kNoStation) return true;
  if (!check) return false;
  return InLocalRanges(ranges, address);
}

}  // namespace qm::netfence
