// The viewer's widgets on the offscreen platform: what a user clicks and types, and what the
// panes then show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "qm/db/testdb.h"
#include "qm/uikit/testing.h"
#include "qm/viewer/ui/siteview_views.h"
#include "qm/viewer/ui/splash.h"
#include "qm/viewer/ui/splitter_frame.h"
#include "viewer_seed.h"

namespace qm::viewer::ui {
namespace {

using db::testing::TestDatabase;

// A single QApplication shared by these tests; it must exist before any widget is created.
QApplication* App() {
  return uikit::testing::App("viewer_ui_tests");
}

// Texts of one column from every top-level row in display order, so sort and filter results
// compare as plain lists.
QStringList Column(const QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// Scrolls first so the item's rectangle lies inside the viewport and the click at its centre lands
// on it.
void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// Clicks the middle of the column's header section; sectionViewportPosition already allows for
// horizontal scrolling.
void ClickHeader(QTreeWidget* list, int column) {
  QHeaderView* h = list->header();
  const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
}

// Each test gets a fresh temporary directory holding the settings file, a newly seeded test
// database and a clock set to 6 March 2024 at noon, the moment the seed rows were placed around.
class ViewerUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    char tmpl[] = "/tmp/qm-viewer-ui-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer in place and returns it.
    dir_ = mkdtemp(tmpl);
    settings_ = std::make_unique<SettingsStore>(dir_ + "/quellmark.reg");
    // The database member is built before SetUp runs; it must report no error before the seed is
    // run.
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    ASSERT_TRUE(db_.Run(testing::kSeedSql));
    // Open later hands this clock to the model, so every period start is worked out from
    // 2024-03-06 12:00.
    clock_.SetLocal(2024, 3, 6, 12, 0, 0);
  }

  // Builds a new model and window, collects messages instead of showing modal boxes, and waits for
  // the window to be exposed before Start connects and fills the tree.
  void Open(const std::string& source) {
    model_ = std::make_unique<SiteviewModel>(session_, clock_, settings_.get());
    frame_ = std::make_unique<CSplitterFrame>(*model_, ConnectionParams{source, "", ""});
    frame_->SetMessageSink([this](const Message& m) { messages_.emplace_back(m.text); });
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    frame_->Start();
  }
  // Opens the seeded test database.
  void Open() { Open(db_.ConnectionString()); }

  // The window is closed and destroyed before the model it refers to, and only then is the
  // directory removed.
  void TearDown() override {
    if (frame_) frame_->close();
    frame_.reset();
    model_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Without Qt::MatchRecursive, findItems searches top-level items only, that is the groups.
  QTreeWidgetItem* Group(const QString& name) const {
    auto found = frame_->Tree()->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
  }
  // First child with that exact name; null when the group or the user is missing.
  QTreeWidgetItem* User(const QString& group, const QString& name) const {
    QTreeWidgetItem* g = Group(group);
    for (int i = 0; g && i < g->childCount(); ++i)
      if (g->child(i)->text(0) == name) return g->child(i);
    return nullptr;
  }
  // The group is expanded so its child gets a visible rectangle, then a real click selects it,
  // going through the same signal path as a user's click.
  void SelectUser(const QString& group, const QString& name) {
    QTreeWidgetItem* g = Group(group);
    ASSERT_NE(g, nullptr);
    g->setExpanded(true);
    QTreeWidgetItem* u = User(group, name);
    ASSERT_NE(u, nullptr);
    ClickItem(frame_->Tree(), u);
  }
  // Fails the test if the window has no action for the command id.
  void Run(int command) {
    QAction* a = frame_->CommandAction(command);
    ASSERT_NE(a, nullptr) << command;
    a->trigger();
  }

  // Members are destroyed in reverse order, so model_ and frame_ go before the session, clock,
  // database and settings they use.
  std::string dir_;
  std::unique_ptr<SettingsStore> settings_;
  TestDatabase db_;
  ManualClock clock_;
  db::DbSession session_{db::SessionRole::Viewer};
  std::unique_ptr<SiteviewModel> model_;
  std::unique_ptr<CSplitterFrame> frame_;
  std::vector<std::string> messages_;
};

// Alice has six seeded visits. By default they are listed oldest first, with times shown as
// day.month.year.
TEST_F(ViewerUiTest, SelectingAUserFillsTheListAndAGroupClearsIt) {
  Open();
  EXPECT_EQ(frame_->windowTitle(), "Quellmark Siteview");
  EXPECT_EQ(frame_->StatusLabel()->text(), "Ready");
  CSiteviewViewSites* tree = frame_->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 4);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Accounting");
  EXPECT_FALSE(tree->topLevelItem(0)->isExpanded());
  EXPECT_FALSE(tree->topLevelItem(0)->icon(0).isNull());

