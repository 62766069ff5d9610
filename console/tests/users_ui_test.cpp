// The user windows on the offscreen platform: what only the widgets do (enabling, nested
// dialogs, the sheet's tabs) and how the main window reaches them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include "console_fixture.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/limit_dlgs.h"
#include "qm/console/ui/stats_dlgs.h"
#include "qm/console/ui/user_dlgs.h"
#include "qm/console/ui/user_sheet.h"
#include "qm/console/ui/user_windows.h"
#include "qm/console/ui/views.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

// Runs `fn` on the next modal dialog once it is open.
void OnModal(std::function<void(QDialog*)> fn) {
  // The zero-delay timer only fires once the caller's next call has entered the dialog's own event
  // loop, so OnModal must be called before the call that opens the dialog, because that call
  // blocks. QTRY_VERIFY polls until a modal widget exists. `fn` receives nullptr when the modal
  // widget is not a QDialog.
  QTimer::singleShot(0, [fn] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    fn(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
  });
}

// findChild searches all descendants by object name. A missing child is recorded as a non-fatal
// failure that names it, and the pointer is returned as found.
template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

class UsersUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::testing::App("console_users_ui_tests");
    // A failed fixture database stops the test here, before any seeding is attempted.
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO groups (group_id, name) VALUES (90, 'Office');"
        "INSERT INTO users (user_id, username, stationname, ip_addr, group_id, monitored, mode, "
        "traflim, trafperiod) VALUES (1, 'carol', 'WS-C', '10.0.0.3', 80, 1, 1, 100, 2), "
        "(2, 'alice', 'WS-A', '10.0.0.1', 90, 1, 0, 0, 0), (3, 'eve', 'WS-E', '10.0.0.5', 80, 0, "
        "0, 0, 0);"
        "INSERT INTO traffic_use (user_id, period, current_time, data, senddata) VALUES "
        "(1, 0, '2024-03-15', 1.5, 0.25)"));
    // The fixture is started only after the seed rows are in place.
    f_.Start();
  }
  // Builds a new model and frame on each call. It registers the user windows so the frame's user
  // commands open the dialogs under test, and waits for exposure so focus and key events reach the
  // widgets. It must run before SelectUsers, which uses frame_.
  CSplitterFrame& Frame() {
    model_ = std::make_unique<MainFrameModel>(*f_.ctx);
    frame_ = std::make_unique<CSplitterFrame>(*model_);
    RegisterUserWindows(*frame_, *f_.ctx);
    frame_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    return *frame_;
  }
  // Row indexes follow the user pane's order, so 0 is alice and 1 is carol. Clearing first makes
  // the selection exactly `rows`.
  void SelectUsers(const std::vector<int>& rows) {
    frame_->Users()->clearSelection();
    for (int r : rows) frame_->Users()->topLevelItem(r)->setSelected(true);
  }
  // Reads the first row only; the column index passed to ColumnText is 1 for the first column.
  std::string Scalar(const std::string& sql) {
    f_.session.Execute(sql, db::FetchFirst);
    return f_.session.ColumnText(1);
  }

  ConsoleFixture f_;
  std::unique_ptr<MainFrameModel> model_;
  std::unique_ptr<CSplitterFrame> frame_;
};

