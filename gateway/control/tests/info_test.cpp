// AuthServer::GetInfo through the socket, on every database backend.
#include <map>
#include <string>

#include "fixture.h"
#include "qm/db/periods.h"

namespace qm::gw::testing {
namespace {

namespace info = control::info;

// Helpers read the returned record field by field by name and write period rows through the same
// `GatewayPeriods` code the gateway uses.
class InfoTest : public GatewayTest {
 protected:
  // A record as the portal sends it: empty, with two fields the gateway never writes.
  static control::_USERINFO Record() {
    // The two fields set to "keep" let each test check that `GetInfo` leaves them as the portal
    // sent them.
    control::_USERINFO ui = control::EmptyUserInfo();
    control::SetField(ui.szMode, "keep");
    control::SetField(ui.szGroupTrafficLimit, "keep");
    return ui;
  }
  static std::map<std::string, std::string> Fields(const control::_USERINFO& ui) {
    // Walks the field table by offset; `strnlen` stops at the field's capacity, so a field with no
    // terminator comes back at its full capacity.
    std::map<std::string, std::string> out;
    const char* base = reinterpret_cast<const char*>(&ui);
    for (const control::UserInfoField& f : control::kUserInfoFields) {
      out[std::string(f.name)] = std::string(base + f.offset, strnlen(base + f.offset, f.capacity));
    }
    return out;
  }
  // Only the names in `want` are checked. An unknown name makes `at` throw, which fails the test
  // instead of passing silently.
  void ExpectFields(const control::_USERINFO& ui, const std::map<std::string, std::string>& want) {
    const auto got = Fields(ui);
    for (const auto& [name, value] : want) {
      EXPECT_EQ(got.at(name), value) << name;
    }
  }
  // The allowance row in force for `when`, made the way the gateway makes it; its data set.
  void PeriodRow(bool time, uint32_t user, int period, double data, int y, int m, int d) {
    ManualClock at;
    at.SetLocal(y, m, d);
    db::DbSession s;
    s.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(s.Connect(db_.ConnectionString(), "", ""));
    db::GatewayPeriods p(s, nullptr, at);
    const uint32_t id = time ? p.FindUserTimeRow(user, period) : p.FindUserTrafficRow(user, period);
    // A zero id means no row was found or opened, and the update below would touch nothing.
    ASSERT_NE(id, 0u);
    s.BindReal(1, data);
    s.BindInt(2, id);
    s.Execute(time ? "UPDATE time_use SET data = (?) WHERE time_id = (?)"
                   : "UPDATE traffic_use SET data = (?) WHERE traf_id = (?)",
              db::FetchFirst);
    s.Disconnect();
  }
  // Returns the text "no connection" when it cannot connect, so a comparison against an expected
  // value still fails.
  std::string Scalar(const std::string& sql) {
    db::DbSession s;
    s.SetErrorSink(nullptr, nullptr);
    if (!s.Connect(db_.ConnectionString(), "", "")) return "no connection";
    s.Execute(sql, db::FetchFirst);
    std::string v = s.ColumnText(1);
    s.Disconnect();
    return v;
  }
};
INSTANTIATE_TEST_SUITE_P(Db, InfoTest, ::testing::ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

// Minutes are cut, not rounded: 0.9999 h is 59.99 min, shown as "59 min", and 1.9999 h is shown as
// "1 hr 59 min". Below one hour only minutes appear, and -0.5 h gives "-30 min".
TEST(TimeFormTest, WholeHoursAndMinutesCut) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 min"},          {0.5, "30 min"},        {0.9999, "59 min"},      {1, "1 hr 0 min"},
      {2.75, "2 hr 45 min"}, {25.5, "25 hr 30 min"}, {1.9999, "1 hr 59 min"}, {-0.5, "-30 min"},
  };
  for (const auto& [hours, text] : cases) EXPECT_EQ(TimeForm(hours), text) << hours;
}

// In mode 0, Alice's two traffic rows add up to 1.5 + 2.25 = 3.75, shown as "3.750 Mb" with
// `senddata` left out, and her time rows add up to 0.25 + 0.5 = 0.75 h, which is "45 min". Every
// allowance field reads "No limit" or "N/A".
TEST_P(InfoTest, ModeZeroAndTheDomainSplit) {
  Sql("INSERT INTO traffic_use (user_id, period, current_time, data, senddata) VALUES "
      "(1, 0, '2024-05-01', 1.5, 100)");
  Sql("INSERT INTO traffic_use (user_id, period, current_time, data, senddata) VALUES "
      "(1, 0, '2024-05-02', 2.25, 100)");
  Sql("INSERT INTO traffic_use (user_id, period, current_time, data) VALUES "
      "(2, 0, '2024-05-02', 99)");
  Sql("INSERT INTO time_use (user_id, period, current_time, data) VALUES (1, 0, '2024-05-01', "
      "0.25)");
  Sql("INSERT INTO time_use (user_id, period, current_time, data) VALUES (1, 0, '2024-05-02', "
      "0.5)");
  // Start comes after the inserts so the gateway finds the rows already there.
  Start();
  control::_USERINFO ui = Record();
  ASSERT_EQ(Info("alice", "alice-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szUserName", "alice"},
                    {"szDomain", "OFFICE"},
                    {"szIpAddr", kAliceIp},
                    {"szMACAddr", "00aa00000001"},
                    {"szMode", "keep"},
                    {"szGroupTrafficLimit", "keep"},
                    {"szTrafficUsedOverall", "3.750 Mb"},
                    {"szTimeUsedOverall", "45 min"},
                    {"szTrafficLimit", "No limit"},
                    {"szTimeLimit", "No limit"},
                    {"szAccPeriod", "N/A"},
                    {"szAccBalance", "N/A"},
                    {"szTrafficLeft", "N/A"},
                    {"szTimeLeft", "N/A"},
                    {"szTrafficUsedAccPeriod", "N/A"},
                    {"szTimeUsedAccPeriod", "N/A"},
                    {"szPricePerMb", "N/A"}});
  // A user name without a domain.
  ui = Record();
  ASSERT_EQ(Info("bob", "bob-pw", &ui), info::kFilled);
  ExpectFields(ui,
               {{"szUserName", "bob"}, {"szDomain", "N/A"}, {"szTrafficUsedOverall", "99.000 Mb"}});
}

