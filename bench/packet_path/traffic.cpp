/*
 * Builds synthetic Ethernet frames for the packet-path benchmarks from a seeded xorshift
 * generator, and loads the matching stations into the gateway tables. Station i gets one address
 * and one MAC, and LoadStations and Next both derive them from i in the same way. Generated frames
 * therefore hit loaded stations when both use the same station count. WriteCapture calls Next over
 * and over and writes each frame into a pcap file with a timestamp one step later than the last.
 */
#include "traffic.h"

#include <cstring>

#include "qm/netfence/pcap_capture.h"

namespace qm::bench {

namespace {

constexpr uint8_t kGatewayMac[6] = {0x02, 0xff, 0xff, 0xff, 0xff, 0x01};

void PutMac(std::vector<uint8_t>& f, const uint8_t* mac) {
  f.insert(f.end(), mac, mac + 6);
}

// The MAC is 02:00:00:00 followed by the high and low byte of i, so i=300 (0x12C) gives
// 02:00:00:00:01:2c. Only the low 16 bits of i are kept.
void StationMacBytes(int i, uint8_t* out) {
  const uint8_t m[6] = {
      0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
  std::memcpy(out, m, 6);
}

void Put16(std::vector<uint8_t>& f, uint32_t v) {
  f.push_back(static_cast<uint8_t>(v >> 8));
  f.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& f, uint32_t v) {
  Put16(f, v >> 16);
  Put16(f, v & 0xFFFF);
}

}  // namespace

uint32_t StationAddress(int i) {
  return (10u << 24) | static_cast<uint32_t>(i + 1);
}

std::string StationMac(int i) {
  uint8_t m[6];
  StationMacBytes(i, m);
  return gw::FormatMac(m);
}

void LoadStations(gw::GatewayTables& tables, const TrafficShape& shape) {
  tables.Reset();
  tables.AddLocalRange(0, {10, 0, 0, 0}, {255, 255, 252, 0});
  // Also stops at gw::kSlots, so a shape with more stations than the tables have slots loads only
  // the first kSlots.
  for (int i = 0; i < shape.stations && i < gw::kSlots; ++i) {
    const std::string ip = gw::FormatAddress(StationAddress(i));
    const std::string mac = StationMac(i);
    gw::StationRow r;
    r.user_id = i + 1;
    r.ip_addr = ip;
    r.mac_addr = mac;
    r.monitored = true;
    r.group_id = 80;
    tables.LoadStation(r);
  }
}

// ORing in 1 keeps the state nonzero, because xorshift started from zero stays at zero forever.
TrafficGenerator::TrafficGenerator(TrafficShape shape) : shape_(shape), state_(shape.seed | 1) {}

uint64_t TrafficGenerator::Rand() {
  // xorshift64*: fast and the same everywhere.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 2685821657736338717ull;
}

void TrafficGenerator::Next(std::vector<uint8_t>* out) {
  std::vector<uint8_t>& f = *out;
  f.clear();
  const uint64_t r = Rand();
  // One draw decides the whole frame. The low bits pick the station, bits 16 and up pick the kind
  // (0–99), bits 32 and up decide the tag, and bits 40–63 fill the low 24 bits of the remote
  // 93.x.y.z address.
  const int station = static_cast<int>(r % static_cast<uint64_t>(shape_.stations));
  const int kind = static_cast<int>((r >> 16) % 100);
  const bool vlan = static_cast<int>((r >> 32) % 100) < shape_.vlan_percent;
  const uint32_t remote = (93u << 24) | static_cast<uint32_t>((r >> 40) & 0xFFFFFF);
  uint8_t smac[6];
  StationMacBytes(station, smac);

  if (kind < 2) {  // ARP: not IPv4, dropped at once
    PutMac(f, kGatewayMac);
    PutMac(f, smac);
    Put16(f, 0x0806);
    f.resize(60, 0);
    return;
  }
  // Kind buckets give the mix: 2% ARP, 45% downloads, 35% acks, 8% uploads, 5% DNS and 5% web
  // requests.
  bool outbound;
  uint8_t proto = 6, flags = 0x10;
  size_t size;
  std::string payload;
  if (kind < 47) {  // download data
    outbound = false;
    size = 1514;
  } else if (kind < 82) {  // acknowledgements
    outbound = true;
    size = 66;
  } else if (kind < 90) {  // upload data
    outbound = true;
    flags = 0x18;
    size = 600;
  } else if (kind < 95) {  // DNS
    outbound = (r >> 8) & 1;
    proto = 17;
    size = 90;
  } else {  // web requests, half of them for a site's root page
    outbound = true;
    flags = 0x18;
    const int site = static_cast<int>((r >> 24) % 500);
    payload = std::string("GET ") + (((r >> 8) & 1) ? "/" : "/news/today.html") +
              " HTTP/1.1\r\nHost: site" + std::to_string(site) +
              ".example\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n";
    // 54 bytes is 14 of Ethernet, 20 of IPv4 and 20 of TCP, so the frame ends right after the
    // request text.
    size = 54 + payload.size();
  }
  const uint32_t local = StationAddress(station);
  PutMac(f, outbound ? kGatewayMac : smac);
  PutMac(f, outbound ? smac : kGatewayMac);
  // The tag goes after the two MACs. size stays the untagged length, so ip_len is not affected,
  // and the final resize adds the 4 tag bytes.
  if (vlan) {
    Put16(f, 0x8100);
    Put16(f, 7);
  }
  Put16(f, 0x0800);
  const size_t ip_len = size - 14;
  f.insert(f.end(), {0x45, 0x00});
  Put16(f, static_cast<uint32_t>(ip_len));
  f.insert(f.end(), {0x12, 0x34, 0x40, 0x00, 64, proto, 0, 0});
  Put32(f, outbound ? local : remote);
  Put32(f, outbound ? remote : local);
  // The station's port is 40000 plus its index. The remote port is 53 for UDP and 80 for TCP.
  Put16(f, outbound ? 40000 + static_cast<uint32_t>(station) : (proto == 17 ? 53u : 80u));
  Put16(f, outbound ? (proto == 17 ? 53u : 80u) : 40000 + static_cast<uint32_t>(station));
  // TCP: sequence and ack numbers come from r, the data offset is 5 words (0x50), the window is
  // 0xFFFF, and checksum and urgent pointer are zero. UDP: the length is the IP length minus its
  // 20-byte header.
  if (proto == 6) {
    Put32(f, static_cast<uint32_t>(r));
    Put32(f, static_cast<uint32_t>(r >> 32));
    f.push_back(0x50);
    f.push_back(flags);
    Put16(f, 0xFFFF);
    Put32(f, 0);
  } else {
    Put16(f, static_cast<uint32_t>(ip_len - 20));
    Put16(f, 0);
  }
  f.insert(f.end(), payload.begin(), payload.end());
  // Zero-pads up to the chosen size. A 1514-byte download is mostly padding after its 54 header
  // bytes.
  f.resize(size + (vlan ? 4 : 0), 0);
}

bool WriteCapture(const std::string& path, uint64_t frames, const TrafficShape& shape) {
  netfence::PcapWriter w(path);
  if (!w.ok()) return false;
  TrafficGenerator gen(shape);
  std::vector<uint8_t> f;
  int64_t t = 1'700'000'000'000'000;
  for (uint64_t i = 0; i < frames; ++i) {
    gen.Next(&f);
    w.Write(f, t++);
  }
  w.Close();
  return true;
}

}  // namespace qm::bench
