/*
 * Holds reusable widgets. CPaneStatusBar paints its own row of panes off screen; each pane shows
 * text, a named bitmap or a progress bar. PaneRect lays the panes out from each pane's width and
 * style, with stretch panes taking the width that is left, and the bar forwards mouse events to
 * its owner. CTransparentPicture draws a pixmap with magenta treated as see-through. CPanel and
 * CPanelHost let a dialog switch between panels that are created once, placed at a placeholder's
 * spot and shown one at a time.
 */
#include "qm/console/ui/controls.h"

#include <QApplication>
#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "qm/console/ui/bitmaps.h"

namespace qm::console::ui {

namespace {

// Halves each channel, so (240, 240, 240) becomes (120, 120, 120); the result is used for disabled
// pane text.
QColor Halved(const QColor& c) {
  return QColor(c.red() / 2, c.green() / 2, c.blue() / 2);
}

// Maps format bits to a Qt alignment, starting at left and top. Each test replaces only its own
// axis, so with both kFmtCentre and kFmtRight set the later test wins and the result is
// right-aligned; likewise bottom wins over vertical centre.
Qt::Alignment AlignmentOf(uint32_t mode) {
  Qt::Alignment a = Qt::AlignLeft | Qt::AlignTop;
  if (mode & kFmtCentre) a = (a & ~Qt::AlignHorizontal_Mask) | Qt::AlignHCenter;
  if (mode & kFmtRight) a = (a & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight;
  if (mode & kFmtVCentre) a = (a & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter;
  if (mode & kFmtBottom) a = (a & ~Qt::AlignVertical_Mask) | Qt::AlignBottom;
  return a;
}

// Pixels between panes and before the first pane.
constexpr int kGap = 2;
// Room kept at the right end for the size grip, which paintEvent draws with 17 lines.
constexpr int kGrip = 17;

}  // namespace

CPaneStatusBar::CPaneStatusBar(QWidget* owner) : QStatusBar(owner), owner_(owner) {
  setObjectName(QStringLiteral("paneStatusBar"));
  // QStatusBar's own grip is turned off because paintEvent draws one.
  setSizeGripEnabled(false);
  // A changed message must be repainted, because pane 0 shows currentMessage when it has no text
  // of its own.
  connect(this, &QStatusBar::messageChanged, this, [this] { update(); });
}

CPaneStatusBar::~CPaneStatusBar() {
  // timer_ is nonzero only while the animation timer runs; see paintEvent.
  if (timer_) killTimer(timer_);
}

// Replaces all panes, one per string. The strings only size the panes: a pane is 8 pixels wider
// than its text, or 0 wide for an empty string, and the texts shown come from SetPaneTexts.
// Colours come from the application palette, with disabled text at half the window colour.
void CPaneStatusBar::SetIndicators(const QStringList& indicators) {
  info_.clear();
  panes_.clear();
  const QPalette pal = QApplication::palette();
  const QColor menu = pal.color(QPalette::Window);
  const QColor menu_text = pal.color(QPalette::WindowText);
  for (const QString& text : indicators) {
    info_.push_back({text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text) + 8, kPaneNormal});
    StatusPane pane;
    pane.disabled_text_colour = Halved(menu);
    pane.enabled_text_colour = menu_text;
    pane.disabled_background = menu;
    pane.enabled_background = menu;
    pane.font = font();
    panes_.push_back(pane);
  }
  update();
}

void CPaneStatusBar::SetPaneInfo(int index, int width, uint32_t style) {
  // Out-of-range indexes are ignored, here and in the setters below.
  if (index < 0 || index >= PaneCount()) return;
  info_[static_cast<size_t>(index)] = {width, style};
  update();
}

void CPaneStatusBar::SetPaneMode(int index, uint32_t mode) {
  if (index < 0 || index >= PaneCount()) return;
  StatusPane& p = Pane(index);
  p.mode = mode;
  // The progress bar is created once, with empty geometry; DrawPane places it over the pane at the
  // next paint.
  if ((mode & kKindBits) == kKindProgress) {
    if (!p.progress) {
      p.progress = new QProgressBar(this);
      p.progress->setTextVisible(false);
      p.progress->setGeometry(QRect());
      p.progress->show();
    }
  } else if (p.progress) {
    delete p.progress;
  }
}

void CPaneStatusBar::SetPaneTexts(int index, const QString& enabled, const QString& disabled) {
  if (index < 0 || index >= PaneCount()) return;
  Pane(index).enabled_text = enabled;
  Pane(index).disabled_text = disabled;
}

// Computes a pane's rectangle from the widget width. Fixed panes keep their width, each pane adds
// kGap, and a stretch pane gets what remains after the grip and one more gap, never less than 0.
// Example: width 400 with panes of stretch, 120, 30 and 40 gives fixed 198 and stretch 400 - 198 -
// 17 - 2 = 183, so pane 0 spans x 2 to 185 and pane 1 starts at 187.
QRect CPaneStatusBar::PaneRect(int index) const {
  if (index < 0 || index >= PaneCount()) return {};
  int fixed = 0;
  for (const Info& i : info_) fixed += (i.style & kPaneStretch ? 0 : i.width) + kGap;
  const int right_room = kGrip;
  const int stretch = std::max(0, width() - fixed - right_room - kGap);
  int x = kGap;
  for (int k = 0; k < PaneCount(); ++k) {
    const Info& i = info_[static_cast<size_t>(k)];
    const int w = i.style & kPaneStretch ? stretch : i.width;
    // Panes start 2 pixels below the top and are 3 pixels shorter than the bar.
    if (k == index) return QRect(x, 2, w, height() - 3);
    x += w + kGap;
  }
  return {};
}

// Returns the first pane containing the point, or -1 for the gaps, the grip or a point outside.
int CPaneStatusBar::PaneHitTest(const QPoint& point) const {
  for (int k = 0; k < PaneCount(); ++k)
    if (PaneRect(k).contains(point)) return k;
  return -1;
}

QSize CPaneStatusBar::sizeHint() const {
  return QSize(400, fontMetrics().height() + 10);
}

QSize CPaneStatusBar::minimumSizeHint() const {
  return QSize(100, fontMetrics().height() + 10);
}

void CPaneStatusBar::paintEvent(QPaintEvent*) {
  // Drawn off screen and copied in one step, so repainting never flickers.
  frame_ = QPixmap(size());
  const QPalette pal = palette();
  QPainter p(&frame_);
  p.fillRect(rect(), pal.color(QPalette::Button));
  bool animated = false;
  for (int k = 0; k < PaneCount(); ++k) {
    QRect r = PaneRect(k);
    const uint32_t style = info_[static_cast<size_t>(k)].style;
    // Sunken panes have dark top and left edges and light bottom and right edges; kPanePopOut
    // swaps the two colours.
    if (!(style & kPaneNoBorders)) {
      const QColor tl =
          style & kPanePopOut ? pal.color(QPalette::Light) : pal.color(QPalette::Dark);
      const QColor br =
          style & kPanePopOut ? pal.color(QPalette::Dark) : pal.color(QPalette::Light);
      p.setPen(tl);
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(br);
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
    }
    const bool enabled = !(style & kPaneDisabled);
    const QRect inner = r.adjusted(1, 1, -1, -1);
    const StatusPane& pane = panes_[static_cast<size_t>(k)];
    p.fillRect(inner, enabled ? pane.enabled_background : pane.disabled_background);
    p.save();
    // Clipping keeps long text and large bitmaps inside the pane's border.
    p.setClipRect(inner);
    DrawPane(p, k, inner, enabled);
    p.restore();
    if (pane.mode & kAnimatedBits) animated = true;
  }
  // The 100 ms timer runs only while some pane has animated mode bits. Each paint starts or stops
  // it to match, so a mode change takes effect at the next repaint.
  if (animated && !timer_) timer_ = startTimer(100);
  if (!animated && timer_) {
    killTimer(timer_);
    timer_ = 0;
  }
  const QWidget* top = window();
  // The grip is drawn only while the window is not maximised.
  if (!top->isMaximized()) {
    const int w = width(), h = height();
    // Diagonal lines run from the bottom-right corner for i = 1 to 17. i % 4 gives light for 1,
    // dark for 0 and 3, and a gap at 2, so the grip shows ridges of one light line over two dark
    // ones.
    for (int i = 1; i <= 17; ++i) {
      const int m = i % 4;
      if (m == 2) continue;
      p.setPen(m == 1 ? pal.color(QPalette::Light) : pal.color(QPalette::Dark));
      p.drawLine(w - i, h, w, h - i);
    }
  }
  p.end();
  QPainter screen(this);
  screen.drawPixmap(0, 0, frame_);
}

// Draws a pane's content inside its border according to its kind bits; enabled selects which of
// the two texts is used. For a bitmap pane that text is the bitmap's name.
void CPaneStatusBar::DrawPane(QPainter& p, int index, const QRect& inner, bool enabled) {
  StatusPane& pane = panes_[static_cast<size_t>(index)];
  const QString& text = enabled ? pane.enabled_text : pane.disabled_text;
  switch (pane.mode & kKindBits) {
    case kKindText:
    case kKindText2: {
      QString shown = text;
      // Pane 0 falls back to the status message when its own text is empty.
      if (shown.isEmpty() && index == 0) shown = currentMessage();
      if (shown.isEmpty()) return;
      p.setFont(pane.font);
      p.setPen(enabled ? pane.enabled_text_colour : pane.disabled_text_colour);
      p.drawText(inner.adjusted(2, 0, -2, 0), static_cast<int>(AlignmentOf(pane.mode)), shown);
      return;
    }
    case kKindBitmap: {
      if (text.isEmpty()) return;
      const QPixmap pm = NamedBitmap(text);  // loaded at each paint, as the pane may change
      if (pm.isNull()) return;
      if (pane.mode & kStretchBitmap) {
        p.drawPixmap(inner, pm);
        return;
      }
      const int w = pm.width(), h = pm.height();
      int x = inner.left(), y = inner.top();
      const int right = inner.left() + inner.width(), bottom = inner.top() + inner.height();
      // Placement follows the same order as AlignmentOf: centre overrides right, and vertical
      // centre overrides bottom. Example: inner left 2 and width 30 give right 32, and a 16-pixel
      // bitmap centred there lands at x = (2 + 32 - 16) / 2 = 9.
      if (pane.mode & kFmtRight) x = right - w;
      if (pane.mode & kFmtCentre) x = (inner.left() + right - w) / 2;
      if (pane.mode & kFmtBottom) y = bottom - h;
      if (pane.mode & kFmtVCentre) y = (inner.top() + bottom - h) / 2;
      p.drawPixmap(x, y, pm);
      return;
    }
    case kKindProgress:
      // The bar is grown by one pixel on each side of inner, so it covers the pane's border as
      // well.
      if (pane.progress) pane.progress->setGeometry(inner.adjusted(-1, -1, 1, 1));
      return;
    default:
      return;
  }
}

void CPaneStatusBar::Forward(QMouseEvent* e) {
  // Reports each mouse event with its widget-local position before QStatusBar handles it.
  emit ownerMouse(e->type(), e->button(), e->position().toPoint());
}

void CPaneStatusBar::mousePressEvent(QMouseEvent* e) {
  Forward(e);
  QStatusBar::mousePressEvent(e);
}

void CPaneStatusBar::mouseReleaseEvent(QMouseEvent* e) {
  Forward(e);
  QStatusBar::mouseReleaseEvent(e);
}

void CPaneStatusBar::mouseDoubleClickEvent(QMouseEvent* e) {
  Forward(e);
  // Left double clicks also report the pane index, or -1 outside every pane.
  if (e->button() == Qt::LeftButton) emit paneDoubleClicked(PaneHitTest(e->position().toPoint()));
  QStatusBar::mouseDoubleClickEvent(e);
}

void CPaneStatusBar::mouseMoveEvent(QMouseEvent* e) {
  Forward(e);
  QStatusBar::mouseMoveEvent(e);
}

void CPaneStatusBar::timerEvent(QTimerEvent* e) {
  // Each tick advances the offsets of scrolling panes by one and repaints; events from other
  // timers go straight to the base class.
  if (e->timerId() == timer_) {
    for (StatusPane& pane : panes_) {
      if (pane.mode & kScrollH) ++pane.hoffset;
      if (pane.mode & kScrollV) ++pane.voffset;
    }
    update();
  }
  QStatusBar::timerEvent(e);
}

void CTransparentPicture::SetBitmap(const QPixmap& pm) {
  bitmap_ = pm;
  updateGeometry();
  update();
}

// Fills a widget-sized pixmap with magenta, draws the bitmap over it at the top left, and masks
// every magenta pixel. Both the area the bitmap leaves uncovered and any magenta inside the bitmap
// therefore show through. A null bitmap paints nothing.
void CTransparentPicture::paintEvent(QPaintEvent*) {
  if (bitmap_.isNull()) return;
  QPixmap image(size());
  image.fill(QColor(255, 0, 255));
  {
    QPainter ip(&image);
    ip.drawPixmap(0, 0, bitmap_);
  }
  image.setMask(image.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
  QPainter p(this);
  p.drawPixmap(0, 0, image);
}

void CPanel::keyPressEvent(QKeyEvent* e) {
  // Return, Enter and Escape are accepted here so they don't travel on to the dialog holding the
  // panel, where they would press its default button or close it.
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

CPanelHost::CPanelHost(QWidget* parent, QWidget* placeholder)
    : QDialog(parent), placeholder_(placeholder) {}

CPanelHost::~CPanelHost() {
  // Each created panel is deactivated, cleaned up and deleted, in that order; created is cleared
  // first, so a record is never torn down twice.
  for (Record& r : panels_) {
    if (!r.created) continue;
    r.created = false;
    r.window->Deactivate();
    r.window->CleanUp();
    delete r.window;
  }
}

void CPanelHost::AddPanel(int id, int v1, int v2, int v3) {
  // MakePanel makes the panel for an id; an id it doesn't make adds nothing.
  CPanel* panel = MakePanel(id);
  if (!panel) return;
  // The panel becomes a sibling of the placeholder at the placeholder's top-left corner, so it
  // covers the placeholder; it stays hidden until ShowPanel.
  panel->setParent(placeholder_ ? placeholder_->parentWidget() : this);
  if (placeholder_) panel->move(placeholder_->geometry().topLeft());
  panel->setEnabled(true);
  panel->hide();
  panel->SetUp();
  Record r;
  r.created = true;
  r.id = id;
  r.window = panel;
  r.values[0] = v1;
  r.values[1] = v2;
  r.values[2] = v3;
  panels_.push_back(r);
}

// Hides and deactivates the panel being shown, then shows and activates the one with id, so at
// most one panel is shown. PanelShown hears both changes, and an unknown id leaves no panel shown.
void CPanelHost::ShowPanel(int id) {
  for (Record& r : panels_) {
    if (r.shown) {
      r.window->Deactivate();
      r.window->hide();
      r.shown = false;
      PanelShown(r.id, false);
      break;
    }
  }
  for (Record& r : panels_) {
    if (r.id != id) continue;
    r.window->show();
    // repaint draws at once rather than at the next pass of the event loop, so the panel is drawn
    // before Activate runs.
    r.window->repaint();
    r.window->Activate();
    r.shown = true;
    PanelShown(r.id, true);
    break;
  }
}

// Returns null when no panel has the id.
CPanel* CPanelHost::PanelOf(int id) const {
  for (const Record& r : panels_)
    if (r.id == id) return r.window;
  return nullptr;
}

// Returns 0 when no panel is shown.
int CPanelHost::ShownPanel() const {
  for (const Record& r : panels_)
    if (r.shown) return r.id;
  return 0;
}

}  // namespace qm::console::ui
