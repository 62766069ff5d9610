/*
 * Tests whether an address lies in a loaded local range, checking entries in order and stopping at
 * the first whose network starts with octet 0.
 */
#include "qm/netfence/address.h"

namespace qm::netfence {

bool InLocalRanges(const LocalRangeTable& ranges, uint32_t address) {
  const Octets a = ToOctets(address);
  for (const LocalRange& r : ranges) {
    if (r.net[0] == 0) return false;
    int i = 0;
    while (i < 4 && r.net[i] == a[i]) ++i;
    if (i == 4) return true;
    const int n = r.net[i];
    const int s = MaskBlockSize(r.mask[i]);
    if (n < a[i] && a[i] <= n + s) return true;
  }
  return false;
}

}  // namespace qm::netfence
