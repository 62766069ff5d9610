// Two gateways on one database, each with its own LAN's stations: the rows both may make or
// update at the same moment. A "holder" session stands for the other gateway caught in the middle
// of its work (a transaction not yet committed); the race is then decided by when it commits.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "fixture.h"

namespace qm::gw::testing {
namespace {

using namespace std::chrono_literals;

// A second gateway on the fixture's database: its own session, tables, driver and pass.
class OtherGateway {
 public:
  explicit OtherGateway(const std::string& connection) {
    s.SetErrorSink(nullptr, nullptr);
    ok = s.Connect(connection, "", "");
    tables->AttachDriver(&driver);
    driver.PacketStartLib(tables->DriverTablesView());
    clock.SetLocal(2026, 3, 16, 12, 0, 0);
  }
  ~OtherGateway() { driver.PacketStopLib(); }

  // A users row on this gateway's LAN (192.168.1.0/24) and its slot.
  int Station(int32_t user_id) {
    TableLock lk(tables->Lock());
    const int slot = tables->FirstFreeSlot();
    UserEntry& u = tables->users[static_cast<size_t>(slot)];
    u.user_id = user_id;
    u.ip_addr = "192.168.1." + std::to_string(user_id);
    u.mac_addr = "0B00000" + std::to_string(10000 + user_id);
    u.monitored = true;
    u.group_id = 80;
    return slot;
  }

  bool ok = false;
  db::DbSession s{db::SessionRole::Gateway};
  std::unique_ptr<GatewayTables> tables = GatewayTables::Create();
  netfence::MemoryDriver driver;
  GatewayConfig config;
  SettingsStore settings{"/nonexistent/quellmark.reg"};
  ManualClock clock;
  FakeNames names;
  AccountingPass pass{s, *tables, config, settings, clock, names};
};

class SharedDatabaseTest : public GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    holder_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(holder_.Connect(db_.ConnectionString(), "", ""));
    watcher_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(watcher_.Connect(db_.ConnectionString(), "", ""));
  }
  void TearDown() override {
    holder_.Disconnect();
    watcher_.Disconnect();
    GatewayFixture::TearDown();
  }
  bool OnPostgreSQL() const { return GetParam() == Backend::PostgreSQL; }

  // A statement of the holder's open transaction.
  void Hold(const std::string& sql) {
    holder_.Execute(sql, db::FetchFirst);
    ASSERT_FALSE(holder_.LastFailed()) << sql << ": " << holder_.LastError();
  }
  std::string HolderScalar(const std::string& sql) {
    holder_.Execute(sql, db::FetchFirst);
    return holder_.ColumnText(1);
  }

  // Until `n` sessions of this database wait for a lock another one holds.
  bool WaitForWaiters(int n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      watcher_.Execute(
          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
          "wait_event_type = 'Lock'",
          db::FetchFirst);
      if (watcher_.ColumnInt(1) >= n) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Runs `pass` on a thread of its own, ends the holder's transaction once `waiters` sessions
  // wait for a lock, and returns what the pass gave.
  PassResult RaceHolder(const std::function<PassResult()>& pass, bool commit, int waiters = 1) {
    auto running = std::async(std::launch::async, pass);
    const bool waited = WaitForWaiters(waiters);
    if (commit) {
      EXPECT_TRUE(holder_.Commit());
    } else {
      holder_.Rollback();
    }
    EXPECT_TRUE(waited) << "nobody waited for the holder";
    return running.get();
  }

  db::DbSession holder_{db::SessionRole::Console};
  db::DbSession watcher_{db::SessionRole::Console};
};

// The other gateway is inserting the same new site: the pass waits for it, then uses its row
// (it committed) or makes the row itself (it rolled back). Never a failed pass, never two rows.
TEST_P(SharedDatabaseTest, ASiteAnotherGatewayIsInsertingIsWaitedForThenFoundOrMade) {
  if (!OnPostgreSQL()) GTEST_SKIP() << "one writer at a time on SQLite: nothing to race";
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "the other gateway commits" : "the other gateway rolls back");
    const std::string host = commit ? "news.example.org" : "mail.example.org";
    ASSERT_TRUE(holder_.Begin());
    Hold("INSERT INTO Sites (SiteName, site_ip) VALUES ('" + host + "', '198.51.100.7')");
    const std::string holders_id =
        HolderScalar("SELECT site_id FROM Sites WHERE SiteName = '" + host + "'");
    const int s = commit ? Station(1) : 0;
    Count(s, 10 * kMb);
    Hit(s, "198.51.100.7", host);

