// A start-up picture: shown while the main window is made, gone 750 ms after StartTimer or at the
// first key press or mouse click anywhere in the program; that key or click goes no further.
#pragma once

#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

namespace qm::uikit {

class Splash : public QSplashScreen {
  Q_OBJECT

 public:
  static constexpr int kShowMs = 750;
  explicit Splash(const QPixmap& picture);
  ~Splash() override;
  void StartTimer();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QTimer timer_;
};

}  // namespace qm::uikit