// Alice has a daily allowance of 100. Only her open mode-1 billing row counts, as a credit of 50 −
// 10 = 40; the closed row and the mode-4 row are left out, so 40 + 100 − 30.5 = 109.5 is left.
TEST_P(InfoTest, TrafficAllowance) {
  Sql("UPDATE users SET mode = 1, trafperiod = 1, traflim = 100, timelim = 7 WHERE user_id = 1");
  // Bob's monthly limit is 10 and his only billing row is closed, so using 20 leaves "0.00 Mb"
  // rather than a negative amount.
  Sql("UPDATE users SET mode = 1, trafperiod = 2, traflim = 10 WHERE user_id = 2");
  Sql("INSERT INTO billing (mode, object_id, data, usage, closed) VALUES (1, 1, 50, 10, 0)");
  Sql("INSERT INTO billing (mode, object_id, data, usage, closed) VALUES (1, 1, 20, 0, 1)");
  Sql("INSERT INTO billing (mode, object_id, data, usage, closed) VALUES (4, 1, 99, 0, 0)");
  Sql("INSERT INTO billing (mode, object_id, data, usage, closed) VALUES (1, 2, 0, 0, 1)");
  PeriodRow(false, 1, 1, 30.5, 2024, 5, 15);
  // A row dated earlier in the same month is still the month's row on the fixture's day, so its 20
  // counts.
  PeriodRow(false, 2, 2, 20, 2024, 5, 3);
  Start();
  control::_USERINFO ui = Record();
  ASSERT_EQ(Info("alice", "alice-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szAccPeriod", "Day"},
                    {"szTrafficUsedAccPeriod", "30.500 Mb"},
                    {"szTrafficLeft", "109.50 Mb"},  // open credit 40 + 100 - 30.5
                    {"szTrafficLimit", "100.00 Mb"},
                    {"szTimeLimit", "7 Hr"},
                    {"szPricePerMb", "N/A"},
                    {"szAccBalance", "N/A"},
                    {"szTimeLeft", "N/A"},
                    {"szTimeUsedAccPeriod", "N/A"},
                    {"szMode", "keep"}});
  // Over the limit without a credit: nothing left.
  ui = Record();
  ASSERT_EQ(Info("bob", "bob-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szAccPeriod", "Month"},
                    {"szTrafficUsedAccPeriod", "20.000 Mb"},
                    {"szTrafficLeft", "0.00 Mb"},
                    {"szTrafficLimit", "10.00 Mb"}});
}

// Only the first open mode-2 row counts as money, giving a balance of 10 − 4 = 6. At a price of
// 0.5, the traffic left is 6 / 0.5 = 12.
TEST_P(InfoTest, MoneyAccountAtThePriceOfNow) {
  Sql("UPDATE users SET mode = 2, trafperiod = 2 WHERE user_id = 2");
  Sql("INSERT INTO billing (mode, object_id, moneydata, moneyusage, data, closed) VALUES "
      "(2, 2, 10, 4, 0, 0)");
  Sql("INSERT INTO billing (mode, object_id, moneydata, moneyusage, data, closed) VALUES "
      "(2, 2, 5, 0, 3, 0)");  // a traffic credit bought with money: not money
  Sql("INSERT INTO billing (mode, object_id, moneydata, moneyusage, data, closed) VALUES "
      "(2, 2, 7, 0, 0, 1)");  // closed
  Set("Price", "trafprice", "0.5");
  Start();
  control::_USERINFO ui = Record();
  ASSERT_EQ(Info("bob", "bob-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szAccBalance", "6.00"},
                    {"szPricePerMb", "0.50"},
                    {"szTrafficLeft", "12.000"},
                    {"szAccPeriod", "N/A"},
                    {"szTrafficLimit", "N/A"},
                    {"szTimeLimit", "N/A"},
                    {"szTimeLeft", "N/A"},
                    {"szTrafficUsedAccPeriod", "N/A"},
                    {"szTimeUsedAccPeriod", "N/A"}});
  // The console sets another price while the gateway runs.
  Set("Price", "trafprice", "0");
  ui = Record();
  ASSERT_EQ(Info("bob", "bob-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szPricePerMb", "0.00"}, {"szTrafficLeft", "N/A"}});
}

