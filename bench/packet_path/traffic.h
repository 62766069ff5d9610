// Synthetic, deterministic traffic of a LAN of stations behind the gateway, for the packet-path
// benchmarks: the same seed gives the same frames on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qm/gw/tables.h"

namespace qm::bench {

struct TrafficShape {
  int stations = 1000;  // 10.0.0.1 ... in the range 10.0.0.0/255.255.252.0
  uint64_t seed = 20240611;
  int vlan_percent = 10;  // frames carrying an 802.1Q tag
};

// One frame and what the packet path must make of it.
struct Frame {
  std::vector<uint8_t> bytes;
};

class TrafficGenerator {
 public:
  explicit TrafficGenerator(TrafficShape shape = {});
  // The next frame of the mix: inbound downloads (1514 bytes), outbound acknowledgements,
  // outbound data, web requests (half of them for a site's root page), DNS, some ARP.
  void Next(std::vector<uint8_t>* frame);

 private:
  uint64_t Rand();
  TrafficShape shape_;
  uint64_t state_;
};

// Address (first octet most significant) and MAC text of station i.
uint32_t StationAddress(int i);
std::string StationMac(int i);
// Loads the stations of `shape` into fresh tables (monitored, identified by address).
void LoadStations(gw::GatewayTables& tables, const TrafficShape& shape);

// Writes `frames` frames of the mix into a capture file, 1 microsecond apart.
bool WriteCapture(const std::string& path, uint64_t frames, const TrafficShape& shape = {});

}  // namespace qm::bench
