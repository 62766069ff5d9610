// The report window: pages through a report, zooms, prints, exports PDF and CSV. A report whose
// first page does not depend on the rest shows that page from the first rows of its query and
// reads the rest once the page is on the screen, so even a long report opens at once.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <functional>
#include <memory>

#include "qm/report/run.h"

namespace qm::db {
class DbSession;
}

namespace qm::report::ui {

class PageView;

class ReportPreview : public QDialog {
  Q_OBJECT

 public:
  enum class ZoomMode { FitWidth, WholePage, Fixed };

  explicit ReportPreview(QWidget* parent = nullptr);
  ~ReportPreview() override;

  // Shows `doc`; an incomplete one shows its first page until the whole report is set.
  void SetDocument(std::shared_ptr<const Document> doc);
  const Document* Doc() const { return doc_.get(); }

  int CurrentPage() const { return page_; }
  void GoTo(int page);
  void SetZoom(ZoomMode mode, double factor = 1.0);
  double Zoom() const;  // screen pixels per point / (96/72)

  bool ExportPdf(const QString& path);
  bool ExportCsv(const QString& path);
  void Print();

  // Called once the first page has been painted (the rest of an early report is read then).
  std::function<void()> on_first_paint;

  QSpinBox* PageBox() const { return page_box_; }
  QLabel* PageCountLabel() const { return count_; }
  QComboBox* ZoomBox() const { return zoom_; }
  PageView* View() const { return view_; }
  QLabel* Status() const { return status_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class PageView;
  void Sync();
  void FirstPainted();
  void ApplyZoom();
  void ExportPdfAsked();
  void ExportCsvAsked();
  QString SuggestedName(const char* suffix) const;

  std::shared_ptr<const Document> doc_;
  int page_ = 0;
  ZoomMode mode_ = ZoomMode::FitWidth;
  double factor_ = 1.0;
  bool first_painted_ = false;
  QScrollArea* scroll_;
  PageView* view_;
  QToolButton *first_, *prev_, *next_, *last_, *print_, *pdf_, *csv_;
  QSpinBox* page_box_;
  QLabel* count_;
  QComboBox* zoom_;
  QLabel* status_;
};

// Opens the report window for a request: the report file, then its rows on `session` (the first
// page early where it can). Refusals (no file, a bad file, a failing query) are shown in a
// message box and give null. The window deletes itself when closed.
ReportPreview* ShowReport(QWidget* parent, db::DbSession& session, const RunRequest& request);

}  // namespace qm::report::ui
