// A console context over a test database, a settings file in a temporary folder, a scripted
// service and gateway link, a scripted prompter and a pacer that only moves virtual time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qm/console/context.h"
#include "qm/db/testdb.h"

namespace qm::console::testing {

using std::chrono::milliseconds;

// A service whose start takes `start_takes` of the pacer's virtual time and whose stop takes
// `stop_takes`.
class FakeService : public ServiceControl {
 public:
  // The pacer is held by reference, so it must outlive this service; in the fixture, `pacer` is
  // declared before `service`, so it is built first.
  explicit FakeService(const ManualPacer& pacer) : pacer_(pacer) {}
  // Each query first settles any pending state against the current virtual time, then reports it.
  // Queries are counted even when nothing changes.
  ServiceState Query(std::string_view) override {
    ++queries;
    Advance();
    return state;
  }
  // A refused start still counts in `starts`. On success the pending state is timed from now, so
  // with `start_takes` 0 the call returns with the state already Running.
  bool Start(std::string_view) override {
    ++starts;
    if (!accept_start || state == ServiceState::NotInstalled) return false;
    state = ServiceState::StartPending;
    since_ = pacer_.Elapsed();
    Advance();
    return true;
  }
  // Stop is accepted only from Running. `after` gets the state once Advance has run, so with
  // `stop_takes` 0 the caller sees Stopped rather than StopPending.
  bool Stop(std::string_view, ServiceState* after) override {
    ++stops;
    if (!accept_stop || state != ServiceState::Running) return false;
    state = ServiceState::StopPending;
    since_ = pacer_.Elapsed();
    Advance();
    if (after) *after = state;
    return true;
  }

  ServiceState state = ServiceState::Stopped;
  milliseconds start_takes{0}, stop_takes{0};
  bool accept_start = true, accept_stop = true;
  bool never_starts = false;
  int queries = 0, starts = 0, stops = 0;

 private:
  // Pending states change only when a call runs, never on a timer. Example: `start_takes` 300 ms,
  // Start at elapsed 1000 ms. A query at 1200 ms still sees StartPending, and one at 1300 ms sees
  // Running. `never_starts` holds StartPending forever.
  void Advance() {
    const auto in_state = pacer_.Elapsed() - since_;
    if (state == ServiceState::StartPending && !never_starts && in_state >= start_takes)
      state = ServiceState::Running;
    if (state == ServiceState::StopPending && in_state >= stop_takes) state = ServiceState::Stopped;
  }
  const ManualPacer& pacer_;
  milliseconds since_{0};
};

// Records every call the console makes into the gateway.
class FakeRemote : public control::IRemoteAdmin {
 public:
  // `log` must outlive this object. Every call appends one line such as "BlockUser 7" and reports
  // Ok.
  explicit FakeRemote(std::vector<std::string>& log) : log_(log) {}
  control::CallResult BlockUser(int32_t id) override { return Log("BlockUser", id); }
  control::CallResult UnBlockUser(int32_t id) override { return Log("UnBlockUser", id); }
  control::CallResult ReloadUserConf(int32_t id) override { return Log("ReloadUserConf", id); }
  control::CallResult UpdateLogin(std::string_view login) override {
    log_.push_back("UpdateLogin " + std::string(login));
    return control::CallResult::Ok;
  }
  control::CallResult UpdateUserParam(int32_t id) override { return Log("UpdateUserParam", id); }

 private:
  control::CallResult Log(const char* what, int32_t id) {
    log_.push_back(std::string(what) + " " + std::to_string(id));
    return control::CallResult::Ok;
  }
  std::vector<std::string>& log_;
};

class ConsoleFixture {
 public:
  explicit ConsoleFixture(db::testing::Backend backend = db::testing::Backend::SQLite)
      : database(backend) {
    // mkdtemp fills in the X's of this buffer in place, and the result is copied into `dir` before
    // the buffer leaves scope.
    char tmpl[] = "/tmp/qm-console-XXXXXX";
    dir = mkdtemp(tmpl);
    settings = std::make_unique<SettingsStore>(dir + "/quellmark.reg");
    // The factory captures `this`, so the fixture must stay where it was built. Each creation
    // attempt bumps `creates`. It yields no remote unless the gateway is reachable and the fake
    // service is Running at that moment.
    link = std::make_unique<GatewayLink>([this]() -> std::unique_ptr<control::IRemoteAdmin> {
      ++creates;
      if (!gateway_reachable || service.state != ServiceState::Running) return nullptr;
      return std::make_unique<FakeRemote>(calls);
    });
    ctx = std::make_unique<AppContext>(*settings, session, *link, service, prompter, pacer, clock);
  }
  ~ConsoleFixture() {
    // The context is released before the folder is removed, so anything it does while being
    // destroyed still finds the settings folder in place.
    ctx.reset();
    std::filesystem::remove_all(dir);
  }

  // Start-up as the program does it, on the test database.
  void Start() {
    // The empty section and "bill dsn" key carry the data source name. An empty value here makes
    // start-up report a registry error.
    settings->SetText("", "bill dsn", database.ConnectionString());
    ctx->LoadConsoleSettings(DbAccount{"", ""});
  }

  db::testing::TestDatabase database;
  std::string dir;
  std::unique_ptr<SettingsStore> settings;
  db::DbSession session{db::SessionRole::Console};
  ManualPacer pacer;
  FakeService service{pacer};
  ScriptedPrompter prompter;
  ManualClock clock{1700000000};
  std::vector<std::string> calls;
  bool gateway_reachable = true;
  int creates = 0;
  std::unique_ptr<GatewayLink> link;
  std::unique_ptr<AppContext> ctx;
};

}  // namespace qm::console::testing
