#include "qm/console/gateway_list.h"

#include <utility>

#include "qm/db/rows.h"

namespace qm::console {

GatewayListModel::GatewayListModel(AppContext& ctx, std::string this_host)
    : ctx_(ctx), this_host_(std::move(this_host)) {}

bool GatewayListModel::Load() {
  gateways_.clear();
  db::DbSession& s = ctx_.Db();
  db::ForEachRow(s, "SELECT server FROM servers ORDER BY server", [&](const db::Row& row) {
    gateways_.push_back({row.Text(1), false});
  });
  answered_ = !s.LastFailed();
  if (!answered_) gateways_.clear();
  // Two gateways on one computer register one name; the link goes to one of them.
  if (ctx_.Connected()) {
    for (RunningGateway& g : gateways_) {
      if (g.host == this_host_) {
        g.connected = true;
        break;
      }
    }
  }
  return answered_;
}

std::string GatewayListModel::Summary() const {
  if (!answered_) return "Running gateways: the database does not answer";
  std::string text;
  if (gateways_.empty()) {
    text = "No gateway is running";
  } else {
    text = "Running gateways: " + std::to_string(gateways_.size());
    for (const RunningGateway& g : gateways_)
      text += "\n" + g.host + (g.connected ? " (connected)" : "");
  }
  bool marked = false;
  for (const RunningGateway& g : gateways_) marked = marked || g.connected;
  // A gateway that lost its row (its database connection broke) still answers the console.
  if (ctx_.Connected() && !marked) text += "\nConnected to the gateway on " + this_host_;
  return text;
}

}  // namespace qm::console
