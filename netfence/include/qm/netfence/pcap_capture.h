// Capture backends over libpcap: a network interface ("NIC" = the interface name, for example
// "eth1"), or a capture file replayed as fast as the packet path takes its frames ("file:PATH")
// or at the pace it was recorded ("file-paced:PATH").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qm/netfence/netfence.h"

namespace qm::netfence {

// What a live capture takes of a frame the packet path only counts: its headers, as deep as its
// filter looked at that frame, so that the filter run again over what it took keeps the frame.
// Most frames: the first 64 bytes (more only when IPv4 options push the TCP flags further). A
// pushed TCP segment, whose first payload bytes the filter reads: up to three of them behind an
// 802.1Q tag and IPv4 and TCP headers of their longest. Frames that may start a web request are
// taken whole.
inline constexpr uint32_t kHeaderSnapLength = 64;
inline constexpr uint32_t kPushedSnapLength = 18 + 60 + 60 + 3;

// How many bytes of `frame` (`length` bytes on the wire, the first `captured` of them at hand) a
// live capture takes: its kernel filter run in user space, as libpcap also runs it over what a
// ring holds when a filter is set. 0: none (a frame that is neither IPv4 nor tagged).
uint32_t LiveSnapLength(const uint8_t* frame, uint32_t length, uint32_t captured);
inline uint32_t LiveSnapLength(const uint8_t* frame, uint32_t length) {
  return LiveSnapLength(frame, length, length);
}

inline constexpr std::string_view kFilePrefix = "file:";
inline constexpr std::string_view kPacedFilePrefix = "file-paced:";

class PcapCapture : public CaptureBackend {
 public:
  PcapCapture();
  ~PcapCapture() override;
  PcapCapture(const PcapCapture&) = delete;
  PcapCapture& operator=(const PcapCapture&) = delete;

  // The system's interfaces (pcap_findalldevs), with their first IPv4 address and MAC.
  std::vector<AdapterDescription> Adapters() override;
  bool Open(std::string_view name, std::string* error) override;
  void Close() override;
  bool SetPromiscuous(bool on) override;
  bool OwnAddress(Octets* address) override;
  ReadResult Read(uint8_t* buffer, uint32_t capacity, uint32_t* captured,
                  uint32_t* length) override;
  bool WaitsForConsumer() const override;
  void Interrupt() override;
  std::string ReadError() const override;

 private:
  struct State;
  bool Activate(bool promiscuous, std::string* error);
  bool WaitReadable(int timeout_ms);
  bool Pause(int timeout_ms);

  std::unique_ptr<State> s_;
};

// Writes an Ethernet capture file (tests, the benchmark's generator).
class PcapWriter {
 public:
  // `snaplen`: frames longer than this are stored cut (their length is kept).
  explicit PcapWriter(const std::string& path, int snaplen = 65535);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;
  bool ok() const { return dumper_ != nullptr; }
  // `micros`: time stamp in microseconds since the epoch.
  void Write(const uint8_t* frame, uint32_t size, int64_t micros);
  void Write(const std::vector<uint8_t>& frame, int64_t micros) {
    Write(frame.data(), static_cast<uint32_t>(frame.size()), micros);
  }
  void Close();

 private:
  void* pcap_ = nullptr;
  void* dumper_ = nullptr;
  int snaplen_;
};

// A driver that captures through libpcap (interfaces and capture files).
std::unique_ptr<Netfence> MakePcapDriver();

}  // namespace qm::netfence
