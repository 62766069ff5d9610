/*
 * Checks how one accounting pass applies the limit rules: allowances in traffic_use and time_use,
 * credits in billing, and the blocking of users, groups and their slots. Each test follows the
 * same order. It makes stations through the fixture and inserts any credits tied to an allowance
 * row. It then counts bytes or seconds into slots, runs Pass(), and reads back database columns,
 * the slot's blocked flag or the driver's announcements. Most checks go through Scalar, which
 * reads the first row's first column on the gateway's own session, so results come back as text.
 */
#include "qm/gw/limits.h"

#include "fixture.h"

namespace qm::gw::testing {
namespace {

using ::testing::ValuesIn;

// Values come back as column text. The tests treat an empty string as "no such row".
class LimitsTest : public GatewayFixture {
 protected:
  // A credit; returns its bill_id.
  std::string Credit(const std::string& columns, const std::string& values) {
    // Credit reports the row as the highest bill_id, so it relies on each insert getting a larger
    // id than every billing row before it.
    Sql("INSERT INTO billing (" + columns + ") VALUES (" + values + ")");
    return Scalar("SELECT max(bill_id) FROM billing");
  }
  std::string Bill(const std::string& id, const std::string& column) {
    return Scalar("SELECT " + column + " FROM billing WHERE bill_id = " + id);
  }
  // The table, column and condition are spliced in unquoted, so callers pass plain SQL fragments.
  std::string Row(const std::string& table, const std::string& column, const std::string& where) {
    return Scalar("SELECT " + column + " FROM " + table + " WHERE " + where);
  }
  std::string UserBlocked(int32_t user) {
    return Scalar("SELECT blocked FROM users WHERE user_id = " + std::to_string(user));
  }
  std::string DayAllowanceRow(int32_t user) {
    // Descending order makes Scalar return the newest day row, which matters once a new day has
    // opened a second row.
    return Scalar("SELECT traf_id FROM traffic_use WHERE period = 1 AND user_id = " +
                  std::to_string(user) + " ORDER BY traf_id DESC");
  }
  // The allowance row in force, opened the way the console finds it to tie a credit to it.
  std::string OpenDayRow(int32_t user) {
    // No pass has run yet when this is called, so the row is opened here and its number is
    // returned as text, ready to splice into a credit insert.
    return std::to_string(db::GatewayPeriods(s_, nullptr, clock_).FindUserTrafficRow(user, 1));
  }
  std::string OpenGroupRow(int32_t group) {
    // Same as OpenDayRow, for a group's allowance row.
    return std::to_string(db::GatewayPeriods(s_, nullptr, clock_).FindGroupTrafficRow(group));
  }
  void Receive(int s, double mb) {
    // Megabytes are turned into whole bytes by truncation, e.g. 0.5 gives 524288 bytes. A failed
    // pass returns only from this helper, as gtest fatal assertions do, but the failure is still
    // recorded.
    Count(s, static_cast<uint64_t>(mb * kMb));
    ASSERT_TRUE(Pass().ok);
  }
};

TEST_P(LimitsTest, DayAllowanceThenCreditThenBlock) {
  // 10 Mb a day; a credit of 5 Mb once the day's 10 are used up.
  const int s = Station(1, ", mode, trafperiod, traflim", ", 1, 1, 10");
  // 6 Mb stays inside the 10 Mb day, and the pass opens the period-1 row that the credit is then
  // tied to through trafid.
  Receive(s, 6);
  const std::string row = DayAllowanceRow(1);
  ASSERT_FALSE(row.empty());
  const std::string credit = Credit("mode, object_id, trafid, data", "1, 1, " + row + ", 5");

  Receive(s, 5);  // 11 Mb today: the day row is used up; these 5 Mb go to the credit
  EXPECT_EQ(Row("traffic_use", "blocked", "traf_id = " + row), "1");
  EXPECT_DOUBLE_EQ(Number("SELECT data FROM traffic_use WHERE traf_id = " + row), 11.0);
  // The credit takes the whole 5 Mb of this pass, not just the 1 Mb beyond the allowance.
  EXPECT_DOUBLE_EQ(std::stod(Bill(credit, "usage")), 5.0);
  EXPECT_EQ(Bill(credit, "closed"), "0");  // 5 is not more than 5
  EXPECT_EQ(UserBlocked(1), "0");
  EXPECT_FALSE(Slot(s).blocked);

  // 5.5 is more than the credit's 5, so the credit closes. With no other credit left, the user is
  // blocked with blockreason 2 in the database, in the slot and in the driver's record.
  Receive(s, 0.5);
  EXPECT_DOUBLE_EQ(std::stod(Bill(credit, "usage")), 5.5);
  EXPECT_EQ(Bill(credit, "closed"), "1");
  EXPECT_EQ(UserBlocked(1), "1");
  EXPECT_EQ(Scalar("SELECT blockreason FROM users WHERE user_id = 1"), "2");
  EXPECT_TRUE(Slot(s).blocked);
  auto record = Announced(s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->blocked, 1);

  // The next day opens a new row and releases the user.
  clock_.SetLocal(2026, 3, 17, 0, 1, 0);
  // After midnight the pass finds no row for the new day, opens one, and lifts the block because 1
  // Mb is within the fresh 10.
  Receive(s, 1);
  EXPECT_EQ(UserBlocked(1), "0");
  EXPECT_FALSE(Slot(s).blocked);
  EXPECT_NE(DayAllowanceRow(1), row);
}

TEST_P(LimitsTest, NoAllowanceSendsEverythingToTheCredit) {
  const int s = Station(1, ", mode, trafperiod, traflim", ", 1, 1, 0");
  // With traflim 0 nothing has opened the day row, so it is opened here for the credit to refer
  // to.
  const std::string row = OpenDayRow(1);
  const std::string credit = Credit("mode, object_id, trafid, data", "1, 1, " + row + ", 1");
  Receive(s, 0.5);
  EXPECT_DOUBLE_EQ(std::stod(Bill(credit, "usage")), 0.5);
  // The allowance row gets nothing because all traffic went to the credit. 0.5 + 0.6 = 1.1 then
  // passes the credit's 1 and blocks.
  EXPECT_DOUBLE_EQ(Number("SELECT data FROM traffic_use WHERE traf_id = " + row), 0.0);
  EXPECT_EQ(UserBlocked(1), "0");
  Receive(s, 0.6);
  EXPECT_EQ(Bill(credit, "closed"), "1");
  EXPECT_EQ(UserBlocked(1), "1");
}

TEST_P(LimitsTest, TrafficPeriodZeroIsNeverChargedNorBlocked) {
  const int s = Station(1, ", mode, trafperiod, traflim", ", 1, 0, 1");
  Receive(s, 50);
  // Only period 0 rows, which are the plain statistics, may exist, so 50 Mb against a 1 Mb limit
  // neither charges nor blocks.
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE period <> 0"), "0");
  EXPECT_EQ(UserBlocked(1), "0");
  EXPECT_FALSE(Slot(s).blocked);
}

TEST_P(LimitsTest, MonthAllowanceIsKeptAcrossDays) {
  const int s = Station(1, ", mode, trafperiod, traflim", ", 5, 2, 10");
  // trafperiod 2 keeps one row for the month. Four days later the same row reaches 8 Mb, and a
  // third 4 Mb (12 > 10) blocks.
  Receive(s, 4);
  clock_.SetLocal(2026, 3, 20);
  Receive(s, 4);
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE period = 2"), "1");
  EXPECT_DOUBLE_EQ(Number("SELECT data FROM traffic_use WHERE period = 2"), 8.0);
  Receive(s, 4);
  EXPECT_EQ(UserBlocked(1), "1");  // 12 > 10 and no credit
}

TEST_P(LimitsTest, CreditsAreChargedOldestFirst) {
  const int s = Station(1, ", mode, trafperiod, traflim", ", 1, 1, 0");
  const std::string row = OpenDayRow(1);
  const std::string first = Credit("mode, object_id, trafid, data", "1, 1, " + row + ", 1");
  // Both credits are tied to the same day row and hold 1 Mb each. The first gets a lower bill_id.
  const std::string second = Credit("mode, object_id, trafid, data", "1, 1, " + row + ", 1");
  // Each charge rewrites the first credit; PostgreSQL then keeps it after the second on disk.
  for (int i = 0; i < 3; ++i) Receive(s, 0.25);
  // Three passes of 0.25 all land on the older credit, whatever order the rows have on disk.
  EXPECT_DOUBLE_EQ(std::stod(Bill(first, "usage")), 0.75);
  EXPECT_DOUBLE_EQ(std::stod(Bill(second, "usage")), 0.0);
  // 0.75 + 0.5 = 1.25 passes the first credit's 1 and closes it. The second credit is still open,
  // so the user is not blocked.
  Receive(s, 0.5);  // the first is used up; the second keeps the user going
  EXPECT_EQ(Bill(first, "closed"), "1");
  EXPECT_EQ(UserBlocked(1), "0");
  Receive(s, 0.5);
  EXPECT_DOUBLE_EQ(std::stod(Bill(second, "usage")), 0.5);
  EXPECT_EQ(Bill(second, "closed"), "0");
}

TEST_P(LimitsTest, WhatIsLeftOfTheNextCreditDecidesTheBlock) {
  // After the first credit closes, the next open one must hold more than 0.0001 Mb (user) or at
  // least 0.001 Mb (group).
  struct Case {
    bool group;
    double next;
    bool blocked;
  };
  // The four cases bracket each threshold: a user with exactly 0.0001 left is blocked and one with
  // 0.00011 is not. A group with 0.0009 left is blocked and one with 0.001 is not.
  const Case cases[] = {
      {false, 0.0001, true}, {false, 0.00011, false}, {true, 0.0009, true}, {true, 0.001, false}};
  int32_t id = 1;
  for (const Case& c : cases) {
    // Each case gets a new user id and its own group, so rows from earlier cases never meet this
    // one. Only group cases give the group mode 1.
    const int32_t group = 100 + id;
    Sql("INSERT INTO groups (group_id, name, mode, trafperiod, traflim) VALUES (" +
        std::to_string(group) + ", 'g" + std::to_string(group) + "', " + (c.group ? "1" : "0") +
        ", 1, 0)");
    const int s = c.group ? Station(id, "", "", group)
                          : Station(id, ", mode, trafperiod, traflim", ", 1, 1, 0", group);
    // In a group case both credits belong to the group and hang on its row. Otherwise they belong
    // to the user and hang on the user's day row.
    const std::string row = c.group ? OpenGroupRow(group) : OpenDayRow(id);
    const std::string owner = c.group ? "group_id" : "object_id";
    const std::string who = std::to_string(c.group ? group : id);
    Credit("mode, " + owner + ", trafid, data", "1, " + who + ", " + row + ", 0.5");
    Credit("mode, " + owner + ", trafid, data",
           "1, " + who + ", " + row + ", " + std::to_string(c.next));
    // 0.6 Mb passes the first credit's 0.5 and closes it, so what the second credit holds decides
    // the block.
    Receive(s, 0.6);
    const std::string blocked =
        c.group ? Scalar("SELECT blocked FROM groups WHERE group_id = " + std::to_string(group))
                : UserBlocked(id);
    EXPECT_EQ(blocked, c.blocked ? "1" : "0") << (c.group ? "group " : "user ") << c.next;
    EXPECT_EQ(Slot(s).blocked, c.blocked);
    ++id;
  }
}

TEST_P(LimitsTest, GroupAllowanceCountsEveryMemberAndBlocksThemAll) {
  Sql("INSERT INTO groups (group_id, name, mode, trafperiod, traflim) VALUES (5, 'Lab', 1, 1, "
      "10)");
  const int a = Station(1, "", "", 5);
  const int b = Station(2, "", "", 5);
  const int other = Station(3);
  // User 4 has no slot, so only the database can show its block. It still counts among the three
  // blocked members below.
  Sql("INSERT INTO users (user_id, ip_addr, mac_addr, group_id) VALUES (4, '192.168.0.4', "
      "'000000001004', 5)");  // a member without a slot: blocked in the database only
  // 6 + 3 = 9 Mb stays within the group's 10. The further 2 Mb make 11 and block the group.
  Count(a, 6 * kMb);
  Count(b, 3 * kMb);
  ASSERT_TRUE(Pass().ok);
  const std::string row = "SELECT data FROM traffic_use WHERE period = 1 AND group_id = 5";
  EXPECT_DOUBLE_EQ(Number(row), 9.0);
  EXPECT_EQ(Scalar("SELECT blocked FROM groups WHERE group_id = 5"), "0");
  Count(b, 2 * kMb);
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Scalar("SELECT blocked FROM groups WHERE group_id = 5"), "1");
  EXPECT_EQ(Scalar("SELECT blockreason FROM groups WHERE group_id = 5"), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE group_id = 5 AND blocked = 1 AND "
                   "blockreason = 2"),
            "3");
  EXPECT_TRUE(Slot(a).blocked);
  EXPECT_TRUE(Slot(b).blocked);
  // Station 3 is in the default group 80, so the group-5 block must not reach it.
  EXPECT_FALSE(Slot(other).blocked);
  EXPECT_EQ(UserBlocked(3), "0");
}

