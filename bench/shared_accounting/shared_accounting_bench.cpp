// Accounting passes of two gateways sharing one PostgreSQL database, side by side with one
// gateway alone: the cost of sharing. Each gateway holds 1000 registered, monitored stations of
// its own LAN that all received traffic since the last pass (the station mix of
// bench/accounting: half traffic mode with a traffic credit, a quarter money mode with a money
// credit, a quarter within a large day allowance).
//
// Variants:
//   Steady         group 80 not charged: the two passes share no row
//   ChargedGroup   group 80 has a day allowance: both passes charge its row, so they take turns
//                  on it (the charged groups are locked at the start of a pass)
//   SharedNewSites three requests per station to sites that are new in this pass and the same on
//                  both LANs: both gateways make the same Sites rows at the same moment
//
// Time: the wall time until every pass of the round has committed (one pass alone; two at once).
// Counters: pass_ms (each gateway's own pass, mean), waited_ms (time a session of this database
// spent waiting for a lock, sampled every millisecond from pg_stat_activity, per round),
// failed (passes that did not commit; must be 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qm/clock.h"
#include "qm/db/session.h"
#include "qm/db/testdb.h"
#include "qm/gw/accounting.h"
#include "qm/gw/config.h"
#include "qm/gw/tables.h"
#include "qm/netfence/memory.h"
#include "qm/settings.h"

namespace {

using qm::db::testing::Backend;
using qm::db::testing::TestDatabase;
namespace gw = qm::gw;
using Clock = std::chrono::steady_clock;

constexpr int kStations = 1000;
constexpr uint64_t kMb = 1048576;

enum class Kind { Steady, ChargedGroup, SharedNewSites };

class NoNames : public gw::NameResolver {
 public:
  std::vector<gw::StationNameAnswer> Resolve(const std::vector<gw::NameQuery>& q) override {
    std::vector<gw::StationNameAnswer> out;
    for (const auto& x : q) out.push_back({x.address, {}});
    return out;
  }
};

// One gateway of LAN `lan` (10.lan.0.0/16): users lan*1000+1 ... lan*1000+1000.
class Gateway {
 public:
  Gateway(const std::string& connection, int lan) : lan_(lan) {
    session_.SetErrorSink(nullptr, nullptr);
    connected_ = session_.Connect(connection, "", "");
    tables_->AttachDriver(&driver_);
    driver_.PacketStartLib(tables_->DriverTablesView());
    clock_.SetLocal(2026, 3, 16, 12, 0, 0);
  }
  ~Gateway() { driver_.PacketStopLib(); }

  bool Build(std::string* error) {
    if (!connected_) {
      *error = session_.LastError();
      return false;
    }
    qm::db::SessionLock lk(session_.Mutex());
    session_.Begin();
    for (int i = 1; i <= kStations; ++i) {
      const int id = lan_ * kStations + i;
      const std::string ip = "10." + std::to_string(lan_) + "." + std::to_string(i / 256) + "." +
                             std::to_string(i % 256);
      const std::string mac = "0" + std::to_string(lan_) + "00000" + std::to_string(10000 + i);
      const int kind = i % 4;  // 1, 3: traffic credit; 0: money; 2: day allowance
      Exec(
          "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id, mode, trafperiod, "
          "traflim) VALUES (" +
          std::to_string(id) + ", '" + ip + "', '" + mac + "', 1, 80, " + (kind == 0 ? "2" : "1") +
          ", 1, " + (kind == 2 ? "1000000" : "0") + ")");
      if (kind == 0) {
        Exec("INSERT INTO billing (mode, object_id, unlimited, moneydata) VALUES (2, " +
             std::to_string(id) + ", 1, 1000000000)");
      }
      gw::UserEntry& u = tables_->users[static_cast<size_t>(i - 1)];
      u.user_id = id;
      u.ip_addr = ip;
      u.mac_addr = mac;
      u.monitored = true;
      u.group_id = 80;
    }
    session_.Commit();
    Fill();
    const gw::PassResult r = pass_.Run();
    if (!r.ok) {
      *error = "first pass: " + r.error;
      return false;
    }
    session_.Begin();
    Exec(
        "INSERT INTO billing (mode, object_id, trafid, data) SELECT 1, user_id, traf_id, "
        "1000000000 FROM traffic_use WHERE period = 1 AND user_id % 2 = 1 AND user_id > " +
        std::to_string(lan_ * kStations) +
        " AND user_id <= " + std::to_string((lan_ + 1) * kStations));
    session_.Commit();
    return true;
  }

  // Every station received 2 Mb and sent 0.5 Mb since the last pass.
  void Fill() {
    gw::TableLock lk(tables_->Lock());
    for (int s = 0; s < kStations; ++s) {
      gw::UserEntry& u = tables_->users[static_cast<size_t>(s)];
      u.bytes_in += 2 * kMb;
      u.bytes_out += kMb / 2;
    }
  }

