// The main window's rules without a screen: start-up, the two panes' fills, sorting, columns,
// search, auto-refresh settings and the status-bar panes, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/frame_model.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;

// Users 1 to 4 are monitored and in groups 80 or 81. Only group 81 has a row. Eve is not monitored
// and Fred is in group 0, and neither appears in the filled list below. MACs differ in case and
// presence, to exercise formatting.
constexpr const char* kSeed =
    "INSERT INTO groups (group_id, name, descrip, blocked) VALUES (81, 'Office', 'Desks', 1);"
    "INSERT INTO users (user_id, username, stationname, fullname, ip_addr, mac_addr, group_id, "
    "monitored, blocked, blockreason, timeaccess, timeblocked, mode) VALUES "
    "(1, 'carol', 'WS-C', 'Carol King', '10.0.0.3', '00AA11BB22CC', 80, 1, 0, 0, 0, 0, 1),"
    "(2, 'alice', 'WS-Z', 'Alice Smith', '10.0.0.1', '', 81, 1, 1, 4, 0, 0, 0),"
    "(3, 'bob', 'WS-A', 'Bob Jones', '10.0.0.2', 'aabbccddeeff', 80, 1, 1, 2, 0, 0, 2),"
    "(4, 'dave', 'WS-D', 'Dave Hill', '10.0.0.4', '', 80, 1, 1, 3, 1, 0, 0),"
    "(5, 'eve', 'WS-E', 'Eve Unmonitored', '10.0.0.5', '', 80, 0, 0, 0, 0, 0, 0),"
    "(6, 'fred', 'WS-F', 'Fred NoGroup', '10.0.0.6', '', 0, 1, 0, 0, 0, 0, 0)";

class FrameModelTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(kSeed));
  }
  // Takes one cell from every row in the model's current order.
  std::vector<std::string> Column(const UserListModel& m, size_t shown_index) {
    std::vector<std::string> out;
    for (const auto& r : m.Rows()) out.push_back(r.cells.at(shown_index));
    return out;
  }

  // Each test gets a fresh fixture on the backend it was instantiated for.
  ConsoleFixture f_{GetParam()};
};

TEST_P(FrameModelTest, StartUpReadsTheDataSourceAndAsksTheService) {
  f_.service.state = ServiceState::Running;
  f_.Start();
  EXPECT_TRUE(f_.session.Connected());
  EXPECT_TRUE(f_.ctx->ServiceRunning());
  EXPECT_TRUE(f_.ctx->Connected());
  EXPECT_TRUE(f_.prompter.shown.empty());
  MainFrameModel m(*f_.ctx);
  EXPECT_EQ(m.ServicePane(), "SERVICEON");
  EXPECT_EQ(m.ConnectionPane(), "CONN");
  // Before any fill, the users pane still shows the bar's initial indicator text.
  EXPECT_EQ(m.UsersPaneText(), "Total users: 12");
}

TEST_P(FrameModelTest, StartUpFailuresAreToldAndStartUpGoesOn) {
  // Running service whose object cannot be made; then an empty data source name.
  f_.service.state = ServiceState::Running;
  f_.gateway_reachable = false;
  f_.Start();
  // A running service whose remote cannot be made gives two messages in this order, and start-up
  // still finishes with the service seen as running.
  EXPECT_EQ(f_.prompter.Texts(), (std::vector<std::string>{"Could not create instance",
                                                           "Cannot connect to Quellmark server"}));
  EXPECT_TRUE(f_.ctx->ServiceRunning());
  EXPECT_FALSE(f_.ctx->Connected());

  f_.prompter.shown.clear();
  f_.settings->SetText("", "bill dsn", "");
  f_.ctx->LoadConsoleSettings(DbAccount{"", ""});
  // With an empty data source name, the registry and database messages come first. The gateway is
  // still unreachable, so the two gateway messages follow.
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{
                "Registry error detected. Please reinstall the software",
                "Failed connecting to the database. Please check the database options",
                "Could not create instance", "Cannot connect to Quellmark server"}));
}

