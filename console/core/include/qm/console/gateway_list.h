// The gateways that share the console's database: the rows of `servers` (each running
// quellmarksvc registers its host name there while it is connected) and which of them the
// console is connected to. The console reaches a gateway through the control socket of its own
// computer, so the one it is connected to is the one registered under this computer's name.
#pragma once

#include <string>
#include <vector>

#include "qm/console/context.h"

namespace qm::console {

struct RunningGateway {
  std::string host;
  bool connected = false;  // the console's link goes to this one
};

class GatewayListModel {
 public:
  // `this_host`: the name this computer's gateway registers under (DbSession::HostName()).
  GatewayListModel(AppContext& ctx, std::string this_host);

  // Reads the running gateways, by name. False when the database did not answer.
  bool Load();
  const std::vector<RunningGateway>& Gateways() const { return gateways_; }
  // Lines for the service pane's tip: how many run, each by name, the connected one marked.
  std::string Summary() const;

 private:
  AppContext& ctx_;
  std::string this_host_;
  std::vector<RunningGateway> gateways_;
  bool answered_ = false;
};

}  // namespace qm::console
