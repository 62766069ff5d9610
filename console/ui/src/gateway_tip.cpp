/*
 * Shows a tooltip with a gateway summary when the pointer rests on the service or connection pane
 * of the frame's status bar. The filter is parented to the bar, so it lives as long as the bar
 * does, and it reloads its list model on every tooltip event so the text is current.
 */
#include "qm/console/ui/gateway_tip.h"

#include <QHelpEvent>
#include <QToolTip>

#include "qm/console/gateway_list.h"
#include "qm/console/ui/controls.h"
#include "qm/console/ui/frame.h"

namespace qm::console::ui {

namespace {

class GatewayTip : public QObject {
 public:
  GatewayTip(CPaneStatusBar* bar, AppContext& ctx, std::string this_host)
      : QObject(bar), bar_(bar), model_(ctx, std::move(this_host)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Returning false hands every other event, and tooltips from other objects, on to normal
    // processing.
    if (watched != bar_ || e->type() != QEvent::ToolTip) return false;
    auto* help = static_cast<QHelpEvent*>(e);
    const int pane = bar_->PaneHitTest(help->pos());
    if (pane != CSplitterFrame::kServicePane && pane != CSplitterFrame::kConnectionPane)
      return false;
    // Reloaded on each hover rather than once, so the summary reflects the latest state.
    model_.Load();
    QToolTip::showText(help->globalPos(), QString::fromStdString(model_.Summary()), bar_,
                       bar_->PaneRect(pane));
    return true;
  }

 private:
  CPaneStatusBar* bar_;
  GatewayListModel model_;
};

}  // namespace

void RegisterGatewayTip(CSplitterFrame& frame, AppContext& ctx, std::string this_host) {
  // An empty host falls back to the database session's host name.
  if (this_host.empty()) this_host = db::DbSession::HostName();
  CPaneStatusBar* bar = frame.Bar();
  bar->installEventFilter(new GatewayTip(bar, ctx, std::move(this_host)));
}

}  // namespace qm::console::ui
