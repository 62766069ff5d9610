// Siteview: lists, per user and period, the web sites the gateway recorded.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "qm/clock.h"
#include "qm/db/credentials.h"
#include "qm/db/session.h"
#include "qm/settings.h"
#include "qm/uikit/style.h"
#include "qm/viewer/siteview_model.h"
#include "qm/viewer/ui/splash.h"
#include "qm/viewer/ui/splitter_frame.h"

#ifndef QM_VERSION
// Fallback for builds that do not define QM_VERSION; it is what --version prints.
#define QM_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Siteview"));
  QApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Quellmark"));
  // The style is applied before any widget exists.
  qm::uikit::UseProgramStyle();

  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral("Quellmark Siteview: web sites visited per user"));
  cli.addHelpOption();
  cli.addVersionOption();
  QCommandLineOption source(
      QStringList{QStringLiteral("d"), QStringLiteral("data-source")},
      QStringLiteral("ODBC data source name or connection string (default: bill)."),
      QStringLiteral("source"));
  cli.addOption(source);
  // Handles --help and --version by printing and exiting, and exits on an unknown option.
  cli.process(app);

  qm::SettingsStore settings;
  // Loaded before the model is built, since the model is handed these settings.
  settings.Load();
  std::string credentials_error;
  qm::viewer::ConnectionParams params =
      qm::viewer::ConnectionFromCredentials(qm::db::CredentialsDir(), &credentials_error);
  // A credentials failure does not stop the program: it warns and continues with the user the
  // parameters hold.
  if (!credentials_error.empty())
    std::fprintf(stderr, "Siteview: %s; connecting as \"%s\"\n", credentials_error.c_str(),
                 params.user.c_str());
  // -d overrides the data source that came from the credentials.
  if (cli.isSet(source)) params.data_source = cli.value(source).toStdString();

  qm::viewer::ui::SiteviewSplash splash;
  splash.show();
  // Lets the splash paint before the window is built and connects.
  app.processEvents();

  qm::db::DbSession db(qm::db::SessionRole::Viewer);
  qm::viewer::SiteviewModel model(db, qm::SystemClock::Instance(), &settings);
  qm::viewer::ui::CSplitterFrame frame(model, params);
  frame.show();
  // The splash's timer starts only once the main window is shown.
  splash.StartTimer();
  return app.exec();
}
