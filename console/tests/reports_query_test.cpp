// The queries of the Reports dialog run against a small known history on SQLite and PostgreSQL:
// every data kind with every period and each kind of user and group filter, checked by the rows
// that come back; and every report of the catalogue runs and lays out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "console_fixture.h"
#include "qm/console/reports.h"
#include "qm/db/rows.h"
#include "qm/report/run.h"
#include "reports_seed.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;

// The seed's "today" (Monday 6 March 2023) and the bounds of the Custom period. The since date is
// also the first day Last week gets from that today, so Custom and Last week start on the same
// day.
constexpr CivilDate kToday{testing::kYear, testing::kMonth, testing::kDay};
constexpr CivilDate kSince{2023, 2, 28}, kUntil{2023, 3, 5};

// One row a report is expected to return. It holds the user's name, id and group id as seeded, and
// the day the row is dated, so a period and a filter can be checked against it without the
// database.
struct Fact {
  std::string user;
  uint32_t id, group;
  CivilDate day;
};

// What each kind's report holds before any condition (day rows with traffic, credits of mode 1
// by their owner, site visits).
const std::vector<Fact>& Facts(ReportKind kind) {
  // The traffic_use rows of period 0, each with nonzero data. Alice's period-2 row, bob's period-1
  // row and the group row (user 0, group 81) are absent, because no report may count them.
  static const std::vector<Fact> traffic = {
      {"alice", 1, 81, {2023, 1, 31}}, {"alice", 1, 81, {2023, 2, 5}},
      {"alice", 1, 81, {2023, 2, 6}},  {"bob", 2, 80, {2023, 2, 27}},
      {"bob", 2, 80, {2023, 2, 28}},   {"carol", 3, 81, {2023, 3, 1}},
      {"carol", 3, 81, {2023, 3, 5}},  {"dave", 4, 82, {2023, 3, 6}},
      {"eve", 5, 80, {2023, 3, 6}},    {"frank", 6, 82, {2023, 3, 2}}};
  // Only time_use rows of period 0; alice's period-2 row of 99 is left out.
  static const std::vector<Fact> time = {{"alice", 1, 81, {2023, 2, 5}},
                                         {"bob", 2, 80, {2023, 2, 28}},
                                         {"carol", 3, 81, {2023, 3, 5}},
                                         {"dave", 4, 82, {2023, 3, 6}},
                                         {"frank", 6, 82, {2023, 2, 27}}};
  // Bills 1 to 4 are mode 1 with a user as object. Frank's credit stays although his current mode
  // is 0. Bill 5 (group 81, object 0) belongs to no user and is not here. Each day is the date
  // part of the credit's timestamp, so bill 3 at 18:00 on 5 March counts as 2023-03-05.
  static const std::vector<Fact> billing = {{"alice", 1, 81, {2023, 2, 27}},
                                            {"bob", 2, 80, {2023, 2, 28}},
                                            {"alice", 1, 81, {2023, 3, 5}},
                                            {"frank", 6, 82, {2023, 3, 6}}};
  // Every siteaccess row, dated by the day part of access_time.
  static const std::vector<Fact> web = {
      {"alice", 1, 81, {2023, 2, 27}}, {"alice", 1, 81, {2023, 2, 28}},
      {"bob", 2, 80, {2023, 3, 5}},    {"carol", 3, 81, {2023, 3, 6}},
      {"dave", 4, 82, {2023, 2, 6}},   {"frank", 6, 82, {2023, 1, 10}}};
  // Web has no return inside the switch. It, and any value outside the four cases, falls through
  // to the web list.
  switch (kind) {
    case ReportKind::Traffic:
      return traffic;
    case ReportKind::Time:
      return time;
    case ReportKind::Billing:
      return billing;
    case ReportKind::Web:
      break;
  }
  return web;
}

