// The "Account" dialogs of users and groups without a screen, on SQLite and PostgreSQL: balances
// by mode, the statement and its period filter, and the write of each kind of credit with the
// release rules and the gateway calls.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "console_fixture.h"
#include "qm/console/account.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;
using Calls = std::vector<std::string>;

// Every LastWeek case is today minus six days. When today's day is six or less, the start falls in
// the previous month on day + 24, capped at that month's last day. For example, 3 March gives 27
// February, 6 March 2024 gives 30, capped to 29, and 3 January gives 27 December of the year
// before. LastMonth keeps the day in the previous month, capped the same way, so 31 March 2024
// gives 29 February.
TEST(StatementStartTest, EveryPeriodStartsOnARealDay) {
  struct Case {
    StatementPeriod period;
    db::DbDate today, start;
  };
  const Case cases[] = {
      {StatementPeriod::Today, {2024, 3, 15}, {2024, 3, 15}},
      {StatementPeriod::LastWeek, {2024, 3, 15}, {2024, 3, 9}},
      {StatementPeriod::LastWeek, {2024, 3, 7}, {2024, 3, 1}},
      {StatementPeriod::LastWeek, {2024, 3, 3}, {2024, 2, 27}},
      {StatementPeriod::LastWeek, {2024, 1, 3}, {2023, 12, 27}},
      // Day + 24 of a February names no day: its last day is taken.
      {StatementPeriod::LastWeek, {2024, 3, 6}, {2024, 2, 29}},
      {StatementPeriod::LastWeek, {2023, 3, 5}, {2023, 2, 28}},
      {StatementPeriod::LastMonth, {2024, 3, 31}, {2024, 2, 29}},
      {StatementPeriod::LastMonth, {2024, 1, 15}, {2023, 12, 15}},
  };
  for (const Case& c : cases) {
    const db::DbDate got = StatementStart(c.period, c.today);
    // The dates are compared as three-int arrays so a failure prints all of year, month and day,
    // followed by the period and today of the case.
    EXPECT_EQ((std::array<int, 3>{got.year, got.month, got.day}),
              (std::array<int, 3>{c.start.year, c.start.month, c.start.day}))
        << static_cast<int>(c.period) << " " << c.today.year << "-" << c.today.month << "-"
        << c.today.day;
  }
}

// Every group and every user except dave is blocked with reason 2. The traffic_use and time_use
// rows are the usage the limits are measured against. The billing rows are the credits, each with
// an amount and a usage; row 2 is already closed and row 6 is unlimited.
constexpr const char* kSeed =
    "INSERT INTO groups (group_id, name, mode, traflim, trafperiod, blocked, blockreason) VALUES "
    "(90, 'Office', 1, 100, 2, 1, 2), (91, 'Shop', 2, 0, 0, 1, 2);"
    "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, blocked, blockreason, "
    "mode, traflim, timelim, trafperiod, timeperiod) VALUES "
    "(1, 'alice', '10.0.0.1', 90, 1, 1, 2, 1, 100, 0, 2, 2),"
    "(2, 'bob', '10.0.0.2', 91, 1, 1, 2, 2, 0, 0, 0, 0),"
    "(3, 'carol', '10.0.0.3', 90, 1, 1, 2, 5, 100, 10, 2, 2),"
    "(4, 'dave', '10.0.0.4', 91, 1, 0, 0, 4, 0, 10, 1, 1);"
    "INSERT INTO traffic_use (traf_id, user_id, group_id, period, current_time, data) VALUES "
    "(7, 0, 90, 2, '2024-03-01', 40), (8, 1, 0, 2, '2024-03-01', 120), "
    "(9, 3, 0, 2, '2024-03-01', 30);"
    "INSERT INTO time_use (time_id, user_id, period, current_time, data) VALUES "
    "(5, 3, 2, '2024-03-01', 4), (6, 4, 1, '2024-03-15', 12);"
    "INSERT INTO billing (bill_id, mode, object_id, group_id, date, data, usage, moneydata, "
    "moneyusage, unlimited, expiredday, closed) VALUES "
    "(1, 1, 1, 0, '2024-02-20 08:00:00', 50, 20, 0, 0, 1, '', 0),"
    "(2, 1, 1, 0, '2024-03-10 09:30:00', 10, 0, 0, 0, 1, '', 1),"
    "(3, 1, 1, 0, '2024-03-15 07:05:00', 5, 1, 0, 0, 1, '', 0),"
    "(4, 2, 2, 0, '2024-03-12 10:00:00', 0, 0, 30, 12.5, 1, '', 0),"
    "(5, 2, 2, 0, '2024-03-13 10:00:00', 200, 50, 0, 0, 0, '2024.04.01', 0),"
    "(6, 2, 2, 0, '2024-03-14 10:00:00', 0, 7, 0, 3, 1, '', 0),"
    "(7, 4, 3, 0, '2024-03-14 10:00:00', 2, 0.5, 0, 0, 1, '', 0),"
    "(8, 1, 3, 0, '2024-03-14 10:00:00', 8, 2, 0, 0, 1, '', 0),"
    "(9, 1, 0, 90, '2024-03-14 10:00:00', 25, 5, 0, 0, 1, '', 0),"
    "(10, 2, 0, 91, '2024-03-14 10:00:00', 0, 0, 15, 5, 1, '', 0)";

class AccountsTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The clock is fixed at 15.03.2024 before anything reads it, since the period filters and new
  // credits take their dates from it.
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    f_.clock.SetLocal(2024, 3, 15);
    ASSERT_TRUE(f_.database.Run(kSeed));
    // PostgreSQL's sequence has not seen the explicit ids.
    if (GetParam() != Backend::SQLite) {
      // Without this, the first credit a test adds would collide with the seeded ids. Setting the
      // sequence to 100 puts every new credit above 10, which NewCreditRow and the count queries
      // rely on.
      ASSERT_TRUE(
          f_.database.Run("SELECT setval(pg_get_serial_sequence('billing', 'bill_id'), 100)"));
    }
    observer_.SetErrorSink(nullptr, nullptr);
    // observer_ is a second session of its own, so the checks read what was really committed
    // rather than what the console's context holds.
    ASSERT_TRUE(observer_.Connect(f_.database.ConnectionString(), "", ""));
  }
  // Only a connected start makes the model call the gateway, so the tests that expect UnBlockUser
  // calls start with true.
  void Start(bool connected) {
    f_.service.state = connected ? ServiceState::Running : ServiceState::Stopped;
    f_.Start();
    ASSERT_EQ(f_.ctx->Connected(), connected);
  }
  // Returns the first column of the first row as text, so counts and flags are compared as strings
  // like "0".
  std::string Scalar(const std::string& sql) {
    observer_.Execute(sql, db::FetchFirst);
    return observer_.ColumnText(1);
  }
  // The credit this test added: mode, owner, group, period rows, amounts, rate, expiry, closed.
  std::string NewCreditRow() {
    observer_.Execute(
        "SELECT mode, object_id, group_id, trafid, time_id, data, moneydata, currencydata, "
        "unlimited, expiredday, closed FROM billing WHERE bill_id > 10",
        db::FetchFirst);
    std::string out;
    // Columns 6 to 8 (data, moneydata, currencydata) go through %g so both backends print 1.5 and
    // 20 alike. Column 10 ends in "|", which keeps an empty expiry visible. For example, "1 1 0 8
    // 0 20 0 0 0 |0" is mode 1, user 1, no group, traffic_use row 8, no time row, 20 of data, no
    // cash, rate 0, not unlimited, no expiry, open.
    for (int c = 1; c <= 11; ++c) {
      char buf[64];
      if (c >= 6 && c <= 8)
        std::snprintf(buf, sizeof buf, "%g", observer_.ColumnDouble(c));
      else
        std::snprintf(buf, sizeof buf, "%s", observer_.ColumnText(c));
      out += buf;
      out += c == 10 ? "|" : c == 11 ? "" : " ";
    }
    return out;
  }
  // Reads one cell of each row the model currently lists, so it reflects the period and
  // only-active filters in force.
  std::vector<std::string> Column(const AccountModel& m, size_t col) {
    std::vector<std::string> out;
    for (const StatementRow& r : m.Rows()) out.push_back(r.cells.at(col));
    return out;
  }

  // Each backend parameter gets its own fixture and database.
  ConsoleFixture f_{GetParam()};
  db::DbSession observer_;
};

