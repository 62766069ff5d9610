// How the console's windows behave for the keyboard and how their controls look: Tab visits the
// controls in the order the window reads; read-only fields and button rows look alike everywhere.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>

#include "console_fixture.h"
#include "qm/console/adapters.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/group_sheet.h"
#include "qm/console/ui/options_dialog.h"
#include "qm/console/ui/report_dlgs.h"
#include "qm/console/ui/user_dlgs.h"
#include "qm/console/ui/user_sheet.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

// A control's name in the walk: its object name, else its text.
QString NameOf(QWidget* w) {
  // The object name wins; unnamed buttons fall back to their text, as in "OK" and "Cancel" in the
  // expected orders, and other controls to their class name, so unnamed ones still appear in the
  // printed walk.
  if (!w->objectName().isEmpty()) return w->objectName();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return QString::fromLatin1(w->metaObject()->className());
}

// Presses Tab from `start` until the focus comes back to it; the controls it reached, in order.
QStringList TabWalk(QWidget* window, QWidget* start) {
  // The window must be active for the Tab presses to move focus inside it.
  QApplication::setActiveWindow(window);
  start->setFocus(Qt::TabFocusReason);
  QStringList walk{NameOf(start)};
  // At most 80 presses, so a focus chain that never returns to the start still ends.
  for (int i = 0; i < 80; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    // The walk ends when focus is lost or comes back to the start, and the start is listed only
    // once, at the front.
    if (!now || now == start) break;
    walk << NameOf(now);
  }
  return walk;
}

// The walk kept to the names of interest, each once in a row (Tab steps through the day, month
// and year of a date field). A name ending in '*' stands for any that begins so (Tab enters a group
// of radio buttons at one of them).
QStringList Only(const QStringList& walk, const QStringList& names) {
  QStringList out;
  for (const QString& n : walk) {
    QString kept;
    // When several names match, the last one in `names` is kept, and "period*" matches any control
    // whose name begins with "period".
    for (const QString& name : names)
      if (name == n || (name.endsWith(QLatin1Char('*')) && n.startsWith(name.chopped(1))))
        kept = name;
    // Repeats in a row collapse: a walk "since, since, since, until" kept to {since, until} gives
    // "since, until".
    if (!kept.isEmpty() && (out.isEmpty() || out.back() != kept)) out << kept;
  }
  return out;
}

class LookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::testing::App("console_look_tests");
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    // anna is in Library with limits of her own; ben is in group 80 with his own price, which the
    // provider case reads from the Limits page.
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO groups (group_id, name, mode, traflim, trafperiod) VALUES "
        "(81, 'Library', 1, 500, 2);"
        "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, mode, trafperiod, "
        "traflim, timelim) VALUES (1, 'anna', '10.0.0.1', 81, 1, 5, 2, 100, 10);"
        "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, mode, own_price, "
        "trafprice) VALUES (2, 'ben', '10.0.0.2', 80, 1, 2, 1, 0.5)"));
    f_.Start();
  }

  ConsoleFixture f_;
};

