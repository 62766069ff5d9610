// "Options" (`CAdministratorOptions`): the list of eight pages on the left and the shown page on
// the right, on the console's panel host; every page edits the Options model directly and the
// dialog's OK hands over to the model's checks and save.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <array>

#include "qm/console/options.h"
#include "qm/console/ui/config_controls.h"
#include "qm/console/ui/controls.h"

namespace qm::console::ui {

class CAdministratorOptions;

// One page: made with the model, filled from it when set up, synced after each action.
class COptionsPage : public CPanel {
  Q_OBJECT

 public:
  COptionsPage(OptionsModel& model, QWidget* parent) : CPanel(parent), model_(model) {}
  virtual void Sync() {}

 protected:
  OptionsModel& model_;
};

class CAdministratorOptions : public CPanelHost {
  Q_OBJECT

 public:
  CAdministratorOptions(AppContext& ctx, std::vector<Adapter> adapters, QWidget* parent);
  OptionsModel& Model() { return model_; }
  QListWidget* PageList() const { return pages_; }
  // The page of a list entry (kPageGeneral ...).
  COptionsPage* Page(int page) const;
  void ShowPage(int page);
  int ShownPage() const { return ShownPanel() - 1; }
  QPushButton* HelpButton() const { return help_; }
  void accept() override;

 signals:
  void helpRequested(int topic);

 protected:
  CPanel* MakePanel(int id) override;
  void PanelShown(int id, bool shown) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Place();

  OptionsModel model_;
  QListWidget* pages_;
  QFrame* placeholder_;
  QPushButton* help_;
};

}  // namespace qm::console::ui
