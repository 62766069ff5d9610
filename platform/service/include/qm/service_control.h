// Query, start and stop a service by name: what the console's service dialogs and polls use.
// Two backends: systemd (where it runs: /run/systemd/system exists) and a process backend for
// machines without a service manager (CI, containers), where the services run in the foreground
// and keep a pid file (see WritePidFile) that the backend reads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class SettingsStore;

enum class ServiceState {
  NotInstalled,  // no such service (no unit, no program): "cannot be opened"
  Stopped,
  StartPending,
  StopPending,
  Running,
};
std::string_view ServiceStateName(ServiceState s);

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // A service that cannot be asked reads as NotInstalled.
  virtual ServiceState Query(std::string_view name) = 0;
  // Asks for a start with no arguments and returns at once; true when the request was accepted
  // (the state then moves through StartPending to Running, or back to Stopped).
  virtual bool Start(std::string_view name) = 0;
  // Sends the stop request; true when accepted. *state_after (may be null) is the state seen right
  // after the request (StopPending or already Stopped).
  virtual bool Stop(std::string_view name, ServiceState* state_after) = 0;
};

// The process backend's places. Defaults: run_dir from $QUELLMARK_RUN_DIR, else /run/quellmark;
// a program is looked for beside the running executable's build folders, then in program_dirs.
struct ProcessServiceOptions {
  std::string run_dir;
  // Folders searched for the program named like the service (first hit wins).
  std::vector<std::string> program_dirs;
  // Extra arguments and environment are not passed: the service reads its settings as usual.
  std::chrono::milliseconds stop_grace{0};  // 0: never escalate to SIGKILL
};

// systemd when it runs, else the process backend with default options.
std::unique_ptr<ServiceControl> MakeSystemServiceControl();
std::unique_ptr<ServiceControl> MakeProcessServiceControl(ProcessServiceOptions options = {});
std::unique_ptr<ServiceControl> MakeSystemdServiceControl();

// The pid file a foreground service keeps for the process backend: <run_dir>/<name>.pid, one line
// "PID STATE" with STATE "starting", "running" or "stopping"; removed when the process ends.
std::string PidFilePath(std::string_view run_dir, std::string_view name);
std::string DefaultRunDir();

}  // namespace qm
