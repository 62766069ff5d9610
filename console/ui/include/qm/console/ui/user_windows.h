// The user list's windows in the main window: Properties, Statistics, Change group, Set
// mode/limits, Do not monitor, Remove, Unmonitored and Add group.
#pragma once

#include "qm/console/context.h"

namespace qm::console::ui {

class CSplitterFrame;

// Registers the commands' handlers with the frame. Properties (32794, 32803) and Delete (32807)
// mean the group while the group list is the active pane: they are passed on as the group
// context menu's commands, Properties (32772) and Delete (32774), which the group windows
// register.
void RegisterUserWindows(CSplitterFrame& frame, AppContext& ctx);

}  // namespace qm::console::ui
