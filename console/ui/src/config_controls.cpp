/*
 * Builds small configuration widgets and pictures. AddressEdit is a dotted four-part address
 * editor. Four three-character line edits share one validator, and the frame filters their key
 * presses so that typing, dots, spaces and backspace move the focus between parts as in a single
 * field. Field and SetField convert between the edits and an AddressField whose parts hold 0 to
 * 255, or -1 for a blank part. WizardPicture and OptionsPageIcon paint their images in code at
 * each call, so no image files are read for them.
 */
#include "qm/console/ui/config_controls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>

namespace qm::console::ui {

AddressEdit::AddressEdit(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 1, 2, 1);
  row->setSpacing(0);
  // The pattern accepts an empty part or a number from 0 to 255 of up to three digits, so "256" or
  // "300" is refused while being typed. One validator, owned by the frame, serves all four edits.
  auto* validator = new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])?$")), this);
  // Each part is as wide as four zeros, so three digits fit with a little room to spare.
  const int width = fontMetrics().horizontalAdvance(QStringLiteral("0000"));
  for (int k = 0; k < 4; ++k) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QStringLiteral("part%1").arg(k));
    e->setFrame(false);
    e->setMaxLength(3);
    e->setValidator(validator);
    e->setAlignment(Qt::AlignCenter);
    e->setFixedWidth(width);
    // The frame sees each part's key presses before the part does; see eventFilter.
    e->installEventFilter(this);
    parts_[static_cast<size_t>(k)] = e;
    row->addWidget(e);
    // textEdited fires on user typing but not on setText, so SetField never moves the focus. A
    // third digit in parts 0 to 2 jumps to the next part and selects its text so that further
    // typing replaces it; the last part stays where it is.
    connect(e, &QLineEdit::textEdited, this, [this, k](const QString& text) {
      if (text.size() == 3 && k < 3) {
        parts_[static_cast<size_t>(k + 1)]->setFocus();
        parts_[static_cast<size_t>(k + 1)]->selectAll();
      }
      emit edited();
    });
    if (k < 3) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setAlignment(Qt::AlignCenter);
      row->addWidget(dot);
    }
  }
  // Focus given to the frame lands in the first part.
  setFocusProxy(parts_[0]);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Reads each part back, and an empty or unparsable part gives -1. For example "10", "", "5", "1"
// yields {10, -1, 5, 1}.
AddressField AddressEdit::Field() const {
  AddressField f;
  for (size_t k = 0; k < 4; ++k) {
    const QString t = parts_[k]->text();
    bool ok = false;
    const int v = t.toInt(&ok);
    // setText is not checked by the validator, so the range is tested here as well.
    f.parts[k] = ok && v >= 0 && v <= 255 ? v : -1;
  }
  return f;
}

// Writes each part as its decimal number, or clears it when the part is negative, so a Field
// result read back through SetField keeps its blanks.
void AddressEdit::SetField(const AddressField& field) {
  for (size_t k = 0; k < 4; ++k)
    parts_[k]->setText(field.parts[k] < 0 ? QString() : QString::number(field.parts[k]));
}

bool AddressEdit::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses are handled here; all other events go to QFrame.
  if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  for (int k = 0; k < 4; ++k) {
    QLineEdit* e = parts_[static_cast<size_t>(k)];
    if (watched != e) continue;
    // A dot or space in parts 0 to 2 is always eaten, so it never reaches the edit. It advances
    // only when the current part has text, so a dot typed in an empty part does nothing.
    if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) && k < 3) {
      if (!e->text().isEmpty()) {
        parts_[static_cast<size_t>(k + 1)]->setFocus();
        parts_[static_cast<size_t>(k + 1)]->selectAll();
      }
      return true;
    }
    // Backspace in an empty part other than the first moves to the end of the previous part
    // without selecting, so the next backspace deletes that part's last digit.
    if (key->key() == Qt::Key_Backspace && e->text().isEmpty() && k > 0) {
      parts_[static_cast<size_t>(k - 1)]->setFocus();
      parts_[static_cast<size_t>(k - 1)]->end(false);
      return true;
    }
  }
  // Dots in the last part and all other keys fall through to the default handling.
  return QFrame::eventFilter(watched, event);
}

void AddressEdit::changeEvent(QEvent* e) {
  QFrame::changeEvent(e);
  // The background follows the enabled state, so a disabled editor takes the window colour instead
  // of the colour of an input field.
  if (e->type() == QEvent::EnabledChange)
    setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
}