  SelectUser("Accounting", "alice");
  CSiteviewView* list = frame_->List();
  ASSERT_EQ(list->topLevelItemCount(), 6);
  EXPECT_EQ(list->headerItem()->text(0), "Site");
  EXPECT_EQ(list->headerItem()->text(1), "IP Address");
  EXPECT_EQ(list->headerItem()->text(2), "Service");
  EXPECT_EQ(list->headerItem()->text(3), "Access Time");
  EXPECT_EQ(Column(list, 3).front(), "20.01.2024 08:00:00");
  EXPECT_EQ(Column(list, 3).back(), "06.03.2024 09:15:00");
  QTreeWidgetItem* first = list->topLevelItem(0);
  EXPECT_EQ(first->text(0), "alpha.test");
  EXPECT_EQ(first->text(1), "10.0.0.3");
  EXPECT_EQ(first->text(2), "443");

  // Clicking a group empties the list. The dave under Staff is a different user from the dave in
  // Accounting, with only one visit.
  ClickItem(tree, Group("Staff"));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  SelectUser("Staff", "dave");
  EXPECT_EQ(Column(list, 0), QStringList{"news.example.org"});
}

TEST_F(ViewerUiTest, ColumnClickSortsDescendingFirstThenFlips) {
  Open();
  CSiteviewView* list = frame_->List();
  // Without a selected user there is nothing to sort, and the click leaves the list empty.
  ClickHeader(list, CSiteviewView::kSite);  // no user yet: nothing to sort
  EXPECT_EQ(list->topLevelItemCount(), 0);

  SelectUser("Accounting", "alice");
  // The first header click after the default access-time order gives descending by site; the next
  // click, on Service, gives ascending.
  ClickHeader(list, CSiteviewView::kSite);
  EXPECT_EQ(Column(list, 0), (QStringList{"www.example.com", "www.example.com", "news.example.org",
                                          "news.example.org", "alpha.test", "alpha.test"}));
  EXPECT_EQ(list->header()->sortIndicatorSection(), 0);
  EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);

