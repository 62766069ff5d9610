// administrator: the Quellmark administration console.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <clocale>
#include <cstdio>

#include "qm/console/context.h"
#include "qm/console/frame_model.h"
#include "qm/console/ui/bitmaps.h"
#include "qm/console/ui/config_windows.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/gateway_tip.h"
#include "qm/console/ui/group_windows.h"
#include "qm/console/ui/report_dlgs.h"
#include "qm/console/ui/user_windows.h"
#include "qm/db/credentials.h"
#include "qm/uikit/prompter.h"
#include "qm/uikit/splash.h"
#include "qm/uikit/style.h"

#ifndef QM_VERSION
// Fallback version when the build does not define QM_VERSION; it is what --version prints.
#define QM_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  // Created first, because QCommandLineParser::process and every widget below need the application
  // object.
  QApplication app(argc, argv);
  // Qt took the user's locale for the C library too; numbers in settings and on screen keep their
  // point (a comma locale would store "0,9215" and read "0.9215" back as 0).
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("administrator"));
  QApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Quellmark"));
  QApplication::setWindowIcon(qm::console::ui::ProgramIcon());
  qm::uikit::UseProgramStyle();

  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral("Quellmark Administrator"));
  cli.addHelpOption();
  cli.addVersionOption();
  // -d/--data-source takes a value. When it is absent, value() is empty and that empty string is
  // passed on to LoadConsoleSettings.
  QCommandLineOption source(
      QStringList{QStringLiteral("d"), QStringLiteral("data-source")},
      QStringLiteral(
          "ODBC data source name or connection string (default: the \"bill dsn\" setting)."),
      QStringLiteral("source"));
  QCommandLineOption nosplash(QStringLiteral("nosplash"),
                              QStringLiteral("Start without the splash picture."));
  // Started for automation or embedding: no splash, as the console always did.
  QCommandLineOption automation(
      QStringList{QStringLiteral("Automation"), QStringLiteral("Embedding")},
      QStringLiteral("Started by another program: no splash."));
  cli.addOption(source);
  cli.addOption(nosplash);
  cli.addOption(automation);
  // Handles --help and --version by printing and exiting, and exits with an error on unknown
  // options.
  cli.process(app);

  std::unique_ptr<qm::uikit::Splash> splash;
  // The splash is shown only when neither option is set; processEvents lets it paint before the
  // slower loading below.
  if (!cli.isSet(nosplash) && !cli.isSet(automation)) {
    splash =
        std::make_unique<qm::uikit::Splash>(qm::console::ui::NamedBitmap(QStringLiteral("207")));
    splash->show();
    app.processEvents();
  }

  qm::SettingsStore settings;
  settings.Load();
  std::string credentials_error;
  const qm::console::DbAccount account =
      qm::console::AccountFromCredentials(qm::db::CredentialsDir(), &credentials_error);
  // A credentials problem is not fatal: it is reported on stderr and startup continues with the
  // account that was returned.
  if (!credentials_error.empty())
    std::fprintf(stderr, "administrator: %s; connecting as \"%s\"\n", credentials_error.c_str(),
                 account.user.c_str());

  qm::db::DbSession db(qm::db::SessionRole::Console);
  qm::console::GatewayLink link(qm::console::SocketLinkFactory(settings));
  std::unique_ptr<qm::ServiceControl> services = qm::MakeSystemServiceControl();
  qm::uikit::BoxPrompter prompter;
  qm::uikit::EventLoopPacer pacer;
  // The context keeps references to these locals, which all live until main returns.
  qm::console::AppContext ctx(settings, db, link, *services, prompter, pacer,
                              qm::SystemClock::Instance());
  ctx.LoadConsoleSettings(account, cli.value(source).toStdString());

  qm::console::MainFrameModel model(ctx);
  qm::console::ui::CSplitterFrame frame(model);
  qm::console::ui::RegisterUserWindows(frame, ctx);
  qm::console::ui::RegisterReportWindows(frame, ctx);
  qm::console::ui::RegisterGroupWindows(frame, ctx);
  prompter.SetParent(&frame);
  qm::console::ui::RegisterConfigWindows(frame, ctx);
  qm::console::ui::RegisterGatewayTip(frame, ctx);
  frame.show();
  // The splash timer starts only once the frame is on screen.
  if (splash) splash->StartTimer();
  // A zero delay runs OnStartup from the event loop, after the frame has been shown.
  QTimer::singleShot(0, &frame, &qm::console::ui::CSplitterFrame::OnStartup);
  return app.exec();
}
