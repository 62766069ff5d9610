/*
 * Connects the configuration commands to their dialogs on the main frame. Each handler captures
 * the frame and the context by reference, so both must outlive the frame's handlers. SetHandler
 * also marks the command available.
 */
#include "qm/console/ui/config_windows.h"

#include "qm/console/adapters.h"
#include "qm/console/commands.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/login_dialogs.h"
#include "qm/console/ui/options_dialog.h"
#include "qm/console/ui/setup_wizard_dialog.h"

namespace qm::console::ui {

void RegisterConfigWindows(CSplitterFrame& frame, AppContext& ctx) {
  frame.SetHandler(kCmdLoginManager, [&frame, &ctx] {
    CLoginManagerDlg dlg(ctx, &frame);
    dlg.exec();
  });
  // The options dialog is given the current adapter list, and its help requests go to the frame's
  // help window.
  frame.SetHandler(kCmdOptions, [&frame, &ctx] {
    CAdministratorOptions dlg(ctx, ListAdapters(), &frame);
    QObject::connect(&dlg, &CAdministratorOptions::helpRequested, &frame,
                     &CSplitterFrame::ShowHelp);
    // Users of an excluded address may have been removed: both panes show it.
    if (dlg.exec() == QDialog::Accepted && dlg.Model().UsersRemoved()) frame.Refresh();
  });
  // One lambda serves both the menu command and the frame's startup path, which calls it when the
  // model asks for the setup wizard.
  auto wizard = [&frame, &ctx] {
    CSetupWizard w(ctx, &frame);
    QObject::connect(&w, &CSetupWizard::helpRequested, &frame, &CSplitterFrame::ShowHelp);
    w.exec();
  };
  frame.SetHandler(kCmdSetupWizard, wizard);
  frame.SetWizard(wizard);
}

}  // namespace qm::console::ui
