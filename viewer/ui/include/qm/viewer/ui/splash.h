// The start-up picture: shown while the main window is created, gone 750 ms later or at the
// first key press or mouse click anywhere in the program.
#pragma once

#include <QSplashScreen>
#include <QTimer>

namespace qm::viewer::ui {

class SiteviewSplash : public QSplashScreen {
  Q_OBJECT

 public:
  static constexpr int kShowMs = 750;
  SiteviewSplash();
  ~SiteviewSplash() override;
  // Starts the 750 ms count; call once the main window exists.
  void StartTimer();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QTimer timer_;
};

}  // namespace qm::viewer::ui