// The expected period test, worked in whole days for the seed's today: Last week from 28 February,
// Last month from 6 February. Custom includes both ends, matching queries that end a Custom period
// at the until day's 23:59:59 or before the next day.
bool InPeriod(ReportPeriod p, CivilDate d) {
  switch (p) {
    case ReportPeriod::AllAvailable:
      return true;
    case ReportPeriod::Today:
      return d == kToday;
    case ReportPeriod::LastWeek:
      return d >= CivilDate{2023, 2, 28};
    case ReportPeriod::LastMonth:
      return d >= CivilDate{2023, 2, 6};
    case ReportPeriod::Custom:
      return d >= kSince && d <= kUntil;
  }
  // Reached only for a value outside the enum.
  return false;
}

// One setting of the user and group lists as the pick dialogs hand them over, with the predicate
// giving the facts its SQL must keep. Eve (5) is in no user list.
struct Filter {
  const char* name;
  std::vector<uint32_t> users_in, users_out, groups_in, groups_out;
  std::function<bool(const Fact&)> keeps;
};

// Each list kind is covered with each list as the shorter one, so UserFilter and GroupFilter are
// checked in both their "=" and "<>" forms. The "none" filter gives empty conditions.
const std::vector<Filter>& Filters() {
  static const std::vector<Filter> filters = {
      {"none", {}, {}, {}, {}, [](const Fact&) { return true; }},
      // Fewer included than excluded: the included ids are named.
      {"users in", {1, 3}, {2, 4, 6}, {}, {}, [](const Fact& f) { return f.id == 1 || f.id == 3; }},
      // Otherwise the excluded ones are: a user outside the lists (eve) stays in.
      {"users out", {1, 3, 4, 6}, {2}, {}, {}, [](const Fact& f) { return f.id != 2; }},
      {"groups in", {}, {}, {81}, {80, 82}, [](const Fact& f) { return f.group == 81; }},
      {"groups out", {}, {}, {80, 81}, {82}, [](const Fact& f) { return f.group != 82; }},
      {"users out and groups in",
       {1, 3, 4, 6},
       {2},
       {81},
       {80, 82},
       [](const Fact& f) { return f.id != 2 && f.group == 81; }},
  };
  return filters;
}

// The report of each kind whose rows name the user (column 1) and the day (column `day`).
struct KindReport {
  ReportKind kind;
  int position;
  int day;
};
// Each position is checked against its entry's kind before use.
constexpr KindReport kKinds[] = {{ReportKind::Traffic, 2, 4},
                                 {ReportKind::Time, 8, 4},
                                 {ReportKind::Billing, 5, 4},
                                 {ReportKind::Web, 15, 2}};

// Cutting to ten characters drops any time of day. Overwriting positions 4 and 7 turns the dotted
// site access form into the dashed form DayText writes. A value shorter than ten characters comes
// back unchanged.
std::string DayOf(const std::string& stored) {
  // "2023-03-05", "2023-03-05 18:00:00" or "2023.03.05 23:59:59" -> "2023-03-05".
  std::string d = stored.substr(0, 10);
  if (d.size() == 10) d[4] = d[7] = '-';
  return d;
}

// Zero-padded, so year 2023, month 3, day 5 becomes "2023-03-05", which compares equal to DayOf's
// output.
std::string DayText(CivilDate d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Each test runs once per backend that AvailableBackends reports, each time with a fresh fixture.
class ReportQueryTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The database must have opened without error. The history is seeded and the fixture clock fixed
  // at noon on 6 March 2023, both before Start.
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(testing::kReportSeed));
    f_.clock.SetLocal(testing::kYear, testing::kMonth, testing::kDay, 12, 0);
    f_.Start();
  }

  // Each result row becomes "user day", for example "carol 2023-03-05". The list is sorted so the
  // query's ORDER BY plays no part in the comparison.
  std::vector<std::string> Rows(const std::string& sql, int day_column) {
    std::vector<std::string> out;
    const int n = db::ForEachRow(f_.session, sql, [&](const db::Row& r) {
      out.push_back(std::string(r.Text(1)) + " " + DayOf(r.Text(day_column)));
    });
    // An empty result is a valid answer, since many period and filter pairs keep nothing. Only an
    // empty result from a failed statement is reported, together with the SQL.
    EXPECT_FALSE(n == 0 && f_.session.LastFailed()) << f_.session.LastError() << "\n" << sql;
    std::sort(out.begin(), out.end());
    return out;
  }

  ConsoleFixture f_{GetParam()};
};

