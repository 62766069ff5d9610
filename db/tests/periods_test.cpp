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

class RecordingSlots : public SlotBlockSink {
 public:
  void SetUserSlotBlocked(uint32_t user, bool blocked) override { users[user] = blocked; }
  void SetGroupSlotsBlocked(uint32_t group, bool blocked) override { groups[group] = blocked; }
  std::map<uint32_t, bool> users, groups;
};

class MockRemote : public RemoteBlocker {
 public:
  MOCK_METHOD(void, BlockUser, (uint32_t), (override));
  MOCK_METHOD(void, UnBlockUser, (uint32_t), (override));
};

class PeriodsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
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
    clock_.SetLocal(2026, 3, 31, 23, 59, 0);
  }
  std::string Scalar(const std::string& sql) {
    s_.Execute(sql, FetchAll);
    return s_.ColumnText(1);
  }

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
  EXPECT_EQ(Scalar("SELECT current_time FROM traffic_use WHERE traf_id = " + std::to_string(a)),
            "2026-03-31");
  clock_.Advance(std::chrono::minutes(2));  // past midnight
  uint32_t b = gw_.FindUserTrafficRow(2, 0);
  EXPECT_NE(b, 0u);
  EXPECT_NE(b, a);
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE user_id = 2 and period = 0"), "2");
  EXPECT_EQ(gw_.FindUserTrafficRow(2, 3), 0u);
}

TEST_P(PeriodsTest, NewDayAllowanceRowUnblocksWhateverTheReason) {
  EXPECT_NE(gw_.FindUserTrafficRow(1, 1), 0u);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "0");
  EXPECT_FALSE(slots_.users.at(1));
}

TEST_P(PeriodsTest, MonthRowIsKeptWithinTheMonthAndRenewedOnTheFirst) {
  uint32_t march = gw_.FindUserTimeRow(2, 2);
  ASSERT_NE(march, 0u);
  EXPECT_EQ(gw_.FindUserTimeRow(2, 2), march);
  gw_.BlockUserRow(2);
  EXPECT_TRUE(slots_.users.at(2));
  clock_.SetLocal(2026, 4, 1, 0, 0, 5);
  // The console in the first minutes of a month still sees last month's row.
  ConsolePeriods console(s_, clock_);
  EXPECT_EQ(console.FindUserTimeRow(2, 2), march);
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
  EXPECT_EQ(gw_.FindGroupTrafficRow(6), zero);
}

TEST_P(PeriodsTest, GatewayBlocksWithReasonTwoAndKeepsSlotsInStep) {
  gw_.BlockGroupRows(5);
  EXPECT_EQ(
      Scalar("SELECT count(*) FROM users WHERE group_id = 5 and blocked = 1 and blockreason = 2"),
      "3");
  EXPECT_EQ(Scalar("SELECT blockreason FROM groups WHERE group_id = 5"), "2");
  EXPECT_TRUE(slots_.groups.at(5));
  gw_.UnblockGroupRows(5);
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
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use"), "0");
}

TEST_P(PeriodsTest, RacingCreatorsOpenOneRow) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<uint32_t> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DbSession s(SessionRole::Console);
      s.SetErrorSink(nullptr, nullptr);
      if (!s.Connect(db_.ConnectionString(), "", "")) return;
      GatewayPeriods p(s, nullptr, clock_);
      for (int i = 0; i < 5; ++i) ids[t] = p.FindUserTrafficRow(3, 1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE user_id = 3 and period = 1"), "1");
  for (uint32_t id : ids) EXPECT_EQ(id, ids[0]);
}

INSTANTIATE_TEST_SUITE_P(Db, PeriodsTest, ::testing::ValuesIn(testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::db