TEST_P(LimitsTest, GroupCreditIsChargedWithEachMembersTraffic) {
  Sql("INSERT INTO groups (group_id, name, mode, trafperiod, traflim) VALUES (5, 'Lab', 1, 2, "
      "0)");
  const int a = Station(1, "", "", 5);
  const int b = Station(2, "", "", 5);
  const std::string row = OpenGroupRow(5);
  // The group's month limit is 0, so both members' traffic, 2 + 3 = 5 Mb, goes to this one group
  // credit of 10.
  const std::string credit = Credit("mode, group_id, trafid, data", "1, 5, " + row + ", 10");
  Count(a, 2 * kMb);
  Count(b, 3 * kMb);
  ASSERT_TRUE(Pass().ok);
  EXPECT_DOUBLE_EQ(std::stod(Bill(credit, "usage")), 5.0);
  EXPECT_EQ(Scalar("SELECT blocked FROM groups WHERE group_id = 5"), "0");
}

TEST_P(LimitsTest, MoneyCredits) {
  struct Case {
    const char* what;
    const char* credit;  // data, usage, unlimited, expiredday, moneydata, moneyusage
    double price;        // the user's own price per Mb
    double mb;           // received in the pass
    const char* moneyusage;
    double usage;
    bool closed;
    bool blocked;
  };
  // Traced against the fields. First case: 1 Mb at 0.00005 costs less than 0.0001, so moneyusage
  // stays 9.9999, yet 9.99995 is still below 10 and the credit stays open. Second: 9.99 + 0.02 =
  // 10.01 > 10 closes it. Third: usage 1.5 + 0.5 = 2 reaches data 2 and closes it. The last three
  // compare expiredday with the fixture's 2026.03.16.
  const Case cases[] = {
      {"a cost below 0.0001 is not written but the sum is tested", "0, 0, 1, '', 10, 9.9999",
       0.00005, 1, "9.9999", 1, false, false},
      {"money spent: closed, nothing left", "0, 0, 1, '', 10, 9.99", 0.02, 1, "10.01", 1, true,
       true},
      {"Mb spent: closed, nothing left", "2, 1.5, 1, '', 0, 0", 0, 0.5, "0", 2, true, true},
      {"expired yesterday: closed, nothing left", "0, 0, 0, '2026.03.15', 10, 0", 1, 1, "1", 1,
       true, true},
      {"valid through today", "0, 0, 0, '2026.03.16', 10, 0", 1, 1, "1", 1, false, false},
      {"no expiry written counts as expired", "0, 0, 0, '', 10, 0", 1, 1, "1", 1, true, true},
  };
  int32_t id = 1;
  for (const Case& c : cases) {
    char price[64];
    // Seventeen significant digits let the SQL text read back as the same double.
    std::snprintf(price, sizeof price, "%.17g", c.price);
    // Each case is a new money-mode user with its own price, and its credit is inserted right
    // after with the next free id.
    const int s = Station(id, ", mode, own_price, trafprice", std::string(", 2, 1, ") + price);
    const std::string credit =
        Credit("mode, object_id, data, usage, unlimited, expiredday, moneydata, moneyusage",
               "2, " + std::to_string(id) + ", " + c.credit);
    Count(s, static_cast<uint64_t>(c.mb * kMb));
    ASSERT_TRUE(Pass().ok) << c.what;
    EXPECT_NEAR(std::stod(Bill(credit, "moneyusage")), std::stod(c.moneyusage), 1e-12) << c.what;
    EXPECT_DOUBLE_EQ(std::stod(Bill(credit, "usage")), c.usage) << c.what;
    EXPECT_EQ(Bill(credit, "closed"), c.closed ? "1" : "0") << c.what;
    EXPECT_EQ(UserBlocked(id), c.blocked ? "1" : "0") << c.what;
    ++id;
  }
}

