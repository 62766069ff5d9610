/*
 * Runs the gateway's start and stop sequence. Start loads the configuration, makes the driver
 * through the factory, starts its library, opens the adapter and sets its filtering parameters. It
 * then starts the capture, packet, accounting, schedule, sites and slot-timer threads and, when
 * enabled, the control server. Capture feeds rings_->frames to the packet thread, whose classifier
 * writes site records to rings_->sites for the sites thread. Stop() tears down both a failed and a
 * finished start: control calls first, then threads, then adapter, library and session, closing
 * only what was opened. MakeSystemDriver builds the default pcap driver with optional nftables
 * enforcement.
 */
#include "qm/gw/engine.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

#include "qm/control/config.h"
#include "qm/gw/sites.h"
#include "qm/netfence/netfence.h"
#include "qm/netfence/nft/backend.h"
#include "qm/netfence/pcap_capture.h"

namespace qm::gw {

Engine::Engine(const SettingsStore& settings, EventLog& events, const Clock& clock,
               DriverFactory make_driver, EngineOptions options)
    : settings_(settings),
      events_(events),
      clock_(clock),
      make_driver_(std::move(make_driver)),
      options_(std::move(options)) {
  // Database errors become warning events; the sink keeps only an untyped pointer to events_ and
  // casts it back.
  session_.SetErrorSink(
      [](void* ctx, const std::string& message) {
        static_cast<EventLog*>(ctx)->Report(0, EventType::Warning, "database: " + message);
      },
      &events_);
}

Engine::~Engine() {
  Stop();
}

void Engine::RecordRequestedUrl(uint32_t station, const std::string& url) {
  // The portal sends the station back to the first page it asked for.
  TableLock lk(tables_->Lock());
  uint32_t slot = tables_->LookupSlot(station);
  // A lookup result of kSlots or more means the station holds no slot, so the URL is dropped.
  if (slot >= static_cast<uint32_t>(kSlots)) return;
  auto& entry = tables_->users[slot];
  // Only the first URL is kept; later requests leave it unchanged until requested_url is cleared
  // elsewhere.
  if (entry.requested_url.empty()) entry.requested_url.assign(url);
}

bool Engine::Start() {
  // Whatever goes wrong, the start fails like any other failed start (Stop() undoes it): an
  // exception leaving here would end the process without its last pass and leave the servers
  // row and the packet filter's rules behind.
  try {
    return StartSteps();
  } catch (const std::exception& e) {
    events_.Error(0, std::string("engine start failed: ") + e.what());
  }
  return false;
}

void Engine::ThreadFailed(const char* thread) {
  events_.Error(0, std::string("engine start: the ") + thread + " thread could not be created");
}

bool Engine::StartSteps() {
  // Stop() sets stopped_, so clearing it here lets a Stop() after this start tear down again.
  stopped_ = false;
  // 1. Settings and database into the tables.
  if (!LoadConfiguration(settings_, events_, session_, *tables_, config_, options_.settle)) {
    events_.Error(kEventConfigLoad);
    return false;
  }

  // 2. Answers, then the driver.
  PrepareResponses(tables_->responses);
  // The sink captures this; driver_ is released in Stop(), which the destructor also calls.
  driver_ = make_driver_(config_, [this](uint32_t station, const std::string& url) {
    RecordRequestedUrl(station, url);
  });
  if (!driver_) {
    events_.Error(kEventStartLib);
    return false;
  }
  // Stop() detaches the driver again with AttachDriver(nullptr) before releasing it.
  tables_->AttachDriver(driver_.get());
  if (!driver_->PacketStartLib(tables_->DriverTablesView())) {
    events_.Error(kEventStartLib);
    return false;
  }
  // This records that PacketStopLib is owed, so Stop() stops the library even when opening the
  // adapter fails next.
  lib_started_ = true;

  // 3. The adapter.
  adapter_ = driver_->PacketOpenAdapter(config_.nic);
  // A handle of 0 means the open failed; Stop() closes only a nonzero handle.
  if (adapter_ == 0) {
    events_.Error(kEventAdapterOpen, config_.nic);
    return false;
  }

  // 4-7. What the driver is to hold back, and how it answers.
  driver_->PacketSetPacketFiltering(1);
  driver_->PacketSetPacketChecking(1);
  if (!driver_->PacketSetRequireAuthForNew(static_cast<int32_t>(config_.auth_req_new)))
    return false;
  // own starts zeroed; its data goes to PacketSetParameters, and the same array is then passed to
  // HandOverRedirect.
  netfence::Octets own{};
  if (!driver_->PacketSetParameters(config_.nic, static_cast<int32_t>(config_.auth_port),
                                    own.data(), static_cast<int32_t>(config_.control_mac),
                                    static_cast<int32_t>(config_.identmode))) {
    return false;
  }
  HandOverRedirect(*driver_, own, static_cast<int>(config_.auth_port));

  // 8. The threads, in order.
  rings_ = std::make_unique<PacketRings>();
  CaptureSettings capture_settings;
  capture_settings.identmode = static_cast<int>(config_.identmode);
  // The configuration holds numbers; any nonzero value turns the flag on, for example control_mac
  // 2 gives true.
  capture_settings.control_mac = config_.control_mac != 0;
  capture_settings.auth_req_new = config_.auth_req_new != 0;
  classifier_ = std::make_unique<PacketClassifier>(*tables_, capture_settings, &rings_->sites);

  CaptureFailureHandling capture_failures;
  capture_failures.report = [this](const std::string& reason) {
    // An empty reason reports recovery; any other reason reports a failure, logged with the retry
    // pause from kPause.
    if (reason.empty()) {
      events_.Info(0, "capture: the adapter can be read again");
    } else {
      events_.Error(0, "capture: the adapter cannot be read (" + reason + "); trying again every " +
                           std::to_string(CaptureFailureHandling::kPause.count()) + " ms");
    }
  };
  capture_thread_ = std::make_unique<CaptureThread>(*driver_, adapter_, rings_->frames,
                                                    std::move(capture_failures));
  // raise stays empty when the option is off. SYS_gettid gives the calling thread's id, so on
  // Linux setpriority changes only the capture thread.
  std::function<void()> raise;
  if (options_.raise_capture_priority) {
    // Frames are lost when the capture thread waits for the CPU; nice -15 where allowed.
    raise = [] { setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -15); };
  }
  if (!capture_thread_->Start(raise)) {
    events_.Error(kEventCaptureThread);
    return false;
  }
  packet_thread_ = std::make_unique<PacketThread>(rings_->frames, *classifier_);
  if (!packet_thread_->Start()) {
    events_.Error(kEventPacketThread);
    return false;
  }

