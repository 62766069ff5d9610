/*
 * Paints the startup splash picture in code and passes it to the uikit::Splash base class. A 420
 * by 220 pixmap gets a vertical gradient, the application icon, the product and module names, a
 * one-line description and a version line filled from QM_VERSION at build time.
 */
#include "qm/viewer/ui/splash.h"

#include <QLinearGradient>
#include <QPainter>

#include "qm/viewer/ui/icons.h"

#ifndef QM_VERSION
// Used only when the build defines no QM_VERSION, so the version line still has text.
#define QM_VERSION "0.0.0"
#endif

namespace qm::viewer::ui {

namespace {

QPixmap SplashPicture() {
  QPixmap pm(420, 220);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 0, pm.height());
  bg.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
  bg.setColorAt(1, QColor(0x12, 0x2e, 0x4a));
  // The gradient covers the whole rectangle, so the pixmap's uninitialised contents never show
  // through.
  p.fillRect(pm.rect(), bg);
  p.drawPixmap(28, 40, ViewerIcon(QStringLiteral("siteview")).pixmap(64, 64));
  p.setPen(Qt::white);
  QFont title = p.font();
  title.setPixelSize(30);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(110, 38, 300, 40), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Quellmark"));
  // The title font is reused with a smaller, non-bold size, so the subtitle keeps the same family.
  title.setPixelSize(22);
  title.setBold(false);
  p.setFont(title);
  p.drawText(QRect(110, 78, 300, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Siteview"));
  QFont small = p.font();
  small.setPixelSize(12);
  p.setFont(small);
  p.setPen(QColor(0xc8, 0xd8, 0xe8));
  p.drawText(QRect(28, 150, 370, 20), Qt::AlignLeft,
             QStringLiteral("Web sites visited, per user and period"));
  p.drawText(QRect(28, 180, 370, 20), Qt::AlignLeft,
             QStringLiteral("Version %1").arg(QStringLiteral(QM_VERSION)));
  return pm;
}

}  // namespace

SiteviewSplash::SiteviewSplash() : uikit::Splash(SplashPicture()) {}

}  // namespace qm::viewer::ui