TEST_P(LimitsTest, MoneyModeWithoutCreditIsBlockedAndAnotherCreditKeepsGoing) {
  const int none = Station(1, ", mode", ", 2");
  const int two = Station(2, ", mode", ", 2");
  // This credit is limited (unlimited 0) and its expiredday lies before the clock's date. The open
  // unlimited credit that follows is what keeps user 2 going.
  Credit("mode, object_id, unlimited, expiredday, moneydata", "2, 2, 0, '2026.01.01', 5");
  const std::string kept = Credit("mode, object_id, unlimited, moneydata", "2, 2, 1, 5");
  Count(none, 100);  // exactly 100 bytes: the money rules run
  Count(two, 100);
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(UserBlocked(1), "1");
  EXPECT_EQ(UserBlocked(2), "0");
  // The 100 bytes are enough to run the money rules but write no traffic_use rows at all.
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use"), "0");  // 100 bytes write no statistics
  Count(two, 99);                                              // below 100 bytes: no money rule
  ASSERT_TRUE(Pass().ok);
  // After 100 and then 99 bytes, the unlimited credit still shows no usage.
  EXPECT_EQ(std::stod(Bill(kept, "usage")), 0.0);
}

TEST_P(LimitsTest, DefaultPriceComesFromTheSettingsAtEachPass) {
  Sql("INSERT INTO groups (group_id, name, mode) VALUES (7, 'Cafe', 2)");
  const int user = Station(1, ", mode", ", 2");
  // The member has no mode of its own and is charged through its group 7, which has mode 2,
  // against the group credit.
  const int member = Station(2, "", "", 7);
  const std::string own = Credit("mode, object_id, unlimited, moneydata", "2, 1, 1, 100");
  const std::string group = Credit("mode, group_id, unlimited, moneydata", "2, 7, 1, 100");
  // No Price key: one unit per Mb.
  Count(user, kMb);
  Count(member, kMb);
  ASSERT_TRUE(Pass().ok);
  EXPECT_DOUBLE_EQ(std::stod(Bill(own, "moneyusage")), 1.0);
  EXPECT_DOUBLE_EQ(std::stod(Bill(group, "moneyusage")), 1.0);
  // The console sets a price: the next pass uses it without any reload.
  SettingsStore console(settings_path_);
  ASSERT_TRUE(console.SetText("Price", "trafprice", "2.5"));
  Count(user, kMb);
  Count(member, 2 * kMb);
  ASSERT_TRUE(Pass().ok);
  // 1 + 1 Mb × 2.5 = 3.5 for the user, and 1 + 2 Mb × 2.5 = 6 for the group credit.
  EXPECT_DOUBLE_EQ(std::stod(Bill(own, "moneyusage")), 3.5);
  EXPECT_DOUBLE_EQ(std::stod(Bill(group, "moneyusage")), 6.0);
  EXPECT_DOUBLE_EQ(DefaultPricePerMb(settings_), 2.5);
}

