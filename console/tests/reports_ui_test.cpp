// The Reports, Users/Groups and Purge database dialogs and the report window on the offscreen
// platform: what the administrator clicks, what opens, and the files the window writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "console_fixture.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/report_dlgs.h"
#include "qm/report/ui/preview.h"
#include "qm/uikit/testing.h"
#include "reports_seed.h"

namespace qm::console::ui {
namespace {

using report::ui::ReportPreview;
using testing::ConsoleFixture;

// Queues fn on the event loop, so it must be called before the command that opens the dialog.
// QTRY_VERIFY spins events until a modal widget exists, then fn gets it cast to QDialog, or null
// if it is not one. Each caller here ends the dialog with accept or reject.
void OnModal(std::function<void(QDialog*)> fn) {
  QTimer::singleShot(0, [fn] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    fn(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
  });
}

// The visible top-level report windows, by which a test sees what Generate opened.
std::vector<ReportPreview*> Previews() {
  std::vector<ReportPreview*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<ReportPreview*>(w); p && p->isVisible()) out.push_back(p);
  return out;
}

class ReportsUiTest : public ::testing::Test {
 protected:
  // Creates the application under a fixed name, seeds the history and fixes the clock at noon on 6
  // March 2023 before Start. The "path" setting is then pointed at the source root.
  void SetUp() override {
    uikit::testing::App("console_reports_ui_tests");
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(testing::kReportSeed));
    f_.clock.SetLocal(testing::kYear, testing::kMonth, testing::kDay, 12, 0);
    f_.Start();
    f_.settings->SetText("", "path", db::testing::SourcePath(""));
  }
  // Deletes report windows still visible so none shows up in the next test's Previews.
  void TearDown() override {
    for (ReportPreview* p : Previews()) delete p;
  }
  ConsoleFixture f_;
};

// The report commands become enabled only after RegisterReportWindows. Each OnModal is queued
// before the RunCommand that opens its dialog. With the service Running, Purge shows only the
// prompter message; the shown list is cleared first so no earlier text mixes in.
TEST_F(ReportsUiTest, TheFrameOpensReportsAndRefusesPurgeWhileTheServiceRuns) {
  MainFrameModel model(*f_.ctx);
  CSplitterFrame frame(model);
  EXPECT_FALSE(model.IsEnabled(kCmdReports));
  RegisterReportWindows(frame, *f_.ctx);
  for (int id : {kCmdReports, kCmdBarReports, kCmdPurge}) EXPECT_TRUE(model.IsEnabled(id)) << id;

  QString title;
  OnModal([&](QDialog* d) {
    title = d->windowTitle();
    d->reject();
  });
  frame.RunCommand(kCmdBarReports);
  EXPECT_EQ(title, QStringLiteral("Reports"));

  OnModal([&](QDialog* d) {
    title = d->windowTitle();
    d->reject();
  });
  frame.RunCommand(kCmdPurge);
  EXPECT_EQ(title, QStringLiteral("Purge database"));

  f_.service.state = ServiceState::Running;
  f_.prompter.shown.clear();
  frame.RunCommand(kCmdPurge);  // refused before any dialog opens
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{"Please stop the Quellmark Service before proceeding"}));
}

// The dialog starts on row 0 with All available checked and the pickers off. Row 1 disables the
// user and group buttons, row 13 disables Today, and row 2 enables it again. A since of 4 March
// after an until of 1 March is refused with kMsgWrongPeriod.
TEST_F(ReportsUiTest, ChoosingAReportSetsTheButtonsAndCustomTheDatePickers) {
  CReportsDlg dlg(*f_.ctx, nullptr);
  EXPECT_EQ(dlg.ReportsList()->count(), 16);
  EXPECT_EQ(dlg.ReportsList()->currentRow(), 0);
  EXPECT_TRUE(dlg.PeriodButton(ReportPeriod::AllAvailable)->isChecked());
  EXPECT_FALSE(dlg.SinceEdit()->isEnabled());
  dlg.ReportsList()->setCurrentRow(1);
  EXPECT_FALSE(dlg.UsersButton()->isEnabled());
  EXPECT_FALSE(dlg.GroupsButton()->isEnabled());
  EXPECT_EQ(dlg.DescriptionLabel()->text().left(44),
            QStringLiteral("This report presents in graphical form Top 1"));
  dlg.ReportsList()->setCurrentRow(13);
  EXPECT_FALSE(dlg.PeriodButton(ReportPeriod::Today)->isEnabled());
  dlg.ReportsList()->setCurrentRow(2);
  EXPECT_TRUE(dlg.PeriodButton(ReportPeriod::Today)->isEnabled());
  dlg.PeriodButton(ReportPeriod::Custom)->click();
  EXPECT_TRUE(dlg.SinceEdit()->isEnabled());
  EXPECT_TRUE(dlg.UntilEdit()->isEnabled());

  // A wrong period: the message, and the until picker shows the since date.
  dlg.SinceEdit()->setDate(QDate(2023, 3, 4));
  dlg.UntilEdit()->setDate(QDate(2023, 3, 1));
  dlg.GenerateButton()->click();
  EXPECT_EQ(f_.prompter.Texts(), (std::vector<std::string>{std::string(kMsgWrongPeriod)}));
  EXPECT_EQ(dlg.UntilEdit()->date(), QDate(2023, 3, 4));
  EXPECT_TRUE(Previews().empty());
}

