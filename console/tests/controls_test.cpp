// The console's own controls on the offscreen platform: the pane status bar's drawing and hit
// test, the transparent picture and the panel host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QTest>

#include "qm/console/ui/bitmaps.h"
#include "qm/console/ui/controls.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

class ControlsTest : public ::testing::Test {
 protected:
  // Runs the kit's test application helper before each test, so every widget in a test is created
  // after it.
  void SetUp() override { uikit::testing::App("console_ui_tests"); }
};

struct BarWindow {
  // Pane 0 stretches with no border, pane 1 is fixed at 100 pixels of centred text, and panes 2
  // and 3 draw the named pictures. Both texts of a bitmap pane name the same picture.
  BarWindow() {
    bar = new CPaneStatusBar(&window);
    bar->SetIndicators({QString(), QStringLiteral("Total users: 12"), QStringLiteral("NUM"),
                        QStringLiteral("SCRL")});
    bar->SetPaneInfo(0, 0, kPaneStretch | kPaneNoBorders);
    bar->SetPaneInfo(1, 100, kPaneNormal);
    bar->SetPaneMode(1, kKindText | kFmtCentre | kFmtVCentre);
    bar->SetPaneMode(2, kKindBitmap | kFmtCentre | kFmtVCentre);
    bar->SetPaneMode(3, kKindBitmap | kFmtCentre | kFmtVCentre);
    bar->SetPaneTexts(2, QStringLiteral("SERVICEON"), QStringLiteral("SERVICEON"));
    bar->SetPaneTexts(3, QStringLiteral("NOCONN"), QStringLiteral("NOCONN"));
    window.setStatusBar(bar);
    window.resize(600, 300);
    window.show();
    // The window is waited for and then repainted so that LastFrame holds pixels drawn at the
    // final size.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    bar->repaint();
  }
  QImage Frame() const { return bar->LastFrame().toImage(); }
  QMainWindow window;
  CPaneStatusBar* bar;
};

TEST_F(ControlsTest, PaneHitTestFindsEachPaneAndNothingOutside) {
  BarWindow w;
  // Each pane's centre must map back to its own index. The message names the failing k.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(w.bar->PaneHitTest(w.bar->PaneRect(k).center()), k) << k;
  EXPECT_EQ(w.bar->PaneHitTest(QPoint(-5, -5)), -1);
  EXPECT_EQ(w.bar->PaneHitTest(QPoint(w.bar->width() - 2, 2)), -1);  // the size grip's corner
  EXPECT_EQ(w.bar->PaneRect(1).width(), 100);

  // -2 is neither a pane index nor the -1 the signal sends for a miss, so the second check proves
  // the signal fired for a point outside every pane.
  int got = -2;
  QObject::connect(w.bar, &CPaneStatusBar::paneDoubleClicked, [&](int i) { got = i; });
  QTest::mouseDClick(w.bar, Qt::LeftButton, {}, w.bar->PaneRect(2).center());
  EXPECT_EQ(got, 2);
  QTest::mouseDClick(w.bar, Qt::LeftButton, {}, QPoint(w.bar->width() - 2, 3));
  EXPECT_EQ(got, -1);
}

TEST_F(ControlsTest, BitmapPanesDrawTheirPictureCentredAndDisabledTextIsHalved) {
  BarWindow w;
  const QImage img = w.Frame();
  // The one-pixel inset keeps the pane's border out of the sampled area.
  const QRect service = w.bar->PaneRect(2).adjusted(1, 1, -1, -1);
  // The black triangle of SERVICEON sits in the middle of its pane.
  const QPoint mid = service.center();
  int dark = 0;
  // Seven pixels across the centre row are sampled, and more than two must be near black (gray
  // below 60) to show the picture is centred.
  for (int dx = -3; dx <= 3; ++dx)
    if (qGray(img.pixel(mid.x() + dx, mid.y())) < 60) ++dark;
  EXPECT_GT(dark, 2);

  // A disabled text pane draws its disabled text in the halved menu colour.
  w.bar->SetPaneInfo(1, 100, kPaneDisabled);
  // A wide run of W glyphs covers many pixels, so the colour search below has text to find.
  w.bar->SetPaneTexts(1, QStringLiteral("ENABLED"), QStringLiteral("WWWWWWWW"));
  w.bar->Pane(1).disabled_text_colour = QColor(10, 20, 200);
  w.bar->Pane(1).disabled_background = QColor(255, 255, 255);
  w.bar->repaint();
  const QImage dis = w.Frame();
  const QRect pane = w.bar->PaneRect(1).adjusted(1, 1, -1, -1);
  bool blue = false;
  // The nested scan stops at the first pixel that is strongly blue and weakly red, so one such
  // pixel is enough to pass.
  for (int x = pane.left(); x <= pane.right() && !blue; ++x)
    for (int y = pane.top(); y <= pane.bottom() && !blue; ++y) {
      const QColor c = dis.pixelColor(x, y);
      blue = c.blue() > 120 && c.red() < 120;
    }
  EXPECT_TRUE(blue);
  EXPECT_FALSE(w.bar->RepaintTimerRunning());
}