TEST_P(LimitsTest, TimeAllowanceAndCredits) {
  // Mode 4, 1 hour a day (timeperiod 0 counts as a day).
  const int s = Station(1, ", mode, timeperiod, timelim", ", 4, 0, 1");
  // Like every time-limit case here, the slot is marked online before seconds are counted.
  Slot(s).online = true;
  Count(s, 0, 0, 1800);
  ASSERT_TRUE(Pass().ok);
  const std::string row = Scalar("SELECT time_id FROM time_use WHERE period = 1 AND user_id = 1");
  ASSERT_FALSE(row.empty());
  // The row stores hours: 1800 s is 0.5.
  EXPECT_DOUBLE_EQ(Number("SELECT data FROM time_use WHERE time_id = " + row), 0.5);
  const std::string credit = Credit("mode, object_id, time_id, data", "4, 1, " + row + ", 0.5");
  Count(s, 0, 0, 2400);  // 70 minutes: used up, these 40 minutes go to the credit
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Row("time_use", "blocked", "time_id = " + row), "1");
  // 1800 + 2400 s is 70 minutes, past the hour. All 2400 s of this pass go to the credit as hours,
  // about 0.667.
  EXPECT_NEAR(std::stod(Bill(credit, "usage")), 2400 / 3600.0, 1e-12);
  EXPECT_EQ(Bill(credit, "closed"), "1");  // 40 minutes are more than half an hour
  EXPECT_EQ(UserBlocked(1), "1");
  EXPECT_TRUE(Slot(s).blocked);
}

