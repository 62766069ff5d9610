/*
 * Provides a progress window that model operations drive through Open, Step and Close, plus a
 * connection dialog and a service start/stop dialog. Each dialog's button hands that dialog's own
 * progress window to a model operation (Reconnect, Start or Stop) and then calls Sync to redraw
 * text, pictures and button states from the model. The progress window keeps its own
 * ProgressModel, which turns step codes into a status text and a 0 to 100 bar value, and it
 * forwards each code to the optional on_step callback.
 */
#include "qm/console/ui/service_dlgs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "qm/console/ui/bitmaps.h"

namespace qm::console::ui {

namespace {

QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Loads the bitmap by name, fixes the widget to the bitmap's size hint and sets the object name to
// "picture" followed by that name.
CTransparentPicture* Picture(const char* name, QWidget* parent) {
  auto* p = new CTransparentPicture(parent);
  p->SetBitmap(NamedBitmap(QString::fromLatin1(name)));
  p->setFixedSize(p->sizeHint());
  p->setObjectName(QStringLiteral("picture%1").arg(QString::fromLatin1(name)));
  return p;
}

}  // namespace

CProgressWnd::CProgressWnd(QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint),
      status_(new QLabel(this)),
      bar_(new QProgressBar(this)) {
  setObjectName(QStringLiteral("progressWindow"));
  // A popup that closes on an outside click would end the sequence's window early.
  setAttribute(Qt::WA_NoMouseReplay);
  // setWindowFlags replaces the Popup flags given to the constructor, so the window ends up as a
  // frameless, always-on-top tool window.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  status_->setAlignment(Qt::AlignCenter);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  layout->addWidget(status_);
  layout->addWidget(bar_);
  setFixedSize(340, 78);
  // The object-name selector confines the border to this window and keeps it off the child label
  // and bar.
  setStyleSheet(QStringLiteral("#progressWindow { border: 1px solid palette(dark); }"));
}

// Resetting the model makes each sequence start from its initial text and bar value.
void CProgressWnd::Open() {
  model_ = ProgressModel();
  status_->setText(Q(model_.Text()));
  bar_->setValue(model_.Bar());
  const QRect screen =
      (parentWidget() ? parentWidget()->screen() : QApplication::primaryScreen())->geometry();
  // Centres the window on the screen. For example, a screen at 0,0 sized 1920x1080 has centre
  // (959,539), and the 340x78 rect has centre (169,38), so the window moves to (790,501).
  move(screen.center() - rect().center());
  show();
  raise();
  activateWindow();
  // repaint paints at once, unlike update, so the window is drawn even if the caller keeps working
  // without returning to the event loop.
  repaint();
}

// The model turns the code into the new text and bar value; the window repaints first, and only
// then is on_step called with the same code.
void CProgressWnd::Step(int code) {
  model_.Step(code);
  status_->setText(Q(model_.Text()));
  bar_->setValue(model_.Bar());
  repaint();
  if (on_step) on_step(code);
}

// Only hides the window, so the same window can be reopened by the next Open.
void CProgressWnd::Close() {
  hide();
}

// The progress window is a child of this dialog and is lent to model_.Reconnect by reference.
CConnectDlg::CConnectDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent),
      model_(ctx),
      pic_off_(Picture("1201", this)),
      pic_on_(Picture("1202", this)),
      heading_(new QLabel(this)),
      text_(new QLabel(this)),
      reconnect_(new QPushButton(QStringLiteral("Reconnect"), this)),
      progress_(new CProgressWnd(this)) {
  setObjectName(QStringLiteral("connectDialog"));
  QFont bold = heading_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading_->setFont(bold);
  text_->setWordWrap(true);
  text_->setMinimumWidth(340);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  reconnect_->setDefault(true);
  reconnect_->setObjectName(QStringLiteral("reconnect"));
  close->setObjectName(QStringLiteral("close"));

  auto* pictures = new QVBoxLayout;
  pictures->addWidget(pic_off_);
  pictures->addWidget(pic_on_);
  pictures->addStretch();
  auto* texts = new QVBoxLayout;
  texts->addWidget(heading_);
  texts->addWidget(text_);
  texts->addStretch();
  auto* top = new QHBoxLayout;
  top->addLayout(pictures);
  top->addSpacing(10);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(reconnect_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);

  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Reconnect runs while this dialog stays open, and Sync then shows the result the model reports.
  connect(reconnect_, &QPushButton::clicked, this, [this] {
    model_.Reconnect(*progress_);
    Sync();
  });
  Sync();
}

// The title also comes from the model, so the caption follows the connection state; exactly one of
// the two pictures is visible.
void CConnectDlg::Sync() {
  setWindowTitle(Q(model_.Caption()));
  heading_->setText(Q(model_.Heading()));
  text_->setText(Q(model_.Text()));
  pic_off_->setVisible(!model_.ShowsConnected());
  pic_on_->setVisible(model_.ShowsConnected());
  reconnect_->setEnabled(model_.ReconnectEnabled());
}

void CConnectDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    emit helpRequested(ConnectDialogModel::kHelpTopic);
    return;
  }
  QDialog::keyPressEvent(e);
}

CServiceDlg::CServiceDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent),
      model_(ctx),
      status_(new QLabel(this)),
      pic_running_(Picture("1203", this)),
      pic_stopped_(Picture("1204", this)),
      start_(new QPushButton(QStringLiteral("Start"), this)),
      stop_(new QPushButton(QStringLiteral("Stop"), this)),
      progress_(new CProgressWnd(this)) {
  setObjectName(QStringLiteral("serviceDialog"));
  setWindowTitle(Q(ServiceDialogModel::kCaption));
  auto* heading = new QLabel(QStringLiteral("Service control"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading->setFont(bold);
  start_->setObjectName(QStringLiteral("start"));
  stop_->setObjectName(QStringLiteral("stop"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setDefault(true);
  close->setObjectName(QStringLiteral("close"));

  auto* group = new QGroupBox(QStringLiteral("Service status"), this);
  auto* g = new QHBoxLayout(group);
  g->addWidget(pic_running_);
  g->addWidget(pic_stopped_);
  g->addWidget(status_, 1);
  auto* head = new QHBoxLayout;
  // This header picture is not kept as a member because no state change affects it.
  head->addWidget(Picture("241", this));
  head->addSpacing(8);
  head->addWidget(heading, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addWidget(group);
  layout->addLayout(buttons);
  setMinimumWidth(360);

  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Start and Stop use the same pattern: the model drives the progress window, then Sync refreshes
  // the status.
  connect(start_, &QPushButton::clicked, this, [this] {
    model_.Start(*progress_);
    Sync();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    model_.Stop(*progress_);
    Sync();
  });
  Sync();
}

// Running decides which of the two status pictures is visible; the model decides which buttons are
// enabled.
void CServiceDlg::Sync() {
  status_->setText(Q(model_.StatusText()));
  pic_running_->setVisible(model_.Running());
  pic_stopped_->setVisible(!model_.Running());
  start_->setEnabled(model_.StartEnabled());
  stop_->setEnabled(model_.StopEnabled());
}

// F1 sends the service help topic; other keys fall through to QDialog.
void CServiceDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    emit helpRequested(ServiceDialogModel::kHelpTopic);
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace qm::console::ui
