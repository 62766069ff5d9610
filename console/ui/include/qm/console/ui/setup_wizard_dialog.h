// The setup wizard's window (`QWizard`) and its seven pages `CSetupWizardDlg1` to
// `CSetupWizardDlg7`, thin over the wizard's model; Finish hands over to the model.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QWizard>

#include "qm/console/setup_wizard.h"
#include "qm/console/ui/config_controls.h"

namespace qm::console::ui {

class CSetupWizard : public QWizard {
  Q_OBJECT

 public:
  enum PageId { kWelcome = 1, kLocal, kProxy, kProtocols, kPorts, kBinds, kFinish };

  CSetupWizard(AppContext& ctx, QWidget* parent);
  SetupWizardModel& Model() { return model_; }
  void accept() override;

 signals:
  void helpRequested(int topic);

 private:
  SetupWizardModel model_;
};

}  // namespace qm::console::ui
