// The driver's kernel enforcement: keeps the nftables table and the responder in step with the
// driver's copy of the service's tables. The decision function says which standing a station
// has; this backend only translates standings into set elements and answers.
//
//   auto driver = std::make_unique<Netfence>(std::make_unique<PcapCapture>());
//   driver->AddEnforcement(std::make_unique<NftEnforcement>(NftEnforcementConfig{...}));
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qm/netfence/decision.h"
#include "qm/netfence/layout.h"
#include "qm/netfence/netfence.h"
#include "qm/netfence/nft/enforcer.h"
#include "qm/netfence/nft/responder.h"
#include "qm/netfence/nft/ruleset.h"

namespace qm::netfence::nft {

struct NftEnforcementConfig {
  std::string table = "quellmark";
  // The station side; empty: the adapter the service opened ("NIC"). A capture-file adapter
  // ("file:...") has no kernel side and nothing is enforced.
  std::string lan_interface;
  uint16_t responder_port = 8081;
  bool hold_foreign = true;
  bool drop_ipv6 = true;
  ResponderConfig responder;  // its port is taken from responder_port
  // A station that must log on asked for this address (the engine keeps the first).
  std::function<void(Ipv4 station, const std::string& url)> requested;
  // Makes the runner of nftables batches; default: libnftables in the calling thread's namespace.
  std::function<std::unique_ptr<BatchRunner>()> make_runner;
  bool serve_responder = true;  // off in tests that only look at the table
};

// Exactly the addresses that the decision function treats as local when they have no slot:
// a first pair of octets with a range, not excluded, and inside a range by its octet walk.
std::vector<Ipv4Range> LocalIntervals(const AddressIndex& index, const LocalRangeTable& ranges);
// Ports whose MonitoredPortMap byte is 0: the driver leaves them alone.
std::vector<PortRange> UnmonitoredPorts(const PortMap& monitored);
// The kernel set for a standing (`record`: the slot's record, nullptr for an address without one).
StationSet SetFor(const Decision& standing, const DriverUserRecord* record);
// Kernel parameters from the driver's settings.
Params ParamsFor(const NftEnforcementConfig& config, const DriverState& state,
                 const std::string& lan_interface);

class NftEnforcement final : public EnforcementBackend {
 public:
  explicit NftEnforcement(NftEnforcementConfig config);
  ~NftEnforcement() override;

  bool OnStart(const DriverState& s) override;
  void OnStop(const DriverState& s) override;
  bool OnAdapterOpened(const DriverState& s) override;
  void OnAdapterClosed(const DriverState& s) override;
  bool OnSettings(const DriverState& s) override;
  bool OnIndexCell(const DriverState& s, uint32_t page, uint32_t o3, uint32_t o4,
                   uint32_t value) override;
  bool OnRedirect(const DriverState& s) override;
  bool OnUserRecord(const DriverState& s, int slot) override;
  bool OnBlockedPort(const DriverState& s, uint16_t port, uint32_t number) override;

  // What the kernel was last told (for tests and diagnosis).
  StationMap Stations() const;
  bool Enforcing() const;
  std::string LastError() const;
  uint16_t ResponderPort() const;
  // What the responder tells the station at this address now.
  HeldAnswer AnswerFor(Ipv4 station) const;

 private:
  StationEntry EntryFor(const DriverState& s, Ipv4 address, uint32_t slot) const;
  StationMap AllEntries(const DriverState& s) const;
  void IndexPages(const DriverState& s);
  void CopyAnswers(const DriverState& s);
  // Brings the kernel to the state's standings: builds, rebuilds or stops as needed.
  bool Sync(const DriverState& s);
  bool Apply(const DriverState& s, const std::vector<Ipv4>& addresses);
  void StopAll();
  bool Fail(const std::string& why);

  NftEnforcementConfig config_;
  std::unique_ptr<Enforcer> enforcer_;
  std::unique_ptr<Responder> responder_;
  std::string lan_;  // the interface while an adapter is open
  bool started_ = false;

  // Driver-side bookkeeping, changed only inside the callbacks (under the driver's lock).
  std::array<int32_t, kRanges> page_prefix_{};  // first two octets of a page, -1: not looked up
  std::map<uint32_t, std::set<Ipv4>> slot_addresses_;
  std::array<std::vector<uint16_t>, kPortBlocks> ports_of_number_;

  // What the responder reads, under its own lock (the responder never takes the driver's).
  mutable std::mutex answers_mu_;
  std::map<Ipv4, StationSet> standings_;
  StationSet unknown_ = StationSet::Passing;
  std::array<std::string, kResponseEntries + 1> texts_;  // by response number, 5 = redirect
  std::string last_error_;
};

}  // namespace qm::netfence::nft
