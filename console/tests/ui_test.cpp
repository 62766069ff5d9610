// The main window and its dialogs on the offscreen platform, over a scripted service and
// gateway: what an administrator clicks and what the panes then show.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "console_fixture.h"
#include "qm/console/ui/controls.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/service_dlgs.h"
#include "qm/console/ui/views.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

// Runs `fn` on the next modal dialog once it is open.
void OnModal(std::function<void(QDialog*)> fn) {
  // The call that opens the dialog blocks in its own event loop, so the zero-delay timer fires
  // inside that loop. QTRY_VERIFY polls until the modal widget exists.
  QTimer::singleShot(0, [fn] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    // qobject_cast gives nullptr if the active modal widget is not a QDialog.
    fn(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
  });
}

class ConsoleUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the application the widgets need. The two users are inserted as carol then alice, so
    // the sort tests show real reordering.
    uikit::testing::App("console_ui_tests");
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO users (user_id, username, stationname, ip_addr, group_id, monitored) VALUES "
        "(1, 'carol', 'WS-C', '10.0.0.3', 80, 1), (2, 'alice', 'WS-A', '10.0.0.1', 80, 1)"));
  }

  // The wizard hook only counts its runs, so no wizard window opens. Waiting for exposure lets
  // later clicks reach the frame.
  void Open() {
    f_.Start();
    model_ = std::make_unique<MainFrameModel>(*f_.ctx);
    frame_ = std::make_unique<CSplitterFrame>(*model_);
    frame_->SetWizard([this] { ++wizards_; });
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  // The frame was built on *model_, so it is destroyed before the model. Open then starts again on
  // the same settings, as a restart would.
  void Reopen() {
    frame_->close();
    frame_.reset();
    model_.reset();
    Open();
  }
  // Reads the enabled text of one status-bar pane, such as "CONN" or "NOCONN".
  QString PaneText(int pane) { return frame_->Bar()->Pane(pane).enabled_text; }

  ConsoleFixture f_;
  std::unique_ptr<MainFrameModel> model_;
  std::unique_ptr<CSplitterFrame> frame_;
  int wizards_ = 0;
};

TEST_F(ConsoleUiTest, StartsWithBothPanesAndOffersTheConnectDialogWhenNotConnected) {
  Open();
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Quellmark Administrator"));
  EXPECT_EQ(frame_->Users()->topLevelItemCount(), 2);
  EXPECT_EQ(frame_->Groups()->topLevelItemCount(), 1);
  EXPECT_EQ(PaneText(CSplitterFrame::kUsersPane), QStringLiteral("Total users: 12"));
  bool seen = false;
  OnModal([&](QDialog* d) {
    seen = d->windowTitle() == QStringLiteral("Try to reconnect?");
    d->accept();
  });
  // Not connected at startup, so the reconnect question comes up as a modal and is accepted by
  // OnModal.
  frame_->OnStartup();
  EXPECT_TRUE(seen);
  // The expected text ends with a space.
  EXPECT_EQ(PaneText(CSplitterFrame::kUsersPane), QStringLiteral("Active users: 2 "));
  EXPECT_EQ(PaneText(CSplitterFrame::kServicePane), QStringLiteral("SERVICEOFF"));
  EXPECT_EQ(PaneText(CSplitterFrame::kConnectionPane), QStringLiteral("NOCONN"));
  // Startup stores FirstStart as "0".
  EXPECT_EQ(f_.settings->GetText("", "FirstStart"), "0");
}

TEST_F(ConsoleUiTest, FirstStartRunsTheWizardOnceWhileTheServiceRuns) {
  f_.service.state = ServiceState::Running;
  f_.settings->SetText("", "FirstStart", "1");
  Open();
  frame_->OnStartup();
  EXPECT_EQ(wizards_, 1);
  EXPECT_EQ(PaneText(CSplitterFrame::kConnectionPane), QStringLiteral("CONN"));
  // wizards_ stays at 1 across the restart. The first run therefore left FirstStart cleared in the
  // stored settings.
  Reopen();
  frame_->OnStartup();
  EXPECT_EQ(wizards_, 1);
}