// All listed users start on the right, and item 1 is bob. A selection on one side enables only the
// arrow that moves it away. After bob and alice go left, three included remain against two
// excluded, so the filter names the two excluded ids.
TEST_F(ReportsUiTest, UsersDialogMovesEntriesAndOffersOneArrowAtATime) {
  CReportsDlg dlg(*f_.ctx, nullptr);
  bool checked = false;
  OnModal([&](QDialog* d) {
    auto* pick = qobject_cast<CPickListDlg*>(d);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->windowTitle(), QStringLiteral("Users"));
    EXPECT_EQ(pick->RightList()->count(), 5);
    EXPECT_EQ(pick->LeftList()->count(), 0);
    pick->RightList()->item(1)->setSelected(true);  // bob
    EXPECT_TRUE(pick->ExcludeButton()->isEnabled());
    EXPECT_FALSE(pick->IncludeButton()->isEnabled());
    pick->ExcludeButton()->click();
    ASSERT_EQ(pick->LeftList()->count(), 1);
    EXPECT_EQ(pick->LeftList()->item(0)->text(), QStringLiteral("bob"));
    pick->LeftList()->item(0)->setSelected(true);
    EXPECT_TRUE(pick->IncludeButton()->isEnabled());
    EXPECT_FALSE(pick->ExcludeButton()->isEnabled());
    // A double-click moves an entry across.
    emit pick->RightList()->itemDoubleClicked(pick->RightList()->item(0));  // alice
    EXPECT_EQ(pick->LeftList()->count(), 2);
    // Shows that the callback actually ran.
    checked = true;
    pick->accept();
  });
  dlg.UsersButton()->click();
  EXPECT_TRUE(checked);
  EXPECT_EQ(dlg.Model().UserFilterText(), " AND (users.user_id <> 1 AND users.user_id <> 2) ");
}

