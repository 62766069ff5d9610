/*
 * A splash screen that closes on a single-shot precise timer or on the first key or mouse press
 * anywhere. It watches the whole application's events from construction until destruction.
 */
#include "qm/uikit/splash.h"

#include <QApplication>
#include <QEvent>

namespace qm::uikit {

Splash::Splash(const QPixmap& picture) : QSplashScreen(picture) {
  setObjectName(QStringLiteral("splash"));
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &QWidget::close);
  qApp->installEventFilter(this);
}

Splash::~Splash() {
  qApp->removeEventFilter(this);
}

void Splash::StartTimer() {
  timer_.start(kShowMs);
}

bool Splash::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
      if (isVisible()) {
        close();
        // Returning true swallows the press that dismissed the splash. Once the splash is hidden,
        // presses pass through.
        return true;
      }
      break;
    default:
      break;
  }
  return QSplashScreen::eventFilter(watched, e);
}

}  // namespace qm::uikit
