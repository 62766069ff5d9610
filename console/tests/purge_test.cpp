// "Purge database": what each mode deletes and keeps, the question, the refusals (a wrong custom
// period, a gateway that runs), and a failing database, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/purge.h"
#include "qm/db/rows.h"
#include "reports_seed.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;
using Keep = PurgeDialogModel::Keep;
using Mode = PurgeDialogModel::Mode;

class PurgeTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The clock is set to noon of the seed's day, which the cases below show as 6 March 2023. The
  // prompts shown while the fixture starts are then cleared, so each test sees only the prompts
  // the dialog raises.
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(testing::kReportSeed));
    f_.clock.SetLocal(testing::kYear, testing::kMonth, testing::kDay, 12, 0);
    f_.Start();
    f_.prompter.shown.clear();
  }
  // The seed again, for the next case of a table.
  void Reseed() {
    // Every table the seed fills is emptied except group 80, which is left in place. Running the
    // seed again then brings back the same rows for the next case.
    ASSERT_TRUE(f_.database.Run(
        "DELETE FROM users; DELETE FROM groups WHERE group_id <> 80; DELETE FROM traffic_use;"
        "DELETE FROM time_use; DELETE FROM billing; DELETE FROM sites; DELETE FROM siteaccess"));
    ASSERT_TRUE(f_.database.Run(testing::kReportSeed));
    f_.prompter.shown.clear();
  }

  // Collects the first ten characters of the only selected column, read as column 1. For example,
  // "2023-03-06 12:00:00" becomes "2023-03-06", so rows compare by day.
  std::vector<std::string> Column(const char* sql) {
    std::vector<std::string> out;
    db::ForEachRow(f_.session, sql, [&](const db::Row& r) {
      std::string s = r.Text(1);
      out.push_back(s.substr(0, 10));
    });
    return out;
  }
  std::vector<std::string> TrafficDays() {
    return Column("SELECT current_time FROM traffic_use ORDER BY current_time, traf_id");
  }
  std::vector<std::string> TimeDays() {
    return Column("SELECT current_time FROM time_use ORDER BY current_time, time_id");
  }
  std::vector<std::string> CreditDays() {
    return Column("SELECT date FROM billing ORDER BY date, bill_id");
  }
  // Reads count(*) from the first fetched row, again as column 1.
  int Count(const char* table) {
    f_.session.Execute(std::string("SELECT count(*) FROM ") + table, db::FetchFirst);
    return f_.session.ColumnInt(1);
  }

  ConsoleFixture f_{GetParam()};
};

