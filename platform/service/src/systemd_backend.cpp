// The systemd backend: systemctl, with $QUELLMARK_SYSTEMCTL in its place when set (as the
// service host does), so that tests give a stand-in.
#include <cstdlib>
#include <string>

#include "internal.h"
#include "qm/service_control.h"

namespace qm {

namespace si = service_internal;

namespace {

// Runs systemctl synchronously for every call and caches nothing, so each answer reflects the
// moment it is asked.
class SystemdServiceControl : public ServiceControl {
 public:
  SystemdServiceControl() {
    // An empty variable keeps "systemctl", which RunProgram looks up in PATH.
    if (const char* ctl = std::getenv("QUELLMARK_SYSTEMCTL"); ctl && *ctl) systemctl_ = ctl;
  }

  ServiceState Query(std::string_view name) override {
    if (!IsValidServiceName(name)) return ServiceState::NotInstalled;
    std::string out;
    // Any nonzero exit, including -1 when systemctl could not be run, reads as NotInstalled.
    if (si::RunProgram(systemctl_, {"show", "-p", "LoadState,ActiveState,SubState", Unit(name)},
                       &out) != 0)
      return ServiceState::NotInstalled;
    std::string load, active;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      std::string_view line(out.data() + pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Lines may come in any order. SubState is requested but plays no part in the decision.
      if (line.starts_with("LoadState=")) load = line.substr(10);
      if (line.starts_with("ActiveState=")) active = line.substr(12);
      pos = end + 1;
    }
    // Load states other than not-found fall through to ActiveState. For example, masked with
    // inactive gives Stopped.
    if (load.empty() || load == "not-found") return ServiceState::NotInstalled;
    if (active == "activating") return ServiceState::StartPending;
    if (active == "deactivating") return ServiceState::StopPending;
    // A unit that reloads its configuration keeps running.
    if (active == "active" || active == "reloading" || active == "refreshing")
      return ServiceState::Running;
    // inactive, failed and any unrecognised word all give Stopped.
    return ServiceState::Stopped;
  }

  bool Start(std::string_view name) override {
    if (!IsValidServiceName(name)) return false;
    return si::RunProgram(systemctl_, {"start", "--no-block", Unit(name)}, nullptr) == 0;
  }

  // The result is whether systemctl accepted the stop. state_after comes from a separate Query, so
  // a stop runs two programs.
  bool Stop(std::string_view name, ServiceState* state_after) override {
    if (!IsValidServiceName(name)) {
      if (state_after) *state_after = ServiceState::NotInstalled;
      return false;
    }
    const bool accepted =
        si::RunProgram(systemctl_, {"stop", "--no-block", Unit(name)}, nullptr) == 0;
    ServiceState s = Query(name);
    // The stop job is queued and systemd may not have begun it yet.
    if (accepted && (s == ServiceState::Running || s == ServiceState::StartPending))
      s = ServiceState::StopPending;
    if (state_after) *state_after = s;
    return accepted;
  }

 private:
  // "svc" becomes "svc.service".
  static std::string Unit(std::string_view name) { return std::string(name) + ".service"; }

  std::string systemctl_ = "systemctl";
};

}  // namespace

std::unique_ptr<ServiceControl> MakeSystemdServiceControl() {
  return std::make_unique<SystemdServiceControl>();
}

}  // namespace qm
