// The "Reports" dialog's rules: the buttons each report enables, the refusal of a wrong custom
// period, when a query is built, and the "Users" and "Groups" pick lists with what they remember.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/reports.h"
#include "reports_seed.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;

// Lists the names of pick list entries in their order.
std::vector<std::string> Names(const std::vector<PickEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

class ReportsDialogTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(testing::kReportSeed));
    // The clock stands at 09:41 on the seed's day. Both pickers start at that day, and a request
    // prints that time as when it was made.
    f_.clock.SetLocal(testing::kYear, testing::kMonth, testing::kDay, 9, 41);
    f_.Start();
    // The install path set here, with its trailing slash, gives the report folder checked below.
    f_.settings->SetText("", "path", "/opt/quellmark/");
  }
  ConsoleFixture f_{GetParam()};
};

TEST_P(ReportsDialogTest, StartsOnTheFirstReportWithAllDataAndTodayInThePickers) {
  ReportsDialogModel m(*f_.ctx);
  EXPECT_EQ(m.Selected(), 0);
  EXPECT_EQ(m.Entry().title, "Traffic (Summary) ");
  EXPECT_EQ(m.Description(),
            "This report shows volume of data downloaded and uploaded by the users. You can "
            "choose the particular user(s) to make report on.");
  EXPECT_EQ(m.Period(), ReportPeriod::AllAvailable);
  EXPECT_TRUE(m.PeriodsEnabled());
  EXPECT_FALSE(m.PickersEnabled());
  EXPECT_TRUE(m.UsersEnabled());
  EXPECT_TRUE(m.GroupsEnabled());
  EXPECT_EQ(m.Since(), (CivilDate{2023, 3, 6}));
  EXPECT_EQ(m.Until(), (CivilDate{2023, 3, 6}));
  EXPECT_EQ(m.Folder(), "/opt/quellmark/reports");
}

TEST_P(ReportsDialogTest, EachReportSetsItsButtonsAndUnchangedKeepsTheLastState) {
  ReportsDialogModel m(*f_.ctx);
  struct Step {
    int report;
    bool users, groups, periods;
  };
  // For each report, the expected state of the Users, Groups and period buttons. Some reports
  // leave a button as it stood, so the order of the steps matters.
  const Step steps[] = {
      {1, false, false, true},                         // Top 10: both off
      {0, true, false, true},                          // users on, groups unchanged (still off)
      {2, true, true, true},   {6, true, true, true},  // groups unchanged (on)
      {4, false, true, true},  {13, false, false, false}, {14, false, false, false},
      {15, true, true, true},  {9, false, false, true},
  };
  for (const Step& s : steps) {
    m.Select(s.report);
    EXPECT_EQ(m.UsersEnabled(), s.users) << s.report;
    EXPECT_EQ(m.GroupsEnabled(), s.groups) << s.report;
    EXPECT_EQ(m.PeriodsEnabled(), s.periods) << s.report;
  }
  // Custom enables the date pickers, and selecting report 13, which has no periods, disables them
  // again.
  m.SetPeriod(ReportPeriod::Custom);
  EXPECT_TRUE(m.PickersEnabled());
  m.Select(13);
  EXPECT_FALSE(m.PickersEnabled());
}

TEST_P(ReportsDialogTest, AWrongCustomPeriodIsRefusedAndTheUntilDateTakesTheSinceDate) {
  ReportsDialogModel m(*f_.ctx);
  m.Select(2);
  m.SetPeriod(ReportPeriod::Custom);
  m.SetSince({2023, 3, 5});
  m.SetUntil({2023, 3, 4});
  // An until date before the since date is refused with one message. The until date then takes the
  // since date, and FocusUntil asks for the until picker.
  EXPECT_FALSE(m.Generate());
  EXPECT_EQ(f_.prompter.Texts(), (std::vector<std::string>{std::string(kMsgWrongPeriod)}));
  EXPECT_EQ(m.Until(), (CivilDate{2023, 3, 5}));
  EXPECT_TRUE(m.FocusUntil());
  // Since equal to until is a period of one day.
  auto req = m.Generate();
  ASSERT_TRUE(req);
  EXPECT_FALSE(m.FocusUntil());
  // Both bounds go into the query as #year/month/day# literals, and both are inclusive, so a
  // one-day period keeps that whole day.
  EXPECT_NE(m.QueryText().find("traffic_use.current_time >= #2023/03/05# and "
                               "traffic_use.current_time <= #2023/03/05#"),
            std::string::npos);
  EXPECT_EQ(req->context.period, "Period: 05.03.2023 - 05.03.2023");
  EXPECT_EQ(req->context.printed_at, "06.03.2023 09:41");
  // The report file is the folder from the settings joined with the entry's file name.
  EXPECT_EQ(req->file, "/opt/quellmark/reports/traffordays.rpt");
}