  ClickHeader(list, CSiteviewView::kService);
  // Services sort as numbers: 80 comes before 443, which comes before 8080.
  EXPECT_EQ(Column(list, 2), (QStringList{"80", "80", "80", "443", "443", "8080"}));
  EXPECT_EQ(list->header()->sortIndicatorSection(), 2);
  EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(ViewerUiTest, PeriodCommandsFilterCheckAndEnableTheDates) {
  Open();
  SelectUser("Accounting", "alice");
  EXPECT_TRUE(frame_->CommandAction(kCmdAllAvailable)->isChecked());
  EXPECT_FALSE(frame_->GoButton()->isEnabled());

  // The menu and toolbar actions for a period are checked together. Today keeps the visit stamped
  // exactly at midnight.
  Run(kCmdTodayBar);
  EXPECT_EQ(Column(frame_->List(), 3), (QStringList{"06.03.2024 00:00:00", "06.03.2024 09:15:00"}));
  EXPECT_TRUE(frame_->CommandAction(kCmdToday)->isChecked());
  EXPECT_TRUE(frame_->CommandAction(kCmdTodayBar)->isChecked());
  EXPECT_FALSE(frame_->CommandAction(kCmdAllAvailable)->isChecked());
  ASSERT_TRUE(settings_->Load());
  // Actuality 1 stands for Today and is written at once, not only on close.
  EXPECT_EQ(settings_->GetText("SV", "Actuality"), "1") << "Today saves the period at once";

  Run(kCmdLastWeek);
  // From noon on 6 March, last week starts on 29 February (6 + 24 = 30, capped to 29), and the
  // strict ">" drops the visit at exactly 2024.02.29 00:00, leaving three.
  EXPECT_EQ(frame_->List()->topLevelItemCount(), 3);
  EXPECT_TRUE(frame_->CommandAction(kCmdLastWeekBar)->isChecked());

  Run(kCmdCustom);
  // Choosing Custom empties the list until Go is pressed, and enables both dates and the Go
  // button.
  EXPECT_EQ(frame_->List()->topLevelItemCount(), 0);
  EXPECT_TRUE(frame_->SinceEdit()->isEnabled());
  EXPECT_TRUE(frame_->UntilEdit()->isEnabled());
  EXPECT_TRUE(frame_->GoButton()->isEnabled());
  frame_->SinceEdit()->setDate(QDate(2024, 2, 29));
  frame_->UntilEdit()->setDate(QDate(2024, 3, 1));
  QTest::mouseClick(frame_->GoButton(), Qt::LeftButton);
  // Only the 29 February visit falls in the range; the 1 March visit at 10:00 is left out.
  EXPECT_EQ(Column(frame_->List(), 3), QStringList{"29.02.2024 00:00:00"});
  EXPECT_TRUE(messages_.empty());

  frame_->UntilEdit()->setDate(QDate(2024, 2, 29));
  QTest::mouseClick(frame_->GoButton(), Qt::LeftButton);
  // A range whose until date equals its since date is refused with kMsgBadPeriod.
  EXPECT_EQ(messages_, std::vector<std::string>{std::string(kMsgBadPeriod)});

  Run(kCmdAllAvailableBar);
  EXPECT_FALSE(frame_->GoButton()->isEnabled());
  EXPECT_EQ(frame_->List()->topLevelItemCount(), 6);
}

TEST_F(ViewerUiTest, SearchSelectsTheFirstUserWithTheName) {
  Open();
  // The window must be active for the focus checks below to hold.
  frame_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));

  // "DAVE" matches without letter case and selects the first dave, the one in Accounting,
  // expanding his group and loading his single visit.
  QTest::keyClicks(frame_->FindEdit(), "DAVE");
  QTest::mouseClick(frame_->SearchButton(), Qt::LeftButton);
  EXPECT_TRUE(messages_.empty());
  QTreeWidgetItem* current = frame_->Tree()->currentItem();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->text(0), "dave");
  ASSERT_NE(current->parent(), nullptr);
  EXPECT_EQ(current->parent()->text(0), "Accounting");
  EXPECT_TRUE(current->parent()->isExpanded());
  EXPECT_TRUE(current->isSelected());
  EXPECT_EQ(Column(frame_->List(), 3), QStringList{"05.03.2024 12:00:00"});
  EXPECT_TRUE(frame_->Tree()->hasFocus());

  frame_->FindEdit()->setText("nobody");
  // Return in the search field searches like the button does. A missing name clears the field and
  // keeps focus in it.
  QTest::keyClick(frame_->FindEdit(), Qt::Key_Return);
  EXPECT_EQ(messages_, std::vector<std::string>{std::string(kMsgNoUser)});
  EXPECT_TRUE(frame_->FindEdit()->text().isEmpty());
  EXPECT_TRUE(frame_->FindEdit()->hasFocus());

  // An empty field asks for a search text instead.
  QTest::mouseClick(frame_->SearchButton(), Qt::LeftButton);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_.back(), kMsgEnterSearch);
}

