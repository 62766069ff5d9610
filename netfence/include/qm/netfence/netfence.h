// The driver object: one capture backend (where frames come from) and any number of enforcement
// backends (what holds stations back), around the driver's own copy of the service's tables.
//
//   auto driver = std::make_unique<Netfence>(std::make_unique<PcapCapture>());
//   driver->AddEnforcement(std::make_unique<SomeEnforcement>(...));
//   // then the service calls the PacketDriver operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qm/netfence/decision.h"
#include "qm/netfence/driver.h"
#include "qm/netfence/layout.h"

namespace qm::netfence {

struct AdapterDescription {
  std::string name;  // interface name as given in "NIC"
  AdapterInfo info;
};

// Where frames come from (a network interface, a capture file, frames injected by a test).
class CaptureBackend {
 public:
  enum class ReadResult { Frame, Timeout, End, Error };

  virtual ~CaptureBackend() = default;
  virtual std::vector<AdapterDescription> Adapters() = 0;
  // False with a reason in `error` when the adapter cannot be opened.
  virtual bool Open(std::string_view name, std::string* error) = 0;
  virtual void Close() = 0;
  virtual bool SetPromiscuous(bool on) = 0;
  // The open adapter's IPv4 address; false when it has none.
  virtual bool OwnAddress(Octets* address) = 0;
  // The next frame: at most `capacity` bytes into `buffer`; `captured` = bytes written,
  // `length` = the frame's length on the wire (may exceed `captured`). Waits a short while at
  // most (Timeout); End when a replay has no more frames.
  virtual ReadResult Read(uint8_t* buffer, uint32_t capacity, uint32_t* captured,
                          uint32_t* length) = 0;
  virtual bool WaitsForConsumer() const { return false; }
  // Makes a Read in progress return soon. Safe from any thread.
  virtual void Interrupt() {}
  // Why the last Read gave Error.
  virtual std::string ReadError() const { return "the adapter cannot be read"; }
};

// The driver's view of the service's tables: constant ones as handed over at start, changing ones
// kept current by the announcements.
struct DriverState {
  bool started = false;
  LocalRangeTable ranges{};
  ExcludeList excludes{};
  ResponseTable responses{};
  PortMap monitored_ports{};
  PortMap blocked_ports{};
  std::unique_ptr<AddressIndex> index;     // allocated at start
  std::unique_ptr<DriverUserTable> users;  // allocated at start
  ResponseEntry redirect{};                // kind 5
  bool has_redirect = false;
  DriverSettings settings;
  std::string adapter;  // name given to PacketOpenAdapter ("" while closed)

  DecisionTables View() const {
    return {index.get(), &ranges, users.get(), &blocked_ports, &monitored_ports};
  }
  // Text of response 1..4 or kRedirectResponse; empty when it has none.
  std::string_view ResponseText(int response) const;
};

// Told of every change of the driver's state, with the state lock held (do not call back into
// the driver from here). A false result makes the announcement fail (the service sees 0).
class EnforcementBackend {
 public:
  virtual ~EnforcementBackend() = default;
  virtual bool OnStart(const DriverState&) { return true; }
  virtual void OnStop(const DriverState&) {}
  virtual bool OnAdapterOpened(const DriverState&) { return true; }
  virtual void OnAdapterClosed(const DriverState&) {}
  // Filtering, checking, AuthReqNew or the parameters changed.
  virtual bool OnSettings(const DriverState&) { return true; }
  virtual bool OnIndexCell(const DriverState&, uint32_t /*page*/, uint32_t /*octet3*/,
                           uint32_t /*octet4*/, uint32_t /*value*/) {
    return true;
  }
  virtual bool OnRedirect(const DriverState&) { return true; }
  virtual bool OnUserRecord(const DriverState&, int /*slot*/) { return true; }
  virtual bool OnBlockedPort(const DriverState&, uint16_t /*port*/, uint32_t /*number*/) {
    return true;
  }
};

class Netfence : public PacketDriver {
 public:
  explicit Netfence(std::unique_ptr<CaptureBackend> capture);
  ~Netfence() override;
  Netfence(const Netfence&) = delete;
  Netfence& operator=(const Netfence&) = delete;

  // Before PacketStartLib.
  void AddEnforcement(std::unique_ptr<EnforcementBackend> backend);

  // Runs `fn` on the driver's state under its lock (enforcement backends' threads, tests).
  void WithState(const std::function<void(const DriverState&)>& fn) const;
  Decision DecideTraffic(uint32_t station, uint16_t remote_port) const;
  Decision DecideStation(uint32_t station) const;

  // Frames handed to the service so far.
  uint64_t FramesDelivered() const { return delivered_.load(std::memory_order_relaxed); }
  // True once a replay has delivered its last frame.
  bool CaptureEnded() const { return ended_.load(std::memory_order_acquire); }
  CaptureBackend& capture() { return *capture_; }

  int32_t PacketStartLib(const DriverTables& tables) override;
  int32_t PacketStopLib() override;
  int32_t PacketGetAdaptersName(char* buffer, uint32_t size) override;
  int32_t PacketGetAdaptersNum() override;
  int32_t PacketGetAdapterInfo(int32_t index, std::string* name, AdapterInfo* info) override;
  AdapterHandle PacketOpenAdapter(std::string_view name) override;
  int32_t PacketCloseAdapter(AdapterHandle handle) override;
  int32_t PacketSetPacketFiltering(int32_t on) override;
  int32_t PacketSetPacketChecking(int32_t on) override;
  int32_t PacketSetRequireAuthForNew(int32_t on) override;
  int32_t PacketSetParameters(std::string_view adapter, int32_t auth_port, uint8_t* own_address,
                              int32_t control_mac, int32_t identmode) override;
  int32_t PacketSetAdapterMode(AdapterHandle handle, int32_t mode) override;
  std::unique_ptr<Packet> PacketAllocatePacket() override;
  void PacketInitPacket(Packet* packet, uint8_t* buffer, uint32_t size) override;
  int32_t PacketReceivePacket(AdapterHandle handle, Packet* packet, int32_t sync,
                              ReceiveStatus* status) override;
  int32_t PacketWaitForPacket(AdapterHandle handle, Packet* packet, ReceiveStatus* status) override;
  int32_t PacketSetMassiveElement(int32_t kind, const void* data, int32_t a, int32_t b,
                                  int32_t c) override;
  bool ReplayWaitsForConsumer() const override { return capture_->WaitsForConsumer(); }
  void Interrupt() override { capture_->Interrupt(); }
  std::string CaptureError() const override;

  std::string LastError() const;

 private:
  template <class Fn>
  bool Notify(Fn&& fn);

  static constexpr AdapterHandle kHandle = 1;

  std::unique_ptr<CaptureBackend> capture_;
  std::vector<std::unique_ptr<EnforcementBackend>> enforcement_;
  mutable std::mutex state_mu_;
  DriverState state_;
  // Held while a frame is read, so that closing waits for a read in progress.
  mutable std::mutex capture_mu_;
  std::string read_error_;  // capture_mu_: why the last read failed, "" when it did not
  std::atomic<bool> open_{false};
  std::atomic<bool> ended_{false};
  std::atomic<uint64_t> delivered_{0};
  std::string last_error_;
};

}  // namespace qm::netfence
