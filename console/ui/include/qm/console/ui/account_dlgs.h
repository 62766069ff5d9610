// The "Account" dialog of a user or a group over AccountModel, with its credit dialogs "Update an
// account" (corporate modes) and "Add credit" (Provider).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "qm/console/account.h"

namespace qm::console::ui {

// Dialog for updating an account by traffic or by time. The caller reads the result after the
// dialog closes: whichever radio button is checked decides which of the two spin boxes holds the
// value.
class CUpdateAccountDlg : public QDialog {
  Q_OBJECT

 public:
  // Takes the model by reference but stores no model member, so the model is used only while the
  // widgets are built.
  CUpdateAccountDlg(AccountModel& model, QWidget* parent);
  QRadioButton* TrafficButton() const { return traffic_; }
  QRadioButton* TimeButton() const { return time_; }
  QDoubleSpinBox* TrafficEdit() const { return traffic_edit_; }
  QDoubleSpinBox* TimeEdit() const { return time_edit_; }

 private:
  QRadioButton *traffic_, *time_;
  // traffic_edit_ goes with traffic_ and time_edit_ with time_, one spin box per radio button.
  QDoubleSpinBox *traffic_edit_, *time_edit_;
};

// Dialog for adding credit. The caller reads the chosen kind, its amount, and an expiry date or
// "never" from the widgets the accessors hand out.
class CAddCreditDlg : public QDialog {
  Q_OBJECT

 public:
  CAddCreditDlg(AccountModel& model, QWidget* parent);
  // Unlike the other accessors, this one is declared but not defined inline, so it maps a
  // CreditKind to its radio button.
  QRadioButton* KindButton(CreditKind kind) const;
  QDoubleSpinBox* TrafficEdit() const { return traffic_edit_; }
  QDoubleSpinBox* CashEdit() const { return cash_edit_; }
  QRadioButton* ExpiresButton() const { return expires_; }
  QRadioButton* NeverButton() const { return never_; }
  QDateEdit* Date() const { return date_; }

 private:
  void Sync();
  // expires_ and never_ choose between the date in date_ and no expiry at all.
  QRadioButton *unlimited_, *traffic_, *cash_, *expires_, *never_;
  QDoubleSpinBox *traffic_edit_, *cash_edit_;
  QDateEdit* date_;
};

// The Account dialog of a user or group. It builds its own AccountModel from the context, owner
// and id, and Model() returns a reference that is valid only while the dialog lives.
class CAccountDlg : public QDialog {
  Q_OBJECT

 public:
  CAccountDlg(AppContext& ctx, AccountOwner owner, int id, QWidget* parent);
  AccountModel& Model() { return model_; }
  QTreeWidget* List() const { return list_; }
  QComboBox* PeriodCombo() const { return period_; }
  QCheckBox* ActiveBox() const { return active_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* CloseButton() const { return close_; }
  QLineEdit* Field(const char* name) const;

 private:
  void Fill();

  // Declared before every widget pointer, so the model is constructed before the widgets are.
  AccountModel model_;
  QTreeWidget* list_;
  QComboBox* period_;
  QCheckBox* active_;
  QPushButton *add_, *close_;
};

}  // namespace qm::console::ui
