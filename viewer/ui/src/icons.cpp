/*
 * Builds the viewer's icons from its compiled-in resources, which are registered once per process
 * before any lookup. An icon gathers whichever 16, 24, 32 and 64 pixel files exist for its name;
 * the user icon adds a second picture for the selected state.
 */
#include "qm/viewer/ui/icons.h"

#include <QFile>
#include <mutex>

// The resources live in a static library: nothing would pull their registration in otherwise.
static void InitViewerResources() {
  Q_INIT_RESOURCE(siteview);
}

namespace qm::viewer::ui {

void EnsureResources() {
  static std::once_flag once;
  // call_once makes repeated and concurrent calls register the resources only once.
  std::call_once(once, InitViewerResources);
}

namespace {

void AddSizes(QIcon& icon, const QString& name, QIcon::Mode mode) {
  for (const char* size : {"16", "24", "32", "64"}) {
    const QString path = QStringLiteral(":/siteview/icons/%1-%2.png").arg(name, size);
    // Missing sizes are skipped, so a name with no files gives a null icon.
    if (QFile::exists(path)) icon.addFile(path, QSize(), mode);
  }
}

}  // namespace

QIcon ViewerIcon(const QString& name) {
  EnsureResources();
  QIcon icon;
  AddSizes(icon, name, QIcon::Normal);
  return icon;
}

QIcon UserIcon() {
  EnsureResources();
  QIcon icon;
  AddSizes(icon, QStringLiteral("user"), QIcon::Normal);
  AddSizes(icon, QStringLiteral("user-selected"), QIcon::Selected);
  return icon;
}

}  // namespace qm::viewer::ui
