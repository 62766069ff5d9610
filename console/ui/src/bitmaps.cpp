/*
 * Draws all the console's pictures in code with QPainter. NamedBitmap maps a name to a pixmap,
 * ListImage caches the five list icons, CommandIcon draws the toolbar pictures and ProgramIcon the
 * window icon. Shared helpers such as Person, Computer, Cross and Group draw a figure scaled to
 * whatever rectangle they get, so the same figure serves 16, 40 and 64 pixel sizes. Pictures meant
 * for a transparent picture control are painted on magenta by OnMagenta; the rest are painted on a
 * transparent canvas. An unknown name or index gives a null pixmap or icon.
 */
#include "qm/console/ui/bitmaps.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <functional>

#ifndef QM_VERSION
// Used only in the splash text, when the build does not define a version of its own.
#define QM_VERSION "0.0.0"
#endif

namespace qm::console::ui {

namespace {

// The key colour OnMagenta fills behind a picture, which the transparent picture control leaves
// out.
const QColor kMagenta(255, 0, 255);
const QColor kBlue(0x1f, 0x4e, 0x79);

// The fill is needed: a new QPixmap's pixels are undefined until painted. The default fill leaves
// the unpainted areas transparent.
QPixmap Canvas(int w, int h, const QColor& fill = Qt::transparent) {
  QPixmap pm(w, h);
  pm.fill(fill);
  return pm;
}

void Person(QPainter& p, QRectF r, const QColor& body, const QColor& head) {
  // All sizes are fractions of r. For a 28-wide rect the outline is 1.75 px, and the head is an
  // ellipse 40% wide and 42% high, starting 5% below the top.
  p.setPen(QPen(body.darker(150), r.width() / 16.0));
  p.setBrush(body);
  QPainterPath shoulders;
  shoulders.moveTo(r.left() + r.width() * 0.12, r.bottom());
  shoulders.cubicTo(r.left() + r.width() * 0.12, r.top() + r.height() * 0.5,
                    r.right() - r.width() * 0.12, r.top() + r.height() * 0.5,
                    r.right() - r.width() * 0.12, r.bottom());
  shoulders.closeSubpath();
  p.drawPath(shoulders);
  p.setBrush(head);
  p.setPen(QPen(head.darker(160), r.width() / 16.0));
  p.drawEllipse(QRectF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.05, r.width() * 0.4,
                       r.height() * 0.42));
}

void Computer(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(QColor(200, 200, 200));
  // The screen takes 80% by 55% of r, the blue panel sits 8% inside it, and the stand begins at
  // 72% of the height. The pen stays 1 px at every size.
  QRectF screen(r.left() + r.width() * 0.1, r.top() + r.height() * 0.1, r.width() * 0.8,
                r.height() * 0.55);
  p.drawRect(screen);
  p.setBrush(QColor(70, 120, 180));
  p.drawRect(
      screen.adjusted(r.width() * 0.08, r.height() * 0.08, -r.width() * 0.08, -r.height() * 0.08));
  p.setBrush(QColor(200, 200, 200));
  p.drawRect(QRectF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.72, r.width() * 0.5,
                    r.height() * 0.12));
}

void Cross(QPainter& p, QRectF r) {
  // The stroke width is a sixth of the side, so the 8 px cross on NOCONN is about 1.3 px thick.
  p.setPen(QPen(QColor(210, 0, 0), r.width() / 6.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

void Check(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(0, 150, 40), r.width() / 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(r.left(), r.center().y());
  path.lineTo(r.left() + r.width() * 0.4, r.bottom());
  path.lineTo(r.right(), r.top());
  // The path is open, and drawPath would fill the area it encloses, so the brush is cleared first.
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

void Flag(QPainter& p, QRectF r, const QColor& c) {
  p.setPen(QPen(QColor(80, 60, 40), r.width() / 10.0));
  p.drawLine(QPointF(r.left() + r.width() * 0.2, r.top()),
             QPointF(r.left() + r.width() * 0.2, r.bottom()));
  p.setPen(QPen(c.darker(140), 1));
  p.setBrush(c);
  QPainterPath path;
  path.moveTo(r.left() + r.width() * 0.25, r.top() + r.height() * 0.05);
  path.lineTo(r.right(), r.top() + r.height() * 0.2);
  path.lineTo(r.left() + r.width() * 0.25, r.top() + r.height() * 0.55);
  path.closeSubpath();
  p.drawPath(path);
}

void NoEntry(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(150, 0, 0), 1));
  p.setBrush(QColor(220, 30, 30));
  p.drawEllipse(r);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(r.left() + r.width() * 0.2, r.center().y() - r.height() * 0.1, r.width() * 0.6,
                    r.height() * 0.2));
}

void ClockFace(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(40, 40, 90), r.width() / 12.0));
  p.setBrush(QColor(255, 240, 170));
  p.drawEllipse(r);
  p.setPen(QPen(QColor(40, 40, 90), r.width() / 10.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.center(), QPointF(r.center().x(), r.top() + r.height() * 0.2));
  p.drawLine(r.center(), QPointF(r.right() - r.width() * 0.25, r.center().y()));
}