TEST_F(UsersUiTest, TheFrameRunsTheUserCommandsOnTheSelection) {
  CSplitterFrame& frame = Frame();
  // Rows: alice, carol (user names ascending).
  EXPECT_FALSE(frame.CommandAction(kCmdRemove)->isEnabled());
  // Selecting only carol enables both the menu's and the toolbar's Properties.
  SelectUsers({1});
  EXPECT_TRUE(frame.CommandAction(kCmdProperties)->isEnabled());
  EXPECT_TRUE(frame.CommandAction(kCmdBarProperties)->isEnabled());
  // With two users the toolbar Properties turns off, while the multi-user Set Mode command turns
  // on.
  SelectUsers({0, 1});
  EXPECT_FALSE(frame.CommandAction(kCmdBarProperties)->isEnabled());
  EXPECT_TRUE(frame.CommandAction(kCmdCtxMultiSetMode)->isEnabled());

  // Statistics of the first selected user.
  SelectUsers({1});
  // `received` is filled inside the modal dialog, which runs within RunCommand, so it is set
  // before RunCommand returns.
  QString received;
  OnModal([&](QDialog* d) {
    auto* dlg = qobject_cast<CUserStatsDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    // Field 1068 shows carol's received traffic of 1.5, formatted with two decimals.
    received = dlg->Field(1068)->text();
    EXPECT_EQ(dlg->Field(1067)->text(), QStringLiteral("N/A"));
    EXPECT_TRUE(dlg->CloseButton()->hasFocus() || dlg->focusWidget() == dlg->CloseButton());
    QTest::mouseClick(dlg->CloseButton(), Qt::LeftButton);
  });
  frame.RunCommand(kCmdCtxStatistics);
  EXPECT_EQ(received, QStringLiteral("1.50"));

  // The Delete key asks, removes and refills; the pane counts again.
  f_.prompter.Script({PromptAnswer::Yes});
  // Key events go to the focused widget, so the user pane takes focus first to receive Delete.
  frame.Users()->setFocus();
  QTest::keyClick(frame.Users(), Qt::Key_Delete);
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{
                "This will delete this user and all corresponding information. Continue?"}));
  // Only alice remains after carol is removed; eve, being unmonitored, was never listed.
  ASSERT_EQ(frame.Users()->topLevelItemCount(), 1);
  EXPECT_EQ(frame.Users()->topLevelItem(0)->text(0), QStringLiteral("alice"));
  EXPECT_EQ(model_->UsersPaneText(), "Active users: 1 ");
  EXPECT_TRUE(frame.Users()->selectedItems().isEmpty());
}

TEST_F(UsersUiTest, PropertiesAndDeleteMeanTheGroupOnTheGroupPane) {
  CSplitterFrame& frame = Frame();
  int group_properties = 0, group_deletes = 0;
  // Replacing the group handlers with counters records which commands are reached, and no group
  // dialog or prompt opens.
  frame.SetHandler(kCmdGrpProperties, [&] { ++group_properties; });
  frame.SetHandler(kCmdGrpDelete, [&] { ++group_deletes; });
  // Focus on the group pane makes it the active pane, so the generic Properties and Delete
  // commands are routed to the group commands.
  frame.Groups()->setFocus();
  frame.Groups()->topLevelItem(0)->setSelected(true);
  ASSERT_EQ(model_->ActivePane(), Pane::Groups);
  EXPECT_TRUE(frame.CommandAction(kCmdBarDelete)->isEnabled());
  frame.CommandAction(kCmdProperties)->trigger();
  frame.CommandAction(kCmdBarProperties)->trigger();
  frame.CommandAction(kCmdBarDelete)->trigger();
  // Two properties calls come from the menu and toolbar Properties actions; one delete comes from
  // the toolbar Delete.
  EXPECT_EQ(group_properties, 2);
  EXPECT_EQ(group_deletes, 1);
  EXPECT_TRUE(f_.prompter.shown.empty());
}

TEST_F(UsersUiTest, AddGroupFromTheUserMenuRefreshesTheGroupPane) {
  CSplitterFrame& frame = Frame();
  ASSERT_EQ(frame.Groups()->topLevelItemCount(), 2);
  OnModal([&](QDialog* d) {
    auto* dlg = qobject_cast<CAddGroupDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    // OK stays disabled while the name field is empty.
    EXPECT_FALSE(dlg->OkButton()->isEnabled());
    QTest::keyClicks(dlg->Edit(), "Office");
    EXPECT_TRUE(dlg->OkButton()->isEnabled());
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    // The duplicate name is refused with a prompt, and the dialog stays open for another try.
    EXPECT_TRUE(dlg->isVisible());  // refused: the name exists
    dlg->Edit()->setText(QStringLiteral("Kiosk"));
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
  });
  frame.RunCommand(kCmdAddGroup);
  EXPECT_EQ(f_.prompter.Texts(), (std::vector<std::string>{"Group with same name already exist"}));
  // The accepted "Kiosk" makes the group pane refill with a third group.
  EXPECT_EQ(frame.Groups()->topLevelItemCount(), 3);
}

