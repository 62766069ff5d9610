/*
 * Tests GatewayPeriods and ConsolePeriods, which find the per-period traffic_use rows of users and
 * groups; the gateway also creates them. They set and clear the blocked flags, reporting block
 * changes to a SlotBlockSink or a RemoteBlocker. Each test runs once per available backend on a
 * fresh TestDatabase seeded with three users in group 5 and a group 6 with trafperiod 0. Each uses
 * a session connected in SetUp and a ManualClock set one minute before a new day and a new month.
 * PassRowsTest seeds rows with fixed ids to check that rows read ahead with LoadPassRows answer as
 * direct lookups do and stay locked until commit.
 */
#include "qm/db/periods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "qm/db/testdb.h"

namespace qm::db {
namespace {

using testing::Backend;
using testing::TestDatabase;

// Keeps the last state each user's and group's slot was set to; at() throws for a key never set,
// so a check through it also proves the sink was called.
class RecordingSlots : public SlotBlockSink {
 public:
  void SetUserSlotBlocked(uint32_t user, bool blocked) override { users[user] = blocked; }
  void SetGroupSlotsBlocked(uint32_t group, bool blocked) override { groups[group] = blocked; }
  std::map<uint32_t, bool> users, groups;
};

// gMock double of RemoteBlocker; expectations on it fix which users the console asks the gateway
// to block, and in what order.
class MockRemote : public RemoteBlocker {
 public:
  MOCK_METHOD(void, BlockUser, (uint32_t), (override));
  MOCK_METHOD(void, UnBlockUser, (uint32_t), (override));
};

class PeriodsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    // User 1 starts blocked with reason 3 and users 2 and 3 unblocked; group 5 has trafperiod 1
    // and group 6 trafperiod 0, which the group tests rely on.
    ASSERT_TRUE(
        db_.Run("INSERT INTO users (user_id, ip_addr, group_id, blocked, blockreason) VALUES (1, "
                "'10.0.0.1', 5, 1, 3);"
                "INSERT INTO users (user_id, ip_addr, group_id) VALUES (2, '10.0.0.2', 5);"
                "INSERT INTO users (user_id, ip_addr, group_id) VALUES (3, '10.0.0.3', 5);"
                "INSERT INTO groups (group_id, name, trafperiod) VALUES (5, 'Day', 1);"
                "INSERT INTO groups (group_id, name, trafperiod) VALUES (6, 'Zero', 0)"))
        << db_.Error();
    s_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(s_.Connect(db_.ConnectionString(), "", ""));
    // 23:59 on 2026-03-31 lets a two-minute Advance or a SetLocal cross both a day and a month
    // boundary.
    clock_.SetLocal(2026, 3, 31, 23, 59, 0);
  }
  // Runs a query and returns its first column as text; the queries here give a single row, which
  // FetchAll leaves in the buffers.
  std::string Scalar(const std::string& sql) {
    s_.Execute(sql, FetchAll);
    return s_.ColumnText(1);
  }

  // Members are built in declaration order, so the database exists before SetUp connects s_, and
  // gw_ comes after s_, slots_ and clock_, which it is built from.
  TestDatabase db_{GetParam()};
  DbSession s_{SessionRole::Gateway};
  ManualClock clock_;
  RecordingSlots slots_;
  GatewayPeriods gw_{s_, &slots_, clock_};
};

TEST_P(PeriodsTest, DayRowsAreFoundOrCreatedOncePerDay) {
  uint32_t a = gw_.FindUserTrafficRow(2, 0);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(gw_.FindUserTrafficRow(2, 0), a);
  // The row is dated by the ManualClock, not by the database server's clock.
  EXPECT_EQ(Scalar("SELECT current_time FROM traffic_use WHERE traf_id = " + std::to_string(a)),
            "2026-03-31");
  clock_.Advance(std::chrono::minutes(2));  // past midnight
  uint32_t b = gw_.FindUserTrafficRow(2, 0);
  EXPECT_NE(b, 0u);
  EXPECT_NE(b, a);
  // One period-0 row per day: the row from 23:59 and the one made after midnight.
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE user_id = 2 and period = 0"), "2");
  // Period 3 yields 0, meaning no row.
  EXPECT_EQ(gw_.FindUserTrafficRow(2, 3), 0u);
}

TEST_P(PeriodsTest, NewDayAllowanceRowUnblocksWhateverTheReason) {
  // User 1 was seeded blocked with reason 3; opening today's period-1 row clears that block both
  // in the table and on the slot.
  EXPECT_NE(gw_.FindUserTrafficRow(1, 1), 0u);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "0");
  EXPECT_FALSE(slots_.users.at(1));
}

