// The running gateways in the tip of the status bar's service and connection panes, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include "console_fixture.h"
#include "qm/console/ui/controls.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/gateway_tip.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

TEST(GatewayTipTest, ServiceAndConnectionPanesTellTheRunningGatewaysAsTheyAreNow) {
  uikit::testing::App("console_gateways_ui_tests");
  ConsoleFixture f;
  ASSERT_TRUE(f.database.Error().empty()) << f.database.Error();
  ASSERT_TRUE(f.database.Run("INSERT INTO servers (server) VALUES ('gw-north')"));
  f.service.state = ServiceState::Running;
  f.Start();
  MainFrameModel model(*f.ctx);
  CSplitterFrame frame(model);
  RegisterGatewayTip(frame, *f.ctx, "gw-north");
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

  CPaneStatusBar* bar = frame.Bar();
  // The tip after hovering over a pane.
  auto hover = [&](int pane) {
    const QPoint at = bar->PaneRect(pane).center();
    QHelpEvent e(QEvent::ToolTip, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &e);
    return QToolTip::text();
  };
  EXPECT_EQ(hover(CSplitterFrame::kServicePane),
            QStringLiteral("Running gateways: 1\ngw-north (connected)"));
  // Read again at each hover: a gateway started since is there.
  ASSERT_TRUE(f.database.Run("INSERT INTO servers (server) VALUES ('gw-east')"));
  EXPECT_EQ(hover(CSplitterFrame::kConnectionPane),
            QStringLiteral("Running gateways: 2\ngw-east\ngw-north (connected)"));
  EXPECT_TRUE(QToolTip::isVisible());
  // The users pane has no such tip: what shows is still the last one.
  ASSERT_TRUE(f.database.Run("INSERT INTO servers (server) VALUES ('gw-south')"));
  EXPECT_EQ(hover(CSplitterFrame::kUsersPane),
            QStringLiteral("Running gateways: 2\ngw-east\ngw-north (connected)"));
  QToolTip::hideText();
}

}  // namespace
}  // namespace qm::console::ui
