// The shared small dialogs "Accounting period", "Limit" and "Rate", and the "Rates" group box
// with "Use global settings", over the models of limit_dialogs.h. The users', groups' and
// accounts' windows open them through the Choose... functions.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string_view>

#include "qm/console/limit_dialogs.h"

namespace qm::console::ui {

class CAccountingPeriodDlg : public QDialog {
  Q_OBJECT

 public:
  CAccountingPeriodDlg(Prompter& prompter, int period, QWidget* parent);
  // After Accepted: 1 (Day) or 2 (Month).
  int Period() const { return period_; }
  QComboBox* Combo() const { return combo_; }

 private:
  AccountingPeriodModel model_;
  QComboBox* combo_;
  int period_ = 0;
};

class CLimitDlg : public QDialog {
  Q_OBJECT

 public:
  // `unit`: "Mbytes", "Mb", "Hrs", "Hr".
  CLimitDlg(Prompter& prompter, std::string_view unit, int value, QWidget* parent);
  int Value() const { return model_.Value(); }
  QLineEdit* Edit() const { return edit_; }

 private:
  LimitModel model_;
  QLineEdit* edit_;
};

class CRateDlg : public QDialog {
  Q_OBJECT

 public:
  // `unit`: "units per Mb", or per Mb of the second currency in use.
  CRateDlg(Prompter& prompter, double value, QWidget* parent,
           std::string_view unit = RateModel::kUnit);
  double Value() const { return model_.Value(); }
  QLineEdit* Edit() const { return edit_; }

 private:
  RateModel model_;
  QLineEdit* edit_;
};

// The dialogs run modally; nullopt on Cancel.
std::optional<int> ChooseAccountingPeriod(QWidget* parent, Prompter& prompter, int period);
std::optional<int> ChooseLimit(QWidget* parent, Prompter& prompter, std::string_view unit,
                               int value);
std::optional<double> ChooseRate(QWidget* parent, Prompter& prompter, double price,
                                 std::string_view unit = RateModel::kUnit);

// The "Rates" group: "Traffic," price field with its "Change" button and "Use global settings".
// Works on the PriceSetting of the window's model; the window enables it by its mode.
class CRatesBox : public QGroupBox {
  Q_OBJECT

 public:
  CRatesBox(PriceSetting& price, Prompter& prompter, QWidget* parent);
  // Enabled (the mode has prices) or everything disabled and empty.
  void SetActive(bool active);
  void Sync();
  QCheckBox* UseGlobalBox() const { return global_; }
  QLineEdit* PriceField() const { return field_; }
  QLabel* UnitLabel() const { return unit_; }
  QPushButton* ChangeButton() const { return change_; }

 signals:
  void changed();

 private:
  PriceSetting& price_;
  Prompter& prompter_;
  QCheckBox* global_;
  QLineEdit* field_;
  QLabel* unit_;
  QPushButton* change_;
  bool active_ = false;
};

}  // namespace qm::console::ui