// The back figure is drawn first. The second, shifted left and 20% lower, is painted over it and
// so stands in front.
void Group(QPainter& p, QRectF r) {
  Person(p, QRectF(r.left() + r.width() * 0.35, r.top(), r.width() * 0.65, r.height() * 0.8),
         QColor(90, 140, 200), QColor(250, 215, 170));
  Person(p, QRectF(r.left(), r.top() + r.height() * 0.2, r.width() * 0.65, r.height() * 0.8),
         QColor(60, 160, 90), QColor(250, 215, 170));
}

QPixmap Icon16(int index) {
  // Drawn at 32 by 32 with a 2 px margin. An index outside 0 to 4 returns the blank transparent
  // canvas.
  QPixmap pm = Canvas(32, 32);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(2, 2, 28, 28);
  switch (index) {
    case 0:
      Person(p, r, QColor(90, 140, 200), QColor(250, 215, 170));
      break;
    case 1:
      Group(p, r);
      break;
    case 2:
      Flag(p, r, QColor(30, 170, 60));
      break;
    case 3:
      NoEntry(p, r);
      break;
    case 4:
      ClockFace(p, r);
      break;
    default:
      break;
  }
  return pm;
}

// A picture on magenta, for the transparent picture control.
QPixmap OnMagenta(int w, int h, const std::function<void(QPainter&, QRectF)>& draw) {
  QPixmap pm = Canvas(w, h, kMagenta);
  QPainter p(&pm);
  // No antialiasing: a blended edge would leave pink pixels beside the transparent colour.
  draw(p, QRectF(2, 2, w - 4, h - 4));
  return pm;
}

QPixmap SplashPicture() {
  QPixmap pm(440, 230);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The gradient covers the whole pixmap, so no Canvas fill is needed here.
  QLinearGradient bg(0, 0, 0, pm.height());
  bg.setColorAt(0, kBlue);
  bg.setColorAt(1, QColor(0x12, 0x2e, 0x4a));
  p.fillRect(pm.rect(), bg);
  Computer(p, QRectF(26, 36, 80, 80));
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(30);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(124, 36, 300, 40), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Quellmark"));
  f.setPixelSize(22);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(124, 76, 300, 30), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Administrator"));
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(QColor(0xc8, 0xd8, 0xe8));
  p.drawText(QRect(26, 156, 390, 20), Qt::AlignLeft,
             QStringLiteral("Counts, bills and controls the Internet use of your network"));
  p.drawText(
      QRect(26, 186, 390, 20), Qt::AlignLeft,
      QStringLiteral("Quellmark Network v2.0 \u2014 version %1").arg(QStringLiteral(QM_VERSION)));
  return pm;
}

}  // namespace

