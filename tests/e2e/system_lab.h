// The whole system on a lab: the gateway service and the portal run as their real programs in
// the gateway's namespace, on an SQLite database file and a settings file of the test's own; the
// test plays the administrator (SQL on the database, qmctl) and the stations (curl, Chromium).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netns_lab.h"

namespace qm::e2e {

// A program running in the background inside a node, with its output in a file. Stop() sends
// SIGTERM and waits; the destructor kills what is left.
class Daemon {
 public:
  Daemon(const NetnsLab& lab, const std::string& node, std::vector<std::string> argv,
         std::vector<std::string> env, const std::string& log_path);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool Running();
  pid_t pid() const { return pid_; }
  // SIGTERM, then up to `wait` for the exit. Returns the exit code, -1 when it had to be killed
  // or ended by a signal.
  int Stop(std::chrono::milliseconds wait = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  bool reaped_ = false;
};

struct Traffic {
  uint64_t rx = 0;  // bytes, as the interface counts them (whole frames)
  uint64_t tx = 0;
};

class SystemLab {
 public:
  // Why the system cannot be tried here ("" when it can): a lab, the programs, sqlite3.
  static std::string Unavailable();

  // Builds the lab, a working folder, the database (empty schema) and the base settings:
  // "NIC" lan0, local range 10.199.0.0/24, "timer" `timer_seconds`, portal port 8080.
  explicit SystemLab(int timer_seconds = 2);
  ~SystemLab();
  SystemLab(const SystemLab&) = delete;
  SystemLab& operator=(const SystemLab&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  NetnsLab& lab() { return *lab_; }
  const std::string& dir() const { return dir_; }
  int timer_seconds() const { return timer_seconds_; }
  std::chrono::milliseconds Period() const { return std::chrono::seconds(timer_seconds_); }

  // Settings file (through qmreg). `ip`: a dotted address stored as a 4-byte value.
  bool Set(const std::string& subkey, const std::string& name, const std::string& value,
           bool ip = false);

  // Database (through the sqlite3 shell; the services keep their own connection meanwhile).
  CommandResult Sql(const std::string& sql);
  // The first row (columns joined by "|"), "" when there is none.
  std::string SqlValue(const std::string& sql);
  double SqlNumber(const std::string& sql);
  // A station the administrator has set up: a users row for sta1/sta2 with its address and MAC,
  // monitored, in group "Everybody", with `extra` columns ("mode = 1, traflim = 1"). Its id.
  int AddStation(const std::string& node, const std::string& extra = "");

  // The gateway service. Start waits until its control socket answers.
  bool StartGateway(std::string* why);
  // SIGTERM and the wait for the exit; the exit code.
  int StopGateway();
  // The environment a gateway of this lab runs with (settings, folders, event log): for a test
  // that starts the gateway another way, as a service manager would.
  std::vector<std::string> GatewayEnvironment() const { return ServiceEnv("gateway-events.log"); }
  // The control socket answers.
  bool GatewayAnswers();
  bool GatewayRunning();
  std::string GatewayLog() const;
  // The portal; waits until its port accepts.
  bool StartPortal(std::string* why);

  // qmctl with this lab's settings: `qmctl METHOD ARGS...`.
  CommandResult Qmctl(const std::vector<std::string>& args, const std::string& input = "");

  // A station asks for a page through the gateway (curl; `extra` are more curl arguments). The
  // body, or status != 0 when nothing came back in `limit`.
  CommandResult Get(const std::string& node, const std::string& url,
                    std::vector<std::string> extra = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(3));
  // A TCP connection from the station to the upstream host's `port` is accepted.
  bool Connects(const std::string& node, uint16_t port,
                std::chrono::milliseconds limit = std::chrono::milliseconds(1500));
  // Writes a file of `bytes` bytes into the upstream web folder; its URL path.
  std::string UpstreamFile(const std::string& name, uint64_t bytes);

  // Interface counters of a station's eth0.
  Traffic Counters(const std::string& node);
  // No traffic on the stations' links but their own IPv4: IPv6 off in the lab, link addresses
  // of the gateway and the stations fixed (no ARP), so a link's counters are its station's
  // traffic.
  bool QuietLab();

  // Headless Chromium in a station, through browser.py; `steps` as that script takes them.
  CommandResult Browse(const std::string& node, const std::vector<std::string>& steps,
                       std::chrono::seconds step_limit = std::chrono::seconds(15));

  // The gateway's nftables table, or one of its sets ("" when there is none).
  std::string NftTable();
  std::string NftSet(const std::string& name);

  // Polls `check` every `every` until it is true or `limit` has passed.
  static bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(100));

  std::string settings_path() const { return dir_ + "/quellmark.reg"; }
  std::string db_path() const { return dir_ + "/bill.db"; }
  std::string socket_path() const { return dir_ + "/control.sock"; }
  // Pid files of the services (QUELLMARK_RUN_DIR) and the output of services started there.
  std::string run_dir() const { return dir_ + "/run"; }

 private:
  std::vector<std::string> ServiceEnv(const std::string& events) const;

  std::unique_ptr<NetnsLab> lab_;
  std::string dir_;
  std::string error_;
  int timer_seconds_;
  std::unique_ptr<Daemon> gateway_;
  std::unique_ptr<Daemon> portal_;
  int gateway_starts_ = 0;
};

// Where the programs under test are (set by the build).
struct Programs {
  static std::string Gateway();
  static std::string Portal();
  static std::string Qmctl();
  static std::string Qmreg();
  static std::string Browser();
};

}  // namespace qm::e2e
