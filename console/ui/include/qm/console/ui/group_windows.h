// The group list's windows in the main window: Properties, Statistics, Rename and Delete, and
// the Account dialogs of groups and users.
#pragma once

#include "qm/console/context.h"

namespace qm::console::ui {

class CSplitterFrame;

// Registers the group context menu's commands (32772, 32842, 32773, 32853, 32774) and the user
// account commands (32843, 32846 for the active pane, 32811) with the frame; the
// user windows pass the toolbar's Properties and Delete on to them while the group list is active.
void RegisterGroupWindows(CSplitterFrame& frame, AppContext& ctx);

}  // namespace qm::console::ui
