// netfence: the packet driver of the gateway. The service hands it the addresses of its tables at
// start, announces every later change, receives the frames of the local network card through it
// and leaves to it the holding back of stations that may not pass.
//
// Every operation returns a 32-bit integer, nonzero = success, except where a handle or an object
// is returned (0 / null = failure).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qm/netfence/decision.h"
#include "qm/netfence/layout.h"

namespace qm::netfence {

// The tables the driver reads in place; every pointer must be set and stay valid until
// PacketStopLib. After start, AddressIndex cells and BlockedPortMap entries change in place and
// are announced (kinds 3 and 8); user records reach the driver only through kind 7.
struct DriverTables {
  const LocalRangeTable* ranges = nullptr;
  const ExcludeList* excludes = nullptr;
  const AddressIndex* index = nullptr;  // pages and directory
  const ResponseTable* responses = nullptr;
  const PortMap* monitored_ports = nullptr;  // MonitoredPortMap
  const DriverUserTable* users = nullptr;    // DriverUserTable
  const PortMap* blocked_ports = nullptr;    // BlockedPortMap
};

// A receive buffer bound to a packet object (PacketInitPacket).
struct Packet {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  // Bytes of the last frame that PacketWaitForPacket captured into `buffer` (at most `size`); a
  // live capture takes only the headers of most frames. Up to the frame's length the rest of
  // the buffer reads as zeros.
  uint32_t captured = 0;
};

// 24-byte adapter record of PacketGetAdapterInfo.
struct AdapterInfo {
  Octets address{};  // first IPv4 address, 0 when none
  Octets netmask{};
  uint8_t mac[6] = {};
  uint8_t flags[2] = {};  // [0]: 1 up, 2 loopback
  uint32_t index = 0;     // interface index, 0 when unknown
  uint32_t reserved = 0;
};
static_assert(sizeof(AdapterInfo) == 24);

using AdapterHandle = int32_t;  // 0 = no adapter

inline constexpr int32_t kPromiscuousMode = 0x20;

class PacketDriver {
 public:
  virtual ~PacketDriver() = default;

  virtual int32_t PacketStartLib(const DriverTables& tables) = 0;
  virtual int32_t PacketStopLib() = 0;

  // Adapter queries. Names: each followed by '\0', the list ended by a second '\0'.
  virtual int32_t PacketGetAdaptersName(char* buffer, uint32_t size) = 0;
  virtual int32_t PacketGetAdaptersNum() = 0;
  virtual int32_t PacketGetAdapterInfo(int32_t index, std::string* name, AdapterInfo* info) = 0;

  // The "NIC" setting: an interface name, or "file:PATH" to replay a capture file.
  virtual AdapterHandle PacketOpenAdapter(std::string_view name) = 0;
  virtual int32_t PacketCloseAdapter(AdapterHandle handle) = 0;

  virtual int32_t PacketSetPacketFiltering(int32_t on) = 0;
  virtual int32_t PacketSetPacketChecking(int32_t on) = 0;
  virtual int32_t PacketSetRequireAuthForNew(int32_t on) = 0;
  // `own_address` (4 bytes) receives the adapter's IPv4 address, first octet first.
  virtual int32_t PacketSetParameters(std::string_view adapter, int32_t auth_port,
                                      uint8_t* own_address, int32_t control_mac,
                                      int32_t identmode) = 0;
  virtual int32_t PacketSetAdapterMode(AdapterHandle handle, int32_t mode) = 0;

  virtual std::unique_ptr<Packet> PacketAllocatePacket() = 0;
  virtual void PacketInitPacket(Packet* packet, uint8_t* buffer, uint32_t size) = 0;
  // Posts a receive into the packet's buffer; sets the busy word. `sync` is 0.
  virtual int32_t PacketReceivePacket(AdapterHandle handle, Packet* packet, int32_t sync,
                                      ReceiveStatus* status) = 0;
  // Finishes a posted receive: nonzero when a frame is in the buffer (its length on the wire in
  // status->length, the bytes captured in packet->captured). Waits a short while at most; a
  // receive that found no frame is given up (busy word 0) so that it is posted again.
  virtual int32_t PacketWaitForPacket(AdapterHandle handle, Packet* packet,
                                      ReceiveStatus* status) = 0;

  // Announces a change of a table entry (ElementKind); nonzero when the driver took it.
  virtual int32_t PacketSetMassiveElement(int32_t kind, const void* data, int32_t a, int32_t b,
                                          int32_t c) = 0;

  // True when the frames come from a replay that can wait: the capture thread then waits for
  // room in its ring instead of overwriting frames not yet taken. Live capture never waits.
  virtual bool ReplayWaitsForConsumer() const { return false; }
  // Wakes a PacketWaitForPacket in progress (engine stop).
  virtual void Interrupt() {}
  // Why the last PacketWaitForPacket found no frame when the adapter's read failed (the
  // interface went down or away); empty after a frame or a time-out.
  virtual std::string CaptureError() const { return {}; }
};

}  // namespace qm::netfence