    const PassResult r = RaceHolder([this] { return Pass(); }, commit);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Scalar("SELECT count(*) FROM Sites WHERE SiteName = '" + host + "'"), "1");
    const std::string id = Scalar("SELECT site_id FROM Sites WHERE SiteName = '" + host + "'");
    EXPECT_EQ(id == holders_id, commit);
    EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE site_id = " + id), "1");
  }
  EXPECT_NEAR(Number("SELECT data FROM traffic_use WHERE user_id = 1 AND period = 0"), 20.0, 1e-9);
}

// Both gateways meet the same new sites in the same period, in opposite orders. Inserted inside
// the passes' transactions, each would wait for a row the other made: a deadlock, one failed pass.
TEST_P(SharedDatabaseTest, TwoGatewaysMeetingTheSameNewSitesInOppositeOrdersBothCommit) {
  OtherGateway other(db_.ConnectionString());
  ASSERT_TRUE(other.ok) << other.s.LastError();
  const int mine = Station(1);
  const int theirs = other.Station(2);
  Sql("INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id) VALUES (2, "
      "'192.168.1.2', '0B0000010002', 1, 80)");
  AdvanceUserIds();
  constexpr int kRounds = 6, kSites = 40;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kSites; ++i) {
      const int j = kSites - 1 - i;
      auto site = [&](int k) { return "s" + std::to_string(k) + ".r" + std::to_string(round); };
      Hit(mine, "203.0.113." + std::to_string(i), site(i));
      {
        TableLock lk(other.tables->Lock());
        UserEntry& u = other.tables->users[static_cast<size_t>(theirs)];
        SiteHit& h = u.site_hits[static_cast<size_t>(u.site_hit_count++)];
        h.site_address = "203.0.113." + std::to_string(j);
        h.host = site(j);
        h.port = 80;
        h.time = "2026.03.16 11:59:00";
      }
    }
    Count(mine, 2 * kMb);
    {
      TableLock lk(other.tables->Lock());
      other.tables->users[static_cast<size_t>(theirs)].bytes_in += 3 * kMb;
    }
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto a = std::async(std::launch::async, [&] {
      start.wait();
      return Pass();
    });
    auto b = std::async(std::launch::async, [&] {
      start.wait();
      return other.pass.Run();
    });
    go.set_value();
    const PassResult ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra.ok) << "round " << round << ": " << ra.error;
    ASSERT_TRUE(rb.ok) << "round " << round << ": " << rb.error;
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM Sites"), std::to_string(kRounds * kSites));
  EXPECT_EQ(Scalar("SELECT count(DISTINCT site_id) FROM SiteAccess"),
            std::to_string(kRounds * kSites));
  for (int user : {1, 2}) {
    EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE user_id = " + std::to_string(user)),
              std::to_string(kRounds * kSites));
  }
  EXPECT_NEAR(Number("SELECT data FROM traffic_use WHERE user_id = 1 AND period = 0"),
              2.0 * kRounds, 1e-9);
  EXPECT_NEAR(Number("SELECT data FROM traffic_use WHERE user_id = 2 AND period = 0"),
              3.0 * kRounds, 1e-9);
}

