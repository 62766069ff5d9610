// The connect dialog, the service dialog and their progress window. Each dialog runs its model's
// sequence on a button press; the progress window shows each step as it comes while the windows
// keep painting (the pacer's waits run the event loop without user input).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>

#include "qm/console/service_dialogs.h"
#include "qm/console/ui/controls.h"

namespace qm::console::ui {

class CProgressWnd : public QWidget, public ProgressSink {
  Q_OBJECT

 public:
  explicit CProgressWnd(QWidget* owner);
  void Open() override;
  void Step(int code) override;
  void Close() override;
  const ProgressModel& Model() const { return model_; }
  QLabel* Status() const { return status_; }
  QProgressBar* Bar() const { return bar_; }
  // Called after each step has been painted (screenshots, tests).
  std::function<void(int code)> on_step;

 private:
  ProgressModel model_;
  QLabel* status_;
  QProgressBar* bar_;
};

class CConnectDlg : public QDialog {
  Q_OBJECT

 public:
  CConnectDlg(AppContext& ctx, QWidget* parent);
  ConnectDialogModel& Model() { return model_; }
  QPushButton* ReconnectButton() const { return reconnect_; }
  QLabel* Heading() const { return heading_; }
  QLabel* Text() const { return text_; }
  CProgressWnd* Progress() const { return progress_; }
  CTransparentPicture* DisconnectedPicture() const { return pic_off_; }
  CTransparentPicture* ConnectedPicture() const { return pic_on_; }

 signals:
  void helpRequested(int topic);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Sync();

  ConnectDialogModel model_;
  CTransparentPicture* pic_off_;
  CTransparentPicture* pic_on_;
  QLabel* heading_;
  QLabel* text_;
  QPushButton* reconnect_;
  CProgressWnd* progress_;
};

class CServiceDlg : public QDialog {
  Q_OBJECT

 public:
  CServiceDlg(AppContext& ctx, QWidget* parent);
  ServiceDialogModel& Model() { return model_; }
  QPushButton* StartButton() const { return start_; }
  QPushButton* StopButton() const { return stop_; }
  QLabel* StatusLabel() const { return status_; }
  CProgressWnd* Progress() const { return progress_; }
  CTransparentPicture* RunningPicture() const { return pic_running_; }
  CTransparentPicture* StoppedPicture() const { return pic_stopped_; }

 signals:
  void helpRequested(int topic);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Sync();

  ServiceDialogModel model_;
  QLabel* status_;
  CTransparentPicture* pic_running_;
  CTransparentPicture* pic_stopped_;
  QPushButton* start_;
  QPushButton* stop_;
  CProgressWnd* progress_;
};

}  // namespace qm::console::ui
