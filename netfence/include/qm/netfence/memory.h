// The in-memory backend for tests: frames are injected, every announcement is recorded.
//
//   MemoryDriver driver;                 // a Netfence with both parts below
//   driver.capture().Inject(frame);      // the capture thread receives it
//   driver.recorder().Announcements();   // every kind 3/5/7/8 the service sent
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "qm/netfence/netfence.h"

namespace qm::netfence {

class MemoryCapture : public CaptureBackend {
 public:
  // `adapters`: names offered; an empty list offers "mem0".
  explicit MemoryCapture(std::vector<std::string> adapters = {});

  // Queues a frame; `wire_length` 0 means its size.
  void Inject(std::vector<uint8_t> frame, uint32_t wire_length = 0);
  size_t Pending() const;
  // Makes Open fail (tests of the engine's start).
  void SetOpenFails(bool fails) { open_fails_ = fails; }
  void SetPromiscuousFails(bool fails) { promiscuous_fails_ = fails; }
  void SetOwnAddress(Octets a) { own_ = a; }
  // The next `count` reads fail at once with `why`, as a live adapter's do once its interface
  // went down; then frames flow again.
  void FailReads(int count, std::string why);
  // Reads that failed so far.
  int FailedReads() const;
  bool promiscuous() const { return promiscuous_; }
  bool is_open() const { return open_; }

  std::vector<AdapterDescription> Adapters() override;
  bool Open(std::string_view name, std::string* error) override;
  void Close() override;
  bool SetPromiscuous(bool on) override;
  bool OwnAddress(Octets* address) override;
  ReadResult Read(uint8_t* buffer, uint32_t capacity, uint32_t* captured,
                  uint32_t* length) override;
  // Like a replay by default; SetLive(true): like a live adapter.
  bool WaitsForConsumer() const override { return !live_; }
  void SetLive(bool live) { live_ = live; }
  void Interrupt() override;
  std::string ReadError() const override;

 private:
  struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t wire_length;
  };
  std::vector<std::string> adapters_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Frame> frames_;
  int reads_to_fail_ = 0;
  int failed_reads_ = 0;
  std::string read_error_;
  bool interrupted_ = false;
  bool open_ = false;
  bool open_fails_ = false;
  bool promiscuous_fails_ = false;
  bool promiscuous_ = false;
  bool live_ = false;
  Octets own_{192, 168, 0, 1};
};

struct Announcement {
  int32_t kind = 0;
  std::vector<uint8_t> data;  // the element's bytes (4, 454 or 1464)
  int32_t a = 0, b = 0, c = 0;

  uint32_t Value() const;           // kinds 3 and 8
  DriverUserRecord Record() const;  // kind 7
  ResponseEntry Response() const;   // kind 5
};

// Records every announcement; can refuse kinds (to test how the service takes a refusal).
class RecordingEnforcement : public EnforcementBackend {
 public:
  std::vector<Announcement> Announcements() const;
  std::vector<Announcement> Announcements(int32_t kind) const;
  void Clear();
  void Refuse(int32_t kind, bool refuse);

  bool OnIndexCell(const DriverState& s, uint32_t page, uint32_t o3, uint32_t o4,
                   uint32_t value) override;
  bool OnRedirect(const DriverState& s) override;
  bool OnUserRecord(const DriverState& s, int slot) override;
  bool OnBlockedPort(const DriverState& s, uint16_t port, uint32_t number) override;

 private:
  bool Record(Announcement a);
  mutable std::mutex mu_;
  std::vector<Announcement> log_;
  std::vector<int32_t> refused_;
};

class MemoryDriver : public Netfence {
 public:
  explicit MemoryDriver(std::vector<std::string> adapters = {});
  MemoryCapture& capture() { return *capture_; }
  RecordingEnforcement& recorder() { return *recorder_; }

 private:
  MemoryCapture* capture_;
  RecordingEnforcement* recorder_;
};

}  // namespace qm::netfence
