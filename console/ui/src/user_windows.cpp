/*
 * Wires the user pane's commands on the splitter frame to handlers. Each handler reads the user
 * list's selection at the moment it runs, opens the matching dialog or runs a bulk operation, and
 * then refreshes the frame or refills the user list. Properties and the bar's Delete forward to
 * the group commands while the group pane is active. The handlers capture the frame and context by
 * pointer, so both must outlive the registered handlers.
 */
#include "qm/console/ui/user_windows.h"

#include "qm/console/ui/frame.h"
#include "qm/console/ui/stats_dlgs.h"
#include "qm/console/ui/user_dlgs.h"
#include "qm/console/ui/user_sheet.h"
#include "qm/console/ui/views.h"

namespace qm::console::ui {

namespace {

// Commands that need the selection take it from the user list as it stands when they run.
std::vector<int> Selected(CSplitterFrame& frame) {
  return frame.Model().Users().SelectedIds();
}

// Single-user commands act on the first selected user only. An empty selection yields an empty
// list, which ChangeGroup then ignores.
std::vector<int> FirstSelected(CSplitterFrame& frame) {
  if (auto id = frame.Model().Users().FirstSelectedId()) return {*id};
  return {};
}

bool GroupPaneActive(CSplitterFrame& frame) {
  return frame.Model().ActivePane() == Pane::Groups;
}

// Only an accepted sheet refreshes the frame. While the sheet is open, its help requests go to the
// frame's help.
void OpenProperties(CSplitterFrame& frame, AppContext& ctx) {
  const auto id = frame.Model().Users().FirstSelectedId();
  if (!id) return;
  CUserPropertiesSheet sheet(ctx, *id, &frame);
  QObject::connect(&sheet, &CUserPropertiesSheet::helpRequested, &frame, &CSplitterFrame::ShowHelp);
  if (sheet.exec() == QDialog::Accepted) frame.Refresh();
}

void ChangeGroup(CSplitterFrame& frame, AppContext& ctx, const std::vector<int>& users) {
  if (users.empty()) return;
  CChangeGroupDlg dlg(ctx, &frame);
  // The chosen group is applied to every id in users, one id for the single-user commands and the
  // whole selection for the multi command.
  if (dlg.exec() == QDialog::Accepted) ChangeUsersGroup(ctx, users, dlg.Chosen().group_id);
}

// Do not monitor and Remove take the rows out of the selection first, whatever the answer.
void RunOnSelection(CSplitterFrame& frame, AppContext& ctx,
                    bool (*command)(AppContext&, const std::vector<int>&)) {
  const std::vector<int> users = Selected(frame);
  if (users.empty()) return;
  // The model's selection is cleared and redrawn before the command runs, so the list shows
  // nothing selected even when the command returns false.
  frame.Model().Users().Select({});
  frame.Users()->ShowSelection();
  // The user list is refilled only when the command reports true.
  if (command(ctx, users)) frame.Model().RefillUsers();
}

}  // namespace

void RegisterUserWindows(CSplitterFrame& frame, AppContext& ctx) {
  CSplitterFrame* f = &frame;
  AppContext* c = &ctx;

  for (int id : {kCmdProperties, kCmdBarProperties}) {
    frame.SetHandler(id, [f, c] {
      // The group list's own windows answer for the group.
      if (GroupPaneActive(*f)) return f->RunCommand(kCmdGrpProperties);
      OpenProperties(*f, *c);
    });
  }
  frame.SetHandler(kCmdCtxProperties, [f, c] { OpenProperties(*f, *c); });

  frame.SetHandler(kCmdCtxStatistics, [f, c] {
    if (auto id = f->Model().Users().FirstSelectedId()) {
      CUserStatsDlg dlg(*c, *id, f);
      dlg.exec();
    }
  });

  for (int id : {kCmdChangeGroup, kCmdCtxChangeGroup})
    frame.SetHandler(id, [f, c] { ChangeGroup(*f, *c, FirstSelected(*f)); });
  frame.SetHandler(kCmdCtxMultiChangeGroup, [f, c] { ChangeGroup(*f, *c, Selected(*f)); });

  frame.SetHandler(kCmdCtxMultiSetMode, [f, c] {
    const std::vector<int> users = Selected(*f);
    if (users.empty()) return;
    CMultiAccessDlg dlg(*c, users, f);
    dlg.exec();
  });

  for (int id : {kCmdDoNotMonitor, kCmdCtxDoNotMonitor, kCmdCtxMultiDoNotMonitor})
    frame.SetHandler(id, [f, c] { RunOnSelection(*f, *c, DoNotMonitor); });

  for (int id : {kCmdRemove, kCmdCtxMultiDelete})
    frame.SetHandler(id, [f, c] { RunOnSelection(*f, *c, RemoveUsers); });
  frame.SetHandler(kCmdBarDelete, [f, c] {
    if (GroupPaneActive(*f)) return f->RunCommand(kCmdGrpDelete);
    RunOnSelection(*f, *c, RemoveUsers);
  });

  frame.SetHandler(kCmdUnmonitored, [f, c] {
    CUnmonitoredDlg dlg(*c, f);
    dlg.exec();
    // The frame is refreshed whether or not the dialog was accepted.
    f->Refresh();
  });

  frame.SetHandler(kCmdAddGroup, [f, c] {
    AddGroupModel model(*c);
    // The dialog checks a name through the model's Accept. The model lives on this handler's
    // stack, so the callback is only valid during exec.
    CAddGroupDlg dlg([&model](const std::string& name) { return model.Accept(name); }, f);
    if (dlg.exec() == QDialog::Accepted) f->Refresh();
  });
}

}  // namespace qm::console::ui
