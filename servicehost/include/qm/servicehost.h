// The service host shared by quellmarksvc and Portalsvc: command line, install and removal of a
// systemd unit, and one run (start, wait for the stop request, stop) under systemd or in the
// foreground. It knows nothing of what the service does; the program hands it callbacks.
//
// Command line: a switch is introduced by "-" or "/" and compared, to the end of the command
// line, without regard to letter case:
//   RegServer    nothing to register on this platform; removes an installed unit
//   Service      writes <name>.service (to $QUELLMARK_SYSTEMD_DIR, else /etc/systemd/system),
//                then systemctl daemon-reload and enable when systemd runs
//   UnregServer  stops, disables and removes the unit
//   (none)       runs the service
// Without systemd, "Service" installs nothing (unless $QUELLMARK_SYSTEMD_DIR names a folder: then
// the unit is written there and not enabled) and says how to run in the foreground instead.
// $QUELLMARK_SYSTEMCTL replaces the systemctl program (tests give a stand-in).
// Run in the foreground (not under systemd), the host keeps the pid file PidFilePath(
// DefaultRunDir(), name) (qm/service_control.h) for the console: "PID starting" before Start,
// "PID running" once Start has succeeded, "PID stopping" at the stop request, removed when the
// run ends; a file that cannot be written is only a warning on standard error.
// SIGTERM and SIGINT are the stop request. Call RunServiceHost from main() before any thread is
// created: it blocks those signals so that every thread of the process inherits the mask.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/eventlog.h"

namespace qm {

// An event the host writes at start or stop. id 0 is a text entry: written to the event log as
// an information entry when running as a service, as one line on standard output otherwise.
struct ServiceEvent {
  uint32_t id = 0;
  std::string text;
};

class ServiceContext;

struct ServiceDescription {
  std::string name;          // service name: "quellmarksvc", "Portalsvc"
  std::string display_name;  // "Quellmark Service"
  std::string description;   // long text: the unit's Description=
  std::string event_source;  // "Quellmark"; the service name when empty
  // Written after a successful start (0xC0000011, or {0, "Service started"}).
  std::optional<ServiceEvent> started_event;
  // Written when the run ends, whether or not the start succeeded (0xC0000012, or
  // {0, "Service stopped"}).
  std::optional<ServiceEvent> stopped_event;

  // Starts the service's work and returns; false when it could not start (the program logs its
  // own events). Stop is called exactly once after Start has returned, whatever it returned, so
  // that the program has one place to undo a partial start.
  std::function<bool(ServiceContext&)> start;
  std::function<void()> stop;
};

// What the host gives the service while it runs: valid from Start until Stop has returned.
class ServiceContext {
 public:
  virtual ~ServiceContext() = default;
  virtual EventLog& Log() = 0;
  // True under systemd (readiness and stopping are reported to it).
  virtual bool RunningAsService() const = 0;
  // A text event (id 0): the event log under a service manager, standard output otherwise.
  virtual void LogText(std::string_view text) = 0;
  // Ends the run as a stop request would (e.g. a gateway run in the foreground whose last control
  // client has gone); exit_code becomes the process's exit code. Safe from any thread.
  virtual void RequestStop(int exit_code = 0) = 0;
};

enum class HostCommand { Run, RegServer, UnregServer, Service, Help, Unknown };

// Looks at argv[1..] joined by spaces.
HostCommand ParseHostCommandLine(int argc, const char* const* argv);

// Exit codes of a run.
inline constexpr int kExitStopped = 0;      // stopped on request
inline constexpr int kExitStartFailed = 1;  // Start returned false
inline constexpr int kExitUsage = 2;        // a command line without a known switch
inline constexpr int kExitHostFailure = 3;  // the host itself could not run (signals)

// Where the unit goes and how systemd is reached; FromEnvironment() reads
// $QUELLMARK_SYSTEMD_DIR and $QUELLMARK_SYSTEMCTL and looks for /run/systemd/system.
struct UnitEnvironment {
  std::string unit_dir = "/etc/systemd/system";
  bool unit_dir_overridden = false;
  bool systemd_running = false;
  std::string systemctl = "systemctl";
  static UnitEnvironment FromEnvironment();
};

// The unit file for the service, ExecStart= the given absolute program path.
std::string UnitFileText(const ServiceDescription& service, const std::string& exec_path);

// The install and removal steps; messages go to out and err. Each returns the exit code.
int InstallService(const ServiceDescription& service, const UnitEnvironment& env,
                   const std::string& exec_path, std::string& out, std::string& err);
int RemoveService(const ServiceDescription& service, const UnitEnvironment& env, std::string& out,
                  std::string& err);

// The whole program: parses the command line, installs, removes, or runs. Returns the exit code.
int RunServiceHost(const ServiceDescription& service, int argc, const char* const* argv);

}  // namespace qm