// 4 kinds × 5 periods × 6 filters makes 120 queries. For example, Traffic with Last week and
// "users out" keeps carol 3-1 and 3-5, dave 3-6, eve 3-6 and frank 3-2; bob's 28 February row is
// dropped for id 2.
TEST_P(ReportQueryTest, EachKindPeriodAndFilterReturnsTheRowsOfThatPeriodAndThoseOwners) {
  const ReportPeriod periods[] = {ReportPeriod::AllAvailable, ReportPeriod::Today,
                                  ReportPeriod::LastWeek, ReportPeriod::LastMonth,
                                  ReportPeriod::Custom};
  for (const KindReport& k : kKinds) {
    const ReportEntry& entry = ReportCatalogue()[static_cast<size_t>(k.position)];
    ASSERT_EQ(entry.kind, k.kind);
    for (ReportPeriod p : periods) {
      for (const Filter& filter : Filters()) {
        // Built from the same three pieces, in the same order, as the dialog's query.
        const std::string sql =
            BuildReportQuery(entry, PeriodCondition(k.kind, p, kToday, kSince, kUntil),
                             UserFilter(filter.users_in, filter.users_out),
                             GroupFilter(filter.groups_in, filter.groups_out));
        std::vector<std::string> expected;
        for (const Fact& fact : Facts(k.kind))
          if (InPeriod(p, fact.day) && filter.keeps(fact))
            expected.push_back(fact.user + " " + DayText(fact.day));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Rows(sql, k.day), expected) << "report " << k.position << ", period "
                                              << static_cast<int>(p) << ", " << filter.name << "\n"
                                              << sql;
      }
    }
  }
}

TEST_P(ReportQueryTest, CreditsAreListedUnderTheirOwnersOnly) {
  // Joined by mode, each credit of a kind would stand under every user of that mode (and the
  // group's credit under all of them).
  struct Case {
    int position;
    std::vector<std::string> rows;
  };
  // Reports 10 and 12 both return carol's two mode-4 credits, and 11 returns dave's mode-2 ones.
  // Report 5 lists the mode-1 user credits without bill 5 of group 81. DefaultReportQuery adds no
  // period or filter.
  const Case cases[] = {
      {5, {"alice 2023-02-27", "alice 2023-03-05", "bob 2023-02-28", "frank 2023-03-06"}},
      {10, {"carol 2023-02-01", "carol 2023-03-01"}},
      {11, {"dave 2023-01-15", "dave 2023-03-02"}},
      {12, {"carol 2023-02-01", "carol 2023-03-01"}},
  };
  for (const Case& c : cases) {
    const ReportEntry& e = ReportCatalogue()[static_cast<size_t>(c.position)];
    EXPECT_EQ(Rows(DefaultReportQuery(e), 4), c.rows) << c.position;
  }
}

// For each report and each of five period values, with both filters set, the run must give a
// document with at least one page and a nonempty first page. Then, without bounds or filters, each
// report must have data, so the seed gives every report at least one row.
TEST_P(ReportQueryTest, EverySixteenReportsRunsForEveryPeriodAndLaysOut) {
  const std::string folder = db::testing::SourcePath("reports");
  const LocalTime now = f_.clock.Local();
  for (int i = 0; i < kReportCount; ++i) {
    // The integers 0 to 4 are cast to ReportPeriod.
    for (int p = 0; p <= 4; ++p) {
      std::string built;
      const report::RunRequest req =
          MakeReportRequest(folder, i, static_cast<ReportPeriod>(p), now, kSince, kUntil,
                            UserFilter({1, 3, 4, 6}, {2}), GroupFilter({80, 81}, {82}), &built);
      // The two site reports never get a built query.
      EXPECT_EQ(built.empty(), i == 13 || i == 14) << i;
      const report::RunResult r = report::Run(f_.session, req);
      ASSERT_TRUE(r.doc) << "report " << i << " period " << p << ": " << r.error;
      EXPECT_GE(r.doc->PageCount(), 1);
      EXPECT_FALSE(r.doc->Render(0).empty());
    }
    // Since, until and both filters left empty.
    const report::RunResult all = report::Run(
        f_.session, MakeReportRequest(folder, i, ReportPeriod::AllAvailable, now, {}, {}, {}, {}));
    ASSERT_TRUE(all.doc) << all.error;
    EXPECT_GT(all.doc->Data().Rows(), 0u) << "report " << i;
  }
}