TEST_F(ConsoleUiTest, CustomRefreshPeriodIsRestoredAfterARestart) {
  Open();
  // A value outside 1..30 is refused and the dialog stays; then 15 is taken.
  OnModal([&](QDialog* d) {
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("periodEdit"));
    edit->setText(QStringLiteral("45"));
    QTest::keyClick(edit, Qt::Key_Return);
    // 45 lies outside 1..30, so the dialog stays open and tells the range.
    EXPECT_TRUE(d->isVisible());
    edit->setText(QStringLiteral("15"));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  frame_->RunCommand(kCmdRefreshCustom);
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{"Please enter an integer between 1 and 30."}));
  EXPECT_TRUE(frame_->RefreshTimer()->isActive());
  // 15 minutes is 15 * 60 * 1000 = 900000 ms.
  EXPECT_EQ(frame_->RefreshTimer()->interval(), 15 * 60 * 1000);
  Reopen();
  // After a restart the custom period comes back as mode 5 and 900 seconds, with its menu command
  // checked.
  EXPECT_EQ(model_->AutoRefreshMode(), 5);
  EXPECT_EQ(model_->AutoRefreshSeconds(), 900);
  EXPECT_TRUE(frame_->CommandAction(kCmdRefreshCustom)->isChecked());
}

TEST_F(ConsoleUiTest, ServicePaneDoubleClickStopsTheServiceThroughTheDialog) {
  f_.service.state = ServiceState::Running;
  // The scripted stop takes 500 ms, which gives the progress bar steps to record.
  f_.service.stop_takes = std::chrono::milliseconds(500);
  Open();
  EXPECT_EQ(PaneText(CSplitterFrame::kConnectionPane), QStringLiteral("CONN"));
  std::vector<int> bars;
  OnModal([&](QDialog* d) {
    auto* dlg = qobject_cast<CServiceDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->StatusLabel()->text(), QStringLiteral("Service is started"));
    dlg->Progress()->on_step = [&](int) { bars.push_back(dlg->Progress()->Bar()->value()); };
    QTest::mouseClick(dlg->StopButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->StatusLabel()->text(), QStringLiteral("Service is stopped"));
    EXPECT_FALSE(dlg->StopButton()->isEnabled());
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
    EXPECT_TRUE(dlg->StoppedPicture()->isVisibleTo(dlg));
    d->accept();
  });
  CPaneStatusBar* bar = frame_->Bar();
  QTest::mouseDClick(bar, Qt::LeftButton, {}, bar->PaneRect(CSplitterFrame::kServicePane).center());
  ASSERT_FALSE(bars.empty());
  // The recorded bar values run from 10 up to 100.
  EXPECT_EQ(bars.front(), 10);
  EXPECT_EQ(bars.back(), 100);
  EXPECT_EQ(PaneText(CSplitterFrame::kServicePane), QStringLiteral("SERVICEOFF"));
  EXPECT_EQ(PaneText(CSplitterFrame::kConnectionPane), QStringLiteral("NOCONN"));
}

TEST_F(ConsoleUiTest, ConnectionPaneReconnectsAndTheDialogTurnsIntoConnectionRestored) {
  Open();
  // The scripted start takes 1500 ms. The dialog is checked only after the click returns.
  f_.service.start_takes = std::chrono::milliseconds(1500);
  OnModal([&](QDialog* d) {
    auto* dlg = qobject_cast<CConnectDlg*>(d);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->DisconnectedPicture()->isVisibleTo(dlg));
    QTest::mouseClick(dlg->ReconnectButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Connection restored"));
    EXPECT_FALSE(dlg->ReconnectButton()->isEnabled());
    EXPECT_TRUE(dlg->ConnectedPicture()->isVisibleTo(dlg));
    EXPECT_FALSE(dlg->Progress()->isVisible());
    d->accept();
  });
  CPaneStatusBar* bar = frame_->Bar();
  QTest::mouseDClick(bar, Qt::LeftButton, {},
                     bar->PaneRect(CSplitterFrame::kConnectionPane).center());
  EXPECT_EQ(PaneText(CSplitterFrame::kServicePane), QStringLiteral("SERVICEON"));
  EXPECT_EQ(PaneText(CSplitterFrame::kConnectionPane), QStringLiteral("CONN"));
  // While connected, the connection pane opens nothing.
  QTest::mouseDClick(bar, Qt::LeftButton, {},
                     bar->PaneRect(CSplitterFrame::kConnectionPane).center());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ConsoleUiTest, AfterThePollSawTheServiceStoppedTheConnectionPaneOffersReconnect) {
  f_.service.state = ServiceState::Running;
  Open();
  f_.service.state = ServiceState::Stopped;
  // One poll is enough to move both panes to the stopped state.
  frame_->ServicePoll();
  EXPECT_EQ(PaneText(CSplitterFrame::kServicePane), QStringLiteral("SERVICEOFF"));
  EXPECT_EQ(PaneText(CSplitterFrame::kConnectionPane), QStringLiteral("NOCONN"));
  bool offered = false;
  OnModal([&](QDialog* d) {
    offered = qobject_cast<CConnectDlg*>(d) != nullptr;
    d->accept();
  });
  CPaneStatusBar* bar = frame_->Bar();
  QTest::mouseDClick(bar, Qt::LeftButton, {},
                     bar->PaneRect(CSplitterFrame::kConnectionPane).center());
  EXPECT_TRUE(offered);
}

