// The sheet "User properties" and its five pages, over UserPropertiesModel; with the small
// dialogs of its pages ("Change IP Address", "Change MAC address", "Add time range").
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <array>

#include "qm/console/user_properties.h"

namespace qm::console::ui {

// Only declared here: the limits page holds a pointer to it, and code that calls into what Rates()
// returns needs the full class.
class CRatesBox;

class CChangeIpDlg : public QDialog {
  Q_OBJECT

 public:
  // The dialog takes the model by reference and does not own it, so the model must outlive the
  // dialog. The same holds for every page below that stores a UserPropertiesModel&.
  CChangeIpDlg(UserPropertiesModel& model, QWidget* parent);
  // i goes straight to std::array::operator[], which checks no range, so callers must pass 0 to 3.
  // A negative int turns into a huge size_t.
  QLineEdit* Octet(int i) const { return octets_[static_cast<size_t>(i)]; }

 private:
  // The braces start all four pointers as null rather than indeterminate.
  std::array<QLineEdit*, 4> octets_{};
};

class CChangeMacDlg : public QDialog {
  Q_OBJECT

 public:
  CChangeMacDlg(UserPropertiesModel& model, QWidget* parent);
  QLineEdit* Edit() const { return edit_; }

 private:
  QLineEdit* edit_;
};

class CAddTimeRangeDlg : public QDialog {
  Q_OBJECT

 public:
  CAddTimeRangeDlg(UserPropertiesModel& model, QWidget* parent);
  QComboBox* Day() const { return day_; }
  QTimeEdit* Since() const { return since_; }
  QTimeEdit* Until() const { return until_; }

 private:
  QComboBox* day_;
  QTimeEdit *since_, *until_;
};

class CAdministratorUserPPage : public QWidget {
  Q_OBJECT

 public:
  CAdministratorUserPPage(UserPropertiesModel& model, AppContext& ctx, QWidget* parent);
  // Sync is public on all five pages, so code outside a page can call it. The sheet's own private
  // SyncPage takes a tab index, as PageChanged does.
  void Sync();
  QLineEdit* FullName() const { return fullname_; }
  QLineEdit* Description() const { return descrip_; }
  QLineEdit* Field(const char* name) const;
  QToolButton* GroupButton() const { return group_btn_; }
  QToolButton* IpButton() const { return ip_btn_; }
  QToolButton* MacButton() const { return mac_btn_; }

 private:
  UserPropertiesModel& model_;
  QLineEdit *fullname_, *descrip_, *username_, *domain_, *group_, *station_, *ip_, *mac_, *type_,
      *login_;
  QToolButton *group_btn_, *ip_btn_, *mac_btn_;
};

class CAdministratorUserPAccess : public QWidget {
  Q_OBJECT

 public:
  CAdministratorUserPAccess(UserPropertiesModel& model, QWidget* parent);
  void Sync();
  // An AccessType picks among the three radios declared below, none_, corporate_ and provider_.
  // This is the same accessor shape as CMultiAccessDlg::TypeButton.
  QRadioButton* TypeButton(AccessType type) const;
  QCheckBox* TrafficBox() const { return traffic_; }
  QCheckBox* TimeBox() const { return time_; }
  QCheckBox* BlockBox() const { return block_; }
  QCheckBox* AuthBox() const { return auth_; }
  QLabel* StateText() const { return state_; }

 private:
  UserPropertiesModel& model_;
  QRadioButton *none_, *corporate_, *provider_;
  QCheckBox *traffic_, *time_, *auth_, *block_;
  QLabel *state_, *icon_;
};

class CAdministratorUserPLimits : public QWidget {
  Q_OBJECT

 public:
  CAdministratorUserPLimits(UserPropertiesModel& model, AppContext& ctx, QWidget* parent);
  void Sync();
  QLineEdit* PeriodField() const { return period_; }
  QLineEdit* TrafficField() const { return traffic_; }
  QLineEdit* TimeField() const { return time_; }
  QPushButton* ChangePeriod() const { return change_period_; }
  QPushButton* ChangeTraffic() const { return change_traffic_; }
  QPushButton* ChangeTime() const { return change_time_; }
  CRatesBox* Rates() const { return rates_; }

 private:
  UserPropertiesModel& model_;
  QLineEdit *period_, *traffic_, *time_;
  QPushButton *change_period_, *change_traffic_, *change_time_;
  CRatesBox* rates_;
};

class CAdministratorUserPTime : public QWidget {
  Q_OBJECT

 public:
  CAdministratorUserPTime(UserPropertiesModel& model, QWidget* parent);
  void Sync();
  QRadioButton* GrantButton() const { return grant_; }
  QRadioButton* DenyButton() const { return deny_; }
  QTreeWidget* List() const { return list_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* DeleteButton() const { return delete_; }

 private:
  UserPropertiesModel& model_;
  QRadioButton *grant_, *deny_;
  QTreeWidget* list_;
  QPushButton *add_, *delete_;
};

class CAdministratorUserPProtocol : public QWidget {
  Q_OBJECT

 public:
  CAdministratorUserPProtocol(UserPropertiesModel& model, QWidget* parent);
  void Sync();
  QRadioButton* AllowButton() const { return allow_; }
  QRadioButton* DisallowButton() const { return disallow_; }
  QListWidget* Selected() const { return selected_; }
  QListWidget* Available() const { return available_; }
  QPushButton* ToSelected() const { return to_selected_; }
  QPushButton* ToAvailable() const { return to_available_; }

 private:
  // It takes the source list and a direction flag, so one private method can serve both
  // to_selected_ and to_available_.
  void Move(QListWidget* from, bool to_selected);

  UserPropertiesModel& model_;
  QRadioButton *allow_, *disallow_;
  QListWidget *selected_, *available_;
  QPushButton *to_selected_, *to_available_;
};

class CUserPropertiesSheet : public QDialog {
  Q_OBJECT

 public:
  // The sheet holds model_ by value, and the pages keep references to that model. model_ is
  // declared before the page pointers, so it is constructed before anything that refers to it.
  CUserPropertiesSheet(AppContext& ctx, int user_id, QWidget* parent);
  UserPropertiesModel& Model() { return model_; }
  QTabWidget* Tabs() const { return tabs_; }
  CAdministratorUserPPage* General() const { return general_; }
  CAdministratorUserPAccess* Access() const { return access_; }
  CAdministratorUserPLimits* Limits() const { return limits_; }
  CAdministratorUserPTime* Time() const { return time_; }
  CAdministratorUserPProtocol* Protocols() const { return protocols_; }
  QPushButton* OkButton() const { return ok_; }

 signals:
  void helpRequested(int topic);

 protected:
  // QDialog's own handler closes on Escape and presses the default button on Enter. Keys this
  // override does not handle keep that behaviour only if they are passed on to
  // QDialog::keyPressEvent.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void PageChanged(int index);
  void SyncPage(int index);

  UserPropertiesModel model_;
  QTabWidget* tabs_;
  CAdministratorUserPPage* general_;
  CAdministratorUserPAccess* access_;
  CAdministratorUserPLimits* limits_;
  CAdministratorUserPTime* time_;
  CAdministratorUserPProtocol* protocols_;
  QPushButton* ok_;
  // Starts at 0, the index QTabWidget gives its first tab.
  int current_ = 0;
  bool switching_ = false;
};

}  // namespace qm::console::ui
