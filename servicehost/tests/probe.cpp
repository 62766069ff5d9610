// A service for the host's tests. Its behaviour comes from the environment:
//   PROBE_STYLE=portal      text events ("Service started"/"Service stopped") instead of ids
//   PROBE_START_DELAY_MS=n  Start takes n ms (after logging 0x00000001 "starting")
//   PROBE_START_FAIL=1      Start returns false
//   PROBE_REQUEST_STOP=n    a worker thread asks the host to stop with exit code n
//   PROBE_START_GATE=path   Start waits until that file exists (at most a minute)
//   PROBE_STOP_GATE=path    Stop waits likewise
// Start always runs a worker thread (which must never receive the stop signals); Stop joins it
// and logs 0x00000002 "stopping". Built with QM_PROBE_NAME_FROM_EXE, the service is named like
// the executable file (as a program the console's process backend starts must be).
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "qm/servicehost.h"

namespace {

std::atomic<bool> g_stop{false};
std::thread g_worker;
qm::ServiceContext* g_ctx = nullptr;

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

// Waits for the file named by the variable; bounded, so that a failed test leaves no probe behind.
void WaitForGate(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  struct stat st {};
  while (::stat(path, &st) != 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int main(int argc, char** argv) {
  const bool portal =
      std::getenv("PROBE_STYLE") && std::string(std::getenv("PROBE_STYLE")) == "portal";
  qm::ServiceDescription d;
  d.name = portal ? "Portalsvc" : "quellmarksvc";
#ifdef QM_PROBE_NAME_FROM_EXE
  d.name = std::string(argv[0]).substr(std::string(argv[0]).rfind('/') + 1);
#endif
  d.display_name = portal ? "Quellmark Authentication Service" : "Quellmark Service";
  d.description =
      portal ? "Provides user authentication functionality. Requires Quellmark Service running."
             : "Provides main Quellmark functionality like traffic monitoring and management";
  d.event_source = portal ? "Portalsvc" : "Quellmark";
  if (portal) {
    d.started_event = qm::ServiceEvent{0, "Service started"};
    d.stopped_event = qm::ServiceEvent{0, "Service stopped"};
  } else {
    d.started_event = qm::ServiceEvent{0xC0000011, ""};
    d.stopped_event = qm::ServiceEvent{0xC0000012, ""};
  }
  d.start = [](qm::ServiceContext& ctx) {
    g_ctx = &ctx;
    ctx.Log().Info(1, "starting");
    const int request = EnvInt("PROBE_REQUEST_STOP");
    g_worker = std::thread([&ctx, request] {
      if (request) ctx.RequestStop(request);
      while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("PROBE_START_DELAY_MS")));
    WaitForGate("PROBE_START_GATE");
    return EnvInt("PROBE_START_FAIL") == 0;
  };
  d.stop = [] {
    WaitForGate("PROBE_STOP_GATE");
    g_stop = true;
    if (g_worker.joinable()) g_worker.join();
    if (g_ctx) g_ctx->Log().Info(2, "stopping");
  };
  return qm::RunServiceHost(d, argc, argv);
}