// Paints the 164 by 314 side picture: a vertical blue gradient, a box linked to a circle above it
// and to three smaller boxes below it, and two lines of title text near the bottom.
QPixmap WizardPicture() {
  QPixmap pm(164, 314);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, pm.height());
  sky.setColorAt(0, QColor(18, 62, 120));
  sky.setColorAt(1, QColor(70, 150, 210));
  p.fillRect(pm.rect(), sky);
  // A small network: the gateway above, stations below.
  const QPointF gw(82, 96);
  const QPointF stations[] = {{36, 200}, {82, 220}, {128, 200}};
  p.setPen(QPen(QColor(255, 255, 255, 170), 2));
  // The links are drawn before the shapes, so the boxes and the circle painted afterwards cover
  // the line ends.
  for (const QPointF& s : stations) p.drawLine(gw, s);
  p.drawLine(gw, QPointF(82, 30));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 214, 90));
  p.drawEllipse(QPointF(82, 30), 12, 12);
  p.setBrush(QColor(240, 244, 250));
  p.drawRoundedRect(QRectF(gw.x() - 26, gw.y() - 16, 52, 32), 5, 5);
  for (const QPointF& s : stations) p.drawRoundedRect(QRectF(s.x() - 16, s.y() - 11, 32, 22), 3, 3);
  p.setPen(QColor(18, 62, 120));
  QFont f = p.font();
  f.setBold(true);
  f.setPointSize(8);
  p.setFont(f);
  p.drawText(QRectF(gw.x() - 26, gw.y() - 16, 52, 32), Qt::AlignCenter, QStringLiteral("QM"));
  p.setPen(Qt::white);
  f.setPointSize(13);
  p.setFont(f);
  p.drawText(QRectF(0, 256, pm.width(), 30), Qt::AlignCenter, QStringLiteral("Quellmark"));
  f.setBold(false);
  f.setPointSize(9);
  p.setFont(f);
  p.drawText(QRectF(0, 280, pm.width(), 20), Qt::AlignCenter, QStringLiteral("Setup Wizard"));
  return pm;
}

// Paints a 24 by 24 icon for an options page: a rounded square in one of eight colours with a
// white symbol chosen by the page number.
QIcon OptionsPageIcon(int page) {
  static const QColor colours[] = {{96, 110, 130}, {38, 110, 190}, {30, 140, 120}, {200, 140, 20},
                                   {120, 80, 170}, {60, 130, 60},  {190, 70, 60},  {40, 120, 160}};
  QPixmap pm(24, 24);
  // A transparent start lets the corners outside the rounded square show whatever lies behind the
  // icon.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // page & 7 keeps the colour index within the eight entries. Page 9, for example, takes colour 1
  // but falls to the default symbol in the switch.
  p.setBrush(colours[page & 7]);
  p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
  QPen line(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  switch (page) {
    case 0:  // sliders
      // Three bars lie 5 pixels apart at y 7, 12 and 17; the middle knob sits at x 14 and the
      // outer knobs at x 9.
      for (int i = 0; i < 3; ++i) {
        const qreal y = 7 + i * 5;
        p.drawLine(QPointF(6, y), QPointF(18, y));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(i == 1 ? 14 : 9, y), 1.6, 1.6);
        p.setBrush(Qt::NoBrush);
      }
      break;
    case 1:  // three stations on one line
      p.drawLine(QPointF(12, 7), QPointF(12, 13));
      p.drawLine(QPointF(6, 13), QPointF(18, 13));
      for (qreal x : {6.0, 12.0, 18.0}) p.drawLine(QPointF(x, 13), QPointF(x, 17));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(9.5, 4.5, 5, 3));
      break;
    case 2:  // a network card
      p.drawRect(QRectF(5, 7, 14, 8));
      for (qreal x : {8.0, 11.0, 14.0}) p.drawLine(QPointF(x, 15), QPointF(x, 18));
      break;
    case 3:  // a coin
      p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
      p.drawLine(QPointF(12, 8), QPointF(12, 16));
      p.drawLine(QPointF(10, 10), QPointF(14, 10));
      p.drawLine(QPointF(10, 14), QPointF(14, 14));
      break;
    case 4:  // both ways
      p.drawLine(QPointF(6, 9), QPointF(18, 9));
      p.drawLine(QPointF(15, 6), QPointF(18, 9));
      p.drawLine(QPointF(6, 15), QPointF(18, 15));
      p.drawLine(QPointF(9, 18), QPointF(6, 15));
      break;
    case 5:  // two links
      p.drawRoundedRect(QRectF(4.5, 9, 9, 6), 3, 3);
      p.drawRoundedRect(QRectF(10.5, 9, 9, 6), 3, 3);
      break;
    case 6:  // a key
      p.drawEllipse(QPointF(8, 12), 3.5, 3.5);
      p.drawLine(QPointF(11.5, 12), QPointF(19, 12));
      p.drawLine(QPointF(17, 12), QPointF(17, 15));
      p.drawLine(QPointF(19, 12), QPointF(19, 14.5));
      break;
    default:  // a person
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(12, 8.5), 3, 3);
      // drawChord angles are in sixteenths of a degree, so 0 to 180 * 16 draws the upper half of
      // the ellipse as shoulders.
      p.drawChord(QRectF(6, 13, 12, 10), 0, 180 * 16);
      break;
  }
  return QIcon(pm);
}

}  // namespace qm::console::ui
