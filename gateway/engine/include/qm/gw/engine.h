// The gateway engine: builds the tables from the settings and the database, starts the packet
// driver and the adapter, and runs the threads (capture, packet, accounting, schedule, sites,
// slot timer) and the control server until it is stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "qm/clock.h"
#include "qm/control/server.h"
#include "qm/db/session.h"
#include "qm/eventlog.h"
#include "qm/gw/accounting.h"
#include "qm/gw/config.h"
#include "qm/gw/control.h"
#include "qm/gw/packet_path.h"
#include "qm/gw/registration.h"
#include "qm/gw/schedule.h"
#include "qm/gw/tables.h"
#include "qm/net/neighbour.h"
#include "qm/netfence/driver.h"
#include "qm/settings.h"

namespace qm::gw {

// A station that must log on asked for a page (address first octet most significant, the URL).
using RequestedUrlSink = std::function<void(uint32_t station, const std::string& url)>;

// Makes the packet driver once the configuration is known (the "NIC" decides what it captures).
using DriverFactory = std::function<std::unique_ptr<netfence::PacketDriver>(
    const GatewayConfig& config, RequestedUrlSink requested)>;

struct EngineOptions {
  // Wait before the block lists are read (the console's writes settle).
  std::chrono::milliseconds settle{750};
  std::chrono::milliseconds slot_timer_period{std::chrono::seconds(30)};
  std::chrono::milliseconds schedule_period{std::chrono::seconds(1)};
  bool raise_capture_priority = true;
  // The control server (Unix socket from the settings); tests that call the engine directly
  // leave it off.
  bool control_server = true;
  // Station names for registration; default: reverse DNS and NetBIOS on the network.
  std::shared_ptr<NameResolver> names;
  // Station MACs for logons; default: the kernel's neighbour table.
  std::shared_ptr<const net::NeighbourTable> neighbours;
  std::shared_ptr<const control::HostResolver> hosts;
};

class Engine {
 public:
  Engine(const SettingsStore& settings, EventLog& events, const Clock& clock,
         DriverFactory make_driver, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Each step runs only when the ones before it succeeded; a failure logs its event and leaves
  // the engine to Stop(), which undoes whatever was started. Never throws.
  bool Start();
  // Stops the threads (a last accounting pass writes what was counted), closes the adapter and
  // the driver, removes this gateway's servers row and closes the session. Idempotent.
  void Stop();
  bool Started() const { return started_; }

  GatewayTables& tables() { return *tables_; }
  db::DbSession& session() { return session_; }
  const GatewayConfig& config() const { return config_; }
  netfence::PacketDriver* driver() { return driver_.get(); }
  AccountingThread* accounting() { return accounting_thread_.get(); }
  GatewayControl* control() { return control_.get(); }

 private:
  bool StartSteps();
  void ThreadFailed(const char* thread);
  void StopThreads();
  void RecordRequestedUrl(uint32_t station, const std::string& url);

  const SettingsStore& settings_;
  EventLog& events_;
  const Clock& clock_;
  DriverFactory make_driver_;
  EngineOptions options_;

  std::unique_ptr<GatewayTables> tables_ = GatewayTables::Create();
  db::DbSession session_{db::SessionRole::Gateway};
  GatewayConfig config_;
  std::unique_ptr<netfence::PacketDriver> driver_;
  bool lib_started_ = false;
  netfence::AdapterHandle adapter_ = 0;
  bool started_ = false;
  bool stopped_ = false;

  std::unique_ptr<PacketRings> rings_;
  std::unique_ptr<PacketClassifier> classifier_;
  std::unique_ptr<SiteCapture> site_capture_;
  std::unique_ptr<CaptureThread> capture_thread_;
  std::unique_ptr<PacketThread> packet_thread_;
  std::unique_ptr<SitesThread> sites_thread_;
  std::unique_ptr<AccountingPass> accounting_pass_;
  std::unique_ptr<AccountingThread> accounting_thread_;
  std::unique_ptr<Schedule> schedule_;
  std::unique_ptr<ScheduleThread> schedule_thread_;
  std::unique_ptr<SlotTimer> slot_timer_;
  std::unique_ptr<GatewayControl> control_;
  std::unique_ptr<control::ControlServer> control_server_;
};

// The driver of a real gateway: libpcap capture on the "NIC" interface (or a capture file for
// "file:PATH"), with the nftables enforcement unless the setting "Enforcement" is "0". Requests
// that held stations make reach `requested` (station address, first URL).
std::unique_ptr<netfence::PacketDriver> MakeSystemDriver(const SettingsStore& settings,
                                                         RequestedUrlSink requested);

}  // namespace qm::gw
