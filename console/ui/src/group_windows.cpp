/*
 * Registers the frame's command handlers for group operations. Each handler reads the current
 * selection from the frame's model, opens a modal dialog or calls a group function, and refreshes
 * the frame only when that succeeds. A missing selection makes a handler do nothing.
 */
#include "qm/console/ui/group_windows.h"

#include "qm/console/commands.h"
#include "qm/console/group_properties.h"
#include "qm/console/ui/account_dlgs.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/group_sheet.h"
#include "qm/console/ui/stats_dlgs.h"

namespace qm::console::ui {

namespace {

// The account of the selected group, or of the first selected user, written at OK.
void OpenAccount(CSplitterFrame& frame, AppContext& ctx, bool group) {
  std::optional<int> id =
      group ? frame.Model().Groups().SelectedId() : frame.Model().Users().FirstSelectedId();
  if (!id) return;
  CAccountDlg dlg(ctx, group ? AccountOwner::Group : AccountOwner::User, *id, &frame);
  if (dlg.exec() != QDialog::Accepted) return;
  // CAccountDlg does not commit on its own; its model's Accept is called here, after an accepted
  // exec.
  dlg.Model().Accept();
  frame.Refresh();
}

}  // namespace

void RegisterGroupWindows(CSplitterFrame& frame, AppContext& ctx) {
  // Raw pointers are captured, so the frame and context must outlive every registered handler.
  CSplitterFrame* f = &frame;
  AppContext* c = &ctx;

  frame.SetHandler(kCmdGrpProperties, [f, c] {
    const auto id = f->Model().Groups().SelectedId();
    if (!id) return;
    CGroupPropertiesSheet sheet(*c, *id, f);
    // The sheet's help requests go to the frame's ShowHelp.
    QObject::connect(&sheet, &CGroupPropertiesSheet::helpRequested, f, &CSplitterFrame::ShowHelp);
    if (sheet.exec() == QDialog::Accepted) f->Refresh();
  });

  frame.SetHandler(kCmdGrpAccount, [f, c] { OpenAccount(*f, *c, true); });
  frame.SetHandler(kCmdCtxAccount, [f, c] { OpenAccount(*f, *c, false); });
  for (int id : {kCmdAccount, kCmdBarAccount}) {
    // The generic account commands open the group account when the groups pane is active, and
    // otherwise the account of the first selected user.
    frame.SetHandler(id, [f, c] { OpenAccount(*f, *c, f->Model().ActivePane() == Pane::Groups); });
  }

  frame.SetHandler(kCmdGrpStatistics, [f, c] {
    if (auto id = f->Model().Groups().SelectedId()) OpenGroupStatistics(f, *c, *id);
  });

  frame.SetHandler(kCmdGrpRename, [f, c] {
    const auto id = f->Model().Groups().SelectedId();
    // Whether the group can be renamed is checked before the dialog opens.
    if (!id || !CanRenameGroup(*c, *id)) return;
    CRenameGroupDlg dlg(f);
    if (dlg.exec() != QDialog::Accepted) return;
    RenameGroup(*c, *id, dlg.Edit()->text().toStdString());
    f->Refresh();
  });

  frame.SetHandler(kCmdGrpDelete, [f, c] {
    const auto id = f->Model().Groups().SelectedId();
    // The frame is refreshed only when DeleteGroup returns true.
    if (id && DeleteGroup(*c, *id)) f->Refresh();
  });
}

}  // namespace qm::console::ui
