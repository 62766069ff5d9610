// The NetBIOS node-status answer of a station (any host on the LAN can send one), and the user
// name read from its name table.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm/net/netbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> packet(data, size);
  // The transaction id asked for is the answer's own, so that the parser gets past it.
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  const auto status = qm::net::ParseNodeStatusResponse(packet, id);
  if (!status) return 0;
  if (status->names.size() * 18 + 12 > size) std::abort();  // more names than bytes
  for (const qm::net::NameEntry& e : status->names) {
    const std::string name = qm::net::EntryName(e);
    if (name.size() > 45) std::abort();  // 15 bytes of CP850, at most 3 bytes of UTF-8 each
  }
  (void)qm::net::UserNameFromNameTable(status->names);
  return 0;
}
