// Cost of a control call through the socket (the portal makes one per page) and of the password
// digest (one per logon).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "qm/control/client.h"
#include "qm/control/digest.h"
#include "qm/control/server.h"
#include "qm/eventlog.h"

namespace {

using namespace qm::control;

// Answers every call with Ok and a status or access of 1 and does no work, so the timings measure
// only the socket transport.
class Quick : public IAuthServer {
 public:
  CallResult AuthCheckUser(std::string_view, std::string_view, UrlBuffer& url, int32_t& access,
                           std::string_view) override {
    SetField(url, "http://example.test/");
    access = 1;
    return CallResult::Ok;
  }
  CallResult GetInfo(std::string_view, std::string_view, _USERINFO&, int32_t& access) override {
    access = 1;
    return CallResult::Ok;
  }
  CallResult CheckIPStatus(std::string_view, int32_t& status) override {
    status = 1;
    return CallResult::Ok;
  }
  CallResult AuthLogOut(std::string_view, std::string_view, std::string_view,
                        int32_t& status) override {
    status = 1;
    return CallResult::Ok;
  }
};

// Serves Quick on a socket inside a mkdtemp folder and points client at it. Members are destroyed
// in reverse order, so the server goes before impl.
struct Running {
  Running() {
    char tmpl[] = "/tmp/qm-control-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    ServerOptions o;
    o.socket_path = dir + "/control.sock";
    // Only the benchmark's own uid is allowed, so its calls pass the allow-list.
    o.allow.AddUser(getuid());
    server = std::make_unique<ControlServer>(o, log);
    // Registered before Start, as the server requires.
    server->Register(impl);
    server->Start();
    client.socket_path = o.socket_path;
  }
  ~Running() {
    server->Stop();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  qm::MemoryEventLog log;
  Quick impl;
  std::unique_ptr<ControlServer> server;
  ClientOptions client;
};

Running& Server() {
  // Started on first use and shared by all benchmarks; it stops at program exit.
  static Running r;
  return r;
}

// One object kept for many calls (the console).
void BM_CallOnOneConnection(benchmark::State& state) {
  AuthServer as(Server().client);
  int32_t status = 0;
  for (auto _ : state) {
    // A failed call ends the run with an error instead of timing failures.
    if (as.CheckIPStatus("192.168.1.20", status) != CallResult::Ok) state.SkipWithError("call");
  }
}
BENCHMARK(BM_CallOnOneConnection);

// A new object per call (the portal): connect, AuthCheckUser with its 255-byte buffer, close.
void BM_ConnectAndAuthCheckUser(benchmark::State& state) {
  for (auto _ : state) {
    // Building the object inside the loop makes every iteration pay for connect and close.
    AuthServer as(Server().client);
    UrlBuffer url = FilledUrlBuffer();
    int32_t access = 0;
    if (as.AuthCheckUser("alice", "pw", url, access, "192.168.1.20") != CallResult::Ok) {
      state.SkipWithError("call");
    }
  }
}
BENCHMARK(BM_ConnectAndAuthCheckUser);

void BM_PasswordDigest(benchmark::State& state) {
  // DoNotOptimize keeps the digest from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(PasswordDigest("correct horse battery staple"));
}
BENCHMARK(BM_PasswordDigest);

}  // namespace

BENCHMARK_MAIN();