TEST_F(LookTest, TabVisitsTheControlsInTheOrderTheWindowReads) {
  struct Case {
    const char* window;
    // Makes the window, shows it and gives the control the walk starts from.
    std::function<QWidget*(std::unique_ptr<QWidget>&)> open;
    QStringList order;
  };
  auto sheet_page = [this](int user, int page) {
    // The window has no parent, so `keep` owns it and frees it when the case's loop body ends; the
    // walk starts from the tab bar.
    return [this, user, page](std::unique_ptr<QWidget>& keep) -> QWidget* {
      auto* sheet = new CUserPropertiesSheet(*f_.ctx, user, nullptr);
      keep.reset(sheet);
      sheet->show();
      sheet->Tabs()->setCurrentIndex(page);
      return sheet->Tabs()->tabBar();
    };
  };
  const std::vector<Case> cases = {
      {"User properties, General: each small button after its field",
       sheet_page(1, 0),
       {"fullName", "description", "userName", "domain", "group", "changeGroup", "station", "ip",
        "changeIp", "mac", "changeMac", "userType", "login", "OK", "Cancel", "Help"}},
      {"User properties, Limits: row by row",
       sheet_page(1, 2),
       {"periodField", "changePeriod", "trafficField", "changeTraffic", "timeField", "changeTime",
        "OK"}},
      {"User properties, Limits of a provider: the price, its Change, then the box",
       sheet_page(2, 2),
       {"priceField", "changePrice", "useGlobal", "OK"}},
      {"Group's properties, Limits: row by row",
       [this](std::unique_ptr<QWidget>& keep) -> QWidget* {
         auto* sheet = new CGroupPropertiesSheet(*f_.ctx, 81, nullptr);
         keep.reset(sheet);
         sheet->show();
         sheet->Tabs()->setCurrentIndex(2);
         return sheet->Tabs()->tabBar();
       },
       {"periodField", "changePeriod", "trafficField", "changeTraffic", "OK"}},
      {"Access properties for multiple users: row by row",
       [this](std::unique_ptr<QWidget>& keep) -> QWidget* {
         // The walk is taken for users 1 and 2 with "corporate" chosen and the traffic and time
         // boxes clicked, the state that the expected order describes.
         auto* dlg = new CMultiAccessDlg(*f_.ctx, {1, 2}, nullptr);
         keep.reset(dlg);
         dlg->show();
         dlg->findChild<QRadioButton*>(QStringLiteral("corporate"))->click();
         dlg->TrafficBox()->click();
         dlg->TimeBox()->click();
         return dlg->TrafficBox();
       },
       {"periodField", "changePeriod", "trafficField", "changeTraffic", "timeField", "changeTime",
        "OK", "Cancel"}},
      {"Change group: Cancel under OK, then the group buttons",
       [this](std::unique_ptr<QWidget>& keep) -> QWidget* {
         auto* dlg = new CChangeGroupDlg(*f_.ctx, nullptr);
         keep.reset(dlg);
         dlg->show();
         // The walk is taken with the first group selected and starts from the list.
         dlg->List()->setCurrentRow(0);
         return dlg->List();
       },
       {"groupList", "ok", "Cancel", "addGroup", "deleteGroup"}},
      {"Options: the list, the page shown, then the buttons",
       [this](std::unique_ptr<QWidget>& keep) -> QWidget* {
         auto* dlg = new CAdministratorOptions(*f_.ctx, ListAdapters(), nullptr);
         keep.reset(dlg);
         dlg->show();
         // With the network page shown, its lists and their Add buttons are expected between the
         // page list and the buttons.
         dlg->ShowPage(kPageNetwork);
         return dlg->findChild<QListWidget*>(QStringLiteral("pageList"));
       },
       {"pageList", "rangeList", "addRange", "excludedList", "addExcluded", "okButton",
        "cancelButton", "helpButton"}},
      {"Reports: the list, the period, the choices, the buttons",
       [this](std::unique_ptr<QWidget>& keep) -> QWidget* {
         auto* dlg = new CReportsDlg(*f_.ctx, nullptr);
         keep.reset(dlg);
         dlg->show();
         // With the custom period chosen, the walk is expected to pass through the since and until
         // fields.
         dlg->PeriodButton(ReportPeriod::Custom)->click();
         return dlg->findChild<QListWidget*>(QStringLiteral("reportsList"));
       },
       {"reportsList", "period*", "since", "until", "users", "groups", "generate", "cancel",
        "help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    std::unique_ptr<QWidget> window;
    QWidget* start = c.open(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QStringList walk = TabWalk(window.get(), start);
    // Compared as joined strings so that a failure prints both orders readably, followed by the
    // unfiltered walk.
    EXPECT_EQ(Only(walk, c.order).join(QStringLiteral(", ")).toStdString(),
              c.order.join(QStringLiteral(", ")).toStdString())
        << "the whole walk: " << walk.join(QStringLiteral(", ")).toStdString();
  }
}

TEST_F(LookTest, ReadOnlyFieldsStandOnTheWindowColourAndButtonRowsHaveNoPictures) {
  CUserPropertiesSheet sheet(*f_.ctx, 1, nullptr);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  auto* editable = sheet.findChild<QLineEdit*>(QStringLiteral("fullName"));
  auto* fixed = sheet.findChild<QLineEdit*>(QStringLiteral("userName"));
  ASSERT_TRUE(editable && fixed);
  // The editable and read-only fields must differ in their base colour, and the read-only one must
  // take the window's colour.
  EXPECT_NE(editable->palette().color(QPalette::Base), fixed->palette().color(QPalette::Base));
  EXPECT_EQ(fixed->palette().color(QPalette::Base), fixed->palette().color(QPalette::Window));

  // A row of standard buttons looks like one made of plain buttons.
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  box.show();
  // The OK button of a standard button box must carry no icon.
  EXPECT_TRUE(box.button(QDialogButtonBox::Ok)->icon().isNull());
}

TEST_F(LookTest, SortOrdersAndRefreshPeriodsAreOneChoiceEach) {
  MainFrameModel model(*f_.ctx);
  CSplitterFrame frame(model);
  frame.show();
  for (int id : {kCmdSortUsernames, kCmdRefreshEach5}) {
    QAction* a = frame.CommandAction(id);
    // Each command must belong to an exclusive action group, so checking one choice unchecks the
    // others.
    ASSERT_NE(a->actionGroup(), nullptr) << id;
    EXPECT_TRUE(a->actionGroup()->isExclusive()) << id;
  }
  // Triggering "full names" must uncheck "usernames" in the same group.
  frame.CommandAction(kCmdSortFullNames)->trigger();
  EXPECT_TRUE(frame.CommandAction(kCmdSortFullNames)->isChecked());
  EXPECT_FALSE(frame.CommandAction(kCmdSortUsernames)->isChecked());
  frame.CommandAction(kCmdRefreshEach5)->trigger();
  EXPECT_TRUE(frame.CommandAction(kCmdRefreshEach5)->isChecked());
  EXPECT_FALSE(frame.CommandAction(kCmdNoAutoRefresh)->isChecked());
  EXPECT_EQ(model.AutoRefreshMode(), 3);
}

}  // namespace
}  // namespace qm::console::ui
