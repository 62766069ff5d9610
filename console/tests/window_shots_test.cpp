// With QM_SHOT_DIR set, the console's windows are saved there as PNG files, for looking at them as
// an administrator would (console/scripts/all-windows-shots.sh runs this under Xvfb over a
// demonstration database, together with the picture runs of Options, the login manager, the
// wizard, the group sheet, the accounts and the reports): the main window and its menus, the
// service dialogs and their progress window, the user windows, the statistics, the small group
// dialogs, the help window and a message box.
// QM_SHOT_DB and QM_SHOT_SETTINGS name the database and settings; QM_SHOT_USER, QM_SHOT_PROVIDER,
// QM_SHOT_BLOCKED and QM_SHOT_GROUP the ids of the users and the group to show (1, 2, 3, 81).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "console_fixture.h"
#include "qm/console/adapters.h"
#include "qm/console/help_topics.h"
#include "qm/console/ui/account_dlgs.h"
#include "qm/console/ui/config_windows.h"
#include "qm/console/ui/controls.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/group_sheet.h"
#include "qm/console/ui/group_windows.h"
#include "qm/console/ui/limit_dlgs.h"
#include "qm/console/ui/login_dialogs.h"
#include "qm/console/ui/options_dialog.h"
#include "qm/console/ui/report_dlgs.h"
#include "qm/console/ui/service_dlgs.h"
#include "qm/console/ui/setup_wizard_dialog.h"
#include "qm/console/ui/stats_dlgs.h"
#include "qm/console/ui/user_dlgs.h"
#include "qm/console/ui/user_sheet.h"
#include "qm/console/ui/user_windows.h"
#include "qm/console/ui/views.h"
#include "qm/uikit/prompter.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

// An unset or empty variable gives `fallback`. Any other text goes through atoi, so non-numeric
// text gives 0.
int EnvId(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Writes each picture as <name>.png, and each window's Tab order as focus-<name>.txt, into the one
// output directory.
class Shots {
 public:
  explicit Shots(QString dir) : dir_(std::move(dir)) {}

  // The exposure wait's result is ignored so that a slow window still gets saved. Activating and
  // raising it, then waiting 150 ms, lets it take focus and repaint before grab() renders it.
  // Focus chains are written only for top-level windows that are not menus.
  void Save(QWidget* w, const QString& name) {
    if (!w->isVisible()) w->show();
    (void)QTest::qWaitForWindowExposed(w);
    w->activateWindow();
    w->raise();
    QTest::qWait(150);
    EXPECT_TRUE(w->grab().save(dir_ + QLatin1Char('/') + name + QStringLiteral(".png")))
        << name.toStdString();
    if (w->isWindow() && !qobject_cast<QMenu*>(w)) SaveFocusChain(w, name);
  }
  // The order in which Tab visits the window's controls, with where each stands, to read
  // against the picture.
  void SaveFocusChain(QWidget* window, const QString& name) {
    QFile file(dir_ + QStringLiteral("/focus-") + name + QStringLiteral(".txt"));
    // When the file cannot be opened, the focus chain is skipped silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return;
    QTextStream text(&file);
    // The guard caps the walk at 1000 steps in case the chain never leads back to the window.
    int guard = 0;
    for (QWidget* w = window->nextInFocusChain(); w != window && guard++ < 1000;
         w = w->nextInFocusChain()) {
      // Only widgets of this window that are visible, enabled and reachable by Tab are listed.
      // Each becomes a line of the form "x,y<TAB>class<TAB>objectName<TAB>label", with a button's
      // text or a line edit's text as the label.
      if (w->window() != window || !w->isVisibleTo(window) || !w->isEnabled() ||
          !(w->focusPolicy() & Qt::TabFocus))
        continue;
      const QPoint at = w->mapTo(window, QPoint(0, 0));
      QString label;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) label = b->text();
      if (auto* e = qobject_cast<QLineEdit*>(w)) label = e->text();
      text << QStringLiteral("%1,%2\t%3\t%4\t%5\n")
                  .arg(at.x())
                  .arg(at.y())
                  .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), label);
    }
  }
  // Runs `open`, which opens a modal dialog or a pop-up menu; saves it, then `then` (if any), and
  // closes it.
  void SaveModal(const QString& name, const std::function<void()>& open,
                 const std::function<void(QWidget*)>& then = {}) {
    // The timer is posted before open(), so it fires inside the pop-up's or dialog's event loop. A
    // pop-up menu takes precedence over a modal dialog. Rejecting or closing the widget afterwards
    // lets open() return.
    QTimer::singleShot(0, [this, name, then] {
      QWidget* w = nullptr;
      QTRY_VERIFY((w = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                         : QApplication::activeModalWidget()));
      Save(w, name);
      if (then) then(w);
      if (auto* d = qobject_cast<QDialog*>(w))
        d->reject();
      else
        w->close();
    });
    open();
  }

 private:
  QString dir_;
};

