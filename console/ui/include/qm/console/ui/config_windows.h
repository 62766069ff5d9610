// The configuration windows on the main window: "Login manager" (32850), "Options" (32851) and
// the setup wizard (32819, and at the first start).
#pragma once

#include "qm/console/context.h"

namespace qm::console::ui {

class CSplitterFrame;

void RegisterConfigWindows(CSplitterFrame& frame, AppContext& ctx);

}  // namespace qm::console::ui
