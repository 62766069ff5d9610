// Which gateways run on the shared database, and which one the console is connected to: the tip
// of the status bar's service and connection panes, read from the database when it is shown.
#pragma once

#include <string>

#include "qm/console/context.h"

namespace qm::console::ui {

class CSplitterFrame;

// `this_host`: the name this computer's gateway registers under (default: the host name).
void RegisterGatewayTip(CSplitterFrame& frame, AppContext& ctx, std::string this_host = {});

}  // namespace qm::console::ui
