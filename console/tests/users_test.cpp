// The user list's commands, the "User properties" sheet and the statistics windows without a
// screen, on SQLite and PostgreSQL: what each writes, in which order against the gateway's calls,
// the questions and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "console_fixture.h"
#include "qm/console/group_choice.h"
#include "qm/console/limit_dialogs.h"
#include "qm/console/statistics.h"
#include "qm/console/user_commands.h"
#include "qm/console/user_properties.h"
#include "qm/db/rows.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;
using Calls = std::vector<std::string>;

// Logs each call with what another session reads in the database at that moment.
class RecordingRemote : public control::IRemoteAdmin {
 public:
  using Probe = std::function<std::string(const std::string& method, int id)>;
  // Keeps a reference to the test's call log, so that vector must outlive every remote the gateway
  // link creates; the probe may be empty, and then entries carry no bracket.
  RecordingRemote(Calls& log, Probe probe) : log_(log), probe_(std::move(probe)) {}
  // The three id-taking calls share Log, so each entry reads as the method, a space and the id,
  // plus the probe's bracket when it returns text.
  control::CallResult BlockUser(int32_t id) override { return Log("BlockUser", id); }
  control::CallResult UnBlockUser(int32_t id) override { return Log("UnBlockUser", id); }
  control::CallResult ReloadUserConf(int32_t id) override { return Log("ReloadUserConf", id); }
  // UpdateLogin carries a login instead of an id, so it skips Log and the probe; an entry looks
  // like "UpdateLogin alice".
  control::CallResult UpdateLogin(std::string_view login) override {
    log_.push_back("UpdateLogin " + std::string(login));
    return control::CallResult::Ok;
  }
  control::CallResult UpdateUserParam(int32_t id) override { return Log("UpdateUserParam", id); }

 private:
  // The probe runs at the moment of the call, before the entry is stored, so it can read what the
  // console has written at that point in its sequence, e.g. "UpdateUserParam 1 [users 0, traffic
  // 1]". Every call returns Ok, so these tests never see a refused gateway call.
  control::CallResult Log(const std::string& method, int32_t id) {
    std::string entry = method + " " + std::to_string(id);
    if (probe_) {
      const std::string seen = probe_(method, id);
      if (!seen.empty()) entry += " [" + seen + "]";
    }
    log_.push_back(entry);
    return control::CallResult::Ok;
  }
  Calls& log_;
  Probe probe_;
};

// Users 1 to 5: 4 and 5 unmonitored, 2 virtual, 2 and 5 in group 80, which the tests list as
// "Everybody". Alice has two logins and carol one; alice and carol each hold traffic, siteaccess
// and billing rows, so removing one can be checked against the other's rows staying.
constexpr const char* kSeed =
    "INSERT INTO groups (group_id, name, descrip) VALUES (90, 'Office', 'Desks'), (91, 'Lab', '');"
    "INSERT INTO users (user_id, username, stationname, fullname, descrip, ip_addr, mac_addr, "
    "group_id, monitored, virtual, blocked, blockreason, mode, authreq) VALUES "
    "(1, 'OFFICE\\alice', 'WS-A', 'Alice Smith', 'Desk 4', '10.0.0.1', '00AA11BB22CC', 90, 1, 0, "
    "0, 0, 0, 1),"
    "(2, 'bob', 'WS-B', '', '', '10.0.0.2', 'aabbccddeeff', 80, 1, 1, 0, 0, 0, 0),"
    "(3, 'carol', 'WS-C', 'Carol', '', '10.0.0.3', '0011223344FF', 90, 1, 0, 0, 0, 0, 0),"
    "(4, 'dave', 'WS-D', '', '', '10.0.0.4', '', 91, 0, 0, 0, 0, 0, 0),"
    "(5, 'eve', 'WS-E', '', '', '10.0.0.5', '', 80, 0, 0, 0, 0, 0, 0);"
    "INSERT INTO logins (login, userid) VALUES ('alice', 1), ('alice2', 1), ('carol', 3);"
    "INSERT INTO traffic_use (user_id, period, current_time, data, senddata) VALUES "
    "(3, 0, '2024-03-14', 5, 1), (3, 0, '2024-03-15', 7, 2), (1, 0, '2024-03-15', 1, 1);"
    "INSERT INTO time_use (user_id, period, current_time, data) VALUES (3, 0, '2024-03-15', 2);"
    "INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES "
    "(3, 1, 80, '2024.03.15 10:00:00'), (1, 1, 80, '2024.03.15 10:00:00');"
    "INSERT INTO billing (mode, object_id, data) VALUES (1, 3, 10), (1, 1, 10)";

// Each instance runs every test against one backend from AvailableBackends.
class UsersTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The order matters: the database must be open before the clock is set and the seed runs, and
  // the observer connects last, to the same connection string.
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    f_.clock.SetLocal(2024, 3, 15);
    ASSERT_TRUE(f_.database.Run(kSeed));
    // observer_ is a second session beside the console's, so the checks read what another
    // connection sees rather than what the console holds in memory.
    observer_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(observer_.Connect(f_.database.ConnectionString(), "", ""));
  }

  // Started with the gateway running and reachable (calls logged) or stopped.
  void Start(bool connected) {
    // The factory builds a new RecordingRemote each time the link asks for one, handing it calls_
    // and a copy of probe_ as it stands then; tests that use a probe set it before Start.
    f_.link = std::make_unique<GatewayLink>([this]() -> std::unique_ptr<control::IRemoteAdmin> {
      return std::make_unique<RecordingRemote>(calls_, probe_);
    });
    // The context is rebuilt on every call, so a second Start in one test replaces the link and
    // context, and models made afterwards use the new state.
    f_.ctx = std::make_unique<AppContext>(*f_.settings, f_.session, *f_.link, f_.service,
                                          f_.prompter, f_.pacer, f_.clock);
    f_.service.state = connected ? ServiceState::Running : ServiceState::Stopped;
    f_.Start();
    // The ASSERT only returns from Start, not from the calling test.
    ASSERT_EQ(f_.ctx->Connected(), connected);
  }

  // What the other session reads now.
  std::string Scalar(const std::string& sql) {
    // Column indexes are 1-based here: column 1 is the first selected column of the first row.
    observer_.Execute(sql, db::FetchFirst);
    return observer_.ColumnText(1);
  }
  std::string UserField(int user, const std::string& column) {
    return Scalar("SELECT " + column + " FROM users WHERE user_id = " + std::to_string(user));
  }
  // The caller passes a table name plus any WHERE clause, e.g. "users WHERE monitored = 0"; stoi
  // throws if the text is not a number.
  int Count(const std::string& sql) { return std::stoi(Scalar("SELECT count(*) FROM " + sql)); }
  // Writes go through the fixture's own database, not the observer, so the seed-style setup lands
  // where the console reads.
  void Sql(const std::string& sql) { ASSERT_TRUE(f_.database.Run(sql)) << sql; }

  // Members are built in declaration order, so the fixture, and with it the chosen backend, exists
  // before observer_.
  ConsoleFixture f_{GetParam()};
  db::DbSession observer_;
  Calls calls_;
  RecordingRemote::Probe probe_;
};

