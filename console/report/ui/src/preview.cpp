/*
 * The report window: a toolbar of page, zoom, print and export controls above a scroll area
 * holding a PageView, which paints the current page with PaintPage. ReportPreview keeps the
 * document, the page index and the zoom mode. GoTo, SetZoom and SetDocument change these and then
 * call Sync to bring the controls in line, while ApplyZoom turns the mode into a scale for the
 * view. While a document is incomplete, only page 0 can be reached and print and export stay
 * disabled. ShowReport loads the definition, shows an early first page where possible, and on
 * first paint runs the whole query and swaps the complete document in.
 */
#include "qm/report/ui/preview.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "qm/db/session.h"
#include "qm/report/ui/paint.h"

namespace qm::report::ui {

namespace {

constexpr int kGap = 14;  // grey border around the sheet, in screen pixels
// Title of the message boxes and the PDF progress dialog; the window title is replaced once a
// document is set.
constexpr const char* kCaption = "Reports";

QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// The sheet of the current page at the current zoom.
class PageView : public QWidget {
 public:
  // Created without a parent; setWidget on the scroll area adopts it. WA_OpaquePaintEvent fits
  // because paintEvent fills its whole rectangle.
  explicit PageView(ReportPreview& owner) : QWidget(nullptr), owner_(owner) {
    setObjectName(QStringLiteral("pageView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // Screen pixels per point.
  double Scale() const { return scale_; }
  // The fixed size is the page times the scale plus kGap on each side; for example, width 500 at
  // scale 1.5 gives 778 px, and the scroll area shows bars when that exceeds its room. Without a
  // document, fallback page sizes are used.
  void SetScale(double s) {
    scale_ = s;
    const Document* d = owner_.Doc();
    const double w = d ? d->Geometry().width : 595, h = d ? d->Geometry().height : 842;
    setFixedSize(static_cast<int>(w * s) + 2 * kGap, static_cast<int>(h * s) + 2 * kGap);
    update();
  }

 protected:
  // Paints a dark backdrop, a translucent shadow offset by 3 px, then the sheet. Every paint calls
  // FirstPainted, which acts only the first time.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Dark));
    const Document* d = owner_.Doc();
    if (!d) return;
    const QRectF sheet(kGap, kGap, d->Geometry().width * scale_, d->Geometry().height * scale_);
    p.fillRect(sheet.translated(3, 3), QColor(0, 0, 0, 60));
    PaintPage(p, *d, owner_.CurrentPage(), sheet);
    p.end();
    owner_.FirstPainted();
  }

 private:
  // The owning preview is also the ancestor of this view, so the reference outlives every paint.
  ReportPreview& owner_;
  double scale_ = 1;
};

ReportPreview::ReportPreview(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint),
      scroll_(new QScrollArea(this)),
      view_(new PageView(*this)),
      page_box_(new QSpinBox(this)),
      count_(new QLabel(this)),
      zoom_(new QComboBox(this)),
      status_(new QLabel(this)) {
  setObjectName(QStringLiteral("reportPreview"));
  setWindowTitle(QString::fromLatin1(kCaption));
  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("previewBar"));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // SP_CustomBase means no icon and text only; an icon with empty text gives an icon-only button.
  auto button = [&](const QString& text, QStyle::StandardPixmap icon, const char* name,
                    const QString& tip) {
    auto* b = new QToolButton(bar);
    b->setText(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    if (icon != QStyle::SP_CustomBase) {
      b->setIcon(style()->standardIcon(icon));
      b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    } else {
      b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    bar->addWidget(b);
    return b;
  };
  first_ = button({}, QStyle::SP_MediaSkipBackward, "firstPage", tr("First page (Home)"));
  prev_ = button({}, QStyle::SP_ArrowLeft, "previousPage", tr("Previous page (Page Up)"));
  page_box_->setObjectName(QStringLiteral("pageBox"));
  page_box_->setMinimum(1);
  // With tracking off, valueChanged fires when typing ends (Enter or focus loss), not at each
  // digit.
  page_box_->setKeyboardTracking(false);
  bar->addWidget(page_box_);
  count_->setObjectName(QStringLiteral("pageCount"));
  count_->setContentsMargins(4, 0, 4, 0);
  bar->addWidget(count_);
  next_ = button({}, QStyle::SP_ArrowRight, "nextPage", tr("Next page (Page Down)"));
  last_ = button({}, QStyle::SP_MediaSkipForward, "lastPage", tr("Last page (End)"));
  bar->addSeparator();
  zoom_->setObjectName(QStringLiteral("zoom"));
  zoom_->addItem(tr("Fit width"));
  zoom_->addItem(tr("Whole page"));
  // Only the fixed entries carry their percentage as item data; the activated handler treats
  // indexes 0 and 1 as the fit modes, and Sync finds fixed entries by that data.
  for (int pct : {50, 75, 100, 125, 150, 200}) zoom_->addItem(QStringLiteral("%1%").arg(pct), pct);
  bar->addWidget(zoom_);
  bar->addSeparator();
  print_ = button(tr("Print..."), QStyle::SP_CustomBase, "print", tr("Print the report (Ctrl+P)"));
  pdf_ = button(tr("Export PDF..."), QStyle::SP_CustomBase, "exportPdf",
                tr("Save the report as a PDF file"));
  csv_ = button(tr("Export CSV..."), QStyle::SP_CustomBase, "exportCsv",
                tr("Save the report's rows for a spreadsheet"));
  // The expanding spacer pushes the status label and Close to the right end of the bar.
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  status_->setObjectName(QStringLiteral("status"));
  status_->setContentsMargins(6, 0, 6, 0);
  bar->addWidget(status_);
  auto* close = button(tr("Close"), QStyle::SP_CustomBase, "close", tr("Close the report"));

  scroll_->setWidget(view_);
  // Lets eventFilter refit the page whenever the scroll area is resized.
  scroll_->installEventFilter(this);
  scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setBackgroundRole(QPalette::Dark);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(scroll_, 1);

  connect(first_, &QToolButton::clicked, this, [this] { GoTo(0); });
  connect(prev_, &QToolButton::clicked, this, [this] { GoTo(page_ - 1); });
  connect(next_, &QToolButton::clicked, this, [this] { GoTo(page_ + 1); });
  connect(last_, &QToolButton::clicked, this, [this] { GoTo(doc_ ? doc_->PageCount() - 1 : 0); });
  // Converts the box's 1-based value to a page index; Sync blocks the box's signals when it sets
  // the value, so this does not loop back.
  connect(page_box_, &QSpinBox::valueChanged, this, [this](int v) { GoTo(v - 1); });
  connect(zoom_, &QComboBox::activated, this, [this](int index) {
    if (index == 0)
      SetZoom(ZoomMode::FitWidth);
    else if (index == 1)
      SetZoom(ZoomMode::WholePage);
    else
      SetZoom(ZoomMode::Fixed, zoom_->itemData(index).toInt() / 100.0);
  });
  connect(print_, &QToolButton::clicked, this, &ReportPreview::Print);
  connect(pdf_, &QToolButton::clicked, this, &ReportPreview::ExportPdfAsked);
  connect(csv_, &QToolButton::clicked, this, &ReportPreview::ExportCsvAsked);
  connect(close, &QToolButton::clicked, this, &QDialog::close);

  // Up to 980 px wide and 90% of the available height, so a 1920x1040 area gives 980x936.
  const QRect screen =
      (parent ? parent->screen() : QApplication::primaryScreen())->availableGeometry();
  resize(std::min(screen.width() * 9 / 10, 980), screen.height() * 9 / 10);
  // Sets the controls' starting state: with no document, every page, print and export button is
  // disabled.
  Sync();
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::SetDocument(std::shared_ptr<const Document> doc) {
  doc_ = std::move(doc);
  // The current page is kept if it still exists, otherwise the last page is used; a document with
  // no pages gives 0.
  if (doc_ && page_ >= doc_->PageCount()) page_ = std::max(0, doc_->PageCount() - 1);
  if (doc_) setWindowTitle(Q(doc_->Def().title).trimmed() + QStringLiteral(" - Reports"));
  // Zoom is applied before Sync and the repaint, because the view's size depends on the new page
  // geometry.
  ApplyZoom();
  Sync();
  view_->update();
}

void ReportPreview::GoTo(int page) {
  if (!doc_) return;
  // While the rest of the report is being read only its first page is final.
  const int last = doc_->Complete() ? doc_->PageCount() - 1 : 0;
  // max(0, last) covers a document with no pages, where last would be -1. Choosing the current
  // page only resyncs the controls and keeps the scroll position.
  page = std::clamp(page, 0, std::max(0, last));
  if (page == page_) {
    Sync();
    return;
  }
  page_ = page;
  Sync();
  // A new page starts scrolled to its top.
  scroll_->verticalScrollBar()->setValue(0);
  view_->update();
}

double ReportPreview::Zoom() const {
  // Divides the view's scale by the screen's pixels per point, so on a 96-dpi screen a scale of
  // 2.0 reads as 1.5, the 150% entry.
  return view_->Scale() / (logicalDpiX() / 72.0);
}

// The factor is stored in every mode, but ApplyZoom uses it only for Fixed.
void ReportPreview::SetZoom(ZoomMode mode, double factor) {
  mode_ = mode;
  factor_ = factor;
  ApplyZoom();
  Sync();
}

void ReportPreview::ApplyZoom() {
  const double screen = logicalDpiX() / 72.0;
  double w = 595, h = 842;
  if (doc_) {
    w = doc_->Geometry().width;
    h = doc_->Geometry().height;
  }
  // The room inside the scroll area's frame, whether or not its scroll bars show, so that a
  // fitted page does not change size when a scroll bar comes or goes.
  const double frame = 2 * scroll_->frameWidth();
  const double sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const double room_w = scroll_->width() - frame, room_h = scroll_->height() - frame;
  double s = factor_ * screen;
  // Fit width always reserves a scroll-bar width: with 800 px of room, a 16 px bar and width 500,
  // s = (800 - 16 - 28) / 500 = 1.512.
  if (mode_ == ZoomMode::FitWidth) s = (room_w - sb - 2 * kGap) / w;
  // Whole page takes the smaller of the width and height ratios, so the entire sheet fits without
  // scrolling.
  if (mode_ == ZoomMode::WholePage) s = std::min((room_w - 2 * kGap) / w, (room_h - 2 * kGap) / h);
  // The clamp keeps the scale usable while the scroll area is still tiny or not yet laid out.
  s = std::clamp(s, 0.2, 6.0);
  view_->SetScale(s);
}

void ReportPreview::Sync() {
  const int pages = doc_ ? doc_->PageCount() : 0;
  const bool complete = doc_ && doc_->Complete();
  const int last = complete ? pages - 1 : 0;
  // Signals are blocked so that setting the range and value does not call GoTo again.
  page_box_->blockSignals(true);
  // While incomplete, the maximum is 1, so only the first page can be entered.
  page_box_->setMaximum(std::max(1, complete ? pages : 1));
  page_box_->setValue(page_ + 1);
  page_box_->blockSignals(false);
  count_->setText(complete ? tr("of %1").arg(pages) : tr("of ..."));
  first_->setEnabled(page_ > 0);
  prev_->setEnabled(page_ > 0);
  next_->setEnabled(page_ < last);
  last_->setEnabled(page_ < last);
  print_->setEnabled(complete);
  pdf_->setEnabled(complete);
  csv_->setEnabled(complete);
  zoom_->blockSignals(true);
  if (mode_ == ZoomMode::FitWidth)
    zoom_->setCurrentIndex(0);
  else if (mode_ == ZoomMode::WholePage)
    zoom_->setCurrentIndex(1);
  else if (int i = zoom_->findData(static_cast<int>(factor_ * 100 + 0.5)); i >= 0)
    zoom_->setCurrentIndex(i);
  zoom_->blockSignals(false);
  // The row count is shown only for a complete document; until then the status keeps the text
  // ShowReport set.
  if (complete) {
    const size_t rows = doc_->Data().Rows();
    status_->setText(rows == 1 ? tr("1 row") : tr("%1 rows").arg(rows));
  }
}

// The callback is moved out and cleared before it is scheduled, so it cannot run twice when its
// own SetDocument triggers another paint.
void ReportPreview::FirstPainted() {
  if (first_painted_) return;
  first_painted_ = true;
  if (on_first_paint) {
    auto fn = std::move(on_first_paint);
    on_first_paint = nullptr;
    // After this paint has reached the screen.
    QTimer::singleShot(0, this, fn);
  }
}

// Ctrl+Plus (or Ctrl+=) multiplies the zoom by 1.25 up to 4, and Ctrl+Minus divides it down to
// 0.25, so 100% goes to 125% and then 156%; other keys go to QDialog.
void ReportPreview::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_PageDown:
      GoTo(page_ + 1);
      return;
    case Qt::Key_PageUp:
      GoTo(page_ - 1);
      return;
    case Qt::Key_Home:
      GoTo(0);
      return;
    case Qt::Key_End:
      GoTo(doc_ ? doc_->PageCount() - 1 : 0);
      return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      if (e->modifiers() & Qt::ControlModifier) {
        SetZoom(ZoomMode::Fixed, std::min(4.0, Zoom() * 1.25));
        return;
      }
      break;
    case Qt::Key_Minus:
      if (e->modifiers() & Qt::ControlModifier) {
        SetZoom(ZoomMode::Fixed, std::max(0.25, Zoom() / 1.25));
        return;
      }
      break;
    case Qt::Key_P:
      if (e->modifiers() & Qt::ControlModifier) {
        Print();
        return;
      }
      break;
    default:
      break;
  }
  QDialog::keyPressEvent(e);
}

bool ReportPreview::eventFilter(QObject* watched, QEvent* e) {
  // The scroll area gets its size after the window's own resize event.
  if (watched == scroll_ && e->type() == QEvent::Resize && mode_ != ZoomMode::Fixed) ApplyZoom();
  return QDialog::eventFilter(watched, e);
}

// completeBaseName drops only the last suffix of the report file, so "reports/usage.xml" suggests
// "usage.pdf".
QString ReportPreview::SuggestedName(const char* suffix) const {
  QString base = QStringLiteral("report");
  if (doc_) base = QFileInfo(Q(doc_->Def().file)).completeBaseName();
  return base + QString::fromLatin1(suffix);
}

bool ReportPreview::ExportPdf(const QString& path) {
  if (!doc_ || !doc_->Complete()) return false;
  // The bar counts pages; with an 800 ms minimum duration, short exports never show the dialog.
  QProgressDialog progress(tr("Writing %1...").arg(path), tr("Cancel"), 0, doc_->PageCount(), this);
  progress.setWindowTitle(QString::fromLatin1(kCaption));
  progress.setMinimumDuration(800);
  bool cancelled = false;
  QString error;
  // Returning false stops PaintPages after the current page; the flag is remembered so the partial
  // file can be removed.
  const bool ok = WritePdf(*doc_, path, &error, [&](int done, int) {
    progress.setValue(done);
    cancelled = progress.wasCanceled();
    return !cancelled;
  });
  // The dialog is hidden before any message box appears.
  progress.reset();
  if (!ok) {
    QMessageBox::warning(this, QString::fromLatin1(kCaption), error);
    return false;
  }
  // A cancelled export removes its partial file and returns false without a message.
  if (cancelled) {
    QFile::remove(path);
    return false;
  }
  status_->setText(tr("Saved %1").arg(QFileInfo(path).fileName()));
  return true;
}

bool ReportPreview::ExportCsv(const QString& path) {
  if (!doc_ || !doc_->Complete()) return false;
  QString error;
  // The write is synchronous, so a wait cursor is shown for its duration and restored before any
  // warning.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = WriteCsvFile(*doc_, path, &error);
  QApplication::restoreOverrideCursor();
  if (!ok) {
    QMessageBox::warning(this, QString::fromLatin1(kCaption), error);
    return false;
  }
  status_->setText(tr("Saved %1").arg(QFileInfo(path).fileName()));
  return true;
}

void ReportPreview::ExportPdfAsked() {
  const QString path = QFileDialog::getSaveFileName(this, tr("Export PDF"), SuggestedName(".pdf"),
                                                    tr("PDF files (*.pdf)"));
  // An empty path means the file dialog was cancelled.
  if (!path.isEmpty()) ExportPdf(path);
}

void ReportPreview::ExportCsvAsked() {
  const QString path = QFileDialog::getSaveFileName(this, tr("Export CSV"), SuggestedName(".csv"),
                                                    tr("CSV files (*.csv)"));
  if (!path.isEmpty()) ExportCsv(path);
}

void ReportPreview::Print() {
  if (!doc_ || !doc_->Complete()) return;
  // Full-page mode puts the sheet's origin at the paper corner, which matches the zero margins
  // PaintPages sets.
  QPrinter printer(QPrinter::HighResolution);
  printer.setFullPage(true);
  printer.setDocName(Q(doc_->Def().title).trimmed());
  QPrintDialog dialog(&printer, this);
  // The dialog works with 1-based pages, which are converted to indexes here; CurrentPage prints
  // only page_, and PaintPages clamps anything out of range.
  dialog.setMinMax(1, doc_->PageCount());
  dialog.setOption(QAbstractPrintDialog::PrintPageRange);
  if (dialog.exec() != QDialog::Accepted) return;
  int from = 0, to = doc_->PageCount() - 1;
  if (printer.printRange() == QPrinter::PageRange) {
    from = printer.fromPage() - 1;
    to = printer.toPage() - 1;
  } else if (printer.printRange() == QPrinter::CurrentPage) {
    from = to = page_;
  }
  QProgressDialog progress(tr("Printing..."), tr("Cancel"), 0, to - from + 1, this);
  progress.setMinimumDuration(800);
  if (!PaintPages(printer, *doc_, from, to, [&](int done, int) {
        progress.setValue(done);
        return !progress.wasCanceled();
      }))
    QMessageBox::warning(this, QString::fromLatin1(kCaption),
                         tr("The report could not be printed."));
}

ReportPreview* ShowReport(QWidget* parent, db::DbSession& session, const RunRequest& request) {
  LoadResult loaded = LoadReport(request.file);
  if (!loaded.def) {
    QMessageBox::warning(parent, QString::fromLatin1(kCaption), Q(loaded.error));
    return nullptr;
  }
  auto def = std::make_shared<const ReportDef>(std::move(*loaded.def));
  // The window deletes itself on close, so callers must not keep the returned pointer past that.
  auto* window = new ReportPreview(parent);
  window->setAttribute(Qt::WA_DeleteOnClose);

  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Gives nullopt when the report cannot be shown early, or a document that is already complete
  // when the first read covered every row.
  std::optional<Document> early = RunFirstPage(session, *def, request);
  if (early && !early->Complete()) {
    window->SetDocument(std::make_shared<const Document>(std::move(*early)));
    window->Status()->setText(QObject::tr("Reading the rest of the report..."));
    // Captures the definition and a copy of the request, but holds the session by reference, so
    // the session must outlive the window until this has run.
    window->on_first_paint = [window, def, request, &session] {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      RunResult all = Run(session, *def, request);
      QApplication::restoreOverrideCursor();
      // A failed full run leaves the first page showing, with the error in the status label and
      // the document still incomplete, so navigation, print and export stay disabled.
      if (!all.doc) {
        window->Status()->setText(Q(all.error));
        QMessageBox::warning(window, QString::fromLatin1(kCaption), Q(all.error));
        return;
      }
      window->SetDocument(std::make_shared<const Document>(std::move(*all.doc)));
    };
    // The cursor is restored before showing; the deferred full read sets its own wait cursor.
    QApplication::restoreOverrideCursor();
    window->show();
    return window;
  }
  // From here the early document is either complete or absent, in which case the whole query runs
  // now.
  std::optional<Document> doc = std::move(early);
  if (!doc) {
    RunResult all = Run(session, *def, request);
    if (!all.doc) {
      QApplication::restoreOverrideCursor();
      // The window is deleted before the warning, because it was never shown and nothing else
      // refers to it.
      delete window;
      QMessageBox::warning(parent, QString::fromLatin1(kCaption), Q(all.error));
      return nullptr;
    }
    doc = std::move(all.doc);
  }
  window->SetDocument(std::make_shared<const Document>(std::move(*doc)));
  QApplication::restoreOverrideCursor();
  window->show();
  return window;
}

}  // namespace qm::report::ui
