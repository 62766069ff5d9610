/*
 * Builds the account dialogs over an AccountModel. CAccountDlg owns the model, shows the balances,
 * limits and a statement list, and refills that list through Fill() whenever the period, the
 * "active only" filter or the credits change. Its "Add credit..." opens CAddCreditDlg or
 * CUpdateAccountDlg, depending on the model's ProviderDialog(), and each of these hands its values
 * to that same model. Each one closes only if the model accepts them; the account dialog then
 * refills. "Close credit" passes the model the selected row index, or no index at all.
 */
#include "qm/console/ui/account_dlgs.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace qm::console::ui {

namespace {

// Uses the view's own size, so the text needs no terminating NUL; the size is cast to int, which
// is what this QString::fromUtf8 overload takes.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The arguments come max before min: Amount("timeEdit", 99999, 0.01, box) gives a box that takes
// 0.01 to 99999 in two decimals.
QDoubleSpinBox* Amount(const char* name, double max, double min, QWidget* parent) {
  auto* e = new QDoubleSpinBox(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setDecimals(2);
  e->setRange(min, max);
  e->setAlignment(Qt::AlignRight);
  return e;
}

// Only Cancel is wired here; each caller connects accepted itself, so OK can ask the model first
// and keep the dialog open when the model refuses.
QDialogButtonBox* OkCancel(QDialog* dlg) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  return buttons;
}

}  // namespace

// ---- Update an account ------------------------------------------------------------------------

CUpdateAccountDlg::CUpdateAccountDlg(AccountModel& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("updateAccountDialog"));
  setWindowTitle(QStringLiteral("Update an account"));
  // A group account gets a single traffic amount, while a user account chooses between traffic and
  // time.
  const bool group = model.Owner() == AccountOwner::Group;
  auto* box = new QGroupBox(QStringLiteral("Add to the account"), this);
  traffic_ = new QRadioButton(
      group ? QStringLiteral("Add to the account:") : QStringLiteral("Traffic"), box);
  time_ = new QRadioButton(QStringLiteral("Time"), box);
  traffic_->setObjectName(QStringLiteral("traffic"));
  time_->setObjectName(QStringLiteral("time"));
  // A group may add 0 Mb, but a user's traffic or time must be at least 0.01. The 0.1 set below
  // lies inside both ranges.
  traffic_edit_ = Amount("trafficEdit", 99999, group ? 0 : 0.01, box);
  time_edit_ = Amount("timeEdit", 99999, 0.01, box);
  traffic_edit_->setValue(0.1);
  time_edit_->setValue(0.1);
  auto* grid = new QGridLayout(box);
  grid->addWidget(traffic_, 0, 0);
  grid->addWidget(traffic_edit_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Mb"), box), 0, 2);
  grid->addWidget(time_, 1, 0);
  grid->addWidget(time_edit_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("hrs"), box), 1, 2);
  if (group) {
    // A group has one kind: the edit "Add to the account:" alone, without radios or frame.
    box->setTitle(QString());
    box->setFlat(true);
    traffic_->hide();
    // This label goes into the same cell as the hidden traffic radio, so for a group the label
    // stands where the radio would be.
    grid->addWidget(new QLabel(QStringLiteral("Add to the account:"), box), 0, 0);
    time_->hide();
    time_edit_->hide();
    // Cell (1, 2) holds only the "hrs" label, so this hides the unit that goes with the hidden
    // time row.
    grid->itemAtPosition(1, 2)->widget()->hide();
  }
  traffic_->setEnabled(group || model.TrafficChoiceEnabled());
  time_->setEnabled(!group && model.TimeChoiceEnabled());
  (model.TrafficChoiceEnabled() || group ? traffic_ : time_)->setChecked(true);
  auto sync = [this] {
    traffic_edit_->setEnabled(traffic_->isChecked());
    time_edit_->setEnabled(time_->isChecked());
  };
  // The two radios share a parent and are auto-exclusive, so choosing time also toggles traffic
  // off. Listening to traffic_ alone catches every change.
  connect(traffic_, &QRadioButton::toggled, this, sync);
  sync();
  auto* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addWidget(buttons);
  // The model is captured by reference and must outlive the dialog. When AddCorporateCredit
  // returns false, the dialog stays open with the values still in it.
  connect(buttons, &QDialogButtonBox::accepted, this, [this, &model] {
    const bool time = time_->isChecked();
    if (model.AddCorporateCredit(time, (time ? time_edit_ : traffic_edit_)->value())) accept();
  });
}

