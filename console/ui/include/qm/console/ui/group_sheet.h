// The sheet "Group's properties" and its three pages over GroupPropertiesModel, with the small
// dialogs "Add user to the group" and "Rename group".
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "qm/console/group_properties.h"

namespace qm::console::ui {

// A forward declaration is enough here because the limits page holds only a pointer to the rates
// box.
class CRatesBox;

// Holds the sheet's model by reference, so the model must outlive this dialog.
class CAddUserToGroupDlg : public QDialog {
  Q_OBJECT

 public:
  CAddUserToGroupDlg(GroupPropertiesModel& model, QWidget* parent);
  QListWidget* List() const { return list_; }
  QPushButton* AddButton() const { return add_; }

 private:
  void Fill();
  GroupPropertiesModel& model_;
  QListWidget* list_;
  QPushButton* add_;
};

// Has no model. The caller takes the new name from Edit() once the dialog is accepted.
class CRenameGroupDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CRenameGroupDlg(QWidget* parent);
  QLineEdit* Edit() const { return edit_; }

 private:
  QLineEdit* edit_;
};

// The General page: name, description and the member list with Add and Delete.
class CAdministratorGroupPPage : public QWidget {
  Q_OBJECT

 public:
  CAdministratorGroupPPage(GroupPropertiesModel& model, QWidget* parent);
  void Sync();
  QLineEdit* Name() const { return name_; }
  QLineEdit* Description() const { return descrip_; }
  QListWidget* Users() const { return users_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* DeleteButton() const { return delete_; }

 private:
  // Each page keeps a reference to the model owned by CGroupPropertiesSheet, so no page may
  // outlive its sheet.
  GroupPropertiesModel& model_;
  QLineEdit *name_, *descrip_;
  QListWidget* users_;
  QPushButton *add_, *delete_;
};

class CAdministratorGroupPAccess : public QWidget {
  Q_OBJECT

 public:
  CAdministratorGroupPAccess(GroupPropertiesModel& model, QWidget* parent);
  void Sync();
  // Indexes modes_ without a check, so mode must be 0, 1 or 2.
  QRadioButton* ModeButton(int mode) const { return modes_[mode]; }
  QCheckBox* BlockBox() const { return block_; }
  QLabel* StateText() const { return state_; }

 private:
  GroupPropertiesModel& model_;
  // Three radio buttons, one for each access mode passed to ModeButton.
  QRadioButton* modes_[3];
  QCheckBox* block_;
  // icon_ has no accessor and is reached only from inside the page.
  QLabel *state_, *icon_;
};

class CAdministratorGroupPLimits : public QWidget {
  Q_OBJECT

 public:
  // Also takes the application context, which the other two pages do not receive.
  CAdministratorGroupPLimits(GroupPropertiesModel& model, AppContext& ctx, QWidget* parent);
  void Sync();
  QLineEdit* PeriodField() const { return period_; }
  QLineEdit* TrafficField() const { return traffic_; }
  QPushButton* ChangePeriod() const { return change_period_; }
  QPushButton* ChangeTraffic() const { return change_traffic_; }
  CRatesBox* Rates() const { return rates_; }

 private:
  GroupPropertiesModel& model_;
  QLineEdit *period_, *traffic_;
  QPushButton *change_period_, *change_traffic_;
  // The rates box placed on this page, reached from outside through Rates().
  CRatesBox* rates_;
};

class CGroupPropertiesSheet : public QDialog {
  Q_OBJECT

 public:
  // Builds its own GroupPropertiesModel for group_id and lends it by reference to the three pages.
  CGroupPropertiesSheet(AppContext& ctx, int group_id, QWidget* parent);
  GroupPropertiesModel& Model() { return model_; }
  QTabWidget* Tabs() const { return tabs_; }
  CAdministratorGroupPPage* General() const { return general_; }
  CAdministratorGroupPAccess* Access() const { return access_; }
  CAdministratorGroupPLimits* Limits() const { return limits_; }
  QPushButton* OkButton() const { return ok_; }

 signals:
  void helpRequested(int topic);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // Runs when the tab changes. current_ holds the index of the tab that was shown before the
  // switch.
  void PageChanged(int index);

  // Declared before the page pointers, so the model exists before any page takes a reference to
  // it.
  GroupPropertiesModel model_;
  QTabWidget* tabs_;
  CAdministratorGroupPPage* general_;
  CAdministratorGroupPAccess* access_;
  CAdministratorGroupPLimits* limits_;
  QPushButton* ok_;
  // Starts at 0, the first tab, which matches the tab that is shown when the sheet opens.
  int current_ = 0;
};

}  // namespace qm::console::ui