TEST_P(ReportsDialogTest, AQueryIsBuiltForAPeriodOrAFilterOnly) {
  ReportsDialogModel m(*f_.ctx);
  m.Select(2);
  auto all = m.Generate();
  ASSERT_TRUE(all);
  // With all data and no filter, no query is built, and the request carries the report's default
  // query instead.
  EXPECT_EQ(m.QueryText(), "");
  // No query built: the report runs with its base query and order.
  EXPECT_EQ(all->query, DefaultReportQuery(m.Entry()));
  EXPECT_EQ(all->context.period, "All available data");

  m.SetPeriod(ReportPeriod::LastWeek);
  auto week = m.Generate();
  ASSERT_TRUE(week);
  EXPECT_EQ(week->query, m.QueryText());
  EXPECT_EQ(m.QueryText(),
            BuildReportQuery(m.Entry(), " and traffic_use.current_time >= #2023/02/28#", "", ""));
  EXPECT_EQ(week->context.period, "Last week: 28.02.2023 - 06.03.2023");

  m.SetPeriod(ReportPeriod::AllAvailable);
  PickListModel users = m.OpenUsers();
  // Index 0 of the included list is alice, whose id is 1, so the filter leaves her out.
  users.Exclude({0});  // alice
  m.AcceptUsers(users);
  ASSERT_TRUE(m.Generate());
  EXPECT_EQ(m.QueryText(), BuildReportQuery(m.Entry(), "", " AND (users.user_id <> 1) ", ""));

  // The site reports run their own query whatever is chosen.
  m.Select(13);
  // Report 13 ignores the chosen period: no query is built, the request's query stays empty and
  // the period reads "All available data".
  m.SetPeriod(ReportPeriod::Today);
  auto sites = m.Generate();
  ASSERT_TRUE(sites);
  EXPECT_EQ(m.QueryText(), "");
  EXPECT_EQ(sites->query, "");
  EXPECT_EQ(sites->context.period, "All available data");
}

TEST_P(ReportsDialogTest, UsersStartAllIncludedAndReopenAsLastAccepted) {
  ReportsDialogModel m(*f_.ctx);
  PickListModel first = m.OpenUsers();
  EXPECT_EQ(first.Caption(), "Users");
  // Right holds the users included and Left those left out. Exclude takes indices in Right, and
  // Include takes indices in Left.
  EXPECT_TRUE(first.Left().empty());
  // Monitored users only, in name order.
  EXPECT_EQ(Names(first.Right()),
            (std::vector<std::string>{"alice", "bob", "carol", "dave", "frank"}));
  EXPECT_EQ(first.ScrollWidth(true), 5 * 7);

  first.Exclude({1, 3});  // bob, dave
  EXPECT_EQ(Names(first.Left()), (std::vector<std::string>{"bob", "dave"}));
  first.Include({1});  // dave back
  EXPECT_EQ(Names(first.Right()), (std::vector<std::string>{"alice", "carol", "dave", "frank"}));
  m.AcceptUsers(first);
  // With one user left out, the filter excludes that user by id; bob is 2.
  EXPECT_EQ(m.UserFilterText(), " AND (users.user_id <> 2) ");

  // Cancel of a later opening changes nothing; the next opening shows the accepted lists.
  PickListModel again = m.OpenUsers();
  EXPECT_EQ(Names(again.Left()), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(again.Left()[0].id, 2u);
  again.Exclude({0, 1, 2});  // alice, carol, dave: four out, one in
  m.AcceptUsers(again);
  // With only frank left in, the filter names him instead, as "= 6".
  EXPECT_EQ(m.UserFilterText(), " AND (users.user_id = 6) ");
  auto req = m.Generate();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->context.filter, "Users: frank");

  // Everyone left out (or everyone in): no filter at all.
  PickListModel none = m.OpenUsers();
  none.Exclude({0});
  m.AcceptUsers(none);
  EXPECT_EQ(m.UserFilterText(), "");
  // Everyone left out gives no filter, just as everyone in does. The next opening remembers
  // everyone as left out.
  EXPECT_TRUE(m.OpenUsers().Right().empty());
}

TEST_P(ReportsDialogTest, GroupsFilterByTheUsersGroup) {
  ReportsDialogModel m(*f_.ctx);
  PickListModel g = m.OpenGroups();
  EXPECT_EQ(g.Caption(), "Groups");
  EXPECT_EQ(g.LeftLabel(), "Select groups to make report:");
  EXPECT_EQ(Names(g.Right()), (std::vector<std::string>{"Everybody", "Lab", "Office"}));
  g.Exclude({1});
  m.AcceptGroups(g);
  // Lab is group 82. The group filter uses a lowercase "and" on users.group_id.
  EXPECT_EQ(m.GroupFilterText(), " and (users.group_id <> 82) ");
  PickListModel again = m.OpenGroups();
  EXPECT_EQ(Names(again.Left()), (std::vector<std::string>{"Lab"}));
  again.Exclude({0});  // Everybody: two out, one in
  m.AcceptGroups(again);
  EXPECT_EQ(m.GroupFilterText(), " and (users.group_id = 81) ");
  // Report 4 enables groups but not users. The group filter goes just before the report's ORDER
  // BY, and the request names the one group left in.
  m.Select(4);
  auto req = m.Generate();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->context.filter, "Groups: Office");
  EXPECT_NE(m.QueryText().find(" and (users.group_id = 81)  ORDER BY groups.`name` ASC"),
            std::string::npos);
}

// Each test runs once for every backend that is available.
INSTANTIATE_TEST_SUITE_P(Db, ReportsDialogTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