TEST_P(FrameModelTest, FillListShowsMonitoredUsersWithImagesAndGroups) {
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  UserListModel& u = m.Users();
  // First fill: key 5, then the "refresh" key (absent: user names).
  EXPECT_EQ(Column(u, 0), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
  const auto& rows = u.Rows();
  // Twelve hex digits become six dash-separated pairs, keeping their case. An empty MAC stays
  // empty.
  EXPECT_EQ(rows[2].cells[kColMac], "00-AA-11-BB-22-CC");
  EXPECT_EQ(rows[1].cells[kColMac], "aa-bb-cc-dd-ee-ff");
  EXPECT_EQ(rows[0].cells[kColMac], "");
  // Alice's group 81 shows its name. Group 80 has no row and shows as "Everybody".
  EXPECT_EQ(Column(u, kColGroup),
            (std::vector<std::string>{"Office", "Everybody", "Everybody", "Everybody"}));
  // alice blocked with reason 4 is allowed; bob blocked; dave's time flags differ: the clock.
  std::vector<int> images;
  for (const auto& r : rows) images.push_back(r.access_image);
  EXPECT_EQ(images, (std::vector<int>{kImgAllowed, kImgBlocked, kImgAllowed, kImgTimeBlocked}));
  EXPECT_EQ(u.Rows()[0].user_id, 2);

  m.Refresh();
  // After a refresh, the pane counts the four listed users. The trailing space is part of the
  // expected text.
  EXPECT_EQ(m.UsersPaneText(), "Active users: 4 ");
  ASSERT_EQ(m.Groups().Rows().size(), 2u);
}

TEST_P(FrameModelTest, RefreshKeyOfTheSettingsOrdersTheFirstFill) {
  f_.settings->SetText("", "refresh", "1");
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  // With "refresh" set to "1", the first fill follows workstation order WS-A, WS-C, WS-D, WS-Z
  // instead of user names.
  EXPECT_EQ(Column(m.Users(), 0), (std::vector<std::string>{"bob", "carol", "dave", "alice"}));
}

TEST_P(FrameModelTest, HeaderClicksFlipTheDirectionAndGroupDoesNothing) {
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  UserListModel& u = m.Users();
  u.HeaderClicked(1);  // Workstation, first click: descending
  EXPECT_EQ(Column(u, 1), (std::vector<std::string>{"WS-Z", "WS-D", "WS-C", "WS-A"}));
  u.HeaderClicked(1);
  EXPECT_EQ(Column(u, 1), (std::vector<std::string>{"WS-A", "WS-C", "WS-D", "WS-Z"}));
  const auto rev = u.Revision();
  u.HeaderClicked(kColGroup);
  // An unchanged revision shows that clicking the Group header neither re-sorts nor touches the
  // rows.
  EXPECT_EQ(u.Revision(), rev);
}

TEST_P(FrameModelTest, ColumnsHideAndTheFirstShownColumnLeadsTheSearch) {
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  UserListModel& u = m.Users();
  m.RunCommand(kCmdColUsername);
  EXPECT_FALSE(m.IsChecked(kCmdColUsername));
  // With the username column hidden, the workstation column becomes first and is the one Search
  // matches against.
  EXPECT_EQ(u.ShownColumns().front(), kColWks);
  // The lower-case query still finds WS-D, so matching ignores case. Dave is user 4.
  auto found = m.Search("ws-d");
  ASSERT_TRUE(found);
  EXPECT_EQ(u.Rows()[*found].user_id, 4);

  EXPECT_FALSE(m.Search("nobody"));
  EXPECT_FALSE(m.Search(""));
  // A miss and an empty query each prompt once, in that order, and both return nothing.
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{"No user found", "Enter search criteria please"}));

  // Only Group and Access shown: the list stays empty.
  for (int id : {kCmdColWorkstation, kCmdColFullName, kCmdColIp, kCmdColMac}) m.RunCommand(id);
  EXPECT_TRUE(u.Rows().empty());

  // The columns' flags and widths outlive the window.
  u.SetWidth(kColGroup, 222);
  // Closing writes the column flags and widths to the settings, which a new model then reads back.
  m.Close();
  MainFrameModel again(*f_.ctx);
  again.Users().LoadColumnSettings();
  EXPECT_FALSE(again.Users().Shown(kColUser));
  EXPECT_TRUE(again.Users().Shown(kColAccess));
  EXPECT_EQ(again.Users().Width(kColGroup), 222);
  EXPECT_EQ(f_.settings->GetText("UI", "ViewUserHdr"), "0");
}