TEST_F(ControlsTest, SizeGripOnlyWhileNotMaximised) {
  BarWindow w;
  // The lambda samples the bottom-right diagonal. i from 2 to 11 gives offsets 1 to 5, each twice;
  // for example, i=2 reads (width-2, height-2) and i=11 reads (width-6, height-6). It counts
  // pixels that differ from the button face.
  auto grip_pixels = [&] {
    const QImage img = w.Frame();
    const QColor face = w.bar->palette().color(QPalette::Button);
    int n = 0;
    for (int i = 2; i < 12; ++i)
      if (img.pixelColor(w.bar->width() - 1 - i / 2, w.bar->height() - 1 - i / 2) != face) ++n;
    return n;
  };
  EXPECT_GT(grip_pixels(), 0);
  w.window.showMaximized();
  // The short wait lets the window-state change be processed before the bar is redrawn.
  QTest::qWait(50);
  w.bar->repaint();
  // The platform may refuse to maximise, so the absence of the grip is checked only when the
  // window really is maximised.
  if (w.window.isMaximized()) {
    EXPECT_EQ(grip_pixels(), 0);
  }
}

TEST_F(ControlsTest, TransparentPictureKeepsWhatIsBehindMagenta) {
  QWidget parent;
  parent.setAutoFillBackground(true);
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, QColor(0, 200, 0));
  parent.setPalette(pal);
  parent.resize(60, 60);
  auto* pic = new CTransparentPicture(&parent);
  QPixmap pm(20, 20);
  pm.fill(QColor(255, 0, 255));
  // The pixmap is magenta with a blue square covering (5,5) to (14,14).
  QPainter(&pm).fillRect(QRect(5, 5, 10, 10), Qt::blue);
  pic->SetBitmap(pm);
  pic->setGeometry(10, 10, 20, 20);
  const QImage shot = parent.grab().toImage();
  // With the picture at (10,10), parent pixel (12,12) is picture pixel (2,2), which is magenta, so
  // the parent's green must show. Parent pixel (20,20) is picture pixel (10,10), which is inside
  // the blue square.
  EXPECT_EQ(shot.pixelColor(12, 12), QColor(0, 200, 0));  // magenta corner: the parent shows
  EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::blue));
  // The pictures the dialogs use have magenta backgrounds.
  EXPECT_EQ(NamedBitmap(QStringLiteral("1201")).toImage().pixelColor(0, 0), QColor(255, 0, 255));
}

class TestPanel : public CPanel {
 public:
  TestPanel(std::vector<std::string>& log, int id) : log_(log), id_(id) {
    edit = new QLineEdit(this);
  }
  void SetUp() override { log_.push_back("setup " + std::to_string(id_)); }
  void Activate() override { log_.push_back("activate " + std::to_string(id_)); }
  void Deactivate() override { log_.push_back("deactivate " + std::to_string(id_)); }
  void CleanUp() override { log_.push_back("cleanup " + std::to_string(id_)); }
  QLineEdit* edit;

 private:
  std::vector<std::string>& log_;
  int id_;
};

class TestHost : public CPanelHost {
 public:
  // A null parent makes the host a top-level window, which `show()` below puts on screen.
  explicit TestHost(std::vector<std::string>& log) : CPanelHost(nullptr), log_(log) {
    placeholder = new QWidget(this);
    // Panels take the placeholder's position, which is why panel 1 is expected at (20,30).
    placeholder->setGeometry(20, 30, 200, 100);
    SetPlaceholder(placeholder);
  }
  QWidget* placeholder;

 protected:
  CPanel* MakePanel(int id) override { return new TestPanel(log_, id); }
  void PanelShown(int id, bool shown) override {
    log_.push_back("host " + std::to_string(id) + (shown ? " shown" : " hidden"));
  }

 private:
  std::vector<std::string>& log_;
};

TEST_F(ControlsTest, PanelHostShowsOnePanelAtATimeAndKeepsValues) {
  std::vector<std::string> log;
  {
    TestHost host(log);
    host.AddPanel(1);
    host.AddPanel(2);
    EXPECT_EQ(host.ShownPanel(), 0);
    EXPECT_EQ(host.PanelOf(1)->pos(), QPoint(20, 30));
    host.show();
    host.ShowPanel(1);
    // Text typed into panel 1 must still be there after switching away and back, which shows that
    // panels are hidden rather than rebuilt.
    static_cast<TestPanel*>(host.PanelOf(1))->edit->setText(QStringLiteral("kept"));
    host.ShowPanel(2);
    EXPECT_FALSE(host.PanelOf(1)->isVisible());
    EXPECT_TRUE(host.PanelOf(2)->isVisible());
    host.ShowPanel(1);
    EXPECT_EQ(static_cast<TestPanel*>(host.PanelOf(1))->edit->text(), QStringLiteral("kept"));
    // Enter and Escape inside a panel do not close the host.
    QTest::keyClick(static_cast<TestPanel*>(host.PanelOf(1))->edit, Qt::Key_Escape);
    QTest::keyClick(static_cast<TestPanel*>(host.PanelOf(1))->edit, Qt::Key_Return);
    EXPECT_TRUE(host.isVisible());
  }
  // The order is each panel's setup as it is added, then for each switch the old panel's
  // deactivate and hidden notice before the new one's activate and shown notice. On teardown, each
  // panel is deactivated and cleaned up in turn, including panel 2, which was already hidden.
  EXPECT_EQ(log,
            (std::vector<std::string>{"setup 1", "setup 2", "activate 1", "host 1 shown",
                                      "deactivate 1", "host 1 hidden", "activate 2", "host 2 shown",
                                      "deactivate 2", "host 2 hidden", "activate 1", "host 1 shown",
                                      "deactivate 1", "cleanup 1", "deactivate 2", "cleanup 2"}));
}

}  // namespace
}  // namespace qm::console::ui