TEST_F(ConsoleUiTest, SearchBarFindsAUserOrSaysSo) {
  Open();
  // The first click has an empty field, which gives "Enter search criteria please". "CAR" then
  // finds carol whatever the case.
  QTest::mouseClick(frame_->SearchButton(), Qt::LeftButton);
  frame_->FindEdit()->setText(QStringLiteral("CAR"));
  QTest::mouseClick(frame_->SearchButton(), Qt::LeftButton);
  ASSERT_EQ(frame_->Users()->selectedItems().size(), 1);
  EXPECT_EQ(frame_->Users()->selectedItems().front()->text(0), QStringLiteral("carol"));
  frame_->FindEdit()->setText(QStringLiteral("zed"));
  // Return searches too. A failed search tells "No user found" and clears the field.
  QTest::keyClick(frame_->FindEdit(), Qt::Key_Return);
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{"Enter search criteria please", "No user found"}));
  EXPECT_TRUE(frame_->FindEdit()->text().isEmpty());
}

TEST_F(ConsoleUiTest, ColumnCommandsAndHeaderClicksReachTheList) {
  Open();
  // Hiding the username column makes Workstation column 0 and unchecks the command.
  frame_->CommandAction(kCmdColUsername)->trigger();
  EXPECT_EQ(frame_->Users()->headerItem()->text(0), QStringLiteral("Workstation"));
  EXPECT_FALSE(frame_->CommandAction(kCmdColUsername)->isChecked());
  // Sorting by workstation puts WS-A first and stores SortBy "1" under the UI key.
  frame_->CommandAction(kCmdSortWorkstations)->trigger();
  EXPECT_EQ(frame_->Users()->topLevelItem(0)->text(0), QStringLiteral("WS-A"));
  EXPECT_EQ(f_.settings->GetText("UI", "SortBy"), "1");
  // Later windows' commands stand disabled until they are registered.
  EXPECT_FALSE(frame_->CommandAction(kCmdOptions)->isEnabled());
  int opened = 0;
  // Registering a handler enables the command, and triggering it then runs the handler.
  frame_->SetHandler(kCmdOptions, [&] { ++opened; });
  EXPECT_TRUE(frame_->CommandAction(kCmdOptions)->isEnabled());
  frame_->CommandAction(kCmdOptions)->trigger();
  EXPECT_EQ(opened, 1);
}

TEST_F(ConsoleUiTest, HelpAndAboutOpen) {
  Open();
  QTest::keyClick(frame_.get(), Qt::Key_F1);
  ASSERT_NE(frame_->Help(), nullptr);
  EXPECT_TRUE(frame_->Help()->isVisible());
  EXPECT_TRUE(frame_->Help()->toPlainText().contains(QStringLiteral("Find user")));
  // Topic 10 shows the service-control help in the same help window.
  frame_->ShowHelp(10);
  EXPECT_TRUE(frame_->Help()->toPlainText().contains(QStringLiteral("Service control")));
  QString about;
  OnModal([&](QDialog* d) {
    about = d->windowTitle();
    d->accept();
  });
  frame_->RunCommand(kCmdAbout);
  EXPECT_EQ(about, QStringLiteral("About Quellmark"));
}

}  // namespace
}  // namespace qm::console::ui