// Report 4 sums the period-0 day rows by group. Office (81) is alice 60 + carol 130 = 190. Lab
// (82) is dave 80 + frank 100 = 180. Group 80, under the name Everybody, is bob 90 + eve 90 = 180.
TEST_P(ReportQueryTest, GroupTrafficCountsTheDayRowsOnce) {
  const report::RunResult r = report::Run(
      f_.session, MakeReportRequest(db::testing::SourcePath("reports"), 4,
                                    ReportPeriod::AllAvailable, f_.clock.Local(), {}, {}, {}, {}));
  ASSERT_TRUE(r.doc) << r.error;
  const report::Table& t = r.doc->Data();
  std::vector<std::pair<std::string, double>> got;
  for (size_t row = 0; row < t.Rows(); ++row)
    got.emplace_back(t.RawText(row, t.Index("name")), t.Number(row, t.Index("data")));
  // The month row of alice (1000 Mb), bob's day-allowance row and the group's own row are left
  // out; eve's day rows count although she is not monitored, as the query says.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{
                     {"Everybody", 180}, {"Lab", 180}, {"Office", 190}}));
}

// Report 13 is run with Today, yet its context names all data and its last grand total is 6, every
// seeded visit. Report 14 has one row per site; example.com leads with 3 hits by alice, bob and
// dave.
TEST_P(ReportQueryTest, SiteReportsCountHitsAndRankThem) {
  const std::string folder = db::testing::SourcePath("reports");
  const report::RunResult hits = report::Run(
      f_.session,
      MakeReportRequest(folder, 13, ReportPeriod::Today, f_.clock.Local(), {}, {}, {}, {}));
  ASSERT_TRUE(hits.doc) << hits.error;
  EXPECT_EQ(hits.doc->Context().period, "All available data");
  EXPECT_EQ(hits.doc->GrandTotals().back(), 6);
  const report::RunResult top = report::Run(
      f_.session,
      MakeReportRequest(folder, 14, ReportPeriod::AllAvailable, f_.clock.Local(), {}, {}, {}, {}));
  ASSERT_TRUE(top.doc) << top.error;
  const report::Table& t = top.doc->Data();
  ASSERT_EQ(t.Rows(), 3u);
  EXPECT_EQ(t.RawText(0, t.Index("sitename")), "example.com");
  EXPECT_EQ(t.Number(0, t.Index("hits")), 3);
  EXPECT_EQ(t.Number(0, t.Index("users")), 3);
}