TEST_P(LimitsTest, OneSecondIsChargedButNotWrittenToTheDay) {
  // timeperiod 1 with timelim 0 means no allowance. One second still blocks the period-1 row and
  // the user, yet no day statistics row is written.
  const int s = Station(1, ", mode, timeperiod, timelim", ", 4, 1, 0");
  Slot(s).online = true;
  Count(s, 0, 0, 1);
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_use WHERE period = 0"), "0");
  EXPECT_EQ(Scalar("SELECT blocked FROM time_use WHERE period = 1"), "1");  // no allowance
  EXPECT_EQ(UserBlocked(1), "1");                                           // and no credit
}

// ---- What one pass decides counts for its later stations; the next pass reads afresh ---------

TEST_P(LimitsTest, AGroupBlockEarlierInThePassCountsForAMembersOwnRules) {
  // The group's 1 Mb day is passed by station 1's 2 Mb. Station 1 is made first, so it takes an
  // earlier slot and is handled earlier in the pass.
  Sql("INSERT INTO groups (group_id, name, mode, trafperiod, traflim) VALUES (5, 'Lab', 1, 1, 1)");
  const int first = Station(1, "", "", 5);
  const int second = Station(2, ", mode, trafperiod, traflim", ", 1, 1, 0", 5);
  // The second station has its own day limit of 0 and a 1 Mb credit.
  const std::string credit =
      Credit("mode, object_id, trafid, data", "1, 2, " + OpenDayRow(2) + ", 1");
  Count(first, 2 * kMb);  // uses up the group's day: the group and its members are blocked
  Count(second, 2 * kMb);
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Scalar("SELECT blocked FROM groups WHERE group_id = 5"), "1");
  EXPECT_EQ(UserBlocked(2), "1");
  // Blocked already when its own rules ran: its credit is charged and left open.
  EXPECT_DOUBLE_EQ(std::stod(Bill(credit, "usage")), 2.0);
  EXPECT_EQ(Bill(credit, "closed"), "0");
}