TEST_F(ViewerUiTest, KeyboardMovesBetweenPanesAndOpensGroups) {
  Open();
  frame_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  CSiteviewViewSites* tree = frame_->Tree();
  tree->setFocus();
  tree->setCurrentItem(Group("Everybody"));
  // Return on a group toggles whether it is expanded.
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_TRUE(Group("Everybody")->isExpanded());
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_FALSE(Group("Everybody")->isExpanded());

  SelectUser("Accounting", "alice");
  ClickHeader(frame_->List(), CSiteviewView::kSite);  // sorted by site
  // Return on the current user loads the list again, back in access-time order.
  QTest::keyClick(tree, Qt::Key_Return);              // Enter refills by access time
  EXPECT_EQ(Column(frame_->List(), 3).front(), "20.01.2024 08:00:00");

  // Tab moves focus between the panes; Tab in the list also drops its row selection.
  QTest::keyClick(tree, Qt::Key_Tab);
  EXPECT_TRUE(frame_->List()->hasFocus());
  frame_->List()->topLevelItem(0)->setSelected(true);
  QTest::keyClick(frame_->List(), Qt::Key_Tab);
  EXPECT_TRUE(frame_->List()->selectedItems().isEmpty());
  EXPECT_TRUE(tree->hasFocus());
}

TEST_F(ViewerUiTest, UnreachableDatabaseShowsNoBoxButSaysSoInTheStatusBar) {
  // The session reports nothing itself, so the only sign of failure is the status bar text.
  session_.SetErrorSink(nullptr, nullptr);
  // The directory "missing" does not exist inside the temporary directory, so the database cannot
  // be opened.
  Open("Driver=SQLite3;Database=" + dir_ + "/missing/bill.db");
  EXPECT_EQ(frame_->Tree()->topLevelItemCount(), 0);
  EXPECT_EQ(frame_->List()->topLevelItemCount(), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(frame_->StatusLabel()->text().toStdString(), kStatusUnreachable);
  // Commands after a failed connection leave the list empty.
  Run(kCmdToday);
  EXPECT_EQ(frame_->List()->topLevelItemCount(), 0);
}

TEST_F(ViewerUiTest, PeriodChosenBeforeClosingIsActiveAtTheNextStart) {
  // A stored Actuality of 3 starts the window on Last month; after choosing Last week and closing,
  // 2 is stored.
  ASSERT_TRUE(settings_->SetText("SV", "Actuality", "3"));
  Open();
  EXPECT_TRUE(frame_->CommandAction(kCmdLastMonth)->isChecked());
  EXPECT_TRUE(frame_->CommandAction(kCmdLastMonthBar)->isChecked());
  Run(kCmdLastWeekBar);
  frame_->close();
  ASSERT_TRUE(settings_->Load());
  EXPECT_EQ(settings_->GetText("SV", "Actuality"), "2");
  EXPECT_FALSE(session_.Connected()) << "closing releases the connection";
}

TEST_F(ViewerUiTest, HelpAndAboutOpen) {
  Open();
  Run(kCmdOnlineHelpBar);
  QTextBrowser* help = frame_->HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(help->toPlainText().contains("Quellmark Siteview"));

  QString about_text;
  // The about box runs its own modal loop inside Run. This zero-delay timer fires in that loop,
  // reads the text and accepts the box so Run can return.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      about_text = box->text();
      box->accept();
    }
  });
  Run(kCmdAbout);
  EXPECT_TRUE(about_text.contains("Quellmark Siteview"));
  EXPECT_TRUE(about_text.contains("Version"));
}

TEST(ViewerSplash, GoesAfter750MsOrAtTheFirstKey) {
  App();
  {
    SiteviewSplash splash;
    splash.show();
    QElapsedTimer elapsed;
    elapsed.start();
    splash.StartTimer();
    EXPECT_TRUE(splash.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !splash.isVisible(); }, 5000));
    // The splash hides on its own after kShowMs, with 10 ms allowed for timer slack.
    EXPECT_GE(elapsed.elapsed(), SiteviewSplash::kShowMs - 10);
  }
  {
    QWidget other;
    other.show();
    SiteviewSplash splash;
    splash.show();
    // A key pressed on another widget hides the splash at once, even without StartTimer.
    QTest::keyClick(&other, Qt::Key_A);
    EXPECT_FALSE(splash.isVisible());
  }
}

}  // namespace
}  // namespace qm::viewer::ui