QPixmap NamedBitmap(const QString& name) {
  // Only CONN uses this colour: its picture is a plain square in the palette's button colour.
  const QColor face = QApplication::palette().color(QPalette::Button);
  // Names are matched exactly, case included. A name not listed below falls through to the null
  // pixmap at the end.
  if (name == QLatin1String("SERVICEON")) {
    QPixmap pm = Canvas(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(12, 8), QPointF(5, 13)}));
    return pm;
  }
  if (name == QLatin1String("SERVICEOFF")) {
    QPixmap pm = Canvas(16, 16);
    QPainter p(&pm);
    p.fillRect(QRect(4, 4, 8, 8), Qt::black);
    return pm;
  }
  if (name == QLatin1String("CONN")) return Canvas(16, 16, face);
  if (name == QLatin1String("NOCONN")) {
    QPixmap pm = Canvas(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    Computer(p, QRectF(0, 0, 16, 16));
    Cross(p, QRectF(7, 7, 8, 8));
    return pm;
  }
  if (name == QLatin1String("207")) return SplashPicture();
  if (name == QLatin1String("208"))
    return OnMagenta(48, 48, [](QPainter& p, QRectF r) { Computer(p, r); });
  if (name == QLatin1String("209"))
    return OnMagenta(48, 48, [](QPainter& p, QRectF r) { Group(p, r); });
  if (name == QLatin1String("151"))
    return OnMagenta(40, 40, [](QPainter& p, QRectF r) {
      Person(p, r, QColor(90, 140, 200), QColor(250, 215, 170));
    });
  if (name == QLatin1String("179"))
    return OnMagenta(40, 40, [](QPainter& p, QRectF r) { Group(p, r); });
  if (name == QLatin1String("241"))
    return OnMagenta(40, 40, [](QPainter& p, QRectF r) {
      Computer(p, r);
      p.setPen(QPen(QColor(30, 30, 30), 2));
      p.drawEllipse(QRectF(r.right() - 14, r.bottom() - 14, 12, 12));
    });
  if (name == QLatin1String("1201"))
    return OnMagenta(40, 40, [](QPainter& p, QRectF r) {
      Computer(p, r);
      Cross(p, QRectF(r.right() - 16, r.bottom() - 16, 14, 14));
    });
  if (name == QLatin1String("1202"))
    return OnMagenta(40, 40, [](QPainter& p, QRectF r) {
      Computer(p, r);
      Check(p, QRectF(r.right() - 16, r.bottom() - 14, 14, 12));
    });
  if (name == QLatin1String("1203"))
    return OnMagenta(24, 24, [](QPainter& p, QRectF r) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 150, 40));
      p.drawPolygon(QPolygonF({r.topLeft() + QPointF(3, 0), QPointF(r.right(), r.center().y()),
                               r.bottomLeft() + QPointF(3, 0)}));
    });
  if (name == QLatin1String("1204"))
    return OnMagenta(24, 24, [](QPainter& p, QRectF r) {
      p.fillRect(r.adjusted(2, 2, -2, -2), QColor(200, 20, 20));
    });
  return {};
}

QIcon ListImage(int index) {
  // Built on first use and kept for the life of the program. The range check comes before
  // indexing, so -1 or 5 returns a null icon without touching the array.
  static QIcon cache[5];
  if (index < 0 || index > 4) return {};
  if (cache[index].isNull()) cache[index] = QIcon(Icon16(index));
  return cache[index];
}

QIcon CommandIcon(const QString& name) {
  QPixmap pm = Canvas(32, 32);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(3, 3, 26, 26);
  if (name == QLatin1String("properties")) {
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(r.adjusted(3, 0, -3, 0));
    p.setPen(QPen(QColor(60, 100, 170), 2));
    // Four rule lines at y = 9, 14, 19 and 24 inside the page outline.
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(10, 9 + i * 5), QPointF(22, 9 + i * 5));
  } else if (name == QLatin1String("account")) {
    p.setPen(QPen(QColor(150, 110, 0), 1.5));
    p.setBrush(QColor(240, 200, 60));
    for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF(5, 18 - i * 6, 22, 9));
  } else if (name == QLatin1String("reports")) {
    p.setPen(Qt::NoPen);
    const QColor bars[] = {QColor(60, 120, 200), QColor(60, 170, 90), QColor(230, 150, 40)};
    const int heights[] = {12, 20, 16};
    for (int i = 0; i < 3; ++i)
      p.fillRect(QRectF(5 + i * 8, 28 - heights[i], 6, heights[i]), bars[i]);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.drawLine(QPointF(3, 28.5), QPointF(29, 28.5));
  } else if (name == QLatin1String("refresh")) {
    p.setPen(QPen(QColor(30, 130, 60), 3.5, Qt::SolidLine, Qt::RoundCap));
    // The angles are in sixteenths of a degree: the arc starts at 30° and runs 280°, leaving a gap
    // for the arrowhead.
    p.drawArc(r.adjusted(3, 3, -3, -3), 30 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 130, 60));
    p.drawPolygon(QPolygonF({QPointF(19, 3), QPointF(28, 9), QPointF(18, 13)}));
  } else if (name == QLatin1String("delete")) {
    Cross(p, r.adjusted(4, 4, -4, -4));
  } else if (name == QLatin1String("help")) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 100, 190));
    p.drawEllipse(r);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
  } else {
    // An unknown name returns before the pixmap is turned into an icon, so the caller gets a null
    // QIcon rather than a blank one.
    return {};
  }
  return QIcon(pm);
}

QIcon ProgramIcon() {
  QPixmap pm = Canvas(64, 64);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The computer fills the whole 64 px canvas. The green dot is then drawn over its lower right
  // part.
  Computer(p, QRectF(0, 0, 64, 64));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(30, 170, 60));
  p.drawEllipse(QRectF(38, 36, 24, 24));
  return QIcon(pm);
}

}  // namespace qm::console::ui
