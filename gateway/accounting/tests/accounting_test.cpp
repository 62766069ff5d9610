/*
 * Tests the accounting pass against each available database backend. FlushTest checks what one
 * pass writes from the slots (day traffic and time rows, sites, address changes, new-station
 * registration) and the thresholds below which counts wait. OutageTest installs a trigger that
 * makes traffic_use updates fail from a chosen user on, and checks three things: a failed pass
 * writes nothing, every count goes back to the slots, and the next pass writes it all. The last
 * tests drive AccountingThread's stop and recovery.
 */
#include "qm/gw/accounting.h"

#include <thread>

#include "fixture.h"

namespace qm::gw::testing {
namespace {

using ::testing::ValuesIn;

class FlushTest : public GatewayFixture {
 protected:
  // The day row is the period-0 row in traffic_use; the column comes back as text.
  std::string DayRow(int32_t user, const std::string& column) {
    return Scalar("SELECT " + column + " FROM traffic_use WHERE user_id = " + std::to_string(user) +
                  " AND period = 0");
  }
  double Mb(uint64_t bytes) { return static_cast<double>(bytes) / kMb; }
};

TEST_P(FlushTest, StatisticsThresholds) {
  struct Case {
    const char* what;
    uint64_t in, out;
    uint32_t seconds;
    bool online;
    bool traffic_row;
    uint64_t out_left;      // bytes_out left in the slot
    uint32_t seconds_left;  // online_seconds left in the slot
    bool time_row;
  };
  // Each case uses a new user, so earlier rows do not mix in. Received bytes are cleared in every
  // case, written or not. 100 in and 100 out stay under the threshold, while 101 on either side
  // writes both. One online second is not written, two are (as 2/3600 hours), and offline seconds
  // stay in the slot.
  const Case cases[] = {
      {"100 in, 100 out: nothing written, sent bytes wait", 100, 100, 0, false, false, 100, 0,
       false},
      {"101 in: the day row, sent bytes with it", 101, 100, 0, false, true, 0, 0, false},
      {"101 out: the day row", 50, 101, 0, false, true, 0, 0, false},
      {"1 second on line: not written to the day row", 0, 0, 1, true, false, 0, 0, false},
      {"2 seconds on line: written", 0, 0, 2, true, false, 0, 0, true},
      {"seconds while not on line stay in the slot", 0, 0, 30, false, false, 0, 30, false},
  };
  int32_t user = 1;
  for (const Case& c : cases) {
    const int s = Station(user);
    Slot(s).online = c.online;
    Count(s, c.in, c.out, c.seconds);
    ASSERT_TRUE(Pass().ok) << c.what;
    EXPECT_EQ(Slot(s).bytes_in, 0u) << c.what;
    EXPECT_EQ(Slot(s).bytes_out, c.out_left) << c.what;
    EXPECT_EQ(Slot(s).online_seconds, c.seconds_left) << c.what;
    if (c.traffic_row) {
      EXPECT_DOUBLE_EQ(std::stod(DayRow(user, "data")), Mb(c.in)) << c.what;
      EXPECT_DOUBLE_EQ(std::stod(DayRow(user, "senddata")), Mb(c.out)) << c.what;
    } else {
      EXPECT_EQ(DayRow(user, "count(*)"), "0") << c.what;
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM time_use WHERE user_id = " + std::to_string(user)),
              c.time_row ? "1" : "0")
        << c.what;
    if (c.time_row) {
      EXPECT_DOUBLE_EQ(Number("SELECT data FROM time_use WHERE user_id = " + std::to_string(user)),
                       c.seconds / 3600.0);
    }
    ++user;
  }
}

TEST_P(FlushTest, SentBytesBelowTheThresholdAreWrittenWithLaterOnes) {
  const int s = Station(1);
  // 10 received and 60 sent are under the threshold: the 10 are cleared unwritten and the 60 stay.
  // The second pass's 60 bring sent bytes to 120, which writes them with that pass's 10 received.
  Count(s, 10, 60);
  ASSERT_TRUE(Pass().ok);
  Count(s, 10, 60);
  ASSERT_TRUE(Pass().ok);  // 120 sent bytes now: written
  EXPECT_DOUBLE_EQ(std::stod(DayRow(1, "senddata")), Mb(120));
  EXPECT_DOUBLE_EQ(std::stod(DayRow(1, "data")), Mb(10));  // the first 10 received were dropped
}

TEST_P(FlushTest, DayRowsAddUpAndANewDayOpensANewRow) {
  const int s = Station(1);
  for (int i = 0; i < 3; ++i) {
    Count(s, 3 * kMb, kMb);
    ASSERT_TRUE(Pass().ok);
  }
  // Three passes of 3 Mb received and 1 Mb sent add into one day row; a clock one day later makes
  // the next pass open a second period-0 row.
  EXPECT_DOUBLE_EQ(std::stod(DayRow(1, "data")), 9.0);
  EXPECT_DOUBLE_EQ(std::stod(DayRow(1, "senddata")), 3.0);
  clock_.SetLocal(2026, 3, 17, 0, 0, 5);
  Count(s, kMb);
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(DayRow(1, "count(*)"), "2");
}

TEST_P(FlushTest, WebRequestsGoToSitesAndSiteAccess) {
  const int s = Station(1);
  Slot(s).authreq = true;  // must log on and is not: the last host is remembered
  for (int i = 0; i < 60; ++i)
    Hit(s, i % 2 ? "203.0.113.7" : "198.51.100.7", "www.example.com", 80 + (i % 3));
  Slot(s).site_hit_count = 60;  // more than the slot holds: only its 50 records count
  Count(s, 500);
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE user_id = 1"), "50");
  // The same host at two server addresses is two sites.
  EXPECT_EQ(Scalar("SELECT count(*) FROM Sites WHERE SiteName = 'www.example.com'"), "2");
  // The protocol is 80 + i % 3. Among the first 50 records, i % 3 == 2 holds for 16 of them: i =
  // 2, 5, …, 47.
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE proto = 82"), "16");
  EXPECT_EQ(Scalar("SELECT min(access_time) FROM SiteAccess"), "2026.03.16 11:59:00");
  EXPECT_EQ(Slot(s).site_hit_count, 0);
  // The last host is remembered only because the station must log on and is not online.
  EXPECT_EQ(Slot(s).requested_url, "http://www.example.com");

  // A later pass finds the sites again instead of adding them.
  Hit(s, "203.0.113.7", "www.example.com");
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Scalar("SELECT count(*) FROM Sites"), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE user_id = 1"), "51");
}

TEST_P(FlushTest, NoUrlIsKeptForAStationOnLineOrFreeToGo) {
  const int online = Station(1);
  Slot(online).authreq = true;
  Slot(online).online = true;
  const int free = Station(2);
  Hit(online, "198.51.100.1", "a.example");
  Hit(free, "198.51.100.1", "b.example");
  ASSERT_TRUE(Pass().ok);
  EXPECT_TRUE(Slot(online).requested_url.empty());
  EXPECT_TRUE(Slot(free).requested_url.empty());
  // Both stations' requests are still written; only the remembered URL depends on authreq and
  // online.
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess"), "2");
}

TEST_P(FlushTest, AddressChangesAreWritten) {
  const int s = Station(1);
  {
    TableLock lk(tables_->Lock());
    // Changed under the table lock, as the pass reads these fields under it.
    Slot(s).ip_addr = "192.168.0.200";
    Slot(s).mac_addr = "0a0b0c0d0e0f";
    Slot(s).address_changed = true;
  }
  ASSERT_TRUE(Pass().ok);
  EXPECT_FALSE(Slot(s).address_changed);
  EXPECT_EQ(Scalar("SELECT ip_addr FROM users WHERE user_id = 1"), "192.168.0.200");
  EXPECT_EQ(Scalar("SELECT mac_addr FROM users WHERE user_id = 1"), "0a0b0c0d0e0f");
}

TEST_P(FlushTest, UnmonitoredStationsAreNotWritten) {
  const int s = Station(1);
  // An unmonitored slot's counts are still cleared but produce no rows.
  Slot(s).monitored = false;
  Count(s, 5 * kMb, 5 * kMb, 60);
  Slot(s).online = true;
  Hit(s, "198.51.100.1", "a.example");
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Slot(s).bytes_in, 0u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess"), "0");
}

TEST_P(FlushTest, NewStationIsRegisteredAndAccountedInOnePass) {
  Station(1);
  const int s = NewSlot("192.168.0.99");
  // The fake resolver answers this host, and that name becomes the row's stationname.
  names_.hosts["192.168.0.99"] = "new.lan";
  Count(s, 2 * kMb, kMb);
  Hit(s, "198.51.100.1", "a.example");
  const int after = Station(2);  // slots after the new one are accounted too
  Count(after, kMb);

  PassResult r = Pass();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.registered, 1);
  EXPECT_EQ(r.written, 3);
  const int32_t id = Slot(s).user_id;
  // Ids 1 and 2 belong to the fixture stations, so the new row's id lies above them.
  ASSERT_GT(id, 2);
  EXPECT_EQ(Scalar("SELECT stationname FROM users WHERE user_id = " + std::to_string(id)),
            "new.lan");
  EXPECT_DOUBLE_EQ(std::stod(DayRow(id, "data")), 2.0);
  EXPECT_DOUBLE_EQ(std::stod(DayRow(id, "senddata")), 1.0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE user_id = " + std::to_string(id)), "1");
  EXPECT_DOUBLE_EQ(std::stod(DayRow(2, "data")), 1.0);
  // Registered once: the next pass accounts it under the same id.
  Count(s, kMb);
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '192.168.0.99'"), "1");
  EXPECT_DOUBLE_EQ(std::stod(DayRow(id, "data")), 3.0);
}

TEST_P(FlushTest, QuarantinedAddressesWriteNothing) {
  Station(1);
  const int q = NewSlot("192.168.0.98");
  // user_id -1 marks a quarantined slot: even monitored with a changed address it adds no users
  // row, and the station after it is still accounted.
  Slot(q).user_id = -1;
  Slot(q).monitored = true;
  Slot(q).address_changed = true;
  Count(q, kMb);
  const int after = Station(2);
  Count(after, kMb);
  ASSERT_TRUE(Pass().ok);
  EXPECT_DOUBLE_EQ(std::stod(DayRow(2, "data")), 1.0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), "2");
}

// ---- The database fails in the middle of a pass ------------------------------------------------

class OutageTest : public FlushTest {
 protected:
  // Updates of traffic rows of users from `fail_user` on fail while it is set. With `kill`, the
  // database also ends the connection (PostgreSQL only).
  void InstallFailure() {
    if (GetParam() == Backend::SQLite) {
      // fail_user starts above any id used here, so nothing fails until FailAt.
      Sql("CREATE TABLE failswitch (fail_user integer, kill integer);"
          "INSERT INTO failswitch VALUES (2000000000, 0)");
      Exec(
          "CREATE TRIGGER fail_traffic BEFORE UPDATE ON traffic_use "
          "WHEN NEW.user_id >= (SELECT fail_user FROM failswitch) "
          "BEGIN SELECT RAISE(ABORT, 'database down'); END");
    } else {
      Sql("CREATE TABLE failswitch (fail_user integer, kill integer);"
          "INSERT INTO failswitch VALUES (2000000000, 0)");
      // The PostgreSQL trigger function can also end its own backend when kill is set, which drops
      // the session's connection.
      Exec(
          "CREATE FUNCTION fail_traffic() RETURNS trigger AS '"
          "DECLARE f record; "
          "BEGIN SELECT * INTO f FROM failswitch; "
          "IF NEW.user_id >= f.fail_user THEN "
          "  IF f.kill = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
          "  RAISE EXCEPTION ''database down''; "
          "END IF; RETURN NEW; END' LANGUAGE plpgsql");
      Exec(
          "CREATE TRIGGER fail_traffic BEFORE UPDATE ON traffic_use FOR EACH ROW "
          "EXECUTE FUNCTION fail_traffic()");
    }
  }
  // 0: nothing fails.
  void FailAt(int32_t user, bool kill = false) {
    // User 0 is turned back into the unreachable id.
    Sql("UPDATE failswitch SET fail_user = " + std::to_string(user == 0 ? 2000000000 : user) +
        ", kill = " + (kill ? "1" : "0"));
  }
  double TotalMb() {
    // Sum of the day rows in Mb over users with positive ids.
    return Number("SELECT sum(data) FROM traffic_use WHERE period = 0 AND user_id > 0");
  }
};

TEST_P(OutageTest, FailedPassGivesEverythingBackAndTheNextWritesIt) {
  InstallFailure();
  // Station 1 also has a traffic allowance (mode 1, period 1, limit 1000) whose period-1 row is
  // checked at the end.
  const int a = Station(1, ", mode, trafperiod, traflim", ", 1, 1, 1000");
  const int b = Station(2);
  const int c = Station(3);
  const int fresh = NewSlot("192.168.0.97");
  for (int s : {a, b, c, fresh}) {
    Count(s, 2 * kMb, kMb, 120);
    Slot(s).online = true;
    Hit(s, "198.51.100.1", "a.example");
  }
  Slot(fresh).address_changed = true;
  // Every slot holds its day row already, so the pass updates them and fails at user 2.
  ASSERT_TRUE(Pass().ok);
  for (int s : {a, b, c, fresh}) {
    Count(s, 3 * kMb, 2 * kMb, 60);
    Hit(s, "198.51.100.1", "a.example");
    Hit(s, "198.51.100.2", "b.example");
  }
  {
    TableLock lk(tables_->Lock());
    Slot(c).address_changed = true;
    Slot(c).ip_addr = "192.168.0.203";
  }
  const int32_t fresh_id = Slot(fresh).user_id;
  const std::string before = Scalar("SELECT count(*) FROM SiteAccess");
  FailAt(2);
  const size_t announced = driver_.recorder().Announcements().size();

  PassResult failed = Pass();
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.empty());
  // Nothing of the pass reached the database, and every slot holds what it held.
  EXPECT_DOUBLE_EQ(TotalMb(), 8.0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess"), before);
  for (int s : {a, b, c, fresh}) {
    EXPECT_EQ(Slot(s).bytes_in, 3 * kMb) << s;
    EXPECT_EQ(Slot(s).bytes_out, 2 * kMb) << s;
    EXPECT_EQ(Slot(s).online_seconds, 60u) << s;
    EXPECT_EQ(Slot(s).site_hit_count, 2) << s;
    // The second hit is still at index 1: the given-back hits keep their order.
    EXPECT_EQ(Slot(s).site_hits[1].host, "b.example") << s;
  }
  EXPECT_TRUE(Slot(c).address_changed);
  EXPECT_EQ(Slot(fresh).user_id, fresh_id);
  EXPECT_EQ(driver_.recorder().Announcements().size(), announced);

  // New requests arrive before the database is back; the given-back ones stay first.
  Hit(a, "198.51.100.3", "c.example");
  FailAt(0);
  ASSERT_TRUE(Pass().ok);
  // 20 = 8 + 3 Mb for each of four stations; sent 12 = 4 × (1 + 2); time 4 × (120 + 60) seconds;
  // sites +9 = two hits per station plus c.example.
  EXPECT_DOUBLE_EQ(TotalMb(), 20.0);
  EXPECT_DOUBLE_EQ(Number("SELECT sum(senddata) FROM traffic_use WHERE period = 0"), 12.0);
  EXPECT_DOUBLE_EQ(Number("SELECT sum(data) FROM time_use WHERE period = 0"), 4 * 180 / 3600.0);
  EXPECT_EQ(std::stoi(Scalar("SELECT count(*) FROM SiteAccess")), std::stoi(before) + 9);
  EXPECT_EQ(Scalar("SELECT ip_addr FROM users WHERE user_id = 3"), "192.168.0.203");
  // Station 1's period-1 allowance row holds 2 + 3 Mb.
  EXPECT_DOUBLE_EQ(Number("SELECT data FROM traffic_use WHERE user_id = 1 AND period = 1"), 5.0);
}

TEST_P(OutageTest, NewStationOfAFailedPassIsRegisteredOnceLater) {
  InstallFailure();
  Station(1);
  const int s2 = Station(2);
  Count(s2, kMb);
  ASSERT_TRUE(Pass().ok);  // opens user 2's day row
  // The failure comes before the new station's slot: it is not even looked at.
  const int fresh = NewSlot("192.168.0.96");
  Count(fresh, kMb);
  Count(s2, kMb);
  FailAt(2);
  EXPECT_FALSE(Pass().ok);
  EXPECT_EQ(Slot(fresh).user_id, 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '192.168.0.96'"), "0");
  // The failure comes after its registration was written: the row goes with the pass.
  Count(fresh, kMb);
  // User 2 now passes. The rollback removes the new users row, and the slot is left with user 0
  // and unmonitored, so the next pass registers it once.
  FailAt(3);
  EXPECT_FALSE(Pass().ok);
  EXPECT_EQ(Slot(fresh).user_id, 0);
  EXPECT_FALSE(Slot(fresh).monitored);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '192.168.0.96'"), "0");
  FailAt(0);
  ASSERT_TRUE(Pass().ok);
  const int32_t id = Slot(fresh).user_id;
  ASSERT_GT(id, 2);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '192.168.0.96'"), "1");
  // The new station's 1 Mb from each failed pass arrives together: 2.0.
  EXPECT_DOUBLE_EQ(
      Number("SELECT data FROM traffic_use WHERE period = 0 AND user_id = " + std::to_string(id)),
      2.0);
  EXPECT_DOUBLE_EQ(Number("SELECT data FROM traffic_use WHERE period = 0 AND user_id = 2"), 2.0);
}

TEST_P(OutageTest, BlocksDecidedInAFailedPassDoNotReachTheSlots) {
  InstallFailure();
  // User 1 runs out of its allowance in the same pass in which user 2's write fails.
  const int a = Station(1, ", mode, trafperiod, traflim", ", 1, 1, 1");
  const int b = Station(2);
  Count(b, kMb);
  ASSERT_TRUE(Pass().ok);
  Count(a, 2 * kMb);
  Count(b, kMb);
  FailAt(2);
  EXPECT_FALSE(Pass().ok);
  // The block is lost with the rolled-back pass; the successful pass makes the same decision
  // again, and only then does it reach the slot and the row.
  EXPECT_FALSE(Slot(a).blocked);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "0");
  FailAt(0);
  ASSERT_TRUE(Pass().ok);
  EXPECT_TRUE(Slot(a).blocked);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "1");
  EXPECT_EQ(Scalar("SELECT blockreason FROM users WHERE user_id = 1"), "2");
}

