/*
 * Tests SiteviewModel against a seeded database, once for each available backend, with a manual
 * clock at noon on 6 March 2024 and no settings store. The fixture connects and fills the tree
 * before each test, so every test starts with the groups loaded and nothing selected. UserPos
 * finds tree positions by name, so the tests do not depend on indices. The fixture tests cover
 * tree order, the visits on the edges of each period, custom dates with Go!, column sorting,
 * search and refresh. Plain tests cover an unreachable database, the period kept in the settings
 * file, the choice of account and the command ids.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "qm/db/credentials.h"
#include "qm/db/testdb.h"
#include "qm/viewer/siteview_model.h"
#include "viewer_seed.h"

namespace qm::viewer {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using db::testing::TestDatabase;
using testing::kSeedSql;
using testing::SiteNames;
using testing::Times;
using Strings = std::vector<std::string>;

// Makes a unique folder under the system temporary directory and deletes it with all its contents
// when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-viewer-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string's own buffer is passed and its changed text
    // becomes the path.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class ViewerModelTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The clock is set before the model is built, because the constructor takes today and tomorrow
  // from it as the custom dates.
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    ASSERT_TRUE(db_->Error().empty()) << db_->Error();
    ASSERT_TRUE(db_->Run(kSeedSql));
    clock_.SetLocal(2024, 3, 6, 12, 0, 0);
    model_ = std::make_unique<SiteviewModel>(session_, clock_, nullptr);
    // User and password are empty; the test database is reached through its connection string
    // alone.
    ASSERT_TRUE(model_->Connect({db_->ConnectionString(), "", ""}));
    model_->FillUserTree();
  }

  // Records a test failure and returns the empty position when the group or user is not in the
  // tree.
  TreePos UserPos(const std::string& group, const std::string& user) const {
    const auto& groups = model_->Groups();
    for (size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].name != group) continue;
      for (size_t u = 0; u < groups[g].users.size(); ++u)
        if (groups[g].users[u].name == user) return {static_cast<int>(g), static_cast<int>(u)};
    }
    ADD_FAILURE() << "no user " << group << "/" << user;
    return {};
  }

  // Members are destroyed in reverse order, so the model goes before the session and clock it
  // holds references to, and the database goes last.
  std::unique_ptr<TestDatabase> db_;
  ManualClock clock_;
  db::DbSession session_{db::SessionRole::Viewer};
  std::unique_ptr<SiteviewModel> model_;
};

// Groups come sorted by name and users sorted by name within each; the ids come from kSeedSql, and
// Zeta lab has no users.
TEST_P(ViewerModelTest, TreeHoldsGroupsByNameWithTheirUsersByName) {
  const auto& groups = model_->Groups();
  ASSERT_EQ(groups.size(), 4u);
  const Strings names = {groups[0].name, groups[1].name, groups[2].name, groups[3].name};
  EXPECT_EQ(names, (Strings{"Accounting", "Everybody", "Staff", "Zeta lab"}));
  EXPECT_EQ(groups[1].group_id, 80);
  ASSERT_EQ(groups[0].users.size(), 2u);
  EXPECT_EQ(groups[0].users[0].name, "alice");
  EXPECT_EQ(groups[0].users[0].user_id, 1);
  EXPECT_EQ(groups[0].users[1].name, "dave");
  EXPECT_EQ(groups[0].users[1].user_id, 2);
  EXPECT_EQ(groups[2].users[0].user_id, 5);
  EXPECT_TRUE(groups[3].users.empty());
  EXPECT_TRUE(model_->Selection().IsNone());
  EXPECT_TRUE(model_->Sites().empty());
  EXPECT_FALSE(model_->Unreachable());
  EXPECT_EQ(model_->StatusText(), kStatusReady);
}

// Every case runs on alice with the clock at 6 March 2024, and each period command reloads her
// visits sorted by access time ascending.
TEST_P(ViewerModelTest, PeriodsSelectVisitsOnTheirEdges) {
  model_->Select(UserPos("Accounting", "alice"));
  struct Case {
    Period period;
    Strings times;
  } cases[] = {
      {Period::AllAvailable,
       {"20.01.2024 08:00:00", "06.02.2024 00:00:00", "29.02.2024 00:00:00", "01.03.2024 10:00:00",
        "06.03.2024 00:00:00", "06.03.2024 09:15:00"}},
      // Midnight today counts as today.
      {Period::Today, {"06.03.2024 00:00:00", "06.03.2024 09:15:00"}},
      // Last week starts on 29 February (6 + 24) and leaves out a visit at exactly its start.
      {Period::LastWeek, {"01.03.2024 10:00:00", "06.03.2024 00:00:00", "06.03.2024 09:15:00"}},
      // Last month starts on 6 February and keeps a visit at exactly its start.
      {Period::LastMonth,
       {"06.02.2024 00:00:00", "29.02.2024 00:00:00", "01.03.2024 10:00:00", "06.03.2024 00:00:00",
        "06.03.2024 09:15:00"}},
  };
  for (const auto& c : cases) {
    model_->RunPeriodCommand(c.period);
    EXPECT_EQ(model_->CurrentPeriod(), c.period);
    EXPECT_EQ(Times(model_->Sites()), c.times) << static_cast<int>(c.period);
    EXPECT_EQ(model_->Key(), SortKey::AccessTime);
    EXPECT_EQ(model_->Direction(), SortDirection::Ascending);
  }
  // After the loop the list holds last month, so its first row is the 6 February visit.
  const SiteRow& first = model_->Sites().front();
  EXPECT_EQ(first.site, "news.example.org");
  EXPECT_EQ(first.ip, "10.1.1.2");
  EXPECT_EQ(first.service, "80");
}

// The strict last-week bound drops the visit at 00:00:00 on 28 February 2023 and keeps the one at
// 12:30.
TEST_P(ViewerModelTest, LastWeekOverAShortFebruaryStartsOnItsLastDay) {
  // 5 March 2023: "day + 24" names 29 February, which 2023 does not have.
  ASSERT_TRUE(
      db_->Run("INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (6, 1, 80, "
               "'2023.02.28 00:00:00');"
               "INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (6, 1, 80, "
               "'2023.02.28 12:30:00');"
               "INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (6, 2, 80, "
               "'2023.03.01 08:00:00')"));
  // The clock moves after SetUp, so only periods computed from now see 2023, while the custom
  // dates stay on 2024.
  clock_.SetLocal(2023, 3, 5, 12, 0, 0);
  model_->Select(UserPos("Staff", "frank"));
  model_->RunPeriodCommand(Period::LastWeek);
  EXPECT_EQ(Times(model_->Sites()), (Strings{"28.02.2023 12:30:00", "01.03.2023 08:00:00"}));
}

// A custom range runs from midnight of the since day to midnight of the until day, and both bounds
// are inclusive.
TEST_P(ViewerModelTest, CustomPeriodNeedsTwoDaysAndEndsAtTheStartOfTheUntilDay) {
  const TreePos alice = UserPos("Accounting", "alice");
  model_->Select(alice);
  ASSERT_FALSE(model_->Sites().empty());
  model_->RunPeriodCommand(Period::Custom);
  EXPECT_TRUE(model_->Sites().empty()) << "switching to a custom period clears the list";
  EXPECT_TRUE(model_->CustomDatesEnabled());
  // The pickers start on today and tomorrow: Go! alone shows today's visits.
  EXPECT_FALSE(model_->Go().has_value());
  EXPECT_EQ(Times(model_->Sites()), (Strings{"06.03.2024 00:00:00", "06.03.2024 09:15:00"}));

  // The same day twice is refused, and so is an until day before the since day.
  model_->SetCustomDates({2024, 3, 6}, {2024, 3, 6});
  auto refused = model_->Go();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, kMsgBadPeriod);
  EXPECT_EQ(model_->Sites().size(), 2u) << "a refused period leaves the list as it was";
  model_->SetCustomDates({2024, 3, 7}, {2024, 3, 6});
  EXPECT_TRUE(model_->Go().has_value());

  model_->SetCustomDates({2024, 2, 29}, {2024, 3, 1});
  EXPECT_FALSE(model_->Go().has_value());
  EXPECT_EQ(Times(model_->Sites()), (Strings{"29.02.2024 00:00:00"}));  // not 1 March 10:00

  // Midnight of 6 March is the until bound itself and is kept, while the 09:15 visit that day
  // falls after it.
  model_->SetCustomDates({2024, 3, 1}, {2024, 3, 6});
  model_->Go();
  EXPECT_EQ(Times(model_->Sites()), (Strings{"01.03.2024 10:00:00", "06.03.2024 00:00:00"}));

  // Running the custom command again keeps the list; selecting the user again uses the dates.
  model_->RunPeriodCommand(Period::Custom);
  EXPECT_EQ(model_->Sites().size(), 2u);
  // Selecting the user again reloads with the custom dates still set, so the same two visits come
  // back.
  model_->Select(alice);
  EXPECT_EQ(model_->Sites().size(), 2u);
}

TEST_P(ViewerModelTest, ColumnClicksFlipTheDirectionAndChooseTheKey) {
  // With nothing selected the click returns before FillSites, so the stored direction stays
  // ascending.
  model_->ClickColumn(0);  // nothing selected: nothing happens
  EXPECT_TRUE(model_->Sites().empty());
  EXPECT_EQ(model_->Direction(), SortDirection::Ascending);

  model_->Select(UserPos("Accounting", "alice"));
  // The first click flips from ascending, so names sort descending.
  model_->ClickColumn(0);
  EXPECT_EQ(model_->Key(), SortKey::SiteName);
  EXPECT_EQ(model_->Direction(), SortDirection::Descending);
  EXPECT_EQ(SiteNames(model_->Sites()),
            (Strings{"www.example.com", "www.example.com", "news.example.org", "news.example.org",
                     "alpha.test", "alpha.test"}));

  // Every click flips again whatever the column, so IPs sort ascending.
  model_->ClickColumn(1);
  EXPECT_EQ(model_->Key(), SortKey::SiteIp);
  EXPECT_EQ(model_->Direction(), SortDirection::Ascending);
  EXPECT_EQ(model_->Sites().front().ip, "10.0.0.3");
  EXPECT_EQ(model_->Sites().back().ip, "93.184.216.34");

  // Third flip: services sort descending.
  model_->ClickColumn(2);
  Strings services;
  for (const auto& r : model_->Sites()) services.push_back(r.service);
  EXPECT_EQ(services, (Strings{"8080", "443", "443", "80", "80", "80"}));  // numbers, not texts

  // Fourth flip: access time ascending, so the oldest visit comes first.
  model_->ClickColumn(3);
  EXPECT_EQ(model_->Sites().front().access_time, "20.01.2024 08:00:00");

  // A period command starts over: access time, ascending; the next click sorts descending.
  model_->RunPeriodCommand(Period::Today);
  EXPECT_EQ(model_->Direction(), SortDirection::Ascending);
  model_->ClickColumn(3);
  EXPECT_EQ(Times(model_->Sites()), (Strings{"06.03.2024 09:15:00", "06.03.2024 00:00:00"}));

  // Go! keeps the order chosen by the clicks.
  model_->RunPeriodCommand(Period::Custom);
  model_->SetCustomDates({2024, 1, 1}, {2024, 3, 7});
  model_->Go();
  EXPECT_EQ(model_->Key(), SortKey::AccessTime);
  EXPECT_EQ(model_->Direction(), SortDirection::Descending);
  EXPECT_EQ(model_->Sites().front().access_time, "06.03.2024 09:15:00");
}

TEST_P(ViewerModelTest, SelectingAGroupClearsTheList) {
  model_->Select(UserPos("Accounting", "alice"));
  ASSERT_FALSE(model_->Sites().empty());
  // {0, -1} is the position of the first group itself.
  model_->Select({0, -1});
  EXPECT_TRUE(model_->Selection().IsGroup());
  EXPECT_TRUE(model_->Sites().empty());
  EXPECT_EQ(model_->SelectedUserId(), -1);
  // With no user, period commands leave the list empty.
  model_->RunPeriodCommand(Period::AllAvailable);
  EXPECT_TRUE(model_->Sites().empty());
}

TEST_P(ViewerModelTest, SearchFindsTheFirstUserInGroupOrderIgnoringCase) {
  // "DAVE" matches dave in Accounting; the match selects him and loads his single visit.
  SearchResult r = model_->Search("DAVE");
  ASSERT_TRUE(r.found.has_value());
  EXPECT_FALSE(r.message.has_value());
  EXPECT_EQ(*r.found, UserPos("Accounting", "dave"));
  EXPECT_EQ(model_->SelectedUserId(), 2);
  EXPECT_EQ(Times(model_->Sites()), (Strings{"05.03.2024 12:00:00"}));

  r = model_->Search("");
  ASSERT_TRUE(r.message.has_value());
  EXPECT_EQ(r.message->text, kMsgEnterSearch);
  EXPECT_EQ(r.message->caption, kSearchCaption);
  EXPECT_FALSE(r.clear_field);
  EXPECT_EQ(model_->SelectedUserId(), 2) << "an empty search changes nothing";

  r = model_->Search("nobody");
  EXPECT_FALSE(r.found.has_value());
  ASSERT_TRUE(r.message.has_value());
  EXPECT_EQ(r.message->text, kMsgNoUser);
  EXPECT_EQ(r.message->caption, kSearchCaption);
  EXPECT_TRUE(r.clear_field);
}

TEST_P(ViewerModelTest, RefreshReadsAgainAndKeepsTheUserSelected) {
  model_->Select(UserPos("Staff", "frank"));
  EXPECT_TRUE(model_->Sites().empty());
  // frank starts with no visits. A new user bob is added to group 2 and a visit for user 6 is
  // added behind the model's back, so only a refresh can show them.
  ASSERT_TRUE(
      db_->Run("INSERT INTO users (user_id, username, group_id) VALUES (7, 'bob', 2);"
               "INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (6, 1, 443, "
               "'2024.03.06 11:59:00')"));
  model_->Refresh();
  // frank is found again by name and stays selected, now with the new visit.
  EXPECT_EQ(model_->Selection(), UserPos("Staff", "frank"));
  EXPECT_EQ(model_->SelectedUserId(), 6);
  EXPECT_EQ(Times(model_->Sites()), (Strings{"06.03.2024 11:59:00"}));
  // bob now appears as the third user of Staff.
  EXPECT_EQ(model_->Groups()[2].users.size(), 3u);

  // A user that has gone leaves nothing selected and no stale rows.
  ASSERT_TRUE(db_->Run("DELETE FROM users WHERE user_id = 6"));
  model_->Refresh();
  EXPECT_TRUE(model_->Selection().IsNone());
  EXPECT_TRUE(model_->Sites().empty());
}

INSTANTIATE_TEST_SUITE_P(Db, ViewerModelTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

// The first Connect fails because the folder does not exist yet, so the model has no groups,
// refuses any selection and shows no rows. After the seeded database is copied to that path,
// Refresh reconnects with the parameters kept from the failed Connect.
TEST(ViewerModel, UnreachableDatabaseLeavesEverythingEmptyAndSaysSo) {
  TempDir dir;
  ManualClock clock;
  clock.SetLocal(2024, 3, 6);
  db::DbSession session(db::SessionRole::Viewer);
  session.SetErrorSink(nullptr, nullptr);
  SiteviewModel model(session, clock, nullptr);
  // A database file in a folder that does not exist yet.
  const std::string file = dir.File("later/bill.db");
  EXPECT_FALSE(model.Connect({"Driver=SQLite3;Database=" + file, "", ""}));
  model.FillUserTree();
  EXPECT_TRUE(model.Unreachable());
  EXPECT_TRUE(model.Groups().empty());
  EXPECT_EQ(model.StatusText(), kStatusUnreachable);
  // {0, 0} points past the empty tree and turns into no selection.
  model.Select({0, 0});
  model.RunPeriodCommand(Period::Today);
  EXPECT_TRUE(model.Selection().IsNone());
  EXPECT_TRUE(model.Sites().empty());

  // Once the database is there, Refresh connects.
  TestDatabase real;
  ASSERT_TRUE(real.Error().empty()) << real.Error();
  ASSERT_TRUE(real.Run(kSeedSql));
  std::filesystem::create_directories(dir.File("later"));
  std::filesystem::copy_file(real.FilePath(), file);
  model.Refresh();
  EXPECT_FALSE(model.Unreachable());
  EXPECT_EQ(model.StatusText(), kStatusReady);
  EXPECT_EQ(model.Groups().size(), 4u);
}

// Only the Today command and SavePeriod write the period. The raw value under "SV"/"Actuality"
// shows Today stored as "1", and a stored 9, outside 0..4, loads as AllAvailable.
TEST(ViewerModel, PeriodIsKeptInTheViewersSettings) {
  TempDir dir;
  ManualClock clock;
  clock.SetLocal(2024, 3, 6);
  db::DbSession session(db::SessionRole::Viewer);
  // The settings file lives in the temporary folder, so each run starts with no stored period.
  SettingsStore settings(dir.File("quellmark.reg"));
  {
    SiteviewModel model(session, clock, &settings);
    model.LoadPeriod();
    EXPECT_EQ(model.CurrentPeriod(), Period::AllAvailable) << "missing value";
    model.RunPeriodCommand(Period::LastWeek);
    EXPECT_FALSE(settings.Load() && settings.GetText(kSettingsSubkey, kPeriodValue))
        << "only Today and closing write the period";
    model.RunPeriodCommand(Period::Today);
    ASSERT_TRUE(settings.Load());
    EXPECT_EQ(settings.GetText("SV", "Actuality"), "1");
    model.RunPeriodCommand(Period::LastMonth);
    model.SavePeriod();  // as when the window closes
  }
  // A second store on the same file reads back what the first one wrote.
  SettingsStore reread(dir.File("quellmark.reg"));
  SiteviewModel next(session, clock, &reread);
  next.LoadPeriod();
  EXPECT_EQ(next.CurrentPeriod(), Period::LastMonth);
  EXPECT_TRUE(next.IsChecked(kCmdLastMonth));
  EXPECT_TRUE(next.IsChecked(kCmdLastMonthBar));
  EXPECT_FALSE(next.IsChecked(kCmdToday));

  ASSERT_TRUE(reread.SetText("SV", "Actuality", "9"));
  next.LoadPeriod();
  EXPECT_EQ(next.CurrentPeriod(), Period::AllAvailable);
}

// With no credentials files the defaults stay: data source bill, user system and no password. A
// saved console account is used next, and the viewer's own account, once saved, takes precedence
// over it.
TEST(ViewerModel, ConnectsToBillWithTheViewersOrTheConsolesAccount) {
  TempDir dir;
  std::string error;
  ConnectionParams p = ConnectionFromCredentials(dir.File("etc"), &error);
  EXPECT_EQ(p.data_source, "bill");
  EXPECT_EQ(p.user, "system");
  EXPECT_EQ(p.password, "");
  EXPECT_EQ(error, "");

  std::filesystem::create_directories(dir.File("etc"));
  ASSERT_TRUE(db::SaveCredentials("administrator", {"admin", "console-pw"}, error, dir.File("etc")))
      << error;
  p = ConnectionFromCredentials(dir.File("etc"), &error);
  EXPECT_EQ(p.user, "admin");
  EXPECT_EQ(p.password, "console-pw");

  ASSERT_TRUE(db::SaveCredentials("Siteview", {"viewer", "viewer-pw"}, error, dir.File("etc")))
      << error;
  p = ConnectionFromCredentials(dir.File("etc"), &error);
  EXPECT_EQ(p.user, "viewer");
  EXPECT_EQ(p.password, "viewer-pw");
}

// The menu and toolbar ids for each period are checked by number, so a renumbered or remapped
// command fails here.
TEST(ViewerModel, CommandTableKeepsTheIds) {
  struct Case {
    int id;
    Action action;
    Period period;
  } cases[] = {
      {32772, Action::SetPeriod, Period::Today},
      {32773, Action::SetPeriod, Period::LastWeek},
      {32774, Action::SetPeriod, Period::LastMonth},
      {32784, Action::SetPeriod, Period::Custom},
      {32785, Action::SetPeriod, Period::AllAvailable},
      {32780, Action::SetPeriod, Period::Today},
      {32781, Action::SetPeriod, Period::LastWeek},
      {32782, Action::SetPeriod, Period::LastMonth},
      {32783, Action::SetPeriod, Period::Custom},
      {32786, Action::SetPeriod, Period::AllAvailable},
  };
  for (const auto& c : cases) {
    const Command* cmd = FindCommand(c.id);
    ASSERT_NE(cmd, nullptr) << c.id;
    EXPECT_EQ(cmd->action, c.action) << c.id;
    EXPECT_EQ(cmd->period, c.period) << c.id;
  }
  // The refresh ids and help ids also come in menu and toolbar pairs.
  for (int id : {32775, 32779}) EXPECT_EQ(FindCommand(id)->action, Action::Refresh);
  for (int id : {32778, 32787}) EXPECT_EQ(FindCommand(id)->action, Action::Help);
  EXPECT_EQ(FindCommand(57664)->action, Action::About);
  EXPECT_EQ(FindCommand(57665)->action, Action::Exit);
  EXPECT_EQ(FindCommand(32785)->text, "All avalable information");
}

}  // namespace
}  // namespace qm::viewer