TEST_F(ReportsUiTest, GenerateOpensTheReportWindowWhichPagesZoomsAndExports) {
  // Enough day rows for several pages.
  std::string rows = "INSERT INTO traffic_use (user_id, period, \"current_time\", data) VALUES ";
  // 28 days × 4 users gives 112 rows in February 2022. The comma is left out only before the first
  // row (d 1, u 1). With the 10 seeded day rows, the detailed report has 122.
  for (int d = 1; d <= 28; ++d)
    for (int u = 1; u <= 4; ++u)
      rows += (d + u > 2 ? "," : "") +
              ("(" + std::to_string(u) + ", 0, '2022-02-" + (d < 10 ? "0" : "") +
               std::to_string(d) + "', " + std::to_string(d * u) + ")");
  ASSERT_TRUE(f_.database.Run(rows));

  CReportsDlg dlg(*f_.ctx, nullptr);
  dlg.ReportsList()->setCurrentRow(2);
  dlg.GenerateButton()->click();
  // Generate has opened the window by the time the click returns.
  auto previews = Previews();
  ASSERT_EQ(previews.size(), 1u);
  ReportPreview* w = previews[0];
  // The first page comes from the query's first rows; the rest follows once it is painted.
  ASSERT_NE(w->Doc(), nullptr);
  EXPECT_FALSE(w->Doc()->Complete());
  EXPECT_EQ(w->PageCountLabel()->text(), QStringLiteral("of ..."));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTRY_VERIFY(w->Doc()->Complete());
  const int pages = w->Doc()->PageCount();
  ASSERT_GE(pages, 3);
  EXPECT_EQ(w->PageCountLabel()->text(), QStringLiteral("of %1").arg(pages));
  EXPECT_EQ(w->Doc()->Data().Rows(), 122u);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Traffic (Detailed) - Reports"));

  // Pages count from 0: PageDown from the first gives 1, End gives the last, and GoTo past the end
  // stays on the last. The page box is 1-based, so 2 selects page 1.
  QTest::keyClick(w, Qt::Key_PageDown);
  EXPECT_EQ(w->CurrentPage(), 1);
  QTest::keyClick(w, Qt::Key_End);
  EXPECT_EQ(w->CurrentPage(), pages - 1);
  w->GoTo(pages + 5);
  EXPECT_EQ(w->CurrentPage(), pages - 1);
  w->PageBox()->setValue(2);
  EXPECT_EQ(w->CurrentPage(), 1);
  // A fixed zoom of 2.0 shows as "200%"; whole page then fits at a smaller zoom.
  w->SetZoom(ReportPreview::ZoomMode::Fixed, 2.0);
  EXPECT_NEAR(w->Zoom(), 2.0, 1e-9);
  EXPECT_EQ(w->ZoomBox()->currentText(), QStringLiteral("200%"));
  w->SetZoom(ReportPreview::ZoomMode::WholePage);
  EXPECT_LT(w->Zoom(), 2.0);

  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
  const QString csv = dir.filePath(QStringLiteral("r.csv"));
  ASSERT_TRUE(w->ExportPdf(pdf));
  ASSERT_TRUE(w->ExportCsv(csv));
  QFile p(pdf), c(csv);
  ASSERT_TRUE(p.open(QIODevice::ReadOnly));
  const QByteArray bytes = p.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-"));
  // "/Type /Page" also matches inside "/Type /Pages", so those matches are subtracted to leave one
  // per page.
  EXPECT_EQ(bytes.count("/Type /Page") - bytes.count("/Type /Pages"), pages);
  ASSERT_TRUE(c.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = c.readAll().split('\n');
  // The CSV ends lines with CR LF, so each piece after splitting on LF keeps its "\r"; headings
  // containing a comma are quoted.
  EXPECT_EQ(lines.front(), QByteArray("User,Date,\"Received, Mb\",\"Sent, Mb\",\"Total, Mb\"\r"));
  EXPECT_EQ(lines.size(), 122 + 2);  // headings, rows, the empty piece after the last line end
}

// In All mode the delete-users box is on and the keep buttons off, with Today preselected; Period
// mode flips both, and Custom enables since. Keeping last week leaves rows from 28 February on: 6
// day rows plus the three allowance and group rows, 9 of 13.
TEST_F(ReportsUiTest, PurgeDialogEnablesByModeAndPurges) {
  CPurgeDlg dlg(*f_.ctx, nullptr);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Purge database"));
  EXPECT_TRUE(dlg.AllButton()->isChecked());
  EXPECT_TRUE(dlg.DeleteUsersBox()->isEnabled());
  EXPECT_FALSE(dlg.KeepButton(PurgeDialogModel::Keep::Today)->isEnabled());
  EXPECT_TRUE(dlg.KeepButton(PurgeDialogModel::Keep::Today)->isChecked());
  dlg.PeriodButton()->click();
  EXPECT_FALSE(dlg.DeleteUsersBox()->isEnabled());
  EXPECT_TRUE(dlg.KeepButton(PurgeDialogModel::Keep::LastWeek)->isEnabled());
  EXPECT_FALSE(dlg.SinceEdit()->isEnabled());
  dlg.KeepButton(PurgeDialogModel::Keep::Custom)->click();
  EXPECT_TRUE(dlg.SinceEdit()->isEnabled());
  dlg.KeepButton(PurgeDialogModel::Keep::LastWeek)->click();
  dlg.PurgeButton()->click();
  EXPECT_EQ(f_.prompter.Texts(),
            (std::vector<std::string>{std::string(PurgeDialogModel::kQuestion), "Purge complete"}));
  f_.session.Execute("SELECT count(*) FROM traffic_use", db::FetchFirst);
  // ColumnInt(1) is the first column, count(*).
  EXPECT_EQ(f_.session.ColumnInt(1), 9);
  EXPECT_EQ(dlg.result(), 0);  // the dialog stays open
}

}  // namespace
}  // namespace qm::console::ui