INSTANTIATE_TEST_SUITE_P(Db, AccountsTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

TEST_P(AccountsTest, BalancesShowWhatTheModeHasAndNAElsewhere) {
  Start(false);
  struct Case {
    AccountOwner owner;
    int id;
    const char* type;
    // traffic, time, money balance; traffic limit, its balance; time limit, its balance
    std::array<const char*, 7> fields;
  };
  // Worked from the seed. Alice has 50-20 plus 5-1, which is 34; her closed row 2 is left out, and
  // her 120 used against a limit of 100 shows "0". Bob has traffic 200-50, which is 150, and money
  // 30-12.5, which is 17.5; the unlimited row 6 subtracts nothing. Carol has time 2-0.5 and
  // traffic 8-2, with limits of 100-30 and 10-4. Dave has 12 used against a time limit of 10,
  // which shows "0". Group 90 has 25-5 against a limit of 100-40.
  const Case cases[] = {
      {AccountOwner::User,
       1,
       "Corporate",
       {"34.00", "N/A", "N/A", "100.00", "0", "N/A", "N/A"}},  // closed credit 2 left out
      {AccountOwner::User, 2, "Provider", {"150.00", "N/A", "17.50", "N/A", "N/A", "N/A", "N/A"}},
      {AccountOwner::User,
       3,
       "Corporate",
       {"6.00", "1.50", "N/A", "100.00", "70.00", "10.00", "6.00"}},
      {AccountOwner::User, 4, "Corporate", {"N/A", "0.00", "N/A", "N/A", "N/A", "10.00", "0"}},
      {AccountOwner::Group,
       90,
       "Corporate",
       {"20.00", "N/A", "N/A", "100.00", "60.00", "N/A", "N/A"}},
      {AccountOwner::Group, 91, "Provider", {"0.00", "N/A", "10.00", "N/A", "N/A", "N/A", "N/A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AccountModel m(*f_.ctx, c.owner, c.id);
    EXPECT_EQ(m.TypeText(), c.type);
    EXPECT_EQ((std::array<std::string, 7>{m.TrafficBalance(), m.TimeBalance(), m.MoneyBalance(),
                                          m.TrafficLimit(), m.TrafficLimitBalance(), m.TimeLimit(),
                                          m.TimeLimitBalance()}),
              (std::array<std::string, 7>{c.fields[0], c.fields[1], c.fields[2], c.fields[3],
                                          c.fields[4], c.fields[5], c.fields[6]}));
  }
  AccountModel alice(*f_.ctx, AccountOwner::User, 1);
  // The header is the user name followed by the IP address in brackets.
  EXPECT_EQ(alice.Header(), "alice [10.0.0.1]");
}

TEST_P(AccountsTest, StatementRowsByModeAndThePeriodFilterByTheRealDate) {
  Start(false);
  AccountModel alice(*f_.ctx, AccountOwner::User, 1);
  // Alice's three rows include the closed one: the default view shows closed credits too. The
  // first cell is the row's position, not its bill_id. The balance 30.00 is credit 50 minus usage
  // 20.
  ASSERT_EQ(alice.Columns().size(), 8u);
  ASSERT_EQ(alice.Rows().size(), 3u);
  EXPECT_EQ(alice.Rows()[0].cells, (std::vector<std::string>{"1", "20.02.2024", "08:00:00", "50.00",
                                                             "20.00", "30.00", "Mb", "Active"}));
  EXPECT_EQ(alice.Rows()[1].cells.back(), "Closed");
  // Today is 15.03.2024: as day-first text every date of March would sort before it.
  alice.SetPeriod(StatementPeriod::Today);
  // Today keeps only 15.03. LastWeek starts on 09.03, so it drops 20.02. Only-active then drops
  // the closed 10.03. LastMonth starts on 15.02, so it brings back 20.02.
  EXPECT_EQ(Column(alice, 1), (std::vector<std::string>{"15.03.2024"}));
  alice.SetPeriod(StatementPeriod::LastWeek);
  EXPECT_EQ(Column(alice, 1), (std::vector<std::string>{"10.03.2024", "15.03.2024"}));
  alice.SetOnlyActive(true);
  EXPECT_EQ(Column(alice, 1), (std::vector<std::string>{"15.03.2024"}));
  alice.SetPeriod(StatementPeriod::LastMonth);
  EXPECT_EQ(Column(alice, 1), (std::vector<std::string>{"20.02.2024", "15.03.2024"}));

  AccountModel bob(*f_.ctx, AccountOwner::User, 2);
  ASSERT_EQ(bob.Columns().size(), 10u);
  ASSERT_EQ(bob.Rows().size(), 3u);
  // Bob's rows are numbered 1 to 3 although their bill_ids are 4 to 6. His expiry is shown as
  // stored, and "-" stands for none. The unlimited row shows "Unlim" in the credit and unit
  // columns and "-" as its balance.
  EXPECT_EQ(bob.Rows()[0].cells,
            (std::vector<std::string>{"1", "12.03.2024", "10:00:00", "30.00", "12.50", "17.50",
                                      "Money", "0.00", "-", "Active"}));
  EXPECT_EQ(bob.Rows()[1].cells,
            (std::vector<std::string>{"2", "13.03.2024", "10:00:00", "200.00", "50.00", "150.00",
                                      "Mb", "50.00", "2024.04.01", "Active"}));
  EXPECT_EQ(bob.Rows()[2].cells,
            (std::vector<std::string>{"3", "14.03.2024", "10:00:00", "Unlim", "3.00", "-", "Unlim",
                                      "7.00", "-", "Active"}));
  // Mode 5 lists traffic and time credits.
  AccountModel carol(*f_.ctx, AccountOwner::User, 3);
  // Carol's column 6 holds the unit, in bill order: row 7 is a time credit, row 8 is traffic.
  EXPECT_EQ(Column(carol, 6), (std::vector<std::string>{"Hr", "Mb"}));
}

TEST_P(AccountsTest, EachStatementListsTheCreditsOfItsOwnerAndModeOnly) {
  // Credits of other kinds than the owner's mode, and of a group whose id is a user's.
  ASSERT_TRUE(f_.database.Run(
      "INSERT INTO billing (bill_id, mode, object_id, group_id, date, data, moneydata) VALUES "
      "(20, 2, 1, 0, '2024-03-01 10:00:00', 0, 5), (21, 4, 1, 0, '2024-03-01 10:00:00', 3, 0),"
      "(22, 1, 0, 1, '2024-03-01 10:00:00', 9, 0), (23, 4, 4, 0, '2024-03-01 10:00:00', 2, 0),"
      "(24, 1, 4, 0, '2024-03-01 10:00:00', 7, 0), (25, 2, 0, 90, '2024-03-01 10:00:00', 0, 5),"
      "(26, 1, 0, 91, '2024-03-01 10:00:00', 6, 0)"));
  Start(false);
  struct Case {
    AccountOwner owner;
    int id;
    std::vector<std::string> credits;  // the "Credit" column
  };
  // Each owner's list keeps only the rows whose mode its own mode lists. Bills 20 and 21 are not
  // alice's, and 24 is not dave's. Bill 22 belongs to group id 1, not to user 1. Group 90 skips
  // bill 25 because it is mode 2, and group 91 skips bill 26 because it is mode 1. Carol, with
  // mode 5, gets both the mode-4 and the mode-1 row.
  const Case cases[] = {
      {AccountOwner::User, 1, {"50.00", "10.00", "5.00"}},
      {AccountOwner::User, 2, {"30.00", "200.00", "Unlim"}},
      {AccountOwner::User, 3, {"2.00", "8.00"}},
      {AccountOwner::User, 4, {"2.00"}},
      {AccountOwner::Group, 90, {"25.00"}},
      {AccountOwner::Group, 91, {"15.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AccountModel m(*f_.ctx, c.owner, c.id);
    EXPECT_EQ(Column(m, 3), c.credits);
  }
}

// reason is the blockreason set on the user before the credit. released is whether the user ends
// up unblocked with exactly one UnBlockUser call.
struct CreditCase {
  const char* name;
  int user;
  int reason;
  NewCredit credit;
  const char* row;  // NewCreditRow()
  bool released;
};

TEST_P(AccountsTest, UserCreditsAreStoredAndReleaseTheUserByTheRules) {
  // curuse 2 puts the second currency in use at 2.5 to one. Provider rows store that rate even for
  // traffic, while the unlimited rows store 0.
  f_.settings->SetText("", "curuse", "2");
  f_.settings->SetText("", "currencyrate", "2.5");
  const CreditCase cases[] = {
      {"traffic", 1, 2, {CreditKind::Traffic, 20, true, ""}, "1 1 0 8 0 20 0 0 0 |0", true},
      {"traffic, administrator's block",
       1,
       3,
       {CreditKind::Traffic, 20, true, ""},
       "1 1 0 8 0 20 0 0 0 |0",
       false},
      {"time", 3, 2, {CreditKind::Time, 1.5, true, ""}, "4 3 0 0 5 1.5 0 0 0 |0", true},
      {"provider traffic expiring",
       2,
       2,
       {CreditKind::ProviderTraffic, 100, false, "2024.04.30"},
       "2 2 0 0 0 100 0 2.5 0 2024.04.30|0",
       true},
      // 40 typed in the second currency are 16 base units at 2.5 to one.
      {"provider cash",
       2,
       2,
       {CreditKind::ProviderCash, 40, true, ""},
       "2 2 0 0 0 0 16 2.5 1 |0",
       true},
      {"provider unlimited",
       2,
       2,
       {CreditKind::ProviderUnlimited, 0, true, ""},
       "2 2 0 0 0 0 0 0 1 |0",
       false},
      {"provider unlimited expiring",
       2,
       2,
       {CreditKind::ProviderUnlimited, 0, false, "2024.04.30"},
       "2 2 0 0 0 0 0 0 0 2024.04.30|0",
       false},
  };
  Start(true);
  for (const CreditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the seeded credits and a user blocked with the case's reason, so the
    // cases don't see each other's writes.
    ASSERT_TRUE(f_.database.Run("DELETE FROM billing WHERE bill_id > 10"));
    ASSERT_TRUE(
        f_.database.Run("UPDATE users SET blocked = 1, blockreason = " + std::to_string(c.reason) +
                        " WHERE user_id = " + std::to_string(c.user)));
    f_.calls.clear();
    AccountModel m(*f_.ctx, AccountOwner::User, c.user);
    const size_t before = m.Rows().size();
    // ProviderDialog picks the method the matching dialog would call. Corporate credits pass only
    // whether the credit is time, and the amount.
    ASSERT_TRUE(m.ProviderDialog()
                    ? m.AddProviderCredit(c.credit)
                    : m.AddCorporateCredit(c.credit.kind == CreditKind::Time, c.credit.amount));
    // Only one credit can be added per opening. It shows as "New" at once, but nothing reaches
    // billing until Accept.
    EXPECT_FALSE(m.AddEnabled());
    ASSERT_EQ(m.Rows().size(), before + 1);
    EXPECT_EQ(m.Rows().back().cells.back(), "New");
    EXPECT_EQ(Scalar("SELECT count(*) FROM billing WHERE bill_id > 10"), "0");
    m.Accept();
    EXPECT_EQ(NewCreditRow(), c.row);
    EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = " + std::to_string(c.user)),
              c.released ? "0" : "1");
    const Calls released{"UnBlockUser " + std::to_string(c.user)};
    EXPECT_EQ(f_.calls, c.released ? released : Calls{});
  }
}

// Group 90's traffic credit records the group's traffic_use row 7. Accepting it releases the group
// and each of its blocked users, alice and carol, with one UnBlockUser call each.
TEST_P(AccountsTest, GroupCreditsReleaseTheGroupAndItsUsers) {
  Start(true);
  {
    AccountModel m(*f_.ctx, AccountOwner::Group, 90);
    EXPECT_FALSE(m.AddCorporateCredit(true, 5));  // groups have no time credit
    ASSERT_TRUE(m.AddCorporateCredit(false, 30));
    m.Accept();
  }
  EXPECT_EQ(NewCreditRow(), "1 0 90 7 0 30 0 0 0 |0");
  EXPECT_EQ(Scalar("SELECT blocked FROM groups WHERE group_id = 90"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE group_id = 90 AND blocked = 1"), "0");
  EXPECT_EQ(f_.calls, (Calls{"UnBlockUser 1", "UnBlockUser 3"}));

  // An unlimited credit releases nobody; the administrator's block outlasts a cash credit.
  f_.calls.clear();
  {
    AccountModel m(*f_.ctx, AccountOwner::Group, 91);
    ASSERT_TRUE(m.AddProviderCredit({CreditKind::ProviderUnlimited, 0, true, ""}));
    m.Accept();
  }
  // The unlimited credit left group 91 blocked. Blockreason 3 then keeps it blocked after a cash
  // credit, with no gateway call. The count of 3 is the seeded bill 10 plus the two new credits.
  EXPECT_EQ(Scalar("SELECT blocked FROM groups WHERE group_id = 91"), "1");
  ASSERT_TRUE(f_.database.Run("UPDATE groups SET blockreason = 3 WHERE group_id = 91"));
  {
    AccountModel m(*f_.ctx, AccountOwner::Group, 91);
    ASSERT_TRUE(m.AddProviderCredit({CreditKind::ProviderCash, 10, true, ""}));
    m.Accept();
  }
  EXPECT_EQ(Scalar("SELECT blocked FROM groups WHERE group_id = 91"), "1");
  EXPECT_TRUE(f_.calls.empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM billing WHERE group_id = 91"), "3");
}

TEST_P(AccountsTest, CancelWritesNothingAndOneCreditIsAddedAndClosedPerOpening) {
  Start(true);
  {
    AccountModel m(*f_.ctx, AccountOwner::User, 1);
    // With no row selected, CloseCredit refuses and shows kMsgSelectCredit.
    EXPECT_FALSE(m.CloseCredit(std::nullopt));
    EXPECT_EQ(f_.prompter.shown.back().text, AccountModel::kMsgSelectCredit);
    // Zero is refused with its message; the dialog stays open.
    EXPECT_FALSE(m.AddCorporateCredit(false, 0));
    EXPECT_EQ(f_.prompter.shown.back().text, AccountModel::kMsgPositive);
    EXPECT_FALSE(m.AddCorporateCredit(true, 1));  // mode 1 has no time credit
    ASSERT_TRUE(m.AddCorporateCredit(false, 5));
    // A second add in the same opening is refused. The new row is numbered 4, after the three
    // listed credits, and is dated from the fixed clock.
    EXPECT_FALSE(m.AddCorporateCredit(false, 5));
    EXPECT_EQ(m.Rows().back().cells, (std::vector<std::string>{"4", "15.03.2024", "12:00:00", "5.0",
                                                               "0", "5.0", "Mb", "New"}));
    // CloseCredit takes a row position. Closing row 0 only marks it "Closed" in the list, and
    // after that no further close is allowed in this opening.
    ASSERT_TRUE(m.CloseCredit(0));
    EXPECT_FALSE(m.CloseEnabled());
    EXPECT_EQ(m.Rows()[0].cells.back(), "Closed");
    // The list rebuilt keeps both.
    m.SetOnlyActive(true);
    EXPECT_EQ(m.Rows().front().cells.back(), "Closed");
    EXPECT_EQ(m.Rows().back().cells.back(), "New");
  }
  // Leaving without Accept writes nothing: no new bill, and bill 1 stays open.
  EXPECT_EQ(Scalar("SELECT count(*) FROM billing"), "10");
  EXPECT_EQ(Scalar("SELECT closed FROM billing WHERE bill_id = 1"), "0");
  EXPECT_TRUE(f_.calls.empty());

  AccountModel m(*f_.ctx, AccountOwner::User, 2);
  // A provider cash credit of nothing would read as unlimited to the gateway.
  EXPECT_FALSE(m.AddProviderCredit({CreditKind::ProviderCash, 0, true, ""}));
  // Row 1 of bob's list is bill 5. Accept writes its closing and adds no bill.
  ASSERT_TRUE(m.CloseCredit(1));
  m.Accept();
  EXPECT_EQ(Scalar("SELECT closed FROM billing WHERE bill_id = 5"), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM billing"), "10");
}

}  // namespace
}  // namespace qm::console
