// Query, start and stop a service by name: what the console's service dialogs and polls use.
// Two backends: systemd (where it runs: /run/systemd/system exists) and a process backend for
// machines without a service manager (CI, containers), where the services run in the foreground
// and keep a pid file (see WritePidFile) that the backend reads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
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
// "Beside" is the executable's own folder and, when the executable sits in a CMake build tree
// (CMakeCache.txt in it or up to three folders above), that tree's gateway/engine/ and portal/.
struct ProcessServiceOptions {
  std::string run_dir;
  // Folders searched for the program named like the service (first hit wins). Left empty:
  // /usr/sbin, /usr/bin, /usr/local/sbin, /usr/local/bin.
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

enum class PidFileState { Starting, Running, Stopping };
struct PidFileContent {
  pid_t pid = 0;
  PidFileState state = PidFileState::Starting;
};

// Replaces the pid file atomically (temporary file + rename), creating run_dir (0755) when it is
// missing. False with the reason in *why.
bool WritePidFile(std::string_view run_dir, std::string_view name, pid_t pid, PidFileState state,
                  std::string* why = nullptr);
// What the pid file says; nothing when it is missing or not of the form "PID STATE".
std::optional<PidFileContent> ReadPidFile(std::string_view run_dir, std::string_view name);
// True when the process lives (a zombie does not) and runs the program named `program`: the
// file name of /proc/PID/exe, or its command name when exe cannot be read (another user's
// process). Tells a service from a process that was given its recycled pid.
bool ProcessRunsProgram(pid_t pid, std::string_view program);
// A name that can be a service: letters, digits, "_", "-", "." and "@", not starting with "-" or
// "." (it becomes a file name and a systemctl argument). Other names read as NotInstalled.
bool IsValidServiceName(std::string_view name);

}  // namespace qm