// Group 80 has a day allowance that both gateways charge. The other gateway has charged it and
// is still in its pass (it waits for a row of its own station that a third session holds); this
// pass must wait for it and add to what it wrote, not to what it read before.
TEST_P(SharedDatabaseTest, AChargedGroupsRowTakesBothGatewaysAmounts) {
  if (!OnPostgreSQL()) GTEST_SKIP() << "one writer at a time on SQLite: nothing to race";
  Sql("UPDATE groups SET mode = 1, trafperiod = 1, traflim = 100000 WHERE group_id = 80");
  OtherGateway other(db_.ConnectionString());
  ASSERT_TRUE(other.ok);
  const int mine = Station(1);
  const int first = other.Station(2), second = other.Station(3);
  Sql("INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id) VALUES (2, "
      "'192.168.1.2', '0B0000010002', 1, 80), (3, '192.168.1.3', '0B0000010003', 1, 80)");
  AdvanceUserIds();
  auto count_there = [&](int slot, uint64_t bytes) {
    TableLock lk(other.tables->Lock());
    other.tables->users[static_cast<size_t>(slot)].bytes_in += bytes;
  };
  // The day's rows, the group's among them: 1 + 1 + 1 Mb.
  Count(mine, kMb);
  count_there(first, kMb);
  count_there(second, kMb);
  ASSERT_TRUE(Pass().ok);
  ASSERT_TRUE(other.pass.Run().ok);
  const std::string group_row =
      "SELECT data FROM traffic_use WHERE group_id = 80 AND user_id = 0 AND period = 1";
  ASSERT_NEAR(Number(group_row), 3.0, 1e-9);

  // The third session holds the second station's statistics row of the day.
  ASSERT_TRUE(holder_.Begin());
  Hold("UPDATE traffic_use SET data = data WHERE user_id = 3 AND period = 0");
  count_there(first, 5 * kMb);
  count_there(second, 7 * kMb);
  auto theirs = std::async(std::launch::async, [&] { return other.pass.Run(); });
  ASSERT_TRUE(WaitForWaiters(1));
  Count(mine, 10 * kMb);
  // Two waiters: the other gateway for the holder, this one for the other gateway.
  const PassResult r = RaceHolder([this] { return Pass(); }, true, 2);
  EXPECT_TRUE(r.ok) << r.error;
  const PassResult rt = theirs.get();
  EXPECT_TRUE(rt.ok) << rt.error;
  EXPECT_NEAR(Number(group_row), 3.0 + 5 + 7 + 10, 1e-9);
}

// Another session is making a station's row of the day (not committed yet) when the pass reads
// ahead: the pass finds no row, waits at its own insert, and then adds to the other's row.
TEST_P(SharedDatabaseTest, ADayRowAnotherSessionIsMakingIsAddedTo) {
  if (!OnPostgreSQL()) GTEST_SKIP() << "one writer at a time on SQLite: nothing to race";
  const int s = Station(1);
  ASSERT_TRUE(holder_.Begin());
  Hold(
      "INSERT INTO traffic_use (user_id, period, current_time, data, senddata) VALUES (1, 0, "
      "'2026-03-16', 5, 1)");
  Count(s, 2 * kMb, kMb);
  const PassResult r = RaceHolder([this] { return Pass(); }, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE user_id = 1 AND period = 0"), "1");
  EXPECT_NEAR(Number("SELECT data FROM traffic_use WHERE user_id = 1 AND period = 0"), 7.0, 1e-9);
  EXPECT_NEAR(Number("SELECT senddata FROM traffic_use WHERE user_id = 1 AND period = 0"), 2.0,
              1e-9);
}

// A login used for a first logon at two gateways at once: the gateway whose binding is committed
// first keeps it; the other registers its station without binding the login in its table.
TEST_P(SharedDatabaseTest, ALoginAnotherGatewayBindsMeanwhileStaysItsOwn) {
  if (!OnPostgreSQL()) GTEST_SKIP() << "one writer at a time on SQLite: nothing to race";
  config_.auth_req_new = 1;
  Sql("INSERT INTO logins (login, userid, virtual) VALUES ('desk', 0, 0), ('lab', 0, 0)");
  int row = -1;
  {
    TableLock lk(tables_->Lock());
    tables_->LoadLogin({.login = "desk"});
    row = tables_->LoadLogin({.login = "lab"});
  }
  const int s = NewSlot("192.168.0.40");
  {
    TableLock lk(tables_->Lock());
    Slot(s).login_index = row;
    Slot(s).online = true;
  }
  ASSERT_TRUE(holder_.Begin());
  Hold("UPDATE logins SET userid = 77 WHERE login = 'lab'");
  const PassResult r = RaceHolder([this] { return Pass(); }, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.registered, 1);
  EXPECT_EQ(Scalar("SELECT userid FROM logins WHERE login = 'lab'"), "77");
  EXPECT_EQ(tables_->logins[static_cast<size_t>(row)].userid, 0);
  EXPECT_GT(Slot(s).user_id, 0);
  EXPECT_TRUE(Slot(s).authreq);
}

INSTANTIATE_TEST_SUITE_P(Db, SharedDatabaseTest,
                         ::testing::ValuesIn(db::testing::AvailableBackends()), QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw::testing