TEST_P(LimitsTest, ANewDayReleasesAndTheSamePassBlocksAgain) {
  // The user starts blocked with blockreason 2 both in the database and in the slot, and no
  // allowance row exists for the clock's day.
  const int s = Station(1, ", mode, trafperiod, traflim, blocked, blockreason", ", 1, 1, 0, 1, 2");
  Slot(s).blocked = true;
  Count(s, kMb);  // no allowance and no credit for the new day
  ASSERT_TRUE(Pass().ok);
  // The release for the new day does not last: 1 Mb against limit 0 with no credit blocks the user
  // again within the same pass.
  EXPECT_EQ(UserBlocked(1), "1");
  EXPECT_TRUE(Slot(s).blocked);
}

// The same user in two slots: the second slot's charge adds to what the first one wrote.
TEST_P(LimitsTest, TwoSlotsOfOneUserAreChargedOneAfterTheOther) {
  struct Case {
    const char* what;
    const char* columns;
    const char* values;
    const char* credit;  // billing mode of a credit of 10 to give the user (0: none)
    const char* check;   // {u}: the user
    double expected;
  };
  // Each expected value is the sum of both slots. 2 + 3 = 5 Mb, and 1800 + 2700 s = 1.25 h. The
  // money case is 5 Mb at the user's price 2, giving 10.
  const Case cases[] = {
      {"day statistics", "", "", "0",
       "SELECT data FROM traffic_use WHERE period = 0 AND user_id = {u}", 5},
      {"day allowance", ", mode, trafperiod, traflim", ", 1, 1, 100", "0",
       "SELECT data FROM traffic_use WHERE period = 1 AND user_id = {u}", 5},
      {"traffic credit", ", mode, trafperiod, traflim", ", 1, 1, 0", "1",
       "SELECT usage FROM billing WHERE object_id = {u}", 5},
      {"money credit", ", mode, own_price, trafprice", ", 2, 1, 2", "2",
       "SELECT moneyusage FROM billing WHERE object_id = {u}", 10},
      {"time statistics", "", "", "0",
       "SELECT data FROM time_use WHERE period = 0 AND user_id = {u}", 1.25},
      {"time credit", ", mode, timeperiod, timelim", ", 4, 1, 0", "4",
       "SELECT usage FROM billing WHERE object_id = {u}", 1.25},
  };
  int32_t id = 1;
  for (const Case& c : cases) {
    const std::string u = std::to_string(id);
    const int a = Station(id, c.columns, c.values);
    const std::string credit = c.credit;
    if (credit == "1")
      Credit("mode, object_id, trafid, data", "1, " + u + ", " + OpenDayRow(id) + ", 10");
    if (credit == "2") Credit("mode, object_id, unlimited, moneydata", "2, " + u + ", 1, 100");
    if (credit == "4") {
      // A time credit must hang on the user's period-1 time_use row, opened here before any pass.
      const uint32_t row = db::GatewayPeriods(s_, nullptr, clock_).FindUserTimeRow(id, 1);
      Credit("mode, object_id, time_id, data", "4, " + u + ", " + std::to_string(row) + ", 10");
    }
    int b;
    {
      TableLock lk(tables_->Lock());
      b = tables_->FirstFreeSlot();
      // The copy, made under the table lock, gives slot b the same user_id, address and settings
      // as slot a.
      Slot(b) = Slot(a);
      Slot(a).online = Slot(b).online = true;
    }
    Count(a, 2 * kMb, 0, 1800);
    Count(b, 3 * kMb, 0, 2700);
    ASSERT_TRUE(Pass().ok) << c.what;
    std::string check = c.check;
    // Each check text holds a single {u}, so one replacement is enough.
    check.replace(check.find("{u}"), 3, u);
    EXPECT_NEAR(Number(check), c.expected, 1e-9) << c.what;
    ++id;
  }
}