TEST_P(PeriodsTest, MonthRowIsKeptWithinTheMonthAndRenewedOnTheFirst) {
  uint32_t march = gw_.FindUserTimeRow(2, 2);
  ASSERT_NE(march, 0u);
  EXPECT_EQ(gw_.FindUserTimeRow(2, 2), march);
  // BlockUserRow marks the slot blocked; opening April's row later must clear this.
  gw_.BlockUserRow(2);
  EXPECT_TRUE(slots_.users.at(2));
  clock_.SetLocal(2026, 4, 1, 0, 0, 5);
  // The console in the first minutes of a month still sees last month's row.
  ConsolePeriods console(s_, clock_);
  EXPECT_EQ(console.FindUserTimeRow(2, 2), march);
  // The gateway, which creates, opens April's row; from then on the console finds it too, and
  // opening it has cleared the block set above.
  uint32_t april = gw_.FindUserTimeRow(2, 2);
  EXPECT_NE(april, march);
  EXPECT_EQ(console.FindUserTimeRow(2, 2), april);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 2"), "0");
  // A day allowance lookup never looks at month rows.
  EXPECT_NE(gw_.FindUserTimeRow(2, 1), april);
}

TEST_P(PeriodsTest, GroupRowsFollowTheGroupPeriod) {
  uint32_t day = gw_.FindGroupTrafficRow(5);
  EXPECT_EQ(Scalar("SELECT period FROM traffic_use WHERE traf_id = " + std::to_string(day)), "1");
  EXPECT_FALSE(slots_.groups.at(5));           // a new day unblocks the group
  uint32_t zero = gw_.FindGroupTrafficRow(6);  // trafperiod 0 takes the month rule
  EXPECT_EQ(Scalar("SELECT period FROM traffic_use WHERE traf_id = " + std::to_string(zero)), "2");
  // A second lookup returns the same month row instead of making another.
  EXPECT_EQ(gw_.FindGroupTrafficRow(6), zero);
}

TEST_P(PeriodsTest, GatewayBlocksWithReasonTwoAndKeepsSlotsInStep) {
  // User 1's seeded reason 3 is overwritten, so all three users of group 5 end up with reason 2.
  gw_.BlockGroupRows(5);
  EXPECT_EQ(
      Scalar("SELECT count(*) FROM users WHERE group_id = 5 and blocked = 1 and blockreason = 2"),
      "3");
  EXPECT_EQ(Scalar("SELECT blockreason FROM groups WHERE group_id = 5"), "2");
  EXPECT_TRUE(slots_.groups.at(5));
  gw_.UnblockGroupRows(5);
  // Unblocking clears every user of the group, whatever they were blocked for before.
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE group_id = 5 and blocked = 0"), "3");
}

TEST_P(PeriodsTest, ConsoleGroupBlockCallsTheGatewayPerUserAndKeepsItsReason) {
  DbSession console_session(SessionRole::Console);
  console_session.SetErrorSink(nullptr, nullptr);
  ASSERT_TRUE(console_session.Connect(db_.ConnectionString(), "", ""));
  ConsolePeriods console(console_session, clock_);
  MockRemote remote;
  console.SetRemote(&remote);
  ::testing::InSequence seq;
  EXPECT_CALL(remote, BlockUser(1));
  EXPECT_CALL(remote, BlockUser(2));
  EXPECT_CALL(remote, BlockUser(3));
  // Reason 3 passed by the console is written as given, unlike the gateway's fixed reason 2.
  console.BlockGroupRows(5, 3);
  EXPECT_EQ(
      Scalar("SELECT count(*) FROM users WHERE group_id = 5 and blocked = 1 and blockreason = 3"),
      "3");
  // Without a gateway connection only the rows are written.
  console.SetRemote(nullptr);
  console.UnblockUserRow(1);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "0");
}

TEST_P(PeriodsTest, ConsoleFindsButNeverCreates) {
  ConsolePeriods console(s_, clock_);
  EXPECT_EQ(console.FindUserTrafficRow(2, 0), 0u);
  EXPECT_EQ(console.FindUserTrafficRow(2, 1), 0u);
  EXPECT_EQ(console.FindGroupTrafficRow(5), 0u);
  // Console lookups leave traffic_use empty, even for periods the gateway would create.
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use"), "0");
}