  // Defaults are stored in options_, so the references that the pass and control keep point at
  // objects the engine holds until it is destroyed.
  if (!options_.names) options_.names = std::make_shared<NetworkNameResolver>();
  accounting_pass_ = std::make_unique<AccountingPass>(session_, *tables_, config_, settings_,
                                                      clock_, *options_.names);
  accounting_thread_ = std::make_unique<AccountingThread>(
      *accounting_pass_, std::chrono::milliseconds(config_.timer_ms));
  // The session mutex keeps other users of the session out between the probe and the reconnect;
  // open transactions are left alone, and the engine reconnects only when the SELECT 1 probe
  // fails.
  accounting_thread_->SetRecovery([this](const PassResult&) {
    // The database went away: connect again so that the next pass can write what was kept.
    db::SessionLock lk(session_.Mutex());
    if (!session_.InTransaction()) {
      session_.Execute("SELECT 1", db::FetchFirst);
      if (session_.LastFailed())
        session_.Connect(config_.dsn, config_.db_user, config_.db_password);
    }
  });
  if (!accounting_thread_->Start()) {
    ThreadFailed("accounting");
    return false;
  }

  schedule_ = std::make_unique<Schedule>(session_, *tables_, clock_);
  schedule_thread_ = std::make_unique<ScheduleThread>(*schedule_, options_.schedule_period);
  if (!schedule_thread_->Start()) {
    ThreadFailed("schedule");
    return false;
  }

  site_capture_ = std::make_unique<SiteCapture>(*tables_, clock_);
  sites_thread_ = std::make_unique<SitesThread>(rings_->sites, *site_capture_);
  if (!sites_thread_->Start()) {
    ThreadFailed("sites");
    return false;
  }

