// The user list's dialogs: "Change group" (with its "Add group" and "Delete group"), "Add group",
// "Access properties for multiple users" and "Unmonitored users". Each is thin over its model;
// its caller reads the result after it closes.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <optional>
#include <string>

#include "qm/console/group_choice.h"
#include "qm/console/user_commands.h"

namespace qm::console::ui {

// "Add group": "Enter the name of the group:"; OK stays disabled while the edit is empty, and
// `take` decides whether the dialog closes (it tells its own refusal).
class CAddGroupDlg : public QDialog {
  Q_OBJECT

 public:
  CAddGroupDlg(std::function<bool(const std::string&)> take, QWidget* parent);
  QLineEdit* Edit() const { return edit_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  std::function<bool(const std::string&)> take_;
  QLineEdit* edit_;
  QPushButton* ok_;
};

class CChangeGroupDlg : public QDialog {
  Q_OBJECT

 public:
  CChangeGroupDlg(AppContext& ctx, QWidget* parent);
  ChangeGroupModel& Model() { return model_; }
  // After Accepted.
  const GroupChoice& Chosen() const { return chosen_; }
  QListWidget* List() const { return list_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* DeleteButton() const { return delete_; }

 private:
  void Populate();
  void Sync();
  void TryAccept();

  ChangeGroupModel model_;
  GroupChoice chosen_;
  QListWidget* list_;
  QPushButton* ok_;
  QPushButton* add_;
  QPushButton* delete_;
  bool populating_ = false;
};

// "Access properties for multiple users".
class CMultiAccessDlg : public QDialog {
  Q_OBJECT

 public:
  CMultiAccessDlg(AppContext& ctx, std::vector<int> users, QWidget* parent);
  MultiAccessModel& Model() { return model_; }
  QRadioButton* TypeButton(AccessType type) const;
  QPushButton* ChangePeriodButton() const { return change_period_; }
  QPushButton* ChangeTrafficButton() const { return change_traffic_; }
  QPushButton* ChangeTimeButton() const { return change_time_; }
  QLineEdit* PeriodField() const { return period_; }
  QLineEdit* TrafficField() const { return traffic_; }
  QLineEdit* TimeField() const { return time_; }
  QCheckBox* TrafficBox() const { return traffic_box_; }
  QCheckBox* TimeBox() const { return time_box_; }

 private:
  void Sync();

  AppContext& ctx_;
  MultiAccessModel model_;
  QRadioButton *none_, *corporate_, *provider_;
  QCheckBox *traffic_box_, *time_box_;
  QGroupBox* setup_;
  QLineEdit *period_, *traffic_, *time_;
  QPushButton *change_period_, *change_traffic_, *change_time_;
};

// "Unmonitored users".
class CUnmonitoredDlg : public QDialog {
  Q_OBJECT

 public:
  CUnmonitoredDlg(AppContext& ctx, QWidget* parent);
  UnmonitoredModel& Model() { return model_; }
  QListWidget* List() const { return list_; }
  QPushButton* MonitorButton() const { return monitor_; }

 private:
  void Populate();

  UnmonitoredModel model_;
  QListWidget* list_;
  QPushButton* monitor_;
  bool populating_ = false;
};

}  // namespace qm::console::ui