// ---- Add credit -------------------------------------------------------------------------------

CAddCreditDlg::CAddCreditDlg(AccountModel& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("addCreditDialog"));
  setWindowTitle(QStringLiteral("Add credit"));
  auto* type = new QGroupBox(QStringLiteral("Type of credit"), this);
  unlimited_ = new QRadioButton(QStringLiteral("Unlimited"), type);
  traffic_ = new QRadioButton(QStringLiteral("Add traffic"), type);
  cash_ = new QRadioButton(QStringLiteral("Add cash"), type);
  unlimited_->setObjectName(QStringLiteral("unlimited"));
  traffic_->setObjectName(QStringLiteral("addTraffic"));
  cash_->setObjectName(QStringLiteral("addCash"));
  // Both amounts accept 0 to 100000. The cash unit label takes its text from the model's money
  // name.
  traffic_edit_ = Amount("trafficEdit", 100000, 0, type);
  cash_edit_ = Amount("cashEdit", 100000, 0, type);
  auto* tg = new QGridLayout(type);
  tg->addWidget(unlimited_, 0, 0);
  tg->addWidget(traffic_, 1, 0);
  tg->addWidget(traffic_edit_, 1, 1);
  tg->addWidget(new QLabel(QStringLiteral("Mb"), type), 1, 2);
  tg->addWidget(cash_, 2, 0);
  tg->addWidget(cash_edit_, 2, 1);
  auto* cash_unit = new QLabel(Q(model.Money().Name()), type);
  cash_unit->setObjectName(QStringLiteral("cashUnit"));
  tg->addWidget(cash_unit, 2, 2);
  auto* expiry = new QGroupBox(QStringLiteral("Expiration"), this);
  expires_ = new QRadioButton(QStringLiteral("Expiration date"), expiry);
  never_ = new QRadioButton(QStringLiteral("Never expires"), expiry);
  expires_->setObjectName(QStringLiteral("expires"));
  never_->setObjectName(QStringLiteral("never"));
  const LocalTime today = model.Today();
  // The expiry date starts at the model's today, shown as yyyy.MM.dd. The same format builds
  // c.expiry below, so the stored string matches what the user saw.
  date_ = new QDateEdit(QDate(today.year, today.month, today.day), expiry);
  date_->setObjectName(QStringLiteral("expiryDate"));
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(QStringLiteral("yyyy.MM.dd"));
  auto* eg = new QGridLayout(expiry);
  eg->addWidget(expires_, 0, 0);
  eg->addWidget(date_, 0, 1);
  eg->addWidget(never_, 1, 0);
  // The kind radios and the expiry radios sit in different group boxes, so each box keeps its own
  // single choice. The dialog starts as unlimited and never expiring.
  unlimited_->setChecked(true);
  never_->setChecked(true);
  // Each click fires toggled twice, once off and once on. Sync only reads the radios' states, so
  // running it twice is harmless.
  for (QRadioButton* r : {unlimited_, traffic_, cash_, expires_, never_})
    connect(r, &QRadioButton::toggled, this, &CAddCreditDlg::Sync);
  Sync();
  auto* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(type);
  layout->addWidget(expiry);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this, &model] {
    NewCredit c;
    // For example, "Add cash" with 25.5 in the cash edit gives ProviderCash with amount 25.5.
    // Unlimited always sends an amount of 0.
    c.kind = traffic_->isChecked() ? CreditKind::ProviderTraffic
             : cash_->isChecked()  ? CreditKind::ProviderCash
                                   : CreditKind::ProviderUnlimited;
    c.amount = c.kind == CreditKind::ProviderTraffic ? traffic_edit_->value()
               : c.kind == CreditKind::ProviderCash  ? cash_edit_->value()
                                                     : 0;
    c.never_expires = never_->isChecked();
    // When the credit never expires, expiry is left as NewCredit's default and the date edit is
    // ignored.
    if (!c.never_expires)
      c.expiry = date_->date().toString(QStringLiteral("yyyy.MM.dd")).toStdString();
    if (model.AddProviderCredit(c)) accept();
  });
}

