// The console's own controls: the status bar that draws every pane itself (a centred text, or a
// picture named by the pane's text), the picture with magenta as its transparent colour, and the
// dialog that shows one panel at a time in a placeholder.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace qm::console::ui {

// Pane styles (as an ordinary status bar keeps them).
enum PaneStyle : uint32_t {
  kPaneNormal = 0,
  kPaneNoBorders = 0x0100,
  kPanePopOut = 0x0200,
  kPaneDisabled = 0x04000000,
  kPaneStretch = 0x08000000,
};

// Mode word of a pane: text format flags, kind, animation bits.
enum PaneMode : uint32_t {
  kFmtCentre = 0x1,
  kFmtRight = 0x2,
  kFmtVCentre = 0x4,
  kFmtBottom = 0x8,
  kKindText = 0x100000,
  kKindText2 = 0x200000,
  kKindBitmap = 0x400000,
  kKindProgress = 0x800000,
  kScrollH = 0x01000000,
  kScrollV = 0x02000000,
  kRepeat = 0x10000000,
  kStretchBitmap = 0x20000000,
  kSmooth = 0x40000000,
  kFormatBits = 0x000FFFFF,
  kKindBits = 0x00F00000,
  kAnimatedBits = 0x0F000000,
};

struct StatusPane {
  QColor disabled_text_colour, enabled_text_colour, disabled_background, enabled_background;
  QString disabled_text, enabled_text;
  QPointer<QProgressBar> progress;
  QFont font;
  uint32_t mode = kKindText;
  int hoffset = 0, voffset = 0;
};

class CPaneStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  // The bar of `owner`; pane 0 shows the owner's prompt texts (status tips).
  explicit CPaneStatusBar(QWidget* owner);
  ~CPaneStatusBar() override;

  // One pane per indicator text, each as wide as its text; every pane reset to the defaults.
  // An empty text is the stretching separator.
  void SetIndicators(const QStringList& indicators);
  int PaneCount() const { return static_cast<int>(panes_.size()); }
  void SetPaneInfo(int index, int width, uint32_t style);
  uint32_t PaneStyle(int index) const { return info_[static_cast<size_t>(index)].style; }
  StatusPane& Pane(int index) { return panes_[static_cast<size_t>(index)]; }
  void SetPaneMode(int index, uint32_t mode);
  void SetPaneTexts(int index, const QString& enabled, const QString& disabled);
  // Index of the first pane whose rectangle holds the point (bar coordinates); -1 when none.
  int PaneHitTest(const QPoint& point) const;
  QRect PaneRect(int index) const;
  bool RepaintTimerRunning() const { return timer_ != 0; }
  // The last frame drawn (for tests and screenshots).
  const QPixmap& LastFrame() const { return frame_; }

 signals:
  // Every button and move event, with the point in the bar's coordinates, before it is handled.
  void ownerMouse(QEvent::Type type, Qt::MouseButton button, QPoint point);
  void paneDoubleClicked(int index);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  struct Info {
    int width = 0;
    uint32_t style = 0;
  };
  void Forward(QMouseEvent* e);
  void DrawPane(QPainter& p, int index, const QRect& inner, bool enabled);

  QWidget* owner_;
  std::vector<Info> info_;
  std::vector<StatusPane> panes_;
  int timer_ = 0;
  QPixmap frame_;
};

// A picture drawn with magenta (255, 0, 255) as its transparent colour.
class CTransparentPicture : public QWidget {
  Q_OBJECT

 public:
  explicit CTransparentPicture(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetBitmap(const QPixmap& pm);
  const QPixmap& Bitmap() const { return bitmap_; }
  QSize sizeHint() const override { return bitmap_.isNull() ? QSize(32, 32) : bitmap_.size(); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QPixmap bitmap_;
};

// A child page of a CPanelHost. Enter and Escape inside a panel do nothing.
class CPanel : public QWidget {
  Q_OBJECT

 public:
  explicit CPanel(QWidget* parent = nullptr) : QWidget(parent) {}
  virtual void SetUp() {}
  virtual void Activate() {}
  virtual void Deactivate() {}
  virtual void CleanUp() {}

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

class CPanelHost : public QDialog {
  Q_OBJECT

 public:
  CPanelHost(QWidget* parent, QWidget* placeholder = nullptr);
  ~CPanelHost() override;

  void SetPlaceholder(QWidget* placeholder) { placeholder_ = placeholder; }
  // Makes, places and sets up the panel; it is not shown.
  void AddPanel(int id, int v1 = 0, int v2 = 0, int v3 = 0);
  void ShowPanel(int id);
  CPanel* PanelOf(int id) const;
  int ShownPanel() const;

 protected:
  virtual CPanel* MakePanel(int id) = 0;
  virtual void PanelShown(int /*id*/, bool /*shown*/) {}

 private:
  struct Record {
    bool created = false, shown = false;
    int id = 0;
    CPanel* window = nullptr;
    int values[3] = {0, 0, 0};
  };
  QPointer<QWidget> placeholder_;
  std::vector<Record> panels_;
};

}  // namespace qm::console::ui