TEST_P(OutageTest, OutagesNeverLoseCountedBytes) {
  InstallFailure();
  const int kStations = 6;
  std::vector<int> slots;
  for (int u = 1; u <= kStations; ++u) slots.push_back(Station(u));
  uint64_t captured = 0;
  uint64_t seed = 12345;
  // A fixed-seed linear congruential generator makes the byte counts and failing stations the same
  // on every run.
  auto next = [&seed] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
  for (int round = 0; round < 30; ++round) {
    for (int s : slots) {
      const uint64_t bytes = 101 + next() % (3 * kMb);  // always above the threshold
      Count(s, bytes);
      captured += bytes;
    }
    // One pass in three fails at some station.
    FailAt(round % 3 == 1 ? static_cast<int32_t>(1 + next() % kStations) : 0);
    Pass();
    if (round == 0) FailAt(0);
  }
  FailAt(0);
  ASSERT_TRUE(Pass().ok);
  for (int s : slots) EXPECT_EQ(Slot(s).bytes_in, 0u);
  // Every captured byte ends up in the day rows whichever passes failed; the tolerance covers
  // floating sums of Mb.
  EXPECT_NEAR(TotalMb() * kMb, static_cast<double>(captured), 1e-3);
}

TEST_P(OutageTest, ConnectionLostInThePassAndRestored) {
  if (GetParam() != Backend::PostgreSQL) GTEST_SKIP() << "the server ends the connection";
  InstallFailure();
  const int a = Station(1);
  const int b = Station(2);
  const int c = Station(3);
  for (int s : {a, b, c}) Count(s, kMb);
  ASSERT_TRUE(Pass().ok);
  uint64_t captured = 3 * kMb;
  for (int s : {a, b, c}) Count(s, 2 * kMb);
  captured += 6 * kMb;
  // kill = true also ends the database connection during the pass.
  FailAt(2, true);
  EXPECT_FALSE(Pass().ok);
  EXPECT_FALSE(Pass().ok);  // the session stays broken until it is connected again
  for (int s : {a, b, c}) EXPECT_EQ(Slot(s).bytes_in, 2 * kMb);

  FailAt(0);
  // Reconnecting the session lets passes succeed again; the given-back 6 Mb then join the first 3.
  ASSERT_TRUE(s_.Connect(db_.ConnectionString(), "", ""));
  ASSERT_TRUE(Pass().ok);
  EXPECT_NEAR(TotalMb() * kMb, static_cast<double>(captured), 1e-6);
}

