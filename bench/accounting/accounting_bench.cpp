// One accounting pass over 1000 registered, monitored stations that all received traffic: half
// of them in traffic mode with an open traffic credit, a quarter in money mode with a money
// credit, a quarter in traffic mode within a large day allowance. On SQLite (a file) and, when
// $QM_TEST_PG names the test cluster, on PostgreSQL over loopback.
//
// Counters: stmts/station is the number of statements sent to the database per station and
// pass (counted at the ODBC call, so the period helpers and the block helpers are included).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "qm/clock.h"
#include "qm/db/session.h"
#include "qm/db/testdb.h"
#include "qm/gw/accounting.h"
#include "qm/gw/config.h"
#include "qm/gw/tables.h"
#include "qm/netfence/memory.h"
#include "qm/settings.h"

namespace {

std::atomic<uint64_t> g_statements{0};

}  // namespace

// Every statement the session runs passes here on its way to the driver manager: sent as text,
// or run as a prepared statement.
extern "C" SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  using Fn = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SQLExecDirect"));
  g_statements.fetch_add(1, std::memory_order_relaxed);
  return real(stmt, text, length);
}

extern "C" SQLRETURN SQLExecute(SQLHSTMT stmt) {
  using Fn = SQLRETURN (*)(SQLHSTMT);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SQLExecute"));
  g_statements.fetch_add(1, std::memory_order_relaxed);
  return real(stmt);
}

namespace {

using qm::db::testing::Backend;
using qm::db::testing::TestDatabase;
namespace gw = qm::gw;

constexpr int kStations = 1000;
constexpr uint64_t kMb = 1048576;

class Gateway {
 public:
  explicit Gateway(Backend backend) : db_(backend) {}