TEST_F(UsersUiTest, ChangeGroupAddsADeletesAndChooses) {
  CSplitterFrame& frame = Frame();
  SelectUsers({0, 1});
  // The Yes answer is for the confirmation shown when Office is deleted from the list.
  f_.prompter.Script({PromptAnswer::Yes});
  OnModal([&](QDialog* d) {
    auto* dlg = qobject_cast<CChangeGroupDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->OkButton()->isEnabled());
    EXPECT_FALSE(dlg->DeleteButton()->isEnabled());
    // The nested handler is queued before the Add click, because the click blocks inside the Add
    // Group dialog's own loop.
    OnModal([](QDialog* add) {
      auto* a = qobject_cast<CAddGroupDlg*>(add);
      ASSERT_NE(a, nullptr);
      QTest::keyClicks(a->Edit(), "Kiosk");
      QTest::mouseClick(a->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(dlg->AddButton(), Qt::LeftButton);
    // The list now holds the two existing groups plus Kiosk.
    ASSERT_EQ(dlg->List()->count(), 3);
    // Office is deleted at once; then Kiosk is chosen.
    dlg->List()->setCurrentRow(1);
    QTest::mouseClick(dlg->DeleteButton(), Qt::LeftButton);
    ASSERT_EQ(dlg->List()->count(), 2);
    // After the delete no group is chosen, so OK is disabled again.
    EXPECT_FALSE(dlg->OkButton()->isEnabled());
    dlg->List()->setCurrentRow(1);
    EXPECT_EQ(dlg->List()->currentItem()->text(), QStringLiteral("Kiosk"));
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    // Rejecting any dialog still open lets RunCommand return instead of waiting.
    if (dlg->isVisible()) dlg->reject();
  });
  frame.RunCommand(kCmdCtxMultiChangeGroup);
  // Both selected users, alice and carol, must now carry Kiosk's id, and Office must be gone from
  // the table.
  const std::string kiosk = Scalar("SELECT group_id FROM groups WHERE name = 'Kiosk'");
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE group_id = " + kiosk), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM groups WHERE name = 'Office'"), "0");
}

TEST_F(UsersUiTest, MultiAccessDialogEnablesTheSetupByTypeAndOption) {
  // The dialog is built for users 1 and 2 with no parent and is driven directly, without the
  // frame.
  CMultiAccessDlg dlg(*f_.ctx, {1, 2}, nullptr);
  dlg.show();
  EXPECT_FALSE(dlg.TrafficBox()->isEnabled());
  EXPECT_FALSE(dlg.ChangePeriodButton()->isEnabled());
  // Choosing Corporate enables the period button and fills the period field with "Month". Traffic
  // stays locked until its option is ticked.
  QTest::mouseClick(dlg.TypeButton(AccessType::Corporate), Qt::LeftButton);
  EXPECT_TRUE(dlg.ChangePeriodButton()->isEnabled());
  EXPECT_EQ(dlg.PeriodField()->text(), QStringLiteral("Month"));
  EXPECT_FALSE(dlg.ChangeTrafficButton()->isEnabled());
  QTest::mouseClick(dlg.TrafficBox(), Qt::LeftButton);
  EXPECT_TRUE(dlg.ChangeTrafficButton()->isEnabled());
  QString unit;
  // The limit dialog is modal inside the button click; Return accepts the typed value, which then
  // appears in the traffic field.
  OnModal([&](QDialog* d) {
    auto* limit = qobject_cast<CLimitDlg*>(d);
    ASSERT_NE(limit, nullptr);
    unit = Child<QLabel>(limit, "unitLabel")->text();
    limit->Edit()->setText(QStringLiteral("512"));
    QTest::keyClick(limit->Edit(), Qt::Key_Return);
  });
  QTest::mouseClick(dlg.ChangeTrafficButton(), Qt::LeftButton);
  EXPECT_EQ(unit, QStringLiteral("Mbytes"));
  EXPECT_EQ(dlg.TrafficField()->text(), QStringLiteral("512"));
  // Provider clears and disables the options and the Setup fields.
  dlg.TypeButton(AccessType::Provider)->click();
  EXPECT_FALSE(dlg.TrafficBox()->isChecked());
  EXPECT_TRUE(dlg.TrafficField()->text().isEmpty());
}