INSTANTIATE_TEST_SUITE_P(Db, ReportQueryTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

// Texts, without a database.

TEST(ReportQueryText, PartsFollowInTheirOrderWithTheConditionsOfEachKind) {
  // Catalogue entry 2 is the detailed traffic report. The pieces are joined as they come, double
  // spaces included: kind conditions, then Today as a #yyyy/mm/dd# literal. Next comes the user
  // filter, naming the one included id against two excluded, and last the group filter, naming 82,
  // the one excluded.
  const ReportEntry& detailed = ReportCatalogue()[2];
  EXPECT_EQ(BuildReportQuery(
                detailed,
                PeriodCondition(ReportKind::Traffic, ReportPeriod::Today, kToday, kSince, kUntil),
                UserFilter({1}, {2, 3}), GroupFilter({80, 81}, {82})),
            "SELECT users.`username`, users.`ip_addr`, traffic_use.`data`, "
            "traffic_use.`current_time`, traffic_use.`senddata` FROM `users` users INNER JOIN "
            "`traffic_use` traffic_use ON users.`user_id` = traffic_use.`user_id` WHERE "
            "traffic_use.period = 0  and (traffic_use.data <>0 or traffic_use.senddata <>0) "
            " and traffic_use.current_time = #2023/03/06# AND (users.user_id = 1)  and "
            "(users.group_id <> 82)  ORDER BY users.`username` ASC, traffic_use.`current_time` "
            "DESC");
  struct Case {
    ReportKind kind;
    ReportPeriod period;
    const char* text;
  };
  // Billing dates carry a time of day, so Today and Custom end before the following day (until 5
  // March becomes < 6 March). Site access ends at 23:59:59 in dotted form. Time use compares days
  // directly. All available adds nothing.
  const Case cases[] = {
      {ReportKind::Time, ReportPeriod::LastWeek, " and time_use.current_time >= #2023/02/28#"},
      {ReportKind::Time, ReportPeriod::Custom,
       " and time_use.current_time >= #2023/02/28# and time_use.current_time <= #2023/03/05#"},
      {ReportKind::Billing, ReportPeriod::LastMonth, " and billing.date >= #2023/02/06#"},
      {ReportKind::Billing, ReportPeriod::Today,
       " and billing.date >= #2023/03/06# and billing.date < #2023/03/07#"},
      {ReportKind::Billing, ReportPeriod::Custom,
       " and billing.date >= #2023/02/28# and billing.date < #2023/03/06#"},
      {ReportKind::Web, ReportPeriod::Today,
       " and SiteAccess.access_time >= '2023.03.06 00:00:00'"},
      {ReportKind::Web, ReportPeriod::Custom,
       " and SiteAccess.access_time >= '2023.02.28 00:00:00' and SiteAccess.access_time <= "
       "'2023.03.05 23:59:59'"},
      {ReportKind::Traffic, ReportPeriod::AllAvailable, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PeriodCondition(c.kind, c.period, kToday, kSince, kUntil), c.text);
}

// Each start must be a date that exists. 6 March 2023 gives 28 February rather than the 30th, a
// leap year gives the 29th, and 3 January reaches back into December. Last month keeps the day
// number, clamped to the shorter month's end: 31 March gives 28 February.
TEST(ReportQueryText, PeriodStartsAreRealDays) {
  struct Case {
    CivilDate today;
    ReportPeriod period;
    CivilDate start;
  };
  const Case cases[] = {
      {{2023, 3, 6}, ReportPeriod::LastWeek, {2023, 2, 28}},   // "30 February"
      {{2024, 3, 6}, ReportPeriod::LastWeek, {2024, 2, 29}},   // leap year
      {{2024, 1, 3}, ReportPeriod::LastWeek, {2023, 12, 27}},  // the year before
      {{2024, 3, 12}, ReportPeriod::LastWeek, {2024, 3, 6}},
      {{2023, 3, 31}, ReportPeriod::LastMonth, {2023, 2, 28}},
      {{2024, 1, 15}, ReportPeriod::LastMonth, {2023, 12, 15}},
      {{2024, 5, 31}, ReportPeriod::LastMonth, {2024, 4, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportPeriodStart(c.period, c.today), c.start) << c.today;
}

// The shorter list is named: included ids with "=" and OR, excluded ids with "<>" and AND. With
// equal lengths ({4,5} against {1,2}) the excluded ids are named. An empty list on either side
// gives no condition at all.
TEST(ReportQueryText, FiltersNameTheShorterList) {
  EXPECT_EQ(UserFilter({1, 2, 3, 4, 5, 6, 8, 9, 10}, {7}), " AND (users.user_id <> 7) ");
  EXPECT_EQ(UserFilter({4}, {1, 2}), " AND (users.user_id = 4) ");
  EXPECT_EQ(UserFilter({4, 5}, {1, 2}), " AND (users.user_id <> 1 AND users.user_id <> 2) ");
  EXPECT_EQ(UserFilter({3, 4}, {1, 2, 5}), " AND (users.user_id = 3 OR users.user_id = 4) ");
  EXPECT_EQ(UserFilter({}, {1, 2}), "");
  EXPECT_EQ(UserFilter({1, 2}, {}), "");
  EXPECT_EQ(GroupFilter({80}, {81, 82}), " and (users.group_id = 80) ");
  EXPECT_EQ(GroupFilter({80, 81}, {82, 83}),
            " and (users.group_id <> 82 and users.group_id <> 83) ");
  EXPECT_EQ(GroupFilter({}, {82}), "");
}

}  // namespace
}  // namespace qm::console