// Any kind other than traffic or cash maps to the "Unlimited" radio.
QRadioButton* CAddCreditDlg::KindButton(CreditKind kind) const {
  switch (kind) {
    case CreditKind::ProviderTraffic:
      return traffic_;
    case CreditKind::ProviderCash:
      return cash_;
    default:
      return unlimited_;
  }
}

// Each edit is usable only while its own radio is checked: the traffic and cash amounts, and the
// date only under "Expiration date".
void CAddCreditDlg::Sync() {
  traffic_edit_->setEnabled(traffic_->isChecked());
  cash_edit_->setEnabled(cash_->isChecked());
  date_->setEnabled(expires_->isChecked());
}

// ---- Account ----------------------------------------------------------------------------------

CAccountDlg::CAccountDlg(AppContext& ctx, AccountOwner owner, int id, QWidget* parent)
    : QDialog(parent), model_(ctx, owner, id) {
  setObjectName(QStringLiteral("accountDialog"));
  setWindowTitle(Q(AccountModel::kCaption));
  auto* heading = new QLabel(QStringLiteral("Account information"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading->setFont(bold);
  auto* header = new QLabel(QString::fromStdString(model_.Header()), this);
  header->setObjectName(QStringLiteral("header"));
  header->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The object name given here is the key that Field() looks the edit up by. The values are
  // read-only text as the model formats it.
  auto field = [this](const char* name, const std::string& text) {
    auto* e = new QLineEdit(QString::fromStdString(text), this);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignRight);
    e->setMaximumWidth(110);
    return e;
  };
  const bool user = owner == AccountOwner::User;
  auto* balance = new QGroupBox(QStringLiteral("Account balance"), this);
  auto* bf = new QFormLayout(balance);
  bf->addRow(QStringLiteral("Traffic balance, Mb"),
             field("trafficBalance", model_.TrafficBalance()));
  // Only a user account has time rows: time balance, time limit and its balance. A group's dialog
  // has traffic and money fields alone.
  if (user)
    bf->addRow(QStringLiteral("Time balance, hr"), field("timeBalance", model_.TimeBalance()));
  bf->addRow(Q(model_.MoneyBalanceCaption()), field("moneyBalance", model_.MoneyBalance()));
  auto* limits = new QGroupBox(QStringLiteral("Fixed limit balances"), this);
  auto* lf = new QFormLayout(limits);
  lf->addRow(QStringLiteral("Traffic limit, Mb:"), field("trafficLimit", model_.TrafficLimit()));
  lf->addRow(QStringLiteral("Balance, Mb:"),
             field("trafficLimitBalance", model_.TrafficLimitBalance()));
  if (user) {
    lf->addRow(QStringLiteral("Time limit, hr:"), field("timeLimit", model_.TimeLimit()));
    lf->addRow(QStringLiteral("Balance, hr:"),
               field("timeLimitBalance", model_.TimeLimitBalance()));
  }
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(balance);
  boxes->addWidget(limits);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("statement"));
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  QStringList captions;
  for (const StatementColumn& c : model_.Columns()) captions << Q(c.caption);
  list_->setHeaderLabels(captions);
  const auto columns = model_.Columns();
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    // The model's widths are the starting widths here. Figure columns get their header
    // right-aligned, to line up with the cells Fill() aligns the same way.
    list_->setColumnWidth(c, columns[static_cast<size_t>(c)].width);
    if (columns[static_cast<size_t>(c)].figures)
      list_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  period_ = new QComboBox(this);
  period_->setObjectName(QStringLiteral("period"));
  // The index is cast straight to StatementPeriod, so these four items must keep the order of that
  // enum's values.
  period_->addItems({QStringLiteral("All records"), QStringLiteral("Today"),
                     QStringLiteral("Last week"), QStringLiteral("Last month")});
  active_ = new QCheckBox(QStringLiteral("Show only active records"), this);
  active_->setObjectName(QStringLiteral("onlyActive"));
  add_ = new QPushButton(QStringLiteral("Add credit..."), this);
  close_ = new QPushButton(QStringLiteral("Close credit"), this);
  add_->setObjectName(QStringLiteral("addCredit"));
  close_->setObjectName(QStringLiteral("closeCredit"));
  auto* filter = new QHBoxLayout;
  filter->addWidget(new QLabel(QStringLiteral("Show records for period:"), this));
  filter->addWidget(period_);
  filter->addWidget(active_);
  filter->addStretch();
  filter->addWidget(add_);
  filter->addWidget(close_);
  auto* buttons = OkCancel(this);
  auto* type = new QLabel(QStringLiteral("Account type: ") + Q(model_.TypeText()), this);
  type->setObjectName(QStringLiteral("accountType"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(header);
  layout->addWidget(type);
  layout->addLayout(boxes);
  layout->addLayout(filter);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);

  // These are connected after the items and the checkbox exist, so building the combo does not
  // already call SetPeriod and Fill.
  connect(period_, &QComboBox::currentIndexChanged, this, [this](int i) {
    model_.SetPeriod(static_cast<StatementPeriod>(i));
    Fill();
  });
  connect(active_, &QCheckBox::toggled, this, [this](bool on) {
    model_.SetOnlyActive(on);
    Fill();
  });
  // The sub-dialog runs modally on the same model_. The list is refilled even after Cancel, which
  // costs only a rebuild.
  connect(add_, &QPushButton::clicked, this, [this] {
    if (model_.ProviderDialog()) {
      CAddCreditDlg dlg(model_, this);
      dlg.exec();
    } else {
      CUpdateAccountDlg dlg(model_, this);
      dlg.exec();
    }
    Fill();
  });
  connect(close_, &QPushButton::clicked, this, [this] {
    // A current item that is not selected counts as no choice. For example, the third row selected
    // gives 2, and nothing selected gives std::nullopt, leaving the model to decide.
    const int row = list_->currentItem() && list_->currentItem()->isSelected()
                        ? list_->indexOfTopLevelItem(list_->currentItem())
                        : -1;
    model_.CloseCredit(row < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(row)));
    Fill();
  });
  // OK just closes: everything in this dialog is either read-only or already handed to the model
  // by the sub-dialogs.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Fill runs before the sizing below, so the column widths it settles on are the ones summed
  // there.
  Fill();
  // The width is both list frames, plus the layout's side margins, plus every column. For example,
  // columns of 450 with a 1 px frame and 9 px margins give 470, and the window still opens 640
  // wide.
  int width = 2 * list_->frameWidth() + layout->contentsMargins().left() +
              layout->contentsMargins().right();
  for (int c = 0; c < list_->columnCount(); ++c) width += list_->columnWidth(c);
  resize(std::max(width, 640), 480);
  // Not the first balance field: the list is what the keys work on.
  list_->setFocus();
}