TEST(WindowShots, EveryWindow) {
  const char* out = std::getenv("QM_SHOT_DIR");
  // Without QM_SHOT_DIR the test is skipped, so ordinary runs write nothing.
  if (!out) GTEST_SKIP() << "set QM_SHOT_DIR to save the pictures";
  uikit::testing::App("console_window_shots");
  Shots shots(QString::fromLocal8Bit(out));
  // If the variables are unset, the defaults are user 1, provider 2, blocked 3 and group 81.
  const int user = EnvId("QM_SHOT_USER", 1), provider = EnvId("QM_SHOT_PROVIDER", 2),
            blocked = EnvId("QM_SHOT_BLOCKED", 3), group = EnvId("QM_SHOT_GROUP", 81);

  ConsoleFixture f;
  // The DSN points at QM_SHOT_DB when it is set, otherwise at the fixture's own database.
  if (const char* db = std::getenv("QM_SHOT_DB"))
    f.settings->SetText("", "bill dsn", std::string("Driver=SQLite3;Database=") + db);
  else
    f.settings->SetText("", "bill dsn", f.database.ConnectionString());
  // A copied settings file replaces the fixture's settings and is loaded. The DSN is then set
  // again, so the chosen database wins over whatever the copied file holds.
  if (const char* reg = std::getenv("QM_SHOT_SETTINGS")) {
    std::filesystem::copy_file(reg, f.settings->Path(),
                               std::filesystem::copy_options::overwrite_existing);
    f.settings->Load();
    if (const char* db = std::getenv("QM_SHOT_DB"))
      f.settings->SetText("", "bill dsn", std::string("Driver=SQLite3;Database=") + db);
  }
  f.ctx->LoadConsoleSettings(DbAccount{"", ""});

  MainFrameModel model(*f.ctx);
  CSplitterFrame frame(model);
  // All four groups of windows are registered so that every menu command opens its real window.
  RegisterUserWindows(frame, *f.ctx);
  RegisterReportWindows(frame, *f.ctx);
  RegisterGroupWindows(frame, *f.ctx);
  RegisterConfigWindows(frame, *f.ctx);
  frame.resize(1000, 680);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  frame.Refresh();
  shots.Save(&frame, QStringLiteral("main"));

  // The menus of the menu bar and the View menu's submenus.
  int x = 0;
  // Each top-level menu pops up 60 px further right. Its file name is the object name, or the
  // title without '&'. A submenu opens at its parent's right edge and is named after both: for a
  // menu titled "&View" and an item "Show columns", the file is menu-View-Show-columns.
  for (QAction* top : frame.menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    const QString name =
        menu->objectName().isEmpty() ? top->text().remove(QLatin1Char('&')) : menu->objectName();
    menu->popup(frame.mapToGlobal(QPoint(x, frame.menuBar()->height())));
    shots.Save(menu, QStringLiteral("menu-") + name);
    for (QAction* item : menu->actions()) {
      if (QMenu* sub = item->menu()) {
        sub->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
        shots.Save(
            sub,
            QStringLiteral("menu-") + name + QLatin1Char('-') +
                item->text().remove(QLatin1Char('&')).replace(QLatin1Char(' '), QLatin1Char('-')));
        sub->hide();
      }
    }
    menu->hide();
    x += 60;
  }

  // Context menus: one user, several users, a group, the column heading.
  const QPoint at = frame.Users()->viewport()->mapToGlobal(QPoint(60, 30));
  frame.Model().Users().Select({0});
  shots.SaveModal(QStringLiteral("context-user"),
                  [&] { emit frame.Users()->contextMenu(Place::UserContext, at); });
  frame.Model().Users().Select({0, 1, 2});
  shots.SaveModal(QStringLiteral("context-users"),
                  [&] { emit frame.Users()->contextMenu(Place::UsersContext, at); });
  frame.Model().Groups().Select(0);
  shots.SaveModal(QStringLiteral("context-group"), [&] {
    emit frame.Groups()->contextMenu(Place::GroupContext,
                                     frame.Groups()->viewport()->mapToGlobal(QPoint(60, 20)));
  });
  shots.SaveModal(QStringLiteral("context-columns"),
                  [&] { emit frame.Users()->columnMenuRequested(at); });

  // The frame's own small dialogs.
  shots.SaveModal(QStringLiteral("about"), [&] { frame.RunCommand(kCmdAbout); });
  shots.SaveModal(QStringLiteral("refresh-period"), [&] { frame.RunCommand(kCmdRefreshCustom); });

  // The service dialogs: the connect dialog before and after Reconnect, the progress window,
  // the service dialog while the service runs and while it is stopped.
  {
    // Reconnect is run with the service stopped and a 1.5 s start, so the progress window appears.
    // It is pictured once, on the step with code 7 while its position is 25. The dialog's outcome
    // is then passed on to the frame's model.
    CConnectDlg dlg(*f.ctx, &frame);
    shots.Save(&dlg, QStringLiteral("connect"));
    f.service.state = ServiceState::Stopped;
    f.service.start_takes = std::chrono::milliseconds(1500);
    dlg.Progress()->on_step = [&](int code) {
      if (code == 7 && dlg.Progress()->Model().Position() == 25)
        shots.Save(dlg.Progress(), QStringLiteral("progress"));
    };
    QTest::mouseClick(dlg.ReconnectButton(), Qt::LeftButton);
    shots.Save(&dlg, QStringLiteral("connect-restored"));
    frame.Model().AfterConnectDialog(dlg.Model().ServiceRunning(), dlg.Model().Connected());
  }
  {
    // A second dialog is built after the state changes, to picture the stopped form beside the
    // running one.
    CServiceDlg dlg(*f.ctx, &frame);
    shots.Save(&dlg, QStringLiteral("service-started"));
    f.service.state = ServiceState::Stopped;
    CServiceDlg stopped(*f.ctx, &frame);
    shots.Save(&stopped, QStringLiteral("service-stopped"));
  }
  // The service is set back to running, and the frame refreshes and syncs before its connected
  // picture.
  f.service.state = ServiceState::Running;
  frame.Refresh();
  frame.Sync();
  shots.Save(&frame, QStringLiteral("main-connected"));

  // The user windows.
  {
    CUserPropertiesSheet sheet(*f.ctx, user, &frame);
    // Page names follow the tab order of the sheet.
    const char* pages[] = {"general", "access", "limits", "time", "protocols"};
    for (int p = 0; p < sheet.Tabs()->count(); ++p) {
      sheet.Tabs()->setCurrentIndex(p);
      shots.Save(&sheet, QStringLiteral("user-") + QString::fromLatin1(pages[p]));
    }
    // Each small dialog is hidden after its picture, so the next one becomes the active window.
    CChangeIpDlg ip(sheet.Model(), &sheet);
    shots.Save(&ip, QStringLiteral("change-ip"));
    ip.hide();
    CChangeMacDlg mac(sheet.Model(), &sheet);
    shots.Save(&mac, QStringLiteral("change-mac"));
    mac.hide();
    CAddTimeRangeDlg range(sheet.Model(), &sheet);
    shots.Save(&range, QStringLiteral("add-time-range"));
    range.hide();
    CAccountingPeriodDlg period(f.prompter, 2, &sheet);
    shots.Save(&period, QStringLiteral("accounting-period"));
    period.hide();
    CLimitDlg limit(f.prompter, "Mb", 500, &sheet);
    shots.Save(&limit, QStringLiteral("limit"));
    limit.hide();
    CRateDlg rate(f.prompter, 0.35, &sheet);
    shots.Save(&rate, QStringLiteral("rate"));
  }
  for (const auto& [id, name] :
       {std::pair{provider, "user-provider-limits"}, std::pair{blocked, "user-blocked-access"}}) {
    CUserPropertiesSheet sheet(*f.ctx, id, &frame);
    // The provider sheet is shown on its Limits tab (2) and the blocked user's on its Access tab
    // (1), chosen by the name's suffix.
    sheet.Tabs()->setCurrentIndex(QString::fromLatin1(name).endsWith(QStringLiteral("limits")) ? 2
                                                                                               : 1);
    shots.Save(&sheet, QString::fromLatin1(name));
  }
  {
    CChangeGroupDlg dlg(*f.ctx, &frame);
    shots.Save(&dlg, QStringLiteral("change-group"));
    // The name check always accepts, and the field is pre-filled so the picture shows a typed
    // name.
    CAddGroupDlg add([](const std::string&) { return true; }, &dlg);
    add.Edit()->setText(QStringLiteral("Reading room"));
    shots.Save(&add, QStringLiteral("add-group"));
  }
  {
    CMultiAccessDlg dlg(*f.ctx, {user, provider}, &frame);
    shots.Save(&dlg, QStringLiteral("multi-access"));
    // The corporate variant is pictured only when a radio button named "corporate" exists.
    if (auto* corporate = dlg.findChild<QRadioButton*>(QStringLiteral("corporate"))) {
      corporate->click();
      dlg.TrafficBox()->click();
      shots.Save(&dlg, QStringLiteral("multi-access-corporate"));
    }
  }
  {
    CUnmonitoredDlg dlg(*f.ctx, &frame);
    shots.Save(&dlg, QStringLiteral("unmonitored"));
  }
  {
    CUserStatsDlg dlg(*f.ctx, user, &frame);
    shots.Save(&dlg, QStringLiteral("user-statistics"));
    CGroupStatsDlg grp(*f.ctx, group, &frame);
    shots.Save(&grp, QStringLiteral("group-statistics"));
  }
  {
    CGroupPropertiesSheet sheet(*f.ctx, group, &frame);
    CAddUserToGroupDlg add(sheet.Model(), &sheet);
    shots.Save(&add, QStringLiteral("add-user-to-group"));
    add.hide();
    CRenameGroupDlg rename(&sheet);
    shots.Save(&rename, QStringLiteral("rename-group"));
  }

  // The focus order of the windows whose pictures other runs take.
  auto focus_only = [&](QWidget* w, const QString& name) {
    w->show();
    (void)QTest::qWaitForWindowExposed(w);
    shots.SaveFocusChain(w, name);
    w->hide();
  };
  {
    CAdministratorOptions dlg(*f.ctx, ListAdapters(), &frame);
    for (int p = 0; p < kOptionsPages; ++p) {
      dlg.ShowPage(p);
      focus_only(&dlg, QStringLiteral("options-%1").arg(p + 1));
    }
  }
  {
    CLoginManagerDlg dlg(*f.ctx, &frame);
    focus_only(&dlg, QStringLiteral("login-manager"));
  }
  {
    CSetupWizard w(*f.ctx, &frame);
    w.show();
    // Visits at most seven pages. The wizard is shown again after focus_only hides it, and the
    // loop stops once nextId() reports no further page.
    for (int page = 1; page <= 7; ++page) {
      focus_only(&w, QStringLiteral("wizard-%1").arg(page));
      w.show();
      if (w.nextId() == -1) break;
      w.next();
    }
    w.hide();
  }
  {
    CGroupPropertiesSheet sheet(*f.ctx, group, &frame);
    for (int p = 0; p < sheet.Tabs()->count(); ++p) {
      sheet.Tabs()->setCurrentIndex(p);
      focus_only(&sheet, QStringLiteral("group-%1").arg(p + 1));
    }
  }
  {
    CAccountDlg dlg(*f.ctx, AccountOwner::User, user, &frame);
    focus_only(&dlg, QStringLiteral("account-user"));
  }
  {
    CReportsDlg reports(*f.ctx, &frame);
    focus_only(&reports, QStringLiteral("reports"));
    CPurgeDlg purge(*f.ctx, &frame);
    focus_only(&purge, QStringLiteral("purge"));
  }

  // A message box of the prompter, and the help window on the contents and two topics.
  uikit::BoxPrompter boxes(&frame);
  shots.SaveModal(QStringLiteral("message"),
                  [&] { boxes.Tell("Enter search criteria please", "Quellmark Administrator"); });
  shots.SaveModal(QStringLiteral("question"), [&] {
    boxes.Ask("This will delete this user and all corresponding information. Continue?",
              "Quellmark Administrator");
  });
  // Each help picture is named after its topic number.
  for (int topic : {help::kContents, help::kUserGeneral, help::kOptionsNetwork}) {
    frame.ShowHelp(topic);
    shots.Save(frame.Help(), QStringLiteral("help-%1").arg(topic));
  }
  frame.close();
}

}  // namespace
}  // namespace qm::console::ui
