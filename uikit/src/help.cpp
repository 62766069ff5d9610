/*
 * A help window that turns a topic number into a page of its folder, falling back to the contents
 * page. ShowPage loads the page as a resource URL and brings the window to the front.
 */
#include "qm/uikit/help.h"

#include <QFile>
#include <QKeySequence>
#include <QShortcut>

namespace qm::uikit {

HelpWindow::HelpWindow(QString folder, QString title, QWidget* parent)
    : QTextBrowser(parent), folder_(std::move(folder)) {
  setWindowFlag(Qt::Window);
  setObjectName(QStringLiteral("helpWindow"));
  setWindowTitle(title);
  setOpenExternalLinks(false);
  document()->setDocumentMargin(12);
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  resize(640, 560);
}

void HelpWindow::ShowPage(const QString& file) {
  // The folder is a ":/" resource path, so prefixing "qrc" makes the URL: ":/console/help" and
  // "3.html" give qrc:/console/help/3.html.
  setSource(QUrl(QStringLiteral("qrc") + folder_ + QLatin1Char('/') + file));
  show();
  raise();
  activateWindow();
}

void HelpWindow::ShowTopic(int topic) {
  QString page = topic > 0 ? QStringLiteral("%1/%2.html").arg(folder_).arg(topic)
                           : folder_ + QStringLiteral("/index.html");
  // A missing page opens the contents and resets the topic to 0, so Topic() reports what is
  // actually shown.
  if (!QFile::exists(page)) {
    page = folder_ + QStringLiteral("/index.html");
    topic = 0;
  }
  topic_ = topic;
  // Strips "<folder>/" to leave the bare file name that ShowPage expects.
  ShowPage(page.mid(folder_.size() + 1));
}

}  // namespace qm::uikit