// Returns null for a name that was never built, such as "timeBalance" on a group account.
QLineEdit* CAccountDlg::Field(const char* name) const {
  return findChild<QLineEdit*>(QString::fromLatin1(name));
}

void CAccountDlg::Fill() {
  // Rebuilds every row from the model's current period and filter. Items are not kept between
  // calls, so the selection is lost.
  list_->clear();
  const auto columns = model_.Columns();
  for (const StatementRow& r : model_.Rows()) {
    QStringList cells;
    for (const std::string& c : r.cells) cells << QString::fromStdString(c);
    auto* item = new QTreeWidgetItem(list_, cells);
    // Stops at the shorter of the row's cells and the model's columns, so a row with more cells
    // than columns gets no alignment for the extra cells.
    for (int c = 0; c < item->columnCount() && c < static_cast<int>(columns.size()); ++c)
      if (columns[static_cast<size_t>(c)].figures)
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  // The widths are the least a column gets: wide figures and captions in a wider font stay whole.
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    list_->resizeColumnToContents(c);
    list_->setColumnWidth(c,
                          std::max(columns[static_cast<size_t>(c)].width, list_->columnWidth(c)));
  }
  // Both buttons follow the model after each refill, which is also how the constructor sets their
  // first state.
  add_->setEnabled(model_.AddEnabled());
  close_->setEnabled(model_.CloseEnabled());
}

}  // namespace qm::console::ui
