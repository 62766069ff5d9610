// Builds Ethernet/IPv4/TCP frames for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qm/gw/tables.h"

namespace qm::gw::testing {

struct FrameShape {
  std::string src_mac = "0a0000000001";
  std::string dst_mac = "0b0000000001";
  std::string src = "192.168.0.10";
  std::string dst = "8.8.8.8";
  uint16_t src_port = 40000;
  uint16_t dst_port = 80;
  uint8_t flags = 0x10;
  std::string payload;
  std::string tcp_options;  // a multiple of 4 bytes (e.g. the 12 of a timestamp option)
  bool vlan = false;
  uint16_t ether_type = 0x0800;
  size_t pad_to = 60;  // minimum frame size (without FCS)
};

// The frame is laid out as MACs, an optional 802.1Q tag (VLAN 42), the EtherType, a 20-byte IPv4
// header with DF, TTL 64 and protocol TCP, then a TCP header with sequence and acknowledgement 1
// and window 0xFFFF. Both checksums are left zero.
inline std::vector<uint8_t> BuildFrame(const FrameShape& s) {
  std::vector<uint8_t> f;
  const Mac dst = DecodeMac(s.dst_mac), src = DecodeMac(s.src_mac);
  f.insert(f.end(), dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  if (s.vlan) f.insert(f.end(), {0x81, 0x00, 0x00, 0x2A});
  f.push_back(static_cast<uint8_t>(s.ether_type >> 8));
  f.push_back(static_cast<uint8_t>(s.ether_type));
  const size_t ip = f.size();
  // The IPv4 total length covers both headers, the options and the payload, but not the Ethernet
  // header or the padding.
  const size_t total = 20 + 20 + s.tcp_options.size() + s.payload.size();
  f.insert(f.end(), {0x45, 0x00, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0,
                     0, 0x40, 0, 64, 6, 0, 0});
  const Octets a = ParseAddress(s.src), b = ParseAddress(s.dst);
  f.insert(f.end(), a.begin(), a.end());
  f.insert(f.end(), b.begin(), b.end());
  f.insert(f.end(), {static_cast<uint8_t>(s.src_port >> 8),
                     static_cast<uint8_t>(s.src_port),
                     static_cast<uint8_t>(s.dst_port >> 8),
                     static_cast<uint8_t>(s.dst_port),
                     0,
                     0,
                     0,
                     1,
                     0,
                     0,
                     0,
                     1,
                     static_cast<uint8_t>((5 + s.tcp_options.size() / 4) << 4),
                     s.flags,
                     0xFF,
                     0xFF,
                     0,
                     0,
                     0,
                     0});
  (void)ip;
  f.insert(f.end(), s.tcp_options.begin(), s.tcp_options.end());
  f.insert(f.end(), s.payload.begin(), s.payload.end());
  // Zero padding follows the payload; Classify is not shown skipping it, but the counted length
  // includes it, as the 60-byte cases show.
  if (f.size() < s.pad_to) f.resize(s.pad_to, 0);
  return f;
}

inline std::string Get(std::string_view path, std::string_view host) {
  // Each header line ends in "\r\n", so the Host value is followed by the '\r' that SiteCapture
  // looks for.
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nUser-Agent: test\r\n\r\n";
}

}  // namespace qm::gw::testing