TEST_F(UsersUiTest, UnmonitoredDialogMonitorsTheSelection) {
  CUnmonitoredDlg dlg(*f_.ctx, nullptr);
  dlg.show();
  // Only eve is unmonitored, so she is the single entry, shown as name(ip).
  ASSERT_EQ(dlg.List()->count(), 1);
  EXPECT_EQ(dlg.List()->item(0)->text(), QStringLiteral("eve(10.0.0.5)"));
  EXPECT_FALSE(dlg.MonitorButton()->isEnabled());
  dlg.List()->item(0)->setSelected(true);
  EXPECT_TRUE(dlg.MonitorButton()->isEnabled());
  // Monitoring removes the entry, disables the button again because nothing is selected, and
  // stores monitored = 1 for user 3.
  QTest::mouseClick(dlg.MonitorButton(), Qt::LeftButton);
  EXPECT_EQ(dlg.List()->count(), 0);
  EXPECT_FALSE(dlg.MonitorButton()->isEnabled());
  EXPECT_EQ(Scalar("SELECT monitored FROM users WHERE user_id = 3"), "1");
}

TEST_F(UsersUiTest, TheSheetKeepsTheAccessPageUntilItsOptionsAreChosen) {
  // The sheet shows carol (user 1). Help requests are collected in order, so the F1 presses can be
  // checked against their pages.
  CUserPropertiesSheet sheet(*f_.ctx, 1, nullptr);
  std::vector<int> topics;
  QObject::connect(&sheet, &CUserPropertiesSheet::helpRequested,
                   [&](int topic) { topics.push_back(topic); });
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(sheet.General()->Field("userName")->text(), QStringLiteral("carol"));
  EXPECT_EQ(sheet.General()->Field("domain")->text(), QStringLiteral("N/A"));

  sheet.Tabs()->setCurrentIndex(1);
  CAdministratorUserPAccess* access = sheet.Access();
  // Carol's stored mode and traffic limit open the Access page with Corporate and the traffic
  // option ticked.
  EXPECT_TRUE(access->TypeButton(AccessType::Corporate)->isChecked());
  EXPECT_TRUE(access->TrafficBox()->isChecked());
  // Unticking traffic leaves Corporate with no option chosen, so leaving the page is refused, it
  // stays on tab 1, and a prompt is shown.
  QTest::mouseClick(access->TrafficBox(), Qt::LeftButton);
  sheet.Tabs()->setCurrentIndex(2);
  EXPECT_EQ(sheet.Tabs()->currentIndex(), 1);
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{"Please choose one or both corporate type options"}));
  // F1 on the Access page sends the first topic, 18.
  QTest::keyClick(&sheet, Qt::Key_F1);

  // Time only: the Limits page offers the period and the time limit.
  QTest::mouseClick(access->TimeBox(), Qt::LeftButton);
  sheet.Tabs()->setCurrentIndex(2);
  ASSERT_EQ(sheet.Tabs()->currentIndex(), 2);
  CAdministratorUserPLimits* limits = sheet.Limits();
  EXPECT_TRUE(limits->ChangePeriod()->isEnabled());
  EXPECT_FALSE(limits->ChangeTraffic()->isEnabled());
  EXPECT_TRUE(limits->ChangeTime()->isEnabled());
  EXPECT_EQ(limits->PeriodField()->text(), QStringLiteral("Month"));
  EXPECT_TRUE(limits->TrafficField()->text().isEmpty());
  // For a time-only choice the Limits page enables the period and the time limit, but not traffic
  // or the global rate option.
  EXPECT_FALSE(limits->Rates()->UseGlobalBox()->isEnabled());
  QTest::keyClick(&sheet, Qt::Key_F1);
  EXPECT_EQ(topics, (std::vector<int>{18, 25}));

  QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  // OK saves the time-only corporate choice as mode 4.
  EXPECT_EQ(Scalar("SELECT mode FROM users WHERE user_id = 1"), "4");
}

