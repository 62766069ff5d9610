// A gateway with its tables, the in-memory packet driver, a database of either kind, a settings
// file, a clock the test sets and names the test chooses: enough to run passes in-process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "qm/clock.h"
#include "qm/db/session.h"
#include "qm/db/testdb.h"
#include "qm/gw/accounting.h"
#include "qm/gw/config.h"
#include "qm/gw/registration.h"
#include "qm/gw/tables.h"
#include "qm/netfence/memory.h"
#include "qm/settings.h"

namespace qm::gw::testing {

using db::testing::Backend;
using db::testing::TestDatabase;

inline constexpr uint64_t kMb = 1048576;

// Names as the test wants them; records what was asked.
class FakeNames : public NameResolver {
 public:
  std::vector<StationNameAnswer> Resolve(const std::vector<NameQuery>& queries) override {
    if (during) during();
    std::vector<StationNameAnswer> out;
    for (const NameQuery& q : queries) {
      asked.push_back(q);
      StationNameAnswer a;
      auto h = hosts.find(q.address);
      a.host = h == hosts.end() ? q.address : h->second;
      auto u = users.find(q.address);
      if (q.netbios && u != users.end()) a.user = u->second;
      out.push_back(a);
    }
    return out;
  }
  std::map<std::string, std::string> hosts;
  std::map<std::string, std::string> users;
  std::vector<NameQuery> asked;
  std::function<void()> during;  // runs while the names are looked up (no lock held)
};

class GatewayFixture : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    s_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(s_.Connect(db_.ConnectionString(), "", ""));
    tables_->AttachDriver(&driver_);
    ASSERT_NE(driver_.PacketStartLib(tables_->DriverTablesView()), 0);
    std::remove(settings_path_.c_str());
    clock_.SetLocal(2026, 3, 16, 12, 0, 0);  // a Monday
  }
  void TearDown() override {
    driver_.PacketStopLib();
    std::remove(settings_path_.c_str());
  }

  bool Sql(const std::string& sql) {
    bool ok = db_.Run(sql);
    EXPECT_TRUE(ok) << sql << ": " << db_.Error();
    return ok;
  }
  // One statement through the gateway's own session (';' inside it is kept).
  void Exec(const std::string& sql) {
    db::SessionLock lk(s_.Mutex());
    s_.Execute(sql, db::FetchFirst);
    EXPECT_FALSE(s_.LastFailed()) << sql << ": " << s_.LastError();
  }
  std::string Scalar(const std::string& sql) {
    db::SessionLock lk(s_.Mutex());
    s_.Execute(sql, db::FetchFirst);
    return s_.ColumnText(1);
  }
  double Number(const std::string& sql) { return std::strtod(Scalar(sql).c_str(), nullptr); }

  // A users row with these columns (besides ip_addr, mac_addr, monitored 1, group_id) and its
  // slot, as the configuration load makes it. Returns the slot.
  int Station(int32_t user_id, const std::string& extra_columns = "",
              const std::string& extra_values = "", int32_t group = 80) {
    const std::string ip = "192.168.0." + std::to_string(user_id);
    const std::string mac = "00000000" + std::to_string(1000 + user_id);
    Sql("INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id" + extra_columns +
        ") VALUES (" + std::to_string(user_id) + ", '" + ip + "', '" + mac + "', 1, " +
        std::to_string(group) + extra_values + ")");
    AdvanceUserIds();
    // As the configuration load fills a slot, but in the next free slot, so that stations and
    // new slots may be mixed.
    TableLock lk(tables_->Lock());
    const int s = tables_->FirstFreeSlot();
    UserEntry& u = Slot(s);
    u.user_id = user_id;
    u.ip_addr = ip;
    u.mac_addr = mac;
    u.monitored = true;
    u.group_id = group;
    return s;
  }

  // Rows inserted with their own ids leave PostgreSQL's id sequence behind; the gateway's own
  // inserts must not collide with them.
  void AdvanceUserIds() {
    if (GetParam() == Backend::PostgreSQL)
      Sql("SELECT setval(pg_get_serial_sequence('users', 'user_id'), (SELECT max(user_id) FROM "
          "users))");
  }

  // A station the packet path has just seen: a slot with user_id 0.
  int NewSlot(const std::string& ip, const std::string& mac = "aabbccddeeff") {
    TableLock lk(tables_->Lock());
    const int s = tables_->FirstFreeSlot();
    UserEntry& u = tables_->users[static_cast<size_t>(s)];
    u.ip_addr = ip;
    u.mac_addr = mac;
    u.user_id = 0;
    return s;
  }

  UserEntry& Slot(int s) { return tables_->users[static_cast<size_t>(s)]; }

  void Count(int s, uint64_t in, uint64_t out = 0, uint32_t seconds = 0) {
    TableLock lk(tables_->Lock());
    UserEntry& u = Slot(s);
    u.bytes_in += in;
    u.bytes_out += out;
    u.online_seconds += seconds;
  }

  void Hit(int s, const std::string& site, const std::string& host, int port = 80,
           const std::string& time = "2026.03.16 11:59:00") {
    TableLock lk(tables_->Lock());
    UserEntry& u = Slot(s);
    if (u.site_hit_count >= kSiteHits) return;  // a full slot drops further requests
    SiteHit& h = u.site_hits[static_cast<size_t>(u.site_hit_count++)];
    h.site_address = site;
    h.host = host;
    h.port = port;
    h.time = time;
  }

  PassResult Pass() { return pass_.Run(); }

  // Last user-record announcement of a slot.
  std::optional<netfence::DriverUserRecord> Announced(int slot) {
    std::optional<netfence::DriverUserRecord> last;
    for (const auto& a : driver_.recorder().Announcements(netfence::kUserRecordElement))
      if (a.a == slot) last = a.Record();
    return last;
  }
  size_t Announcements(int slot) {
    size_t n = 0;
    for (const auto& a : driver_.recorder().Announcements(netfence::kUserRecordElement))
      if (a.a == slot) ++n;
    return n;
  }

  TestDatabase db_{GetParam()};
  db::DbSession s_{db::SessionRole::Gateway};
  std::unique_ptr<GatewayTables> tables_ = GatewayTables::Create();
  netfence::MemoryDriver driver_;
  GatewayConfig config_;
  std::string settings_path_ = UniqueSettingsPath();
  SettingsStore settings_{settings_path_};
  ManualClock clock_;
  FakeNames names_;
  AccountingPass pass_{s_, *tables_, config_, settings_, clock_, names_};

 private:
  static std::string UniqueSettingsPath() {
    static std::atomic<int> counter{0};
    return ::testing::TempDir() + "qm_accounting_" + std::to_string(getpid()) + "_" +
           std::to_string(counter++) + ".reg";
  }
};

}  // namespace qm::gw::testing
