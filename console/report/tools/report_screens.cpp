// Opens the Reports dialog, the Users list, two report windows and the Purge dialog on a
// database and saves a picture of each (run by console/scripts/reports-screenshots.sh under Xvfb).
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include "qm/console/context.h"
#include "qm/console/ui/report_dlgs.h"
#include "qm/report/ui/preview.h"

namespace {

// Every query answers Stopped and every start or stop request fails, so the context's service
// answers never depend on the machine.
class StoppedService : public qm::ServiceControl {
 public:
  qm::ServiceState Query(std::string_view) override { return qm::ServiceState::Stopped; }
  bool Start(std::string_view) override { return false; }
  bool Stop(std::string_view, qm::ServiceState*) override { return false; }
};

// Runs a nested event loop for `ms` milliseconds so pending layout, paint and timer events are
// handled before the next step.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Waits 300 ms for the widget to finish painting, then writes its grabbed image to dir/name, with
// the format taken from the file suffix; a failed write is only reported on stderr and the run
// goes on.
void Save(QWidget* w, const QString& dir, const char* name) {
  Settle(300);
  const QString path = dir + QLatin1Char('/') + QString::fromLatin1(name);
  if (!w->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: report_screens DATA_SOURCE OUT_DIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);
  qm::SettingsStore settings(
      QDir::temp().filePath(QStringLiteral("report-screens.reg")).toStdString());
  qm::db::DbSession db(qm::db::SessionRole::Console);
  // The factory yields an empty pointer, so the link never has a remote admin object.
  qm::console::GatewayLink link([] { return std::unique_ptr<qm::control::IRemoteAdmin>(); });
  StoppedService service;
  qm::ScriptedPrompter prompter;
  qm::ManualPacer pacer;
  qm::console::AppContext ctx(settings, db, link, service, prompter, pacer,
                              qm::SystemClock::Instance());
  ctx.LoadConsoleSettings({"", ""}, argv[1]);

  qm::console::ui::CReportsDlg reports(ctx, nullptr);
  reports.show();
  reports.ReportsList()->setCurrentRow(2);
  reports.PeriodButton(qm::console::ReportPeriod::Custom)->click();
  Save(&reports, out, "reports.png");

  // The Users button opens a modal dialog and click() does not return until it closes; this zero
  // timer, queued before the click, fires inside that dialog's event loop, and the inner 400 ms
  // timer saves and rejects it so that click() returns.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(400, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        Save(w, out, "users.png");
        qobject_cast<QDialog*>(w)->reject();
      }
    });
  });
  reports.UsersButton()->click();

  // Each row is generated over all available data and given 1.5 s for its preview window to
  // appear; row 2, for example, is saved as preview-2.png before the window is closed.
  for (int report : {2, 1, 3}) {
    reports.ReportsList()->setCurrentRow(report);
    reports.PeriodButton(qm::console::ReportPeriod::AllAvailable)->click();
    reports.GenerateButton()->click();
    Settle(1500);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* p = qobject_cast<qm::report::ui::ReportPreview*>(w); p && p->isVisible()) {
        p->resize(980, 900);
        Save(p, out, ("preview-" + std::to_string(report) + ".png").c_str());
        p->close();
      }
    }
  }

  qm::console::ui::CPurgeDlg purge(ctx, nullptr);
  purge.show();
  purge.PeriodButton()->click();
  Save(&purge, out, "purge.png");
  return 0;
}