TEST_P(PurgeTest, PurgeAllEmptiesTheHistoryAndTheUsersOnlyWhenAsked) {
  // Both answers to "delete users" run on a fresh seed. Groups always stay at 3, and users go only
  // when asked; otherwise all 6 remain.
  for (bool users : {false, true}) {
    Reseed();
    PurgeDialogModel m(*f_.ctx);
    EXPECT_EQ(m.PurgeMode(), Mode::All);
    EXPECT_TRUE(m.DeleteUsersEnabled());
    EXPECT_FALSE(m.KeepEnabled());
    m.SetDeleteUsers(users);
    // No answer is scripted here, and the purge goes on past the question to the "Purge complete"
    // message.
    EXPECT_TRUE(m.Purge());
    for (const char* t : {"traffic_use", "time_use", "billing", "sites", "siteaccess"})
      EXPECT_EQ(Count(t), 0) << t;
    EXPECT_EQ(Count("users"), users ? 0 : 6);
    EXPECT_EQ(Count("groups"), 3);
    EXPECT_EQ(m.UsersDeleted(), users);
    ASSERT_EQ(f_.prompter.shown.size(), 2u);
    EXPECT_EQ(f_.prompter.shown[0].text, PurgeDialogModel::kQuestion);
    EXPECT_EQ(f_.prompter.shown[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(f_.prompter.shown[1].text, "Purge complete");
  }
}

TEST_P(PurgeTest, PurgeForAPeriodKeepsItsRowsAndTheSites) {
  struct Case {
    Keep keep;
    std::vector<std::string> traffic, time, credits;
  };
  // Each case lists the days left in each table after the purge, sorted by day. Rows before the
  // period's first day are gone, and the seed's day, 6 March, counts as today.
  const Case cases[] = {
      {Keep::Today,
       {"2023-03-06", "2023-03-06", "2023-03-06"},
       {"2023-03-06"},
       {"2023-03-06", "2023-03-06"}},
      // From the 28th of February: the rule's "30 February" is no day.
      {Keep::LastWeek,
       {"2023-02-28", "2023-03-01", "2023-03-01", "2023-03-01", "2023-03-02", "2023-03-05",
        "2023-03-06", "2023-03-06", "2023-03-06"},
       {"2023-02-28", "2023-03-01", "2023-03-05", "2023-03-06"},
       {"2023-02-28", "2023-03-01", "2023-03-02", "2023-03-05", "2023-03-06", "2023-03-06"}},
      {Keep::LastMonth,
       {"2023-02-06", "2023-02-27", "2023-02-28", "2023-03-01", "2023-03-01", "2023-03-01",
        "2023-03-02", "2023-03-05", "2023-03-06", "2023-03-06", "2023-03-06"},
       {"2023-02-27", "2023-02-28", "2023-03-01", "2023-03-05", "2023-03-06"},
       {"2023-02-27", "2023-02-28", "2023-03-01", "2023-03-02", "2023-03-05", "2023-03-06",
        "2023-03-06"}},
  };
  for (const Case& c : cases) {
    Reseed();
    PurgeDialogModel m(*f_.ctx);
    m.SetMode(Mode::Period);
    EXPECT_FALSE(m.DeleteUsersEnabled());
    EXPECT_TRUE(m.KeepEnabled());
    m.SetKeep(c.keep);
    EXPECT_FALSE(m.PickersEnabled());
    EXPECT_TRUE(m.Purge());
    EXPECT_EQ(TrafficDays(), c.traffic) << static_cast<int>(c.keep);
    EXPECT_EQ(TimeDays(), c.time) << static_cast<int>(c.keep);
    EXPECT_EQ(CreditDays(), c.credits) << static_cast<int>(c.keep);
    // Period mode leaves users, site access and sites alone, so their seeded counts of 6, 6 and 3
    // hold after every case.
    EXPECT_EQ(Count("users"), 6);
    EXPECT_EQ(Count("siteaccess"), 6);
    EXPECT_EQ(Count("sites"), 3);
  }
}

TEST_P(PurgeTest, ACustomPeriodKeepsBothEndDaysWithTheirCredits) {
  PurgeDialogModel m(*f_.ctx);
  m.SetMode(Mode::Period);
  m.SetKeep(Keep::Custom);
  EXPECT_TRUE(m.PickersEnabled());
  m.SetSince({2023, 2, 28});
  m.SetUntil({2023, 3, 5});
  // Both end days, 28 February and 5 March, stay in full, the later day up to its end. Rows from 6
  // March are deleted.
  EXPECT_TRUE(m.Purge());
  EXPECT_EQ(TrafficDays(), (std::vector<std::string>{"2023-02-28", "2023-03-01", "2023-03-01",
                                                     "2023-03-01", "2023-03-02", "2023-03-05"}));
  EXPECT_EQ(TimeDays(), (std::vector<std::string>{"2023-02-28", "2023-03-01", "2023-03-05"}));
  // The credit of 5 March at 18:00 stays: "date > until" would have taken it.
  EXPECT_EQ(CreditDays(),
            (std::vector<std::string>{"2023-02-28", "2023-03-01", "2023-03-02", "2023-03-05"}));
}

TEST_P(PurgeTest, RefusalsAndNoDeleteNothing) {
  PurgeDialogModel m(*f_.ctx);
  m.SetMode(Mode::Period);
  m.SetKeep(Keep::Custom);
  // Since equal to until is refused here (a report accepts it).
  m.SetSince({2023, 3, 1});
  m.SetUntil({2023, 3, 1});
  // Refused with the wrong-period message, and FocusUntil asks the view to move to the until date.
  EXPECT_FALSE(m.Purge());
  EXPECT_TRUE(m.FocusUntil());
  // An until date before the since date is refused too. The until date is set back to the since
  // date, so the earlier value stays.
  m.SetUntil({2023, 2, 1});
  EXPECT_FALSE(m.Purge());
  EXPECT_EQ(m.Until(), (CivilDate{2023, 3, 1}));
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{
                "You entered incorrect time period. Please re-enter one of the dates",
                "You entered incorrect time period. Please re-enter one of the dates"}));

  f_.prompter.shown.clear();
  m.SetMode(Mode::All);
  // A scripted No ends the purge right after the question, with nothing deleted.
  f_.prompter.Script({PromptAnswer::No});
  EXPECT_FALSE(m.Purge());
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{std::string(PurgeDialogModel::kQuestion)}));

  // The gateway was started while the dialog stood open.
  f_.prompter.shown.clear();
  f_.service.state = ServiceState::Running;
  // The question is still asked first. Only afterwards does the running service refuse the purge
  // with its own message.
  EXPECT_FALSE(m.Purge());
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{std::string(PurgeDialogModel::kQuestion),
                                      "Please stop the Quellmark Service before proceeding"}));
  // None of the refusals deleted anything: the seed's 13 traffic rows and 9 credits are all still
  // there.
  EXPECT_EQ(Count("traffic_use"), 13);
  EXPECT_EQ(Count("billing"), 9);
}

TEST_P(PurgeTest, AFailingStatementUndoesThePurgeAndSaysSo) {
  // Without the siteaccess table, one delete statement of the full purge fails partway through.
  ASSERT_TRUE(f_.database.Run("DROP TABLE siteaccess"));
  PurgeDialogModel m(*f_.ctx);
  f_.session.SetErrorSink(nullptr, nullptr);
  EXPECT_FALSE(m.Purge());
  ASSERT_EQ(f_.prompter.shown.size(), 2u);
  // rfind with position 0 matches only at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(f_.prompter.shown[1].text.rfind("The database did not purge: ", 0), 0u);
  EXPECT_EQ(f_.prompter.shown[1].icon, PromptIcon::Error);
  // Tables that the failing statement did not touch still hold their seeded rows, so the whole
  // purge was undone.
  EXPECT_EQ(Count("traffic_use"), 13);
  EXPECT_EQ(Count("sites"), 3);
  // The session works on.
  EXPECT_EQ(Count("users"), 6);
}

// Each test runs once for every backend that is available.
INSTANTIATE_TEST_SUITE_P(Db, PurgeTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