TEST_P(FrameModelTest, SortCommandsWriteSortByAndCheckTheOrder) {
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  m.RunCommand(kCmdSortFullNames);
  EXPECT_TRUE(m.IsChecked(kCmdSortFullNames));
  EXPECT_FALSE(m.IsChecked(kCmdSortUsernames));
  // Sorting by full names stores 2 under UI/SortBy, and a fresh model loading the UI settings
  // reports order 2.
  EXPECT_EQ(f_.settings->GetText("UI", "SortBy"), "2");
  EXPECT_EQ(Column(m.Users(), 2).front(), "Alice Smith");
  MainFrameModel again(*f_.ctx);
  again.LoadUiSettings();
  EXPECT_EQ(again.SortOrder(), 2);
}

TEST_P(FrameModelTest, AutoRefreshModesSurviveARestart) {
  f_.Start();
  struct Case {
    int command;
    std::string custom;
    int mode;
    std::optional<int> seconds;
  };
  // Each case pairs a command with the mode and period expected after a restart. For example, a
  // custom 15 minutes is stored as mode 5 and read back as 900 seconds (15 × 60). No auto-refresh
  // has no period.
  const Case cases[] = {{kCmdRefreshEach5, "", 3, 300},
                        {kCmdRefreshCustom, "15", 5, 900},
                        {kCmdNoAutoRefresh, "", 0, std::nullopt},
                        {kCmdRefreshEachMinute, "", 1, 60}};
  for (const Case& c : cases) {
    MainFrameModel m(*f_.ctx);
    m.LoadUiSettings();
    // SetCustomPeriod returns nothing on success, so it must be falsy here, while commands return
    // true.
    if (c.command == kCmdRefreshCustom)
      EXPECT_FALSE(m.SetCustomPeriod(c.custom));
    else
      EXPECT_TRUE(m.RunCommand(c.command));
    EXPECT_TRUE(m.IsChecked(c.command));
    m.Close();
    // Start-up runs again on the same settings file, so the next model sees only what Close saved.
    f_.Start();
    MainFrameModel restarted(*f_.ctx);
    restarted.LoadUiSettings();
    EXPECT_EQ(restarted.AutoRefreshMode(), c.mode) << c.command;
    EXPECT_EQ(restarted.AutoRefreshSeconds(), c.seconds) << c.command;
  }
}

TEST_P(FrameModelTest, CustomPeriodOutsideOneToThirtyIsRefused) {
  f_.Start();
  MainFrameModel m(*f_.ctx);
  // Values 0 and 31, empty text, letters, trailing junk and a negative number all get the range
  // message and leave the mode at 0. The value 30 is accepted.
  for (const char* bad : {"0", "31", "", "abc", "5x", "-3"}) {
    EXPECT_EQ(m.SetCustomPeriod(bad), std::string(kMsgRefreshRange)) << bad;
    EXPECT_EQ(m.AutoRefreshMode(), 0);
  }
  EXPECT_FALSE(m.SetCustomPeriod("30"));
}