TEST_P(LimitsTest, ConsoleChangesBetweenPassesCountFromTheNextPass) {
  Sql("INSERT INTO groups (group_id, name, mode, trafperiod, traflim) VALUES (5, 'Lab', 1, 1, "
      "100)");
  struct Case {
    const char* what;
    const char* columns;
    const char* values;
    double first_mb;
    const char* console;  // {u}: the user
    double second_mb;
    const char* check;
    double expected;
  };
  // Each case changes something between two passes and checks that the second pass obeys it. After
  // 3 Mb, a limit lowered to 2 blocks on the next 1 Mb. A released row with limit 10 reaches 2 + 3
  // = 5. Closing the oldest money credit leaves the new one with only the second pass's 3, at the
  // default price of one unit per Mb. Moving a user into group 5 charges that group's row only
  // with the second pass's 2 Mb.
  const Case cases[] = {
      {"a lower limit", ", mode, trafperiod, traflim", ", 1, 1, 100", 3,
       "UPDATE users SET traflim = 2 WHERE user_id = {u}", 1,
       "SELECT blocked FROM users WHERE user_id = {u}", 1},
      {"a credit for a blocked user", ", mode, trafperiod, traflim", ", 1, 1, 0", 1,
       "INSERT INTO billing (mode, object_id, trafid, data) SELECT 1, {u}, traf_id, 10 FROM "
       "traffic_use WHERE user_id = {u} AND period = 1; UPDATE users SET blocked = 0 WHERE "
       "user_id = {u}",
       2, "SELECT usage FROM billing WHERE object_id = {u}", 2},
      {"the allowance row released with a higher limit", ", mode, trafperiod, traflim", ", 1, 1, 1",
       2,
       "UPDATE traffic_use SET blocked = 0 WHERE user_id = {u} AND period = 1; UPDATE users SET "
       "traflim = 10, blocked = 0 WHERE user_id = {u}",
       3, "SELECT data FROM traffic_use WHERE user_id = {u} AND period = 1", 5},
      {"a credit closed", ", mode", ", 2", 1,
       "INSERT INTO billing (mode, object_id, unlimited, moneydata) VALUES (2, {u}, 1, 100); "
       "UPDATE billing SET closed = 1 WHERE bill_id = (SELECT min(bill_id) FROM billing WHERE "
       "object_id = {u})",
       3, "SELECT moneyusage FROM billing WHERE object_id = {u} AND closed = 0", 3},
      {"another mode", ", mode, trafperiod, traflim", ", 1, 1, 100", 1,
       "UPDATE users SET mode = 2 WHERE user_id = {u}; INSERT INTO billing (mode, object_id, "
       "unlimited, moneydata) VALUES (2, {u}, 1, 100)",
       2, "SELECT moneyusage FROM billing WHERE object_id = {u}", 2},
      {"another group", "", "", 1, "UPDATE users SET group_id = 5 WHERE user_id = {u}", 2,
       "SELECT data FROM traffic_use WHERE group_id = 5 AND period = 1", 2},
  };
  int32_t id = 1;
  for (const Case& c : cases) {
    const std::string u = std::to_string(id);
    auto with_user = [&](std::string text) {
      // Each search restarts from the start of the text. This ends because the user id never
      // contains {u}.
      for (size_t at = text.find("{u}"); at != std::string::npos; at = text.find("{u}"))
        text.replace(at, 3, u);
      return text;
    };
    const int s = Station(id, c.columns, c.values);
    // Only the "a credit closed" case needs a money credit before the first pass, so that the
    // console has an oldest credit to close.
    if (std::string(c.what) == "a credit closed")
      Credit("mode, object_id, unlimited, moneydata", "2, " + u + ", 1, 100");
    Receive(s, c.first_mb);
    // The console text may hold several statements joined by ';'. It goes through the test
    // database's connection, not the gateway's session.
    Sql(with_user(c.console));
    Receive(s, c.second_mb);
    EXPECT_NEAR(Number(with_user(c.check)), c.expected, 1e-9) << c.what;
    ++id;
  }
}

// Every test in the suite runs once for each backend that AvailableBackends reports.
INSTANTIATE_TEST_SUITE_P(Db, LimitsTest, ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw::testing