  // Three requests per station, to sites new in `round` and the same on every LAN; station i
  // of each LAN asks for its three in an order of its own.
  void FillNewSites(int round) {
    gw::TableLock lk(tables_->Lock());
    for (int s = 0; s < kStations; ++s) {
      gw::UserEntry& u = tables_->users[static_cast<size_t>(s)];
      for (int k = 0; k < 3 && u.site_hit_count < gw::kSiteHits; ++k) {
        const int site = (lan_ == 0 ? s * 3 + k : (kStations - 1 - s) * 3 + (2 - k)) % 600;
        gw::SiteHit& h = u.site_hits[static_cast<size_t>(u.site_hit_count++)];
        h.site_address =
            "198.51." + std::to_string(100 + site / 250) + "." + std::to_string(site % 250 + 1);
        h.host = "r" + std::to_string(round) + "-site" + std::to_string(site) + ".example.com";
        h.port = 80;
        h.time = "2026.03.16 11:59:00";
      }
    }
  }

  gw::PassResult Pass() { return pass_.Run(); }

 private:
  void Exec(const std::string& sql) { session_.Execute(sql, qm::db::FetchFirst); }

  int lan_;
  bool connected_ = false;
  qm::db::DbSession session_{qm::db::SessionRole::Gateway};
  std::unique_ptr<gw::GatewayTables> tables_ = gw::GatewayTables::Create();
  qm::netfence::MemoryDriver driver_;
  gw::GatewayConfig config_;
  qm::SettingsStore settings_{"/nonexistent/quellmark.reg"};
  qm::ManualClock clock_;
  NoNames names_;
  gw::AccountingPass pass_{session_, *tables_, config_, settings_, clock_, names_};
};

// Samples pg_stat_activity every millisecond while a round runs: time spent waiting for locks.
class LockWatch {
 public:
  explicit LockWatch(const std::string& connection) {
    s_.SetErrorSink(nullptr, nullptr);
    s_.Connect(connection, "", "");
  }
  void Start() {
    stop_ = false;
    waited_ = 0;
    thread_ = std::thread([this] {
      auto last = Clock::now();
      while (!stop_) {
        s_.Execute(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
            "wait_event_type = 'Lock'",
            qm::db::FetchFirst);
        const auto now = Clock::now();
        waited_ += s_.ColumnInt(1) * std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  double Stop() {
    stop_ = true;
    thread_.join();
    return waited_;
  }

 private:
  qm::db::DbSession s_{qm::db::SessionRole::Console};
  std::atomic<bool> stop_{false};
  double waited_ = 0;
  std::thread thread_;
};

void Round(benchmark::State& state, int gateways, Kind kind) {
  TestDatabase db(Backend::PostgreSQL);
  if (!db.Error().empty()) {
    state.SkipWithError(db.Error().c_str());
    return;
  }
  if (kind == Kind::ChargedGroup &&
      !db.Run("UPDATE groups SET mode = 1, trafperiod = 1, traflim = 100000000 WHERE "
              "group_id = 80")) {
    state.SkipWithError(db.Error().c_str());
    return;
  }
  std::vector<std::unique_ptr<Gateway>> gws;
  for (int lan = 0; lan < gateways; ++lan) {
    gws.push_back(std::make_unique<Gateway>(db.ConnectionString(), lan));
    std::string error;
    if (!gws.back()->Build(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  LockWatch watch(db.ConnectionString());
  double pass_ms = 0, waited_ms = 0;
  int rounds = 0, failed = 0;
  for (auto _ : state) {
    for (auto& g : gws) {
      g->Fill();
      if (kind == Kind::SharedNewSites) g->FillNewSites(rounds);
    }
    watch.Start();
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::pair<bool, double>>> runs;
    for (auto& g : gws) {
      runs.push_back(std::async(std::launch::async, [&g, start] {
        start.wait();
        const auto t0 = Clock::now();
        const bool ok = g->Pass().ok;
        return std::make_pair(ok,
                              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }));
    }
    const auto t0 = Clock::now();
    go.set_value();
    for (auto& r : runs) {
      const auto [ok, ms] = r.get();
      failed += ok ? 0 : 1;
      pass_ms += ms;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    waited_ms += watch.Stop();
    ++rounds;
  }
  if (rounds > 0) {
    state.counters["pass_ms"] = pass_ms / (rounds * gateways);
    state.counters["waited_ms"] = waited_ms / rounds;
    state.counters["failed"] = failed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool postgres = false;
  for (Backend b : qm::db::testing::AvailableBackends()) postgres |= b == Backend::PostgreSQL;
  if (!postgres) {
    std::fprintf(stderr,
                 "shared_accounting_bench: needs $QM_TEST_PG (a PostgreSQL test cluster)\n");
    return 0;
  }
  const struct {
    const char* label;
    Kind kind;
  } kinds[] = {{"Steady", Kind::Steady},
               {"ChargedGroup", Kind::ChargedGroup},
               {"SharedNewSites", Kind::SharedNewSites}};
  for (const auto& k : kinds) {
    for (int gateways : {1, 2}) {
      benchmark::RegisterBenchmark(
          (std::string("AccountingRound1000/") + k.label +
           (gateways == 1 ? "/Alone" : "/TwoGateways"))
              .c_str(),
          [gateways, kind = k.kind](benchmark::State& st) { Round(st, gateways, kind); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(6);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