TEST_F(UsersUiTest, SheetPagesAddTimeRangesAndMoveProtocols) {
  // The two protocols, FTP and Telnet, are seeded with ports 10 and 20.
  ASSERT_TRUE(f_.database.Run(
      "INSERT INTO protocols (id, proto_name) VALUES (1, 'FTP'), (2, 'Telnet');"
      "INSERT INTO ports (port_id, proto_id, port_number) VALUES (10, 1, 21), (20, 2, 23)"));
  CUserPropertiesSheet sheet(*f_.ctx, 1, nullptr);
  sheet.show();
  sheet.Tabs()->setCurrentIndex(3);
  CAdministratorUserPTime* time = sheet.Time();
  EXPECT_TRUE(time->AddButton()->isEnabled());
  // Until before since is refused and the dialog stays; then the range is taken.
  OnModal([](QDialog* d) {
    auto* add = qobject_cast<CAddTimeRangeDlg*>(d);
    ASSERT_NE(add, nullptr);
    // Day index 5 is shown as "Saturday" and stored as dayofweek 6.
    add->Day()->setCurrentIndex(5);
    add->Since()->setTime(QTime(17, 0));
    add->Until()->setTime(QTime(9, 30));
    // Return in the Until field submits the dialog. A range ending at 9:30 and starting at 17:00
    // is refused with a prompt, and the dialog stays open.
    QTest::keyClick(add->Until(), Qt::Key_Return);
    EXPECT_TRUE(add->isVisible());
    add->Since()->setTime(QTime(9, 30));
    add->Until()->setTime(QTime(17, 0));
    QTest::keyClick(add->Until(), Qt::Key_Return);
  });
  QTest::mouseClick(time->AddButton(), Qt::LeftButton);
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{"Wrong time specification. Please re-enter"}));
  ASSERT_EQ(time->List()->topLevelItemCount(), 1);
  EXPECT_EQ(time->List()->topLevelItem(0)->text(0), QStringLiteral("Saturday"));
  // The second column of the new row shows the start time with seconds.
  EXPECT_EQ(time->List()->topLevelItem(0)->text(1), QStringLiteral("09:30:00"));

  sheet.Tabs()->setCurrentIndex(4);
  CAdministratorUserPProtocol* protocols = sheet.Protocols();
  EXPECT_EQ(protocols->Available()->count(), 2);
  EXPECT_FALSE(protocols->ToAvailable()->isEnabled());
  // Row 1 of the available list is Telnet. Moving it enables the button that moves a protocol
  // back.
  protocols->Available()->setCurrentRow(1);
  QTest::mouseClick(protocols->ToSelected(), Qt::LeftButton);
  ASSERT_EQ(protocols->Selected()->count(), 1);
  EXPECT_EQ(protocols->Selected()->item(0)->text(), QStringLiteral("Telnet"));
  EXPECT_TRUE(protocols->ToAvailable()->isEnabled());

  QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
  EXPECT_EQ(Scalar("SELECT dayofweek FROM time_blocked WHERE user_id = 1"), "6");
  // The blocked port stored for user 1 is Telnet's port id, 20.
  EXPECT_EQ(Scalar("SELECT port_id FROM port_blocked WHERE user_id = 1"), "20");
}

TEST_F(UsersUiTest, GroupStatisticsShowTwoDecimals) {
  // The dialog is never shown; its fields are already filled at construction. Group 80 holds
  // carol's traffic of 1.5 received and 0.25 sent.
  CGroupStatsDlg dlg(*f_.ctx, 80, nullptr);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Group statistics"));
  EXPECT_EQ(dlg.Field(1068)->text(), QStringLiteral("1.50"));
  EXPECT_EQ(dlg.Field(1069)->text(), QStringLiteral("0.25"));
  EXPECT_EQ(dlg.Field(1064)->text(), QStringLiteral("N/A"));
  EXPECT_TRUE(dlg.Field(1068)->isReadOnly());
}

}  // namespace
}  // namespace qm::console::ui