TEST_P(PeriodsTest, RacingCreatorsOpenOneRow) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<uint32_t> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, and each thread writes only its own ids entry, so the vector needs
    // no lock.
    threads.emplace_back([&, t] {
      // Each thread needs its own session; a null sink means no slot is recorded.
      DbSession s(SessionRole::Console);
      s.SetErrorSink(nullptr, nullptr);
      // A thread that cannot connect leaves its ids entry at 0.
      if (!s.Connect(db_.ConnectionString(), "", "")) return;
      GatewayPeriods p(s, nullptr, clock_);
      for (int i = 0; i < 5; ++i) ids[t] = p.FindUserTrafficRow(3, 1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE user_id = 3 and period = 1"), "1");
  // All threads must have been handed the single row, whichever of them created it.
  for (uint32_t id : ids) EXPECT_EQ(id, ids[0]);
}

// ---- Rows read ahead for an accounting pass ---------------------------------------------------

class PassRowsTest : public PeriodsTest {
 protected:
  // Rows with ids of their own; the ids the database gives later follow them.
  void Rows(const std::string& values) {
    // Rows are inserted with explicit traf_id values so cases can name them.
    ASSERT_TRUE(
        db_.Run("INSERT INTO traffic_use (traf_id, user_id, period, current_time, data, "
                "senddata, blocked) VALUES " +
                values))
        << db_.Error();
    // Explicit ids do not advance a PostgreSQL serial sequence; setval moves it to the maximum so
    // later rows get ids above the seeded ones, which the check against 17 relies on.
    if (GetParam() == Backend::PostgreSQL) {
      ASSERT_TRUE(
          db_.Run("SELECT setval(pg_get_serial_sequence('traffic_use', 'traf_id'), "
                  "(SELECT max(traf_id) FROM traffic_use))"))
          << db_.Error();
    }
  }
};

TEST_P(PassRowsTest, FindsAnswerAsTheDatabaseWould) {
  // Today is 2026-03-31.
  Rows(
      "(11, 1, 0, '2026-03-31', 1.5, 0.25, 0), (12, 1, 1, '2026-03-31', 4, 0, 1), "
      "(13, 1, 1, '2026-03-30', 9, 0, 0), "
      // The newest month row of user 2 is March's; user 3's newest is February's (the clock
      // went back once): a new one is due.
      "(14, 2, 2, '2026-02-10', 1, 0, 0), (15, 2, 2, '2026-03-02', 2, 0, 0), "
      "(16, 3, 2, '2026-03-01', 3, 0, 0), (17, 3, 2, '2026-02-27', 4, 0, 0)");
  GatewayPeriods pass(s_, &slots_, clock_);
  pass.LoadPassRows(UseTable::Traffic, {1, 2, 3}, {2, 3});
  struct Case {
    uint32_t user;
    int period;
    uint32_t kept;  // 0: a new row
  };
  // Lookup trace: user 1 keeps today's 11 and 12, while 13 is yesterday's. User 2's newest month
  // row 15 is in March. User 3's newest by id is 17, dated February, so a new row is due although
  // 16 is in March. The pairs with no row get new ones, and user 4 was not read but is still found
  // or created.
  const Case cases[] = {{1, 0, 11}, {1, 1, 12}, {2, 2, 15}, {3, 2, 0},
                        {2, 0, 0},  {3, 1, 0},  {2, 1, 0},  {4, 0, 0}};  // user 4 was not read
  std::map<std::pair<uint32_t, int>, uint32_t> found;
  for (const Case& c : cases) {
    const uint32_t id = pass.FindUserTrafficRow(c.user, c.period);
    ASSERT_NE(id, 0u);
    if (c.kept != 0) {
      EXPECT_EQ(id, c.kept) << c.user << "/" << c.period;
    } else {
      // Rows made here get ids past the seeded maximum of 17.
      EXPECT_GT(id, 17u) << c.user << "/" << c.period;
    }
    // A repeated lookup returns the same id, so a row made during the pass is remembered, not made
    // again.
    EXPECT_EQ(pass.FindUserTrafficRow(c.user, c.period), id);
    found[{c.user, c.period}] = id;
  }
  // Finding without the pass gives the same rows and makes none.
  const std::string rows = Scalar("SELECT count(*) FROM traffic_use");
  // plain loaded nothing and goes to the database on each lookup; it must agree with the pass and
  // create no row, since the pass already made all of them.
  GatewayPeriods plain(s_, nullptr, clock_);
  for (const Case& c : cases)
    EXPECT_EQ(plain.FindUserTrafficRow(c.user, c.period), found.at({c.user, c.period}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use"), rows);
  EXPECT_FALSE(slots_.users.at(3));  // a new month row releases its owner

  // Values as read, or the columns' defaults for a row made here; gone once written.
  const PeriodRow* day = pass.Known(UseTable::Traffic, 11);
  ASSERT_NE(day, nullptr);
  EXPECT_DOUBLE_EQ(day->data, 1.5);
  EXPECT_DOUBLE_EQ(day->senddata, 0.25);
  EXPECT_FALSE(day->blocked);
  ASSERT_NE(pass.Known(UseTable::Traffic, 12), nullptr);
  EXPECT_TRUE(pass.Known(UseTable::Traffic, 12)->blocked);
  const PeriodRow* made = pass.Known(UseTable::Traffic, found.at({2, 0}));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->data, 0);
  EXPECT_FALSE(made->blocked);
  EXPECT_EQ(pass.Known(UseTable::Traffic, 13), nullptr);  // yesterday's: never read
  // Written drops the row from what the pass holds, so Known answers null afterwards.
  pass.Written(UseTable::Traffic, 11);
  EXPECT_EQ(pass.Known(UseTable::Traffic, 11), nullptr);
  // plain never loaded rows, so it knows none.
  EXPECT_EQ(plain.Known(UseTable::Traffic, 12), nullptr);
}

TEST_P(PassRowsTest, ARowAnotherSessionMadeMeanwhileIsReadNotTakenForEmpty) {
  GatewayPeriods pass(s_, &slots_, clock_);
  pass.LoadPassRows(UseTable::Traffic, {2}, {});
  // db_.Run inserts through a session other than the pass's, after the pass has read user 2 as
  // having no row.
  ASSERT_TRUE(
      db_.Run("INSERT INTO traffic_use (user_id, period, current_time, data) VALUES (2, 0, "
              "'2026-03-31', 7)"))
      << db_.Error();
  // The lookup must return the row just inserted, holding data 7, rather than make a second row on
  // the strength of the stale empty read.
  const uint32_t id = pass.FindUserTrafficRow(2, 0);
  EXPECT_EQ(std::stod(Scalar("SELECT data FROM traffic_use WHERE traf_id = " + std::to_string(id))),
            7.0);
  EXPECT_EQ(pass.Known(UseTable::Traffic, id), nullptr);
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use"), "1");
}

TEST_P(PassRowsTest, APassPastMidnightFindsTheNewDaysRows) {
  // Today's day row 11 for user 1 and March's month row 12 for user 2.
  Rows("(11, 1, 0, '2026-03-31', 1.5, 0, 0), (12, 2, 2, '2026-03-02', 2, 0, 0)");
  GatewayPeriods pass(s_, &slots_, clock_);
  pass.LoadPassRows(UseTable::Traffic, {1, 2}, {2});
  EXPECT_EQ(pass.FindUserTrafficRow(1, 0), 11u);
  clock_.Advance(std::chrono::minutes(2));  // April 1
  const uint32_t day = pass.FindUserTrafficRow(1, 0);
  EXPECT_NE(day, 11u);
  EXPECT_EQ(Scalar("SELECT current_time FROM traffic_use WHERE traf_id = " + std::to_string(day)),
            "2026-04-01");
  // Past the month boundary, March's row 12 is no longer the month row.
  EXPECT_NE(pass.FindUserTrafficRow(2, 2), 12u);
  // Rows read before midnight are dropped once they stop applying.
  EXPECT_EQ(pass.Known(UseTable::Traffic, 11), nullptr);
}

// What the pass read cannot change under it before it commits: a console's write waits.
TEST_P(PassRowsTest, RowsReadForThePassStayLockedUntilItCommits) {
  // SQLite's pass holds the write lock, so there is no row lock to observe.
  if (GetParam() != Backend::PostgreSQL) GTEST_SKIP() << "SQLite passes hold the write lock";
  Rows("(11, 1, 1, '2026-03-31', 4, 0, 1)");
  DbSession console(SessionRole::Console);
  console.SetErrorSink(nullptr, nullptr);
  ASSERT_TRUE(console.Connect(db_.ConnectionString(), "", ""));
  // The blocked update runs on this same thread before Commit; without the timeout it would wait
  // for a commit that can never come.
  console.Execute("SET lock_timeout = '100ms'", FetchFirst);
  const std::string release = "UPDATE traffic_use SET blocked = 0 WHERE traf_id = 11";
  // The rows read by LoadPassRows stay locked inside this transaction until Commit.
  ASSERT_TRUE(s_.Begin());
  GatewayPeriods pass(s_, &slots_, clock_);
  pass.LoadPassRows(UseTable::Traffic, {1}, {});
  console.Execute(release, FetchFirst);
  EXPECT_TRUE(console.LastFailed());
  ASSERT_TRUE(s_.Commit());
  // Once the pass commits, the same update goes through.
  console.Execute(release, FetchFirst);
  EXPECT_FALSE(console.LastFailed()) << console.LastError();
}

// Each suite runs once per backend from AvailableBackends, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Db, PassRowsTest, ::testing::ValuesIn(testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

INSTANTIATE_TEST_SUITE_P(Db, PeriodsTest, ::testing::ValuesIn(testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::db
