// Classification of one captured frame: which station it belongs to, in which direction it goes,
// and what it changes in the station table (counters, new slots, MAC moves, quarantine).
#pragma once

#include <cstdint>

#include "qm/gw/rings.h"
#include "qm/gw/tables.h"

namespace qm::gw {

// Settings the packet path reads (identmode, ControlMac, AuthReqNew).
struct CaptureSettings {
  int identmode = 0;  // 0 by IP address, 1 by MAC address, 2 by domain logon
  bool control_mac = false;
  bool auth_req_new = false;
};

// What became of a frame (for tests and counters; the packet path itself ignores it).
enum class FrameOutcome : uint8_t {
  NotIpv4,          // EtherType neither 0x0800 nor 0x8100
  TooShort,         // shorter than the addresses it would have to read
  BetweenStations,  // both addresses have slots
  NoLocalSide,      // neither or both sides local
  NotMonitored,     // known station, not monitored: not counted
  CountedOut,       // added to bytes_out
  CountedIn,        // added to bytes_in
  MacMoved,         // identification by MAC: a known station took a new address
  LeftToLogon,      // AuthReqNew or identification by domain logon: no slot from here
  NewSlot,          // a slot was taken for a new station (frame not counted)
  Quarantined,      // a slot was taken for a quarantined address (frame not counted)
  TableFull,        // no free slot for a new station
};

// Frame offsets after the VLAN tag is removed.
inline constexpr uint32_t kEtherTypeOffset = 12;
inline constexpr uint32_t kIpSourceOffset = 26;
inline constexpr uint32_t kIpDestinationOffset = 30;
inline constexpr uint32_t kTcpDestPortOffset = 36;
inline constexpr uint32_t kTcpFlagsOffset = 47;
inline constexpr uint32_t kPayloadOffset = 54;
inline constexpr uint8_t kPshAck = 0x18;

// Where the TCP header and its payload start. The offsets above hold for headers without
// options; stations that send TCP options (timestamps: Linux, macOS, phones) put the request
// further on, so the length fields of an IPv4 header carrying TCP decide. Any other frame keeps
// the fixed offsets.
struct TcpOffsets {
  uint32_t header = kTcpDestPortOffset - 2;
  uint32_t payload = kPayloadOffset;
};
inline TcpOffsets TcpOffsetsOf(const uint8_t* frame, uint32_t bytes) {
  TcpOffsets at;
  if (bytes < kIpDestinationOffset || (frame[14] >> 4) != 4 || frame[23] != 6) return at;
  const uint32_t header = 14 + (frame[14] & 0x0Fu) * 4;
  if (header < 34 || bytes < header + 13) return at;
  const uint32_t payload = header + (frame[header + 12] >> 4) * 4u;
  if (payload < header + 20) return at;
  at.header = header;
  at.payload = payload;
  return at;
}

class PacketClassifier {
 public:
  // `site_ring`: where web requests of monitored stations go (null: nowhere).
  PacketClassifier(GatewayTables& tables, const CaptureSettings& settings, FrameRing* site_ring)
      : t_(tables), settings_(settings), site_ring_(site_ring) {}

  // Classifies one frame. `frame` holds min(length, held, kFrameSize) bytes (a live capture
  // takes only the headers of a frame that cannot be a web request); `length` is the frame's
  // length as the driver reported it (what is counted). The frame is changed in place (a VLAN
  // tag is removed). Takes the table lock; call without it.
  FrameOutcome Classify(uint8_t* frame, uint32_t length,
                        uint32_t held = static_cast<uint32_t>(netfence::kFrameSize));

  const CaptureSettings& settings() const { return settings_; }

 private:
  FrameOutcome KnownStation(uint32_t slot, uint32_t local, const uint8_t* mac, bool outbound,
                            uint32_t length, bool get, bool* to_sites);
  FrameOutcome NewStation(uint32_t local, const uint8_t* mac);

  GatewayTables& t_;
  CaptureSettings settings_;
  FrameRing* site_ring_;
};

}  // namespace qm::gw