TEST_P(FrameModelTest, FirstStartOpensTheWizardOnceAndOtherwiseTheConnectDialog) {
  f_.service.state = ServiceState::Running;
  f_.settings->SetText("", "FirstStart", "1");
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  // A FirstStart of "1" with the service running opens the wizard. FinishStartup stores "0", so
  // the wizard is not offered again.
  EXPECT_EQ(m.Startup(), StartupAction::SetupWizard);
  m.FinishStartup();
  EXPECT_EQ(f_.settings->GetText("", "FirstStart"), "0");
  EXPECT_EQ(m.Startup(), StartupAction::None);

  f_.service.state = ServiceState::Stopped;
  f_.Start();
  MainFrameModel stopped(*f_.ctx);
  // With the service stopped, the connect dialog is offered instead.
  EXPECT_EQ(stopped.Startup(), StartupAction::ConnectDialog);
}

TEST_P(FrameModelTest, ServicePollTurnsThePanesOffWhenTheServiceStops) {
  f_.service.state = ServiceState::Running;
  f_.Start();
  MainFrameModel m(*f_.ctx);
  f_.service.state = ServiceState::Stopped;
  m.PollService();
  EXPECT_EQ(m.ServicePane(), "SERVICEOFF");
  EXPECT_EQ(m.ConnectionPane(), "NOCONN");
  // The poll does not reconnect.
  f_.service.state = ServiceState::Running;
  // Polling tracks the service state both ways, but the connection pane stays NOCONN after the
  // service returns because the poll never reconnects.
  m.PollService();
  EXPECT_EQ(m.ServicePane(), "SERVICEON");
  EXPECT_EQ(m.ConnectionPane(), "NOCONN");
}

TEST_P(FrameModelTest, CommandsAreEnabledBySelectionAndMode) {
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  // These commands are first marked available, so their enabled state depends only on the
  // selection and the user's mode.
  for (int id : {kCmdProperties, kCmdAccount, kCmdRemove}) m.SetAvailable(id);
  EXPECT_FALSE(m.IsEnabled(kCmdProperties));
  // Row 2 is Carol in the default user-name order.
  m.Users().Select({2});  // carol, mode 1
  EXPECT_TRUE(m.IsEnabled(kCmdProperties));
  EXPECT_TRUE(m.IsEnabled(kCmdAccount));
  m.Users().Select({0});  // alice, mode 0
  EXPECT_FALSE(m.IsEnabled(kCmdAccount));
  EXPECT_FALSE(m.IsEnabled(kCmdReports));  // its window is not in this build
  // Switching to the groups pane makes Properties depend on a group selection instead.
  m.SetActivePane(Pane::Groups);
  EXPECT_FALSE(m.IsEnabled(kCmdProperties));
  m.Groups().Select(0);
  EXPECT_TRUE(m.IsEnabled(kCmdProperties));
}

TEST_P(FrameModelTest, PurgeIsRefusedUnlessTheServiceIsStopped) {
  f_.Start();
  MainFrameModel m(*f_.ctx);
  f_.service.state = ServiceState::NotInstalled;
  EXPECT_FALSE(m.MayPurge());
  f_.service.state = ServiceState::Running;
  EXPECT_FALSE(m.MayPurge());
  f_.service.state = ServiceState::Stopped;
  EXPECT_TRUE(m.MayPurge());
  // The not-installed and running states each prompt once, in this order. The stopped state allows
  // the purge without a prompt.
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{"Can not find records about Quellmark Service!",
                                      "Please stop the Quellmark Service before proceeding"}));
}

TEST_P(FrameModelTest, EmptyDatabaseCountsNoActiveUsers) {
  ASSERT_TRUE(f_.database.Run("DELETE FROM users"));
  f_.Start();
  MainFrameModel m(*f_.ctx);
  m.FirstFill();
  // The service is left in its default Stopped state here, so start-up offers the connect dialog.
  EXPECT_EQ(m.Startup(), StartupAction::ConnectDialog);
  EXPECT_EQ(m.UsersPaneText(), "Active users: 0 ");
}

// Every test runs once for each backend AvailableBackends returns, named by QM_DB_BACKEND_NAME.
INSTANTIATE_TEST_SUITE_P(Db, FrameModelTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