  bool Build(std::string* error) {
    if (!db_.Error().empty()) {
      *error = db_.Error();
      return false;
    }
    session_.SetErrorSink(nullptr, nullptr);
    if (!session_.Connect(db_.ConnectionString(), "", "")) {
      *error = session_.LastError();
      return false;
    }
    tables_->AttachDriver(&driver_);
    driver_.PacketStartLib(tables_->DriverTablesView());
    clock_.SetLocal(2026, 3, 16, 12, 0, 0);

    // Users in one transaction (the fixture's own speed is not measured).
    qm::db::SessionLock lk(session_.Mutex());
    session_.Begin();
    for (int id = 1; id <= kStations; ++id) {
      const std::string ip = "10.0." + std::to_string(id / 256) + "." + std::to_string(id % 256);
      const int kind = id % 4;  // 1, 3: traffic credit; 0: money; 2: day allowance
      const std::string mode = kind == 0 ? "2" : "1";
      const std::string limit = kind == 2 ? "1000000" : "0";
      Exec(
          "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id, mode, trafperiod, "
          "traflim) VALUES (" +
          std::to_string(id) + ", '" + ip + "', '0000000" + std::to_string(10000 + id) +
          "', 1, 80, " + mode + ", 1, " + limit + ")");
      if (kind == 0) {
        Exec("INSERT INTO billing (mode, object_id, unlimited, moneydata) VALUES (2, " +
             std::to_string(id) + ", 1, 1000000000)");
      }
      gw::UserEntry& u = tables_->users[static_cast<size_t>(id - 1)];
      u.user_id = id;
      u.ip_addr = ip;
      u.mac_addr = "0000000" + std::to_string(10000 + id);
      u.monitored = true;
      u.group_id = 80;
    }
    if (db_.backend() == Backend::PostgreSQL) {
      Exec(
          "SELECT setval(pg_get_serial_sequence('users', 'user_id'), (SELECT max(user_id) FROM "
          "users))");
    }
    session_.Commit();
    // The first pass of the day opens every station's rows; the credits are then tied to the
    // day's allowance rows as the console ties them.
    Fill();
    if (!pass_.Run().ok) {
      *error = "first pass: " + session_.LastError();
      return false;
    }
    session_.Begin();
    Exec(
        "INSERT INTO billing (mode, object_id, trafid, data) SELECT 1, user_id, traf_id, "
        "1000000000 FROM traffic_use WHERE period = 1 AND user_id % 2 = 1");
    session_.Commit();
    if (db_.backend() == Backend::PostgreSQL) {
      session_.Execute("SELECT pg_backend_pid()", qm::db::FetchFirst);
      backend_pid_ = session_.ColumnInt(1);
    }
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

  // Three web requests per station as well.
  void FillHits() {
    gw::TableLock lk(tables_->Lock());
    for (int s = 0; s < kStations; ++s) {
      gw::UserEntry& u = tables_->users[static_cast<size_t>(s)];
      for (int k = 0; k < 3 && u.site_hit_count < gw::kSiteHits; ++k) {
        gw::SiteHit& h = u.site_hits[static_cast<size_t>(u.site_hit_count++)];
        h.site_address = "198.51.100." + std::to_string(k + 1);
        h.host = "www" + std::to_string(k) + ".example.com";
        h.port = 80;
        h.time = "2026.03.16 11:59:00";
      }
    }
  }

  gw::PassResult Pass() { return pass_.Run(); }

  // CPU time (ms) the PostgreSQL server process of the gateway's session has used so far; -1 on
  // SQLite or when the process cannot be read.
  double ServerCpuMs() {
    if (backend_pid_ == 0) return -1;
    FILE* f = std::fopen(("/proc/" + std::to_string(backend_pid_) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::string stat(buffer, n);
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    unsigned long utime = 0, stime = 0;
    int field = 2;
    size_t pos = at + 1;
    while (field < 15 && pos < stat.size()) {
      pos = stat.find(' ', pos);
      if (pos == std::string::npos) return -1;
      ++pos;
      ++field;
      if (field == 14) utime = std::strtoul(stat.c_str() + pos, nullptr, 10);
      if (field == 15) stime = std::strtoul(stat.c_str() + pos, nullptr, 10);
    }
    return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  qm::ManualClock& clock() { return clock_; }

 private:
  void Exec(const std::string& sql) { session_.Execute(sql, qm::db::FetchFirst); }

  class NoNames : public gw::NameResolver {
   public:
    std::vector<gw::StationNameAnswer> Resolve(const std::vector<gw::NameQuery>& q) override {
      std::vector<gw::StationNameAnswer> out;
      for (const auto& x : q) out.push_back({x.address, {}});
      return out;
    }
  };

  TestDatabase db_;
  qm::db::DbSession session_{qm::db::SessionRole::Gateway};
  std::unique_ptr<gw::GatewayTables> tables_ = gw::GatewayTables::Create();
  qm::netfence::MemoryDriver driver_;
  gw::GatewayConfig config_;
  qm::SettingsStore settings_{"/nonexistent/quellmark.reg"};
  qm::ManualClock clock_;
  NoNames names_;
  int backend_pid_ = 0;
  gw::AccountingPass pass_{session_, *tables_, config_, settings_, clock_, names_};
};

enum class Kind { Steady, WithHits, NewDay };

void OnePass(benchmark::State& state, Backend backend, Kind kind) {
  Gateway g(backend);
  std::string error;
  if (!g.Build(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  uint64_t statements = 0;
  int passes = 0;
  const double server_start = g.ServerCpuMs();
  for (auto _ : state) {
    state.PauseTiming();
    g.Fill();
    if (kind == Kind::WithHits) g.FillHits();
    if (kind == Kind::NewDay) g.clock().Advance(std::chrono::hours(24));
    const uint64_t before = g_statements.load();
    state.ResumeTiming();
    const gw::PassResult r = g.Pass();
    state.PauseTiming();
    statements += g_statements.load() - before;
    ++passes;
    if (!r.ok || r.written != kStations) {
      state.SkipWithError(("pass failed: " + r.error).c_str());
      break;
    }
    state.ResumeTiming();
  }
  if (passes > 0) {
    state.counters["stmts/station"] =
        static_cast<double>(statements) / passes / static_cast<double>(kStations);
    if (server_start >= 0) {
      state.counters["server_cpu_ms/pass"] = (g.ServerCpuMs() - server_start) / passes;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (Backend b : qm::db::testing::AvailableBackends()) {
    const std::string name = qm::db::testing::BackendName(b);
    struct {
      const char* label;
      Kind kind;
    } const kinds[] = {{"Steady", Kind::Steady},
                       {"WithThreeSiteHits", Kind::WithHits},
                       {"FirstPassOfADay", Kind::NewDay}};
    for (const auto& k : kinds) {
      benchmark::RegisterBenchmark(
          ("AccountingPass1000/" + name + "/" + k.label).c_str(),
          [b, kind = k.kind](benchmark::State& st) { OnePass(st, b, kind); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(8);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