// The open mode-4 billing row gives a time credit of 3 − 1 = 2 h, so 2 + 10 − 2.5 = 9.5 h is left,
// shown as "9 hr 30 min". The traffic fields read "No limit" or "N/A".
TEST_P(InfoTest, TimeAllowance) {
  Sql("UPDATE users SET mode = 4, trafperiod = 2, timelim = 10 WHERE user_id = 1");
  Sql("INSERT INTO billing (mode, object_id, data, usage, closed) VALUES (4, 1, 3, 1, 0)");
  PeriodRow(true, 1, 2, 2.5, 2024, 5, 2);
  Start();
  control::_USERINFO ui = Record();
  ASSERT_EQ(Info("alice", "alice-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szAccPeriod", "Month"},
                    {"szTimeLimit", "10 Hr"},
                    {"szTimeUsedAccPeriod", "2 hr 30 min"},
                    {"szTimeLeft", "9 hr 30 min"},  // open credit 2 + 10 - 2.5
                    {"szTrafficLimit", "No limit"},
                    {"szTrafficLeft", "N/A"},
                    {"szTrafficUsedAccPeriod", "N/A"},
                    {"szPricePerMb", "N/A"},
                    {"szAccBalance", "N/A"}});
}

// With no billing rows there is no credit: traffic left is 100 − 30.5 = 69.5, and time left is 3 −
// 0.5 = 2.5 h, shown as "2 hr 30 min".
TEST_P(InfoTest, TrafficAndTimeAllowance) {
  Sql("UPDATE users SET mode = 5, trafperiod = 1, traflim = 100, timelim = 3 WHERE user_id = 1");
  PeriodRow(false, 1, 1, 30.5, 2024, 5, 15);
  PeriodRow(true, 1, 1, 0.5, 2024, 5, 15);
  Start();
  control::_USERINFO ui = Record();
  ASSERT_EQ(Info("alice", "alice-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szTrafficLeft", "69.50 Mb"},
                    {"szTrafficLimit", "100.00 Mb"},
                    {"szTimeLimit", "3 Hr"},
                    {"szTimeUsedAccPeriod", "30 min"},
                    {"szTimeLeft", "2 hr 30 min"},
                    {"szAccPeriod", "Day"}});
}

// Bob's login is deleted, so "quiet" is the only login for user 2. A right password gives
// `kNoStatistics`, and a wrong one gives `kWrongLogin` first. The last check shows that none of
// the four calls wrote to the record.
TEST_P(InfoTest, NoStatisticsForThisLogin) {
  AddLogin("quiet", "q", 2, 0, 0, 0, "", "", /*allowstats=*/0);
  Sql("DELETE FROM logins WHERE login = 'bob'");
  Start();
  control::_USERINFO ui = Record();
  EXPECT_EQ(Info("quiet", "q", &ui), info::kNoStatistics);
  EXPECT_EQ(Info("quiet", "wrong", &ui), info::kWrongLogin);
  EXPECT_EQ(Info("newbie", "newbie-pw", &ui), info::kNoStatistics);  // no user yet
  EXPECT_EQ(Info("newbie", "wrong", &ui), info::kWrongLogin);
  ExpectFields(ui, {{"szUserName", ""}, {"szMode", "keep"}});
}

TEST_P(InfoTest, AskingInANewMonthOpensItAndReleasesTheUser) {
  Sql("UPDATE users SET mode = 1, trafperiod = 2, traflim = 10, blocked = 1, blockreason = 2 "
      "WHERE user_id = 1");
  // Last month's row holds 50 against a limit of 10, which is what keeps Alice blocked when the
  // gateway loads.
  PeriodRow(false, 1, 2, 50, 2024, 4, 20);  // last month's row, used up
  Sql("UPDATE users SET blocked = 1 WHERE user_id = 1");
  Start();
  // Confirms that Alice loads blocked, so the checks after `Info` show that `GetInfo` itself
  // released her.
  ASSERT_TRUE(Tables([](GatewayTables& t) { return t.users[kAliceSlot].blocked; }));
  control::_USERINFO ui = Record();
  // Asking in a new month opens a fresh row with 0 used, so all 10 is left. The user is released
  // in the tables, in the driver record and in the database.
  ASSERT_EQ(Info("alice", "alice-pw", &ui), info::kFilled);
  ExpectFields(ui, {{"szTrafficUsedAccPeriod", "0.000 Mb"}, {"szTrafficLeft", "10.00 Mb"}});
  EXPECT_FALSE(Tables([](GatewayTables& t) { return t.users[kAliceSlot].blocked; }));
  EXPECT_EQ(DriverRecord(kAliceSlot).blocked, 0);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "0");
}

}  // namespace
}  // namespace qm::gw::testing