// QM_DB_BACKEND_NAME gives each instance its backend's name in the test output.
INSTANTIATE_TEST_SUITE_P(Db, UsersTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

// ---- Do not monitor, Remove, Unmonitored ------------------------------------------------------

TEST_P(UsersTest, DoNotMonitorAsksOnceAndMovesEverySelectedUser) {
  // Not connected, so any gateway call would show up in calls_.
  Start(false);
  // Answers are used in order, one per question: No for the first command, Yes for the next two.
  f_.prompter.Script({PromptAnswer::No, PromptAnswer::Yes, PromptAnswer::Yes});
  // Refused: returns false and user 1 stays monitored.
  EXPECT_FALSE(DoNotMonitor(*f_.ctx, {1}));
  EXPECT_EQ(UserField(1, "monitored"), "1");
  EXPECT_TRUE(DoNotMonitor(*f_.ctx, {1, 2, 3}));
  // User 4 is already unmonitored, yet the question is still asked; the count decides the singular
  // or plural text.
  EXPECT_TRUE(DoNotMonitor(*f_.ctx, {4}));
  EXPECT_EQ(f_.prompter.Texts(),
            (Calls{"This will move this user to the unmonitored list. Continue?",
                   "This will move these users to the unmonitored list. Continue?",
                   "This will move this user to the unmonitored list. Continue?"}));
  // All five end unmonitored: 1, 2 and 3 moved, and 4 and 5 from the seed.
  EXPECT_EQ(Count("users WHERE monitored = 0"), 5);
  EXPECT_TRUE(calls_.empty());
}

// No keeps every row; Yes then deletes user 3's row and its counters, site visits and credits.
TEST_P(UsersTest, RemoveDeletesTheUsersRowsAndUnbindsItsLogins) {
  Start(false);
  f_.prompter.Script({PromptAnswer::No, PromptAnswer::Yes});
  EXPECT_FALSE(RemoveUsers(*f_.ctx, {3}));
  EXPECT_EQ(Count("users WHERE user_id = 3"), 1);
  EXPECT_TRUE(RemoveUsers(*f_.ctx, {3}));
  EXPECT_EQ(f_.prompter.Texts(),
            (Calls{"This will delete this user and all corresponding information. Continue?",
                   "This will delete this user and all corresponding information. Continue?"}));
  for (const char* rows :
       {"users WHERE user_id = 3", "traffic_use WHERE user_id = 3", "time_use WHERE user_id = 3",
        "siteaccess WHERE user_id = 3", "billing WHERE object_id = 3", "logins WHERE userid = 3"})
    EXPECT_EQ(Count(rows), 0) << rows;
  // The login row itself stays but is unbound, its userid set to 0, which is why the count by
  // userid above is zero.
  EXPECT_EQ(Scalar("SELECT userid FROM logins WHERE login = 'carol'"), "0");
  // Another user's rows stay.
  for (const char* rows : {"users WHERE user_id = 1", "traffic_use WHERE user_id = 1",
                           "siteaccess WHERE user_id = 1", "billing WHERE object_id = 1"})
    EXPECT_EQ(Count(rows), 1) << rows;
  // Offline: the removal writes only the database.
  EXPECT_TRUE(calls_.empty());
}

TEST_P(UsersTest, RemoveReachesTheGatewayBetweenTheUsersRowAndItsCounters) {
  // Probes only UpdateUserParam calls, counting the user's row and its traffic rows at that
  // moment.
  probe_ = [this](const std::string& method, int id) -> std::string {
    if (method != "UpdateUserParam") return "";
    const std::string u = std::to_string(id);
    return "users " + std::to_string(Count("users WHERE user_id = " + u)) + ", traffic " +
           std::to_string(Count("traffic_use WHERE user_id = " + u));
  };
  Start(true);
  // One question covers both users (plural text); user 1 has two logins and user 2 has none.
  EXPECT_TRUE(RemoveUsers(*f_.ctx, {1, 2}));
  // The gateway forgets the user once its row is gone and before the counters go, so whatever
  // its last pass wrote is removed too; the logins bound to it are read again.
  EXPECT_EQ(calls_, (Calls{"UpdateUserParam 1 [users 0, traffic 1]", "UpdateLogin alice",
                           "UpdateLogin alice2", "UpdateUserParam 2 [users 0, traffic 0]"}));
  EXPECT_EQ(f_.prompter.Texts(),
            (Calls{"This will delete these users and all corresponding information. Continue?"}));
  // After the command both user 1's counters and the binding of its logins are gone.
  EXPECT_EQ(Count("traffic_use WHERE user_id = 1"), 0);
  EXPECT_EQ(Count("logins WHERE userid = 1"), 0);
}

TEST_P(UsersTest, UnmonitoredUsersComeBackToMonitoring) {
  Start(false);
  // Entries are built from the rows with monitored = 0 when the model is made, shown as name and
  // address.
  UnmonitoredModel m(*f_.ctx);
  std::vector<std::string> texts;
  for (const auto& e : m.Entries()) texts.push_back(e.text);
  // Sorted because the test does not rely on the order of the entries.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (Calls{"dave(10.0.0.4)", "eve(10.0.0.5)"}));
  EXPECT_FALSE(m.MonitorEnabled());
  // Index 7 lies past the two entries, yet selecting it together with valid ones still enables
  // Monitor.
  m.Select({0, 1, 7});
  EXPECT_TRUE(m.MonitorEnabled());
  // Both users go back to monitoring; the list empties and Monitor is disabled again since nothing
  // is selected.
  m.MonitorSelected();
  EXPECT_TRUE(m.Entries().empty());
  EXPECT_FALSE(m.MonitorEnabled());
  EXPECT_EQ(Count("users WHERE monitored = 0"), 0);
}

// ---- Change group, Add group ------------------------------------------------------------------

TEST_P(UsersTest, ChangeGroupChoosesAddsAndDeletesGroups) {
  // Three groups at the start: 80, 90 and 91.
  Start(false);
  ChangeGroupModel m(*f_.ctx);
  ASSERT_EQ(m.Groups().size(), 3u);
  EXPECT_FALSE(m.OkEnabled());
  // With nothing selected, Accept refuses and shows the message checked below.
  EXPECT_FALSE(m.Accept());
  EXPECT_EQ(f_.prompter.Texts(), (Calls{"Select group to change, please"}));

  // Names are compared without letter case; an accepted one is stored and bound to its id.
  EXPECT_FALSE(m.AddGroup("OFFICE"));
  // "OFFICE" matches the stored "Office" and is refused; "Kiosk" is inserted and appended at the
  // end with the id the database gave it.
  EXPECT_TRUE(m.AddGroup("Kiosk"));
  ASSERT_EQ(m.Groups().size(), 4u);
  const GroupChoice kiosk = m.Groups().back();
  EXPECT_EQ(kiosk.name, "Kiosk");
  EXPECT_EQ(std::to_string(kiosk.group_id),
            Scalar("SELECT group_id FROM groups WHERE name = 'Kiosk'"));

  // Selecting the new last entry makes Accept succeed; the group change itself is written by
  // ChangeUsersGroup.
  m.Select(m.Groups().size() - 1);
  ASSERT_TRUE(m.Accept());
  ChangeUsersGroup(*f_.ctx, {1, 2}, kiosk.group_id);
  EXPECT_EQ(Count("users WHERE group_id = " + std::to_string(kiosk.group_id)), 2);

  // Delete: No keeps it; Everybody is refused; another group's users fall back to Everybody.
  f_.prompter.shown.clear();
  f_.prompter.Script({PromptAnswer::No, PromptAnswer::Yes, PromptAnswer::Yes});
  // Kiosk is still selected from the Accept above; No keeps it.
  m.DeleteSelected();
  EXPECT_EQ(m.Groups().size(), 4u);
  for (size_t i = 0; i < m.Groups().size(); ++i)
    if (m.Groups()[i].group_id == 80) m.Select(i);
  // Group 80 is refused after its question is answered Yes, and the list still has four entries.
  m.DeleteSelected();
  EXPECT_EQ(m.Groups().size(), 4u);
  m.Select(m.Groups().size() - 1);
  // Yes deletes Kiosk; its members 1 and 2 move to group 80, while carol in 90 stays.
  m.DeleteSelected();
  EXPECT_EQ(m.Groups().size(), 3u);
  // With the deleted group gone, no selection remains and OK is disabled.
  EXPECT_FALSE(m.OkEnabled());
  EXPECT_EQ(f_.prompter.Texts(), (Calls{"You are going to remove the group. Continue?",
                                        "You are going to remove the group. Continue?",
                                        "You can not delete 'Everybody' group",
                                        "You are going to remove the group. Continue?"}));
  EXPECT_EQ(Count("groups WHERE name = 'Kiosk'"), 0);
  EXPECT_EQ(UserField(1, "group_id"), "80");
  EXPECT_EQ(UserField(2, "group_id"), "80");
  EXPECT_EQ(UserField(3, "group_id"), "90");
}

TEST_P(UsersTest, AddGroupOfTheUserMenuComparesNamesExactly) {
  Start(false);
  // Unlike ChangeGroupModel, this dialog compares names with letter case: "Office" is refused and
  // "office" added.
  AddGroupModel m(*f_.ctx);
  // Static: an empty name disables OK without a model.
  EXPECT_FALSE(AddGroupModel::OkEnabled(""));
  EXPECT_FALSE(m.Accept("Office"));
  EXPECT_EQ(f_.prompter.Texts(), (Calls{"Group with same name already exist"}));
  EXPECT_TRUE(m.Accept("office"));
  // The three groups at the start plus "office".
  EXPECT_EQ(Count("groups"), 4);
}

// ---- Access properties for multiple users -----------------------------------------------------

TEST_P(UsersTest, SetModeAndLimitsForSeveralUsers) {
  Start(false);
  // mode is what Accept writes for the type and options; nullopt marks a refused combination.
  struct Case {
    AccessType type;
    bool traffic, time;
    std::optional<int> mode;  // nullopt: refused
  };
  // Worked mapping: No control 0, Provider 2, Corporate with traffic 1, with time 4, with both 5,
  // and Corporate with neither is refused.
  const Case cases[] = {
      {AccessType::NoControl, false, false, 0}, {AccessType::Provider, false, false, 2},
      {AccessType::Corporate, true, false, 1},  {AccessType::Corporate, false, true, 4},
      {AccessType::Corporate, true, true, 5},   {AccessType::Corporate, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    f_.prompter.shown.clear();
    // Every pass resets all users to 9, so a 9 read afterwards means the pass did not write that
    // column.
    Sql("UPDATE users SET mode = 9, traflim = 9, timelim = 9, trafperiod = 9, timeperiod = 9");
    // Each pass uses a new model on users 1 and 3; user 2 is left out, to check that only the
    // selected users change.
    MultiAccessModel m(*f_.ctx, {1, 3});
    // The start: No control, the options and the Setup group disabled and empty.
    EXPECT_EQ(m.Type(), AccessType::NoControl);
    EXPECT_FALSE(m.OptionsEnabled());
    EXPECT_EQ(m.PeriodText(), "");
    m.SetType(c.type);
    m.SetTrafficControl(c.traffic);
    m.SetTimeControl(c.time);
    m.SetTrafficLimit(300);
    m.SetTimeLimit(40);
    m.SetPeriod(1);
    EXPECT_EQ(m.Accept(), c.mode.has_value());
    if (!c.mode) {
      EXPECT_EQ(f_.prompter.Texts(),
                (Calls{"Please select one of the corporate type access options"}));
      // A refusal writes nothing at all, so mode stays 9.
      EXPECT_EQ(UserField(1, "mode"), "9");
      continue;
    }
    // Limits and period are written for every accepted type, even No control and Provider.
    for (int user : {1, 3}) {
      EXPECT_EQ(UserField(user, "mode"), std::to_string(*c.mode));
      EXPECT_EQ(UserField(user, "traflim"), "300");
      EXPECT_EQ(UserField(user, "timelim"), "40");
      EXPECT_EQ(UserField(user, "trafperiod"), "1");
      EXPECT_EQ(UserField(user, "timeperiod"), "1");
    }
    // The unselected user keeps the reset value.
    EXPECT_EQ(UserField(2, "mode"), "9");
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_P(UsersTest, MultiAccessSetupFollowsTheTypeAndOptions) {
  Start(false);
  MultiAccessModel m(*f_.ctx, {1});
  // Corporate enables the period, which starts on "Month"; the traffic field stays disabled until
  // its option is checked.
  m.SetType(AccessType::Corporate);
  EXPECT_TRUE(m.PeriodEnabled());
  EXPECT_EQ(m.PeriodText(), "Month");
  EXPECT_FALSE(m.TrafficEnabled());
  m.SetTrafficControl(true);
  // A checked option shows 0 as the starting limit, while the unchecked time option shows empty
  // text.
  EXPECT_EQ(m.TrafficText(), "0");
  EXPECT_EQ(m.TimeText(), "");
  // Provider clears the options; back on Corporate they start unchecked.
  m.SetType(AccessType::Provider);
  EXPECT_FALSE(m.TrafficControl());
  EXPECT_EQ(m.PeriodText(), "");
  // Under Provider the options are disabled, so checking one has no effect.
  m.SetTrafficControl(true);
  EXPECT_FALSE(m.TrafficControl());
}

// ---- The shared small dialogs -----------------------------------------------------------------

TEST_P(UsersTest, PeriodLimitAndRateDialogsRefuseWhatTheyCannotTake) {
  Start(false);
  ScriptedPrompter& p = f_.prompter;
  AccountingPeriodModel period(p);
  // Nothing chosen: refused with "Please choose an accounting period".
  EXPECT_FALSE(period.Accept());
  period.Choose(1);
  // Choose(1) makes Accept return 2, while a model given 1 at construction returns 1; the two
  // values differ by one here.
  EXPECT_EQ(period.Accept(), 2);
  EXPECT_EQ(AccountingPeriodModel(p, 1).Accept(), 1);

  LimitModel limit(p, "Mb", 5);
  // Each of the five inputs is refused with the integer message: empty, negative, fractional,
  // letters, and a value past 2147483647.
  for (const char* bad : {"", "-1", "1.5", "abc", "99999999999"}) EXPECT_FALSE(limit.Accept(bad));
  // Spaces around the digits are trimmed before the value is read.
  EXPECT_EQ(limit.Accept(" 250 "), 250);
  EXPECT_EQ(limit.Value(), 250);

  RateModel rate(p);
  // Five non-numbers, including a comma decimal, inf and nan, each give "Please enter a number.";
  // the two that follow parse but fall outside 0 to 65535.
  for (const char* bad : {"", "x", "1,5", "inf", "nan"}) EXPECT_FALSE(rate.Accept(bad)) << bad;
  for (const char* bad : {"-0.5", "65536"}) EXPECT_FALSE(rate.Accept(bad)) << bad;
  // The rate keeps its full value; only FormatPrice rounds it to two decimals.
  EXPECT_EQ(rate.Accept("12.346"), 12.346);
  EXPECT_EQ(FormatPrice(rate.Value()), "12.35");
  std::map<std::string, int> messages;
  // Every message, whatever the dialog, carries the same application caption; the counts below add
  // up to all the refusals above.
  for (const auto& s : p.shown) {
    EXPECT_EQ(s.caption, "Quellmark");
    ++messages[s.text];
  }
  EXPECT_EQ(messages,
            (std::map<std::string, int>{{"Please choose an accounting period", 1},
                                        {"Please enter an integer between 0 and 2147483647.", 5},
                                        {"Please enter a number.", 5},
                                        {"Please enter a number between 0 and 65535.", 2}}));

  PriceSetting price;
  // The false first argument leaves the own price off, so the global price is in use, the price
  // field is disabled and shown blank, and the 3.5 is kept for later.
  price.Load(false, 3.5);
  EXPECT_TRUE(price.UseGlobal());
  EXPECT_FALSE(price.PriceEnabled());
  EXPECT_EQ(price.PriceText(), "");
  price.SetUseGlobal(false);
  // Turning the global price off reveals the loaded 3.5, formatted with two decimals.
  EXPECT_TRUE(price.OwnPrice());
  EXPECT_EQ(price.PriceText(), "3.50");
}

// ---- Statistics -------------------------------------------------------------------------------

TEST(FourDecimalFigureTest, KeepsFourCharacters) {
  // The results fit rounding to two decimals and then keeping the first four characters: 9.99996
  // gives 10.00, cut to 10.0; 123.4567 gives 123.46, cut to "123."; 12345.6 gives 12345.60, cut to
  // 1234.
  const std::pair<double, const char*> cases[] = {
      {0.05, "0.05"},    {0.5, "0.50"}, {12.3456, "12.3"}, {123.4567, "123."}, {1234.5, "1234"},
      {12345.6, "1234"}, {0, "0.00"},   {0.00004, "0.00"}, {9.99996, "10.0"}};
  for (const auto& [value, shown] : cases) EXPECT_EQ(FourDecimalFigure(value), shown) << value;
  // TwoDecimalFigure rounds the same way but does not cut: 1234.567 becomes 1234.57.
  EXPECT_EQ(TwoDecimalFigure(1234.567), "1234.57");
}

TEST_P(UsersTest, UserStatisticsByMode) {
  // Every user has 5 Mb received and 3 Mb sent over two days, a month row of 1.25 Mb with a
  // credit that used 0.5 Mb, and a month time row of 2 hours with a credit that used 0.25.
  Sql("DELETE FROM traffic_use; DELETE FROM time_use; DELETE FROM billing");
  for (int user = 1; user <= 5; ++user) {
    const std::string u = std::to_string(user);
    Sql("INSERT INTO traffic_use (user_id, period, current_time, data, senddata) VALUES (" + u +
        ", 0, '2024-03-14', 2, 1), (" + u + ", 0, '2024-03-15', 3, 2), (" + u +
        ", 2, '2024-03-01', 1.25, 0)");
    Sql("INSERT INTO time_use (user_id, period, current_time, data) VALUES (" + u +
        ", 2, '2024-03-01', 2)");
  }
  // Links each traffic credit to its user's month row through traf_id, using 0.5 Mb of it.
  Sql("INSERT INTO billing (mode, object_id, trafid, usage) SELECT 1, user_id, traf_id, 0.5 FROM "
      "traffic_use WHERE period = 2");
  // Time credits are linked through time_id, with billing mode 4.
  Sql("INSERT INTO billing (mode, object_id, time_id, usage) SELECT 4, user_id, time_id, 0.25 "
      "FROM time_use WHERE period = 2");
  // A money credit carries trafid 0: it belongs to no period row.
  Sql("INSERT INTO billing (mode, object_id, usage) VALUES (2, 1, 99)");
  // Both periods are set to month, so the period figures come from the month rows.
  Sql("UPDATE users SET trafperiod = 2, timeperiod = 2");
  // Users 2 to 5 get modes 1 to 4; user 1 stays in mode 0.
  Sql("UPDATE users SET mode = user_id - 1 WHERE user_id > 1");
  Start(false);
  struct Case {
    int user, mode;
    const char* traffic;
    const char* time;
  };
  // Mode 1 shows traffic 1.25 + 0.5 = 1.75 and time "N/A"; mode 4 shows time 2 + 0.25 = 2.25 and
  // traffic "0"; modes 0, 2 and 3 show "0". The money credit's 99 counts nowhere.
  const Case cases[] = {{1, 0, "0", "0"},
                        {2, 1, "1.75", "N/A"},
                        {3, 2, "0", "0"},
                        {4, 3, "0", "0"},
                        {5, 4, "0", "2.25"}};
  for (const Case& c : cases) {
    UserStatsModel m(*f_.ctx, c.user);
    EXPECT_EQ(m.Figures().period_traffic, c.traffic) << c.mode;
    EXPECT_EQ(m.Figures().period_time, c.time) << c.mode;
    // Received and sent add only the period 0 rows, 2 + 3 and 1 + 2; the month row of 1.25 is not
    // counted.
    EXPECT_EQ(m.Figures().received, "5.00") << c.mode;
    EXPECT_EQ(m.Figures().sent, "3.00") << c.mode;
  }
  Sql("UPDATE users SET mode = 5 WHERE user_id = 1");
  // Mode 5 fills both period figures, each with its own credit.
  UserStatsModel both(*f_.ctx, 1);
  EXPECT_EQ(both.Figures().period_traffic, "1.75");
  EXPECT_EQ(both.Figures().period_time, "2.25");
  // A day period without a row of today: no figures from other credits.
  Sql("UPDATE users SET trafperiod = 1, timeperiod = 1 WHERE user_id = 1");
  // The day period finds no period 1 row, so both show "0.00" and not the plain "0" of the modes
  // above.
  UserStatsModel none(*f_.ctx, 1);
  EXPECT_EQ(none.Figures().period_traffic, "0.00");
  EXPECT_EQ(none.Figures().period_time, "0.00");
  EXPECT_TRUE(calls_.empty());
}

TEST_P(UsersTest, GroupStatisticsSumEveryMember) {
  // 1200 members of one group, each with a day of 0.5 Mb received and 0.25 sent.
  std::string users = "INSERT INTO users (user_id, username, group_id, monitored) VALUES ";
  std::string rows =
      "INSERT INTO traffic_use (user_id, period, current_time, data, senddata) "
      "VALUES ";
  // Ids from 100 upward keep clear of the seeded users 1 to 5.
  for (int i = 0; i < 1200; ++i) {
    const std::string u = std::to_string(100 + i);
    users += std::string(i ? "," : "") + "(" + u + ", 'm" + u + "', 91, 1)";
    rows += std::string(i ? "," : "") + "(" + u + ", 0, '2024-03-15', 0.5, 0.25)";
  }
  Sql(users);
  Sql(rows);
  // Mode 1 with a month period makes the group's period traffic apply.
  Sql("UPDATE groups SET mode = 1, trafperiod = 2 WHERE group_id = 91");
  Sql("INSERT INTO traffic_use (group_id, period, current_time, data) VALUES "
      "(91, 2, '2024-03-01', 10.126)");
  // The credit is tied to the group's month row, so the period figure is 10.126 + 2 = 12.126,
  // shown as "12.13".
  Sql("INSERT INTO billing (mode, group_id, trafid, usage) SELECT 1, 91, traf_id, 2 FROM "
      "traffic_use WHERE group_id = 91");
  Start(false);
  GroupStatsModel lab(*f_.ctx, 91);
  // 1200 members times 0.5 Mb received, and times 0.25 Mb sent gives 300.
  EXPECT_EQ(lab.Figures().received, "600.00");
  EXPECT_EQ(lab.Figures().sent, "300.00");
  EXPECT_EQ(lab.Figures().period_traffic, "12.13");

  // Not mode 1: "N/A"; no members: zeros.
  GroupStatsModel office(*f_.ctx, 90);
  EXPECT_EQ(office.Figures().period_traffic, "N/A");
  // Mode 1 but no members: every figure is zero with two decimals.
  Sql("INSERT INTO groups (group_id, name, mode) VALUES (92, 'Empty', 1)");
  GroupStatsModel empty(*f_.ctx, 92);
  EXPECT_EQ(empty.Figures().received, "0.00");
  EXPECT_EQ(empty.Figures().sent, "0.00");
  EXPECT_EQ(empty.Figures().period_traffic, "0.00");
}

// ---- User properties --------------------------------------------------------------------------

TEST_P(UsersTest, GeneralPageShowsTheUser) {
  Start(false);
  UserPropertiesModel alice(*f_.ctx, 1);
  // The stored user name holds a domain before the backslash; the page splits it into "alice" and
  // "OFFICE".
  EXPECT_EQ(alice.UserName(), "alice");
  EXPECT_EQ(alice.Domain(), "OFFICE");
  EXPECT_EQ(alice.GroupName(), "Office");
  // A 12-character stored MAC is shown in dash-separated pairs.
  EXPECT_EQ(alice.MacText(), "00-AA-11-BB-22-CC");
  // virtual = 0 shows as Standard, and bob's virtual = 1 as Guest.
  EXPECT_EQ(alice.UserType(), "Standard");
  EXPECT_EQ(alice.Login(), "alice2");  // the last row returned
  EXPECT_EQ(alice.FullName(), "Alice Smith");
  UserPropertiesModel bob(*f_.ctx, 2);
  EXPECT_EQ(bob.UserName(), "bob");
  // No backslash in the name, no bound login: both show "N/A"; group 80 shows as "Everybody".
  EXPECT_EQ(bob.Domain(), "N/A");
  EXPECT_EQ(bob.UserType(), "Guest");
  EXPECT_EQ(bob.Login(), "N/A");
  EXPECT_EQ(bob.GroupName(), "Everybody");

  // The address dialogs' refusals; accepted values show as changed.
  EXPECT_FALSE(bob.ChangeIp({"10", "0", "", "9"}));
  EXPECT_FALSE(bob.ChangeIp({"10", "0", "256", "9"}));
  EXPECT_TRUE(bob.ChangeIp({"10", "0", "007", "9"}));
  EXPECT_EQ(bob.IpText(), "10.0.7.9 (Changed)");
  // Eleven characters are refused; an accepted MAC is shown as typed, without dashes.
  EXPECT_FALSE(bob.ChangeMac("00aa11bb22c"));
  EXPECT_TRUE(bob.ChangeMac("00aa11bb22cc"));
  EXPECT_EQ(bob.MacText(), "00aa11bb22cc (Changed)");
  EXPECT_EQ(f_.prompter.Texts(),
            (Calls{"Please enter full IP address", "Please enter full IP address",
                   "MAC address can contain only 12 symbols. Please re-enter the address"}));
}

TEST_P(UsersTest, OkWithoutVisitingThePagesWritesBackWhatIsStored) {
  // User 2 gets limits, an own price, rules, and an administrator block (reason 3) to see what OK
  // without any page visit writes back.
  Sql("UPDATE users SET mode = 2, own_price = 1, trafprice = 2.5, traflim = 70, trafperiod = 1, "
      "timeaccess = 1, portaccess = 1, authreq = 1, blocked = 1, blockreason = 3 WHERE user_id = "
      "2");
  Sql("INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(1, '08:00:00', '09:00:00', 2)");
  Sql("INSERT INTO port_blocked (user_id, port_id) VALUES (2, 5)");
  Sql("INSERT INTO billing (mode, object_id, moneydata, moneyusage, closed) VALUES (2, 2, 10, 1, "
      "0)");
  // Connected, so the gateway calls made on OK are logged.
  Start(true);
  UserPropertiesModel m(*f_.ctx, 2);
  // Accept with no page shown writes every column from the values read when the model was made.
  ASSERT_TRUE(m.Accept());
  // Names: an empty text is stored as one blank.
  EXPECT_EQ(UserField(2, "fullname"), " ");
  EXPECT_EQ(UserField(2, "descrip"), " ");
  for (const auto& [column, value] : std::map<std::string, std::string>{{"mode", "2"},
                                                                        {"own_price", "1"},
                                                                        {"trafprice", "2.5"},
                                                                        {"traflim", "70"},
                                                                        {"trafperiod", "1"},
                                                                        {"timeaccess", "1"},
                                                                        {"portaccess", "1"},
                                                                        {"authreq", "1"},
                                                                        {"blocked", "1"},
                                                                        {"blockreason", "3"},
                                                                        {"group_id", "80"}})
    EXPECT_EQ(UserField(2, column), value) << column;
  // The time and port rules are neither dropped nor duplicated.
  EXPECT_EQ(Count("time_blocked WHERE user_id = 2"), 1);
  EXPECT_EQ(Count("port_blocked WHERE user_id = 2"), 1);
  // The administrator's block stays whatever the credits say; no reload without the time and
  // protocol pages; the parameters 750 ms later.
  EXPECT_EQ(calls_, (Calls{"UpdateUserParam 2"}));
  // The pacer records the single wait the console makes before sending the parameters.
  EXPECT_EQ(f_.pacer.waits,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(750)}));
  EXPECT_TRUE(f_.prompter.shown.empty());
}

TEST_P(UsersTest, LastStepReleasesByModeLimitsAndCredits) {
  // Each case builds a fresh blocked user and checks whether OK releases it.
  struct Case {
    const char* name;
    int mode;
    int reason;
    // The same number is stored in both month rows, against limits of 100.
    double used;  // Mb of the month row and hours of the month time row
    int credit;   // billing mode of an open credit, 0 for none
    int raise;    // 1 traffic limit, 4 time limit, 0 none
    bool blocked_after;
    int unblocks;  // UnBlockUser calls
  };
  // Reason 2 releases once the mode, the limits or a credit allow it; reason 3 always stays. In
  // mode 5, a raised limit releases both parts, giving two UnBlockUser calls.
  const Case cases[] = {
      {"no control releases", 0, 2, 0, 0, 0, false, 1},
      {"no control keeps the administrator's block", 0, 3, 0, 0, 0, true, 0},
      {"traffic over the limit stays", 1, 2, 150, 0, 0, true, 0},
      {"traffic within the limit releases", 1, 2, 50, 0, 0, false, 1},
      {"raised traffic limit releases", 1, 2, 150, 0, 1, false, 1},
      {"open traffic credit releases", 1, 2, 150, 1, 0, false, 1},
      {"raised limit keeps the administrator's block", 1, 3, 150, 0, 1, true, 0},
      {"credit keeps the administrator's block", 1, 3, 150, 1, 0, true, 0},
      {"time over the limit stays", 4, 2, 150, 0, 0, true, 0},
      {"raised time limit releases", 4, 2, 150, 0, 4, false, 1},
      {"open time credit releases", 4, 2, 150, 4, 0, false, 1},
      {"both over stay", 5, 2, 150, 0, 0, true, 0},
      {"raised limit releases both parts", 5, 2, 150, 0, 1, false, 2},
      {"money left releases", 2, 2, 0, 2, 0, false, 1},
      {"no money stays", 2, 2, 0, 0, 0, true, 0},
      {"money keeps the administrator's block", 2, 3, 0, 2, 0, true, 0},
  };
  Start(true);
  // Each case takes the next id from 201 on, so earlier cases' rows never match.
  int user = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string u = std::to_string(++user);
    Sql("INSERT INTO users (user_id, username, group_id, monitored, mode, blocked, blockreason, "
        "traflim, timelim, trafperiod, timeperiod) VALUES (" +
        u + ", 'u" + u + "', 80, 1, " + std::to_string(c.mode) + ", 1, " +
        std::to_string(c.reason) + ", 100, 100, 2, 2)");
    // Both month rows start blocked, so a release can be seen on them.
    Sql("INSERT INTO traffic_use (user_id, period, current_time, data, blocked) VALUES (" + u +
        ", 2, '2024-03-01', " + std::to_string(c.used) + ", 1)");
    Sql("INSERT INTO time_use (user_id, period, current_time, data, blocked) VALUES (" + u +
        ", 2, '2024-03-01', " + std::to_string(c.used) + ", 1)");
    // A money credit has 10 with 4 used, which leaves money; other credits carry 20 of data under
    // the given billing mode.
    if (c.credit == 2)
      Sql("INSERT INTO billing (mode, object_id, moneydata, moneyusage) VALUES (2, " + u +
          ", 10, 4)");
    else if (c.credit)
      Sql("INSERT INTO billing (mode, object_id, data) VALUES (" + std::to_string(c.credit) + ", " +
          u + ", 20)");
    // Cleared per case so the check sees only this user's calls.
    calls_.clear();
    UserPropertiesModel m(*f_.ctx, std::stoi(u));
    if (c.raise) {
      // Limits can be changed only after the Limits page is shown.
      m.ShowPage(SheetPage::Limits);
      if (c.raise == 1) m.ChangeTrafficLimit(200);
      if (c.raise == 4) m.ChangeTimeLimit(200);
      EXPECT_TRUE(m.LimitRaised());
    }
    ASSERT_TRUE(m.Accept());
    EXPECT_EQ(UserField(std::stoi(u), "blocked"), c.blocked_after ? "1" : "0");
    // Expected: the release calls first, then one UpdateUserParam.
    Calls expected(static_cast<size_t>(c.unblocks), "UnBlockUser " + u);
    expected.push_back("UpdateUserParam " + u);
    EXPECT_EQ(calls_, expected);
    // A raised limit is written and its period row is unblocked, even when the administrator's
    // block keeps the user blocked.
    if (c.raise == 1) {
      EXPECT_EQ(UserField(std::stoi(u), "traflim"), "200");
      EXPECT_EQ(Scalar("SELECT blocked FROM traffic_use WHERE user_id = " + u), "0");
    }
    if (c.raise == 4) {
      EXPECT_EQ(UserField(std::stoi(u), "timelim"), "200");
      EXPECT_EQ(Scalar("SELECT blocked FROM time_use WHERE user_id = " + u), "0");
    }
  }
}

TEST_P(UsersTest, AccessPageBlockBoxByBlockReason) {
  struct Case {
    int blocked, reason;
    bool checked, enabled;
  };
  // The pairs give: blocked with reason 0 or 2 is checked and disabled; reason 3 or 5 is checked
  // and editable; reason 4 shows unchecked despite blocked = 1.
  const Case cases[] = {{0, 0, false, true}, {1, 0, true, false}, {1, 2, true, false},
                        {1, 3, true, true},  {1, 4, false, true}, {1, 5, true, true}};
  Start(false);
  for (const Case& c : cases) {
    Sql("UPDATE users SET blocked = " + std::to_string(c.blocked) +
        ", blockreason = " + std::to_string(c.reason) + " WHERE user_id = 3");
    // A fresh model each pass, so it reads the row just updated.
    UserPropertiesModel m(*f_.ctx, 3);
    m.ShowPage(SheetPage::Access);
    EXPECT_EQ(m.BlockChecked(), c.checked) << c.reason;
    EXPECT_EQ(m.BlockEnabled(), c.enabled) << c.reason;
    EXPECT_EQ(m.AccessText(), c.checked ? "Access is denied" : "Access is allowed");
  }
}

TEST_P(UsersTest, BlockingFromTheSheetTellsTheGatewayFirst) {
  // Reads the user's stored block state at the moment of each block or unblock call.
  probe_ = [this](const std::string& method, int id) -> std::string {
    if (method != "BlockUser" && method != "UnBlockUser") return "";
    return "blocked=" + UserField(id, "blocked") + " reason=" + UserField(id, "blockreason");
  };
  Start(true);
  UserPropertiesModel m(*f_.ctx, 3);
  m.ShowPage(SheetPage::Access);
  // Checking the box changes the shown text at once, before anything is written.
  m.SetBlock(true);
  EXPECT_EQ(m.AccessText(), "Access is denied");
  m.SetAuthReq(true);
  ASSERT_TRUE(m.Accept());
  // BlockUser, then the row with reason 3; mode 0 then leaves the administrator's block.
  EXPECT_EQ(calls_, (Calls{"BlockUser 3 [blocked=0 reason=0]", "UpdateUserParam 3"}));
  EXPECT_EQ(UserField(3, "blocked"), "1");
  EXPECT_EQ(UserField(3, "blockreason"), "3");
  EXPECT_EQ(UserField(3, "authreq"), "1");

  calls_.clear();
  // The new model reads reason 3, which keeps the box editable.
  UserPropertiesModel again(*f_.ctx, 3);
  again.ShowPage(SheetPage::Access);
  EXPECT_TRUE(again.BlockEnabled());
  again.SetBlock(false);
  again.SetAuthReq(false);
  ASSERT_TRUE(again.Accept());
  // The row still held the block while UnBlockUser ran.
  EXPECT_EQ(calls_, (Calls{"UnBlockUser 3 [blocked=1 reason=3]", "UpdateUserParam 3"}));
  EXPECT_EQ(UserField(3, "blocked"), "0");
  EXPECT_EQ(UserField(3, "authreq"), "0");

  // Not connected: the same rows, no calls.
  Start(false);
  // Start replaced the link and context, so this model uses the offline context.
  calls_.clear();
  UserPropertiesModel offline(*f_.ctx, 3);
  offline.ShowPage(SheetPage::Access);
  offline.SetBlock(true);
  ASSERT_TRUE(offline.Accept());
  EXPECT_TRUE(calls_.empty());
  // Offline, the block is still written with the administrator's reason.
  EXPECT_EQ(UserField(3, "blockreason"), "3");
}

TEST_P(UsersTest, CorporateWithoutAnOptionKeepsTheSheetOpen) {
  Start(false);
  UserPropertiesModel m(*f_.ctx, 3);
  m.ShowPage(SheetPage::Access);
  m.SetType(AccessType::Corporate);
  // With no option checked, Mode keeps the value held before, 0.
  EXPECT_EQ(m.Mode(), 0);  // neither option: the mode held before
  // Leaving the page is refused while Corporate has no option; that is the first of the two
  // messages.
  EXPECT_FALSE(m.LeavePage(SheetPage::Access));
  m.SetFullName("Changed");
  // Accept refuses for the same reason, so the name change is not written either.
  EXPECT_FALSE(m.Accept());
  ASSERT_EQ(f_.prompter.shown.size(), 2u);
  EXPECT_EQ(f_.prompter.shown[0].text, "Please choose one or both corporate type options");
  EXPECT_EQ(f_.prompter.shown[0].caption, "Quellmark");
  EXPECT_EQ(UserField(3, "fullname"), "Carol");
  m.SetTimeControl(true);
  // Time alone gives 4, and adding traffic gives 5; Provider then gives 2 and disables the
  // options.
  EXPECT_EQ(m.Mode(), 4);
  m.SetTrafficControl(true);
  EXPECT_EQ(m.Mode(), 5);
  m.SetType(AccessType::Provider);
  EXPECT_EQ(m.Mode(), 2);
  EXPECT_FALSE(m.OptionsEnabled());
  ASSERT_TRUE(m.Accept());
  EXPECT_EQ(UserField(3, "mode"), "2");
  EXPECT_EQ(UserField(3, "fullname"), "Changed");
}

TEST_P(UsersTest, AnAddressOfAnotherUserRemovesThatUserOnlyWhenConfirmed) {
  Start(false);
  // Cancel: the address stays.
  f_.prompter.Script({PromptAnswer::Cancel});
  UserPropertiesModel keep(*f_.ctx, 2);
  ASSERT_TRUE(keep.ChangeIp({"10", "0", "0", "3"}));
  // Accept still succeeds: only the address change is dropped.
  ASSERT_TRUE(keep.Accept());
  EXPECT_EQ(UserField(2, "ip_addr"), "10.0.0.2");
  EXPECT_EQ(Count("users WHERE user_id = 3"), 1);
  ASSERT_EQ(f_.prompter.shown.size(), 1u);
  EXPECT_EQ(f_.prompter.shown[0].text,
            "This IP address is bind to another user. This user will be removed. Proceed?");
  EXPECT_EQ(f_.prompter.shown[0].buttons, PromptButtons::OkCancel);

  // OK: the other user's row goes; its counters and credits stay.
  f_.prompter.Script({PromptAnswer::Ok});
  UserPropertiesModel take(*f_.ctx, 2);
  ASSERT_TRUE(take.ChangeIp({"10", "0", "0", "3"}));
  ASSERT_TRUE(take.Accept());
  EXPECT_EQ(UserField(2, "ip_addr"), "10.0.0.3");
  EXPECT_EQ(Count("users WHERE user_id = 3"), 0);
  EXPECT_EQ(Count("traffic_use WHERE user_id = 3"), 2);
  EXPECT_EQ(Count("billing WHERE object_id = 3"), 1);

  // A MAC address matches whatever its letter case; a free one is taken without a question.
  f_.prompter.shown.clear();
  // One answer for the MAC question that follows.
  f_.prompter.Script({PromptAnswer::Ok});
  UserPropertiesModel mac(*f_.ctx, 2);
  // Lower case matches alice's upper-case stored MAC, so alice's row is removed.
  ASSERT_TRUE(mac.ChangeMac("00aa11bb22cc"));
  ASSERT_TRUE(mac.Accept());
  EXPECT_EQ(
      f_.prompter.Texts(),
      (Calls{"This MAC address is bind to another user. This user will be removed. Proceed?"}));
  EXPECT_EQ(Count("users WHERE user_id = 1"), 0);
  EXPECT_EQ(UserField(2, "mac_addr"), "00aa11bb22cc");
  UserPropertiesModel free_mac(*f_.ctx, 2);
  // No user holds this MAC, so no question is asked and the count of shown messages stays at one.
  ASSERT_TRUE(free_mac.ChangeMac("0A0B0C0D0E0F"));
  ASSERT_TRUE(free_mac.Accept());
  EXPECT_EQ(UserField(2, "mac_addr"), "0A0B0C0D0E0F");
  EXPECT_EQ(f_.prompter.shown.size(), 1u);
}

TEST_P(UsersTest, TimeRangesAreAddedAndDeletedOnOk) {
  // timeaccess = 1 reads as Deny off; the rows are given out of day order to check the sorting.
  Sql("UPDATE users SET mode = 1, timeaccess = 1 WHERE user_id = 3");
  Sql("INSERT INTO time_blocked (tb_id, dayofweek, timestart, timestop, user_id) VALUES "
      "(50, 3, '12:00:00', '13:00:00', 3), (51, 1, '08:00:00', '09:00:00', 3)");
  Start(true);
  UserPropertiesModel m(*f_.ctx, 3);
  m.ShowPage(SheetPage::Time);
  EXPECT_FALSE(m.Deny());
  ASSERT_EQ(m.Ranges().size(), 2u);
  // Ranges are ordered by day, Monday (dayofweek 1) first, not by tb_id.
  EXPECT_EQ(m.Ranges()[0].tb_id, 51);  // Monday first
  EXPECT_EQ(DayName(m.Ranges()[1].day), "Wednesday");

  // Refused: start equal to stop, start after stop, and no day.
  EXPECT_FALSE(m.AddRange(2, "10:00:00", "10:00:00"));
  EXPECT_FALSE(m.AddRange(2, "11:00:00", "10:00:00"));
  EXPECT_FALSE(m.AddRange(std::nullopt, "10:00:00", "11:00:00"));
  // AddRange's day is one less than the stored dayofweek: 4 is stored as 5 and 6 as 7.
  EXPECT_TRUE(m.AddRange(4, "18:00:00", "23:59:59"));
  EXPECT_TRUE(m.AddRange(6, "00:00:00", "06:00:00"));
  EXPECT_FALSE(m.DeleteRange(std::nullopt));
  EXPECT_EQ(f_.prompter.Texts(), (Calls{"Wrong time specification. Please re-enter",
                                        "Wrong time specification. Please re-enter",
                                        "Please select day", "Select the item to delete"}));
  // Indexes move after a delete: once Monday is gone, the list is Wednesday, then the two added
  // ranges, so 2 is the one added with day 6.
  EXPECT_TRUE(m.DeleteRange(0));  // the stored Monday range
  EXPECT_TRUE(m.DeleteRange(2));  // the added Sunday range
  // Deny on is written as timeaccess 0.
  m.SetDeny(true);
  // Shown again: the deleted range stays out, the added one stays in.
  m.ShowPage(SheetPage::Time);
  ASSERT_EQ(m.Ranges().size(), 2u);
  EXPECT_EQ(m.Ranges()[1].start, "18:00:00");
  ASSERT_TRUE(m.Accept());

  // Read through the observer after OK: the stored Wednesday range and the added range remain.
  const auto rows = db::ReadRows(
      observer_, "SELECT dayofweek, timestart, timestop FROM time_blocked ORDER BY dayofweek", 3);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"3", "12:00:00", "13:00:00"},
                                                         {"5", "18:00:00", "23:59:59"}}));
  EXPECT_EQ(UserField(3, "timeaccess"), "0");
  // The gateway reloads the rules before the last step's release.
  EXPECT_EQ(calls_, (Calls{"ReloadUserConf 3", "UnBlockUser 3", "UpdateUserParam 3"}));
}

