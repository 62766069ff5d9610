#include "qm/uikit/testing.h"

#include "qm/uikit/style.h"

// fontconfig keeps its configuration cache until exit and Qt never asks it to let go.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace qm::uikit::testing {

QApplication* App(const char* name) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char arg0[64];
  qstrncpy(arg0, name, sizeof arg0);
  static char* argv[] = {arg0, nullptr};
  auto* app = new QApplication(argc, argv);
  UseProgramStyle();  // the programs' own look
  return app;
}

}  // namespace qm::uikit::testing