// ---- The thread
// -----------------------------------------------------------------------------------

TEST_P(FlushTest, StopEndsTheWaitAtOnceAndWritesWhatWasCounted) {
  const int s = Station(1);
  // With an hour between passes, any second pass must come from Stop.
  AccountingThread thread(pass_, std::chrono::hours(1));
  ASSERT_TRUE(thread.Start());
  while (thread.Passes() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Count(s, 4 * kMb);
  thread.Stop();  // would wait an hour if the wait did not end on stop
  // Two passes: the first after Start and the one Stop runs before it ends.
  EXPECT_EQ(thread.Passes(), 2u);
  EXPECT_DOUBLE_EQ(std::stod(DayRow(1, "data")), 4.0);
}

TEST_P(FlushTest, FailedPassesCallTheRecovery) {
  const int s = Station(1);
  Count(s, kMb);
  AccountingThread thread(pass_, std::chrono::milliseconds(1));
  std::atomic<int> recovered{0};
  // Renaming the table makes each pass fail until the third recovery call renames it back.
  Sql("ALTER TABLE traffic_use RENAME TO traffic_away");
  thread.SetRecovery([&](const PassResult& r) {
    EXPECT_FALSE(r.ok);
    if (recovered++ == 2) Sql("ALTER TABLE traffic_away RENAME TO traffic_use");
  });
  ASSERT_TRUE(thread.Start());
  while (recovered < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Waits for a pass that succeeds after the failures, which writes the 1 Mb counted before Start.
  while (thread.Passes() < thread.FailedPasses() + 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  thread.Stop();
  EXPECT_DOUBLE_EQ(std::stod(DayRow(1, "data")), 1.0);
}

// Each suite runs once for every backend available in the build.
INSTANTIATE_TEST_SUITE_P(Db, FlushTest, ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);
INSTANTIATE_TEST_SUITE_P(Db, OutageTest, ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw::testing