TEST_P(UsersTest, ProtocolsMoveBetweenTheListsAndTheirPortsFollow) {
  // portaccess = 0 reads as Disallow on.
  Sql("UPDATE users SET mode = 1, portaccess = 0 WHERE user_id = 3");
  Sql("INSERT INTO protocols (id, proto_name, mon) VALUES (1, 'Telnet', 1), (2, 'FTP', 1), "
      "(3, 'SMTP', 1)");
  Sql("INSERT INTO ports (port_id, proto_id, port_number) VALUES (10, 1, 23), (20, 2, 20), "
      "(21, 2, 21), (30, 3, 25)");
  // FTP is blocked through one of its two ports; another user's block is not ours.
  Sql("INSERT INTO port_blocked (user_id, port_id) VALUES (3, 21), (1, 10)");
  Start(true);
  UserPropertiesModel m(*f_.ctx, 3);
  m.ShowPage(SheetPage::Protocols);
  EXPECT_TRUE(m.Disallow());
  auto names = [&](const std::vector<size_t>& list) {
    std::vector<std::string> out;
    for (size_t i : list) out.push_back(m.Protocols()[i].name);
    return out;
  };
  // FTP counts as selected because one of its two ports is blocked; the available ones are listed
  // by name.
  EXPECT_EQ(names(m.SelectedProtocols()), (Calls{"FTP"}));
  EXPECT_EQ(names(m.AvailableProtocols()), (Calls{"SMTP", "Telnet"}));
  // Indexes point into Protocols(): [1] of the available list is Telnet, and [0] of the selected
  // list is FTP.
  m.MoveProtocol(m.AvailableProtocols()[1], true);  // Telnet
  m.MoveProtocol(m.SelectedProtocols()[0], false);  // FTP
  // Disallow off is written as portaccess 1.
  m.SetDisallow(false);
  ASSERT_TRUE(m.Accept());
  const auto rows = db::ReadRows(
      observer_, "SELECT user_id, port_id FROM port_blocked ORDER BY user_id, port_id", 2);
  // User 3's FTP port is removed, Telnet's one port is added, and user 1's row is kept.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "10"}, {"3", "10"}}));
  EXPECT_EQ(UserField(3, "portaccess"), "1");
  // The reload of rules comes before any other call.
  EXPECT_EQ(calls_.front(), "ReloadUserConf 3");
}

