/*
 * Provides small modal dialogs for an accounting period, an integer limit and a rate, plus a Rates
 * group box. Each dialog keeps a model built with a Prompter and connects OK itself, so it closes
 * only when the model accepts the input; otherwise it stays open. The Choose functions wrap a
 * dialog and return its value, or nullopt on cancel. CRatesBox shows a PriceSetting, edits it
 * through a checkbox and ChooseRate, and emits changed after each user edit.
 */
#include "qm/console/ui/limit_dlgs.h"

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QVBoxLayout>

namespace qm::console::ui {

namespace {

QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Only Cancel is wired here; each dialog wires OK itself so it can check input before closing.
QDialogButtonBox* OkCancel(QDialog* dlg) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  return buttons;
}

}  // namespace

CAccountingPeriodDlg::CAccountingPeriodDlg(Prompter& prompter, int period, QWidget* parent)
    : QDialog(parent), model_(prompter, period), combo_(new QComboBox(this)) {
  setObjectName(QStringLiteral("accountingPeriodDialog"));
  setWindowTitle(Q(AccountingPeriodModel::kCaption));
  combo_->setObjectName(QStringLiteral("periodCombo"));
  for (std::string_view c : AccountingPeriodModel::kChoices) combo_->addItem(Q(c));
  // With no chosen period the combo shows no selection (index -1).
  combo_->setCurrentIndex(model_.Choice() ? *model_.Choice() : -1);
  auto* buttons = OkCancel(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Accounting period:"), this));
  row->addWidget(combo_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    const int index = combo_->currentIndex();
    // Index -1 becomes nullopt for the model. The dialog closes only when Accept yields a period,
    // which is then kept for Period().
    model_.Choose(index < 0 ? std::nullopt : std::optional<int>(index));
    if (auto p = model_.Accept()) {
      period_ = *p;
      accept();
    }
  });
}

CLimitDlg::CLimitDlg(Prompter& prompter, std::string_view unit, int value, QWidget* parent)
    : QDialog(parent), model_(prompter, unit, value), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("limitDialog"));
  setWindowTitle(Q(LimitModel::kCaption));
  edit_->setObjectName(QStringLiteral("limitEdit"));
  edit_->setText(QString::number(value));
  // The validator allows only integers from 0 to 2147483647, so a negative value cannot be typed;
  // the model's Accept still decides whether OK closes the dialog.
  edit_->setValidator(new QIntValidator(0, 2147483647, edit_));
  // The whole value is preselected, so typing replaces it.
  edit_->selectAll();
  auto* buttons = OkCancel(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(Q(LimitModel::kPrompt), this));
  row->addWidget(edit_, 1);
  auto* unit_label = new QLabel(Q(unit), this);
  unit_label->setObjectName(QStringLiteral("unitLabel"));
  row->addWidget(unit_label);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (model_.Accept(edit_->text().toStdString())) accept();
  });
}

CRateDlg::CRateDlg(Prompter& prompter, double value, QWidget* parent, std::string_view unit)
    : QDialog(parent), model_(prompter, value), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("rateDialog"));
  setWindowTitle(Q(RateModel::kCaption));
  edit_->setObjectName(QStringLiteral("rateEdit"));
  // The starting text comes from the model's formatting of the value, not from the raw double.
  edit_->setText(Q(model_.Text()));
  edit_->setAlignment(Qt::AlignRight);
  edit_->selectAll();
  auto* buttons = OkCancel(this);
  auto* row = new QHBoxLayout;
  row->addWidget(edit_, 1);
  auto* unit_label = new QLabel(Q(unit), this);
  unit_label->setObjectName(QStringLiteral("unitLabel"));
  row->addWidget(unit_label);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Q(RateModel::kPrompt), this));
  layout->addLayout(row);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (model_.Accept(edit_->text().toStdString())) accept();
  });
}

// Returns nullopt when cancelled; otherwise returns the period the dialog stored when OK was
// accepted.
std::optional<int> ChooseAccountingPeriod(QWidget* parent, Prompter& prompter, int period) {
  CAccountingPeriodDlg dlg(prompter, period, parent);
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.Period();
}

std::optional<int> ChooseLimit(QWidget* parent, Prompter& prompter, std::string_view unit,
                               int value) {
  CLimitDlg dlg(prompter, unit, value, parent);
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.Value();
}

std::optional<double> ChooseRate(QWidget* parent, Prompter& prompter, double price,
                                 std::string_view unit) {
  CRateDlg dlg(prompter, price, parent, unit);
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.Value();
}

CRatesBox::CRatesBox(PriceSetting& price, Prompter& prompter, QWidget* parent)
    : QGroupBox(QStringLiteral("Rates"), parent),
      price_(price),
      prompter_(prompter),
      global_(new QCheckBox(QStringLiteral("Use global settings"), this)),
      field_(new QLineEdit(this)),
      unit_(new QLabel(Q(price.Unit().PerMb()), this)),
      change_(new QPushButton(QStringLiteral("Change"), this)) {
  setObjectName(QStringLiteral("ratesBox"));
  global_->setObjectName(QStringLiteral("useGlobal"));
  field_->setObjectName(QStringLiteral("priceField"));
  // Read-only: the price changes only through the Change dialog.
  field_->setReadOnly(true);
  field_->setAlignment(Qt::AlignRight);
  unit_->setObjectName(QStringLiteral("priceUnit"));
  change_->setObjectName(QStringLiteral("changePrice"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Traffic,"), this), 0, 0);
  grid->addWidget(field_, 0, 1);
  grid->addWidget(unit_, 0, 2);
  grid->addWidget(change_, 0, 3);
  grid->addWidget(global_, 1, 0, 1, 4);
  grid->setColumnStretch(1, 1);
  // Tab as the box reads: the price, its Change, then the box below them.
  QWidget::setTabOrder(field_, change_);
  QWidget::setTabOrder(change_, global_);
  // User clicks only; the box redraws and then tells listeners the setting changed.
  connect(global_, &QCheckBox::clicked, this, [this](bool on) {
    price_.SetUseGlobal(on);
    Sync();
    emit changed();
  });
  connect(change_, &QPushButton::clicked, this, [this] {
    // The currently shown price is the dialog's starting value; on cancel the setting is left as
    // it was.
    if (auto p = ChooseRate(this, prompter_, price_.ShownPrice(), price_.Unit().PerMb())) {
      price_.SetShownPrice(*p);
      Sync();
      emit changed();
    }
  });
  Sync();
}

// Lets the owner switch the whole box on or off and redraw it.
void CRatesBox::SetActive(bool active) {
  active_ = active;
  Sync();
}

// Every control is gated by active_. When inactive, the checkbox shows unchecked and the price
// field is blank, whatever the setting holds; for example, active_ false with UseGlobal true still
// leaves the box unchecked.
void CRatesBox::Sync() {
  global_->setEnabled(active_);
  global_->setChecked(active_ && price_.UseGlobal());
  field_->setEnabled(active_ && price_.PriceEnabled());
  change_->setEnabled(active_ && price_.PriceEnabled());
  unit_->setEnabled(active_ && price_.PriceEnabled());
  field_->setText(active_ ? QString::fromStdString(price_.PriceText()) : QString());
}

}  // namespace qm::console::ui