  slot_timer_ = std::make_unique<SlotTimer>(*tables_, options_.slot_timer_period);
  if (!slot_timer_->Start()) {
    ThreadFailed("slot timer");
    return false;
  }

  if (options_.control_server) {
    if (!options_.neighbours) options_.neighbours = std::make_shared<net::KernelNeighbourTable>();
    if (!options_.hosts) options_.hosts = std::make_shared<control::SystemResolver>();
    control_ = std::make_unique<GatewayControl>(session_, *tables_, config_, settings_, clock_,
                                                *options_.neighbours, *options_.hosts,
                                                ControlOptions{options_.settle});
    // The socket's folder lives under /run, which is emptied at boot.
    std::error_code ec;
    const auto socket_dir =
        std::filesystem::path(control::ReadControlSettings(settings_).socket_path).parent_path();
    // create_directories returns true only when it made a directory, so an existing folder keeps
    // its permissions; errors go to ec instead of throwing.
    if (!socket_dir.empty() && std::filesystem::create_directories(socket_dir, ec))
      std::filesystem::permissions(socket_dir, std::filesystem::perms(0755), ec);
    std::string error;
    // A null server result does not fail the start.
    control_server_ = StartControlServer(*control_, settings_, events_, &error, options_.hosts);
    // Without the control server the gateway still counts and enforces; the portal and the
    // console cannot reach it, which the server has logged.
  }

  // Reached only when every step above succeeded.
  started_ = true;
  return true;
}

void Engine::StopThreads() {
  // Control calls first: none may arrive while the tables wind down.
  if (control_server_) control_server_->Stop();
  control_server_.reset();
  // Producers stop before their consumers: capture before the packet thread, and the packet thread
  // before the sites thread.
  if (capture_thread_) capture_thread_->Stop();
  if (packet_thread_) packet_thread_->Stop();
  if (sites_thread_) sites_thread_->Stop();
  if (schedule_thread_) schedule_thread_->Stop();
  // The last pass writes what the packet thread counted up to its stop.
  if (accounting_thread_) accounting_thread_->Stop();
  if (slot_timer_) slot_timer_->Stop();
}

void Engine::Stop() {
  // This makes repeated calls, including the one from the destructor, do nothing until StartSteps
  // clears the flag.
  if (stopped_) return;
  stopped_ = true;
  StopThreads();
  if (driver_) {
    if (adapter_ != 0) driver_->PacketCloseAdapter(adapter_);
    adapter_ = 0;
    if (lib_started_) driver_->PacketStopLib();
    lib_started_ = false;
  }
  tables_->AttachDriver(nullptr);
  session_.Disconnect();
  // control_ goes first because it references the session, tables and configuration. Threads go
  // before the objects they use, and driver_ goes last because the capture thread referenced it.
  control_.reset();
  slot_timer_.reset();
  sites_thread_.reset();
  schedule_thread_.reset();
  schedule_.reset();
  accounting_thread_.reset();
  accounting_pass_.reset();
  packet_thread_.reset();
  capture_thread_.reset();
  classifier_.reset();
  site_capture_.reset();
  rings_.reset();
  driver_.reset();
  started_ = false;
}

std::unique_ptr<netfence::PacketDriver> MakeSystemDriver(const SettingsStore& settings,
                                                         RequestedUrlSink requested) {
  auto driver = std::make_unique<netfence::Netfence>(std::make_unique<netfence::PcapCapture>());
  auto enforcement = settings.GetText("", "Enforcement");
  // Enforcement stays on when the setting is missing and turns off only when its leading number is
  // 0.
  if (!enforcement || LeadingNumber(*enforcement) != 0) {
    netfence::nft::NftEnforcementConfig nft;
    // Only ports 1 to 65535 are accepted; any other value keeps the NftEnforcementConfig default.
    if (uint32_t port = settings.GetNumber("", "ResponderPort"); port > 0 && port < 65536)
      nft.responder_port = static_cast<uint16_t>(port);
    if (auto lan = settings.GetText("", "LanInterface")) nft.lan_interface = *lan;
    nft.requested = std::move(requested);
    driver->AddEnforcement(std::make_unique<netfence::nft::NftEnforcement>(std::move(nft)));
  }
  return driver;
}

}  // namespace qm::gw