TEST_P(UsersTest, LimitsPageKeepsItsChangesAndWritesThemWithThePrice) {
  // own_price = 0 means the global price is used; the own price of 1.5 stays stored.
  Sql("UPDATE users SET mode = 2, traflim = 100, trafperiod = 2, own_price = 0, trafprice = 1.5 "
      "WHERE user_id = 3");
  Start(false);
  UserPropertiesModel m(*f_.ctx, 3);
  m.ShowPage(SheetPage::Limits);
  // Mode 2 enables the rates and disables the period, which shows empty.
  EXPECT_TRUE(m.RatesEnabled());
  EXPECT_FALSE(m.PeriodEnabled());
  EXPECT_EQ(m.PeriodText(), "");
  EXPECT_TRUE(m.Rates().UseGlobal());
  EXPECT_EQ(m.PriceText(), "");
  m.Rates().SetUseGlobal(false);
  // Unchecking the global price shows the stored own price, formatted.
  EXPECT_EQ(m.PriceText(), "1.50");
  m.Rates().SetPrice(4.25);

  // Corporate traffic: the period and limit fields; a change survives another page's visit.
  m.ShowPage(SheetPage::Access);
  m.SetType(AccessType::Corporate);
  m.SetTrafficControl(true);
  m.ShowPage(SheetPage::Limits);
  // The stored trafperiod 2 shows as "Month", and ChangePeriod(1) as "Day".
  EXPECT_EQ(m.PeriodText(), "Month");
  EXPECT_EQ(m.TrafficLimitText(), "100");
  EXPECT_EQ(m.TimeLimitText(), "");
  m.ChangePeriod(1);
  m.ChangeTrafficLimit(80);
  // Lowering 100 to 80 is not a raise.
  EXPECT_FALSE(m.LimitRaised());
  m.ShowPage(SheetPage::General);
  m.ShowPage(SheetPage::Limits);
  EXPECT_EQ(m.PeriodText(), "Day");
  EXPECT_EQ(m.TrafficLimitText(), "80");
  // Corporate with traffic writes mode 1, the new limit and the new period.
  ASSERT_TRUE(m.Accept());
  EXPECT_EQ(UserField(3, "mode"), "1");
  EXPECT_EQ(UserField(3, "traflim"), "80");
  EXPECT_EQ(UserField(3, "trafperiod"), "1");
  // The price is written only in mode 2.
  EXPECT_EQ(UserField(3, "own_price"), "0");

  // A new model on the now mode 1 row, switched to Provider.
  UserPropertiesModel provider(*f_.ctx, 3);
  provider.ShowPage(SheetPage::Access);
  provider.SetType(AccessType::Provider);
  provider.ShowPage(SheetPage::Limits);
  provider.Rates().SetUseGlobal(false);
  provider.Rates().SetPrice(4.25);
  ASSERT_TRUE(provider.Accept());
  // Mode 2 writes the own price flag and the price, but leaves the limit from the previous Accept.
  EXPECT_EQ(UserField(3, "own_price"), "1");
  EXPECT_EQ(UserField(3, "trafprice"), "4.25");
  EXPECT_EQ(UserField(3, "traflim"), "80");  // untouched in mode 2
}

}  // namespace
}  // namespace qm::console
