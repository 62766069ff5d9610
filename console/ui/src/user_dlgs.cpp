/*
 * Holds four dialogs, each wrapping a model. One prompts for a group name and hands it to a
 * callback. One picks a group and can add or delete groups. One edits access settings for several
 * users at once. One lists unmonitored users and can switch them to monitored. They share a
 * pattern: a widget signal calls a model setter, then Sync or Populate redraws the widgets from
 * the model. Where the model has an Accept, it decides whether the dialog may close. Populate
 * raises a populating_ flag while it rebuilds a list, so selection signals from clearing and
 * refilling never reach the model.
 */
#include "qm/console/ui/user_dlgs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "qm/console/ui/bitmaps.h"
#include "qm/console/ui/limit_dlgs.h"
#include "qm/console/user_list.h"

namespace qm::console::ui {

namespace {

QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Returns a read-only line edit with an object name. Its text changes only through Sync.
QLineEdit* ReadOnlyField(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  return e;
}

}  // namespace

// ---- Add group --------------------------------------------------------------------------------

CAddGroupDlg::CAddGroupDlg(std::function<bool(const std::string&)> take, QWidget* parent)
    : QDialog(parent), take_(std::move(take)), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("addGroupDialog"));
  setWindowTitle(Q(AddGroupModel::kCaption));
  edit_->setObjectName(QStringLiteral("groupNameEdit"));
  edit_->setMaxLength(static_cast<int>(AddGroupModel::kMaxName));
  edit_->setMinimumWidth(260);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  // OK starts disabled because the edit starts empty. After that it follows OkEnabled on every
  // text change.
  ok_->setEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Q(AddGroupModel::kPrompt), this));
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    ok_->setEnabled(AddGroupModel::OkEnabled(text.toStdString()));
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    const std::string name = edit_->text().toStdString();
    // OkEnabled is checked again before the callback, so take_ only sees names that pass it. If
    // take_ refuses a name, the dialog stays open with the text selected for retyping.
    if (!AddGroupModel::OkEnabled(name)) return;
    if (take_(name)) {
      accept();
    } else {
      edit_->setFocus();
      edit_->selectAll();
    }
  });
}

// ---- Change group -----------------------------------------------------------------------------

CChangeGroupDlg::CChangeGroupDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent),
      model_(ctx),
      list_(new QListWidget(this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      add_(new QPushButton(QStringLiteral("Add group..."), this)),
      delete_(new QPushButton(QStringLiteral("Delete group"), this)) {
  setObjectName(QStringLiteral("changeGroupDialog"));
  setWindowTitle(Q(ChangeGroupModel::kCaption));
  list_->setObjectName(QStringLiteral("groupList"));
  ok_->setObjectName(QStringLiteral("ok"));
  add_->setObjectName(QStringLiteral("addGroup"));
  delete_->setObjectName(QStringLiteral("deleteGroup"));
  ok_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  QWidget::setTabOrder(ok_, cancel);  // Cancel stands under OK, above the group buttons
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  buttons->addSpacing(12);
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  buttons->addStretch();
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(Q(ChangeGroupModel::kPrompt), this));
  left->addWidget(list_);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  resize(380, 260);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok_, &QPushButton::clicked, this, &CChangeGroupDlg::TryAccept);
  // Double-clicking a group tries to accept, just as OK does.
  connect(list_, &QListWidget::itemDoubleClicked, this, &CChangeGroupDlg::TryAccept);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (populating_) return;
    // Row -1 means no current item and reaches the model as nullopt.
    model_.Select(row < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(row)));
    Sync();
  });
  connect(add_, &QPushButton::clicked, this, [this] {
    // The prompt calls AddGroup from its own OK handler and closes only when that returns true.
    // The list is rebuilt only after such an accepted close.
    CAddGroupDlg dlg([this](const std::string& name) { return model_.AddGroup(name); }, this);
    if (dlg.exec() == QDialog::Accepted) Populate();
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    const auto before = model_.Groups().size();
    model_.DeleteSelected();
    // The list is rebuilt only when the group count changed, so a delete that removed nothing
    // keeps the list and its selection.
    if (model_.Groups().size() != before) Populate();
  });
  Populate();
}

void CChangeGroupDlg::Populate() {
  // populating_ blocks currentRowChanged while the list is cleared and refilled, so the model's
  // selection is not overwritten by the rows the widget passes through. The model's own selection
  // is then restored, or -1 when it has none.
  populating_ = true;
  list_->clear();
  for (const GroupChoice& g : model_.Groups()) {
    auto* item = new QListWidgetItem(ListImage(kImgGroup), QString::fromStdString(g.name));
    // Each item keeps its group id under Qt::UserRole.
    item->setData(Qt::UserRole, g.group_id);
    list_->addItem(item);
  }
  list_->setCurrentRow(model_.Selection() ? static_cast<int>(*model_.Selection()) : -1);
  populating_ = false;
  // Runs after the selection is restored, so OK and Delete match the model's selection.
  Sync();
}

void CChangeGroupDlg::Sync() {
  ok_->setEnabled(model_.OkEnabled());
  delete_->setEnabled(model_.DeleteEnabled());
}

void CChangeGroupDlg::TryAccept() {
  // Closes only when the model yields a group. The chosen group is kept in chosen_.
  if (auto g = model_.Accept()) {
    chosen_ = *g;
    accept();
  }
}

// ---- Access properties for multiple users ------------------------------------------------------

CMultiAccessDlg::CMultiAccessDlg(AppContext& ctx, std::vector<int> users, QWidget* parent)
    : QDialog(parent), ctx_(ctx), model_(ctx, std::move(users)) {
  setObjectName(QStringLiteral("multiAccessDialog"));
  setWindowTitle(Q(MultiAccessModel::kCaption));
  // All three radio buttons are set by Sync after every change, so the shown type always matches
  // the model.
  none_ = new QRadioButton(QStringLiteral("No control"), this);
  corporate_ = new QRadioButton(QStringLiteral("Corporate"), this);
  provider_ = new QRadioButton(QStringLiteral("Provider"), this);
  none_->setObjectName(QStringLiteral("noControl"));
  corporate_->setObjectName(QStringLiteral("corporate"));
  provider_->setObjectName(QStringLiteral("provider"));
  auto* type = new QGroupBox(QStringLiteral("Access control type"), this);
  auto* tl = new QVBoxLayout(type);
  tl->addWidget(none_);
  tl->addWidget(corporate_);
  tl->addWidget(provider_);

  traffic_box_ = new QCheckBox(QStringLiteral("Traffic control"), this);
  time_box_ = new QCheckBox(QStringLiteral("Time control"), this);
  traffic_box_->setObjectName(QStringLiteral("trafficControl"));
  time_box_->setObjectName(QStringLiteral("timeControl"));
  auto* options = new QGroupBox(QStringLiteral("Corporate options"), this);
  auto* ol = new QVBoxLayout(options);
  ol->addWidget(traffic_box_);
  ol->addWidget(time_box_);
  ol->addStretch();

  setup_ = new QGroupBox(QStringLiteral("Setup"), this);
  // Row by row, as Tab goes: each Change after its field.
  period_ = ReadOnlyField("periodField", setup_);
  change_period_ = new QPushButton(QStringLiteral("Change"), setup_);
  traffic_ = ReadOnlyField("trafficField", setup_);
  change_traffic_ = new QPushButton(QStringLiteral("Change"), setup_);
  time_ = ReadOnlyField("timeField", setup_);
  change_time_ = new QPushButton(QStringLiteral("Change"), setup_);
  change_period_->setObjectName(QStringLiteral("changePeriod"));
  change_traffic_->setObjectName(QStringLiteral("changeTraffic"));
  change_time_->setObjectName(QStringLiteral("changeTime"));
  auto* grid = new QGridLayout(setup_);
  grid->addWidget(new QLabel(QStringLiteral("Accounting period:"), setup_), 0, 0);
  grid->addWidget(period_, 0, 1);
  grid->addWidget(change_period_, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("Traffic limit:"), setup_), 1, 0);
  grid->addWidget(traffic_, 1, 1);
  grid->addWidget(change_traffic_, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Time limit:"), setup_), 2, 0);
  grid->addWidget(time_, 2, 1);
  grid->addWidget(change_time_, 2, 2);
  // Column 1 takes the spare width, so the value fields grow while the Change buttons keep their
  // size.
  grid->setColumnStretch(1, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* top = new QHBoxLayout;
  top->addWidget(type);
  top->addWidget(options);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(setup_);
  layout->addWidget(buttons);

  // Returns one click handler per access type, with the type captured by value.
  auto type_of = [this](AccessType t) {
    return [this, t] {
      model_.SetType(t);
      Sync();
    };
  };
  connect(none_, &QRadioButton::clicked, this, type_of(AccessType::NoControl));
  connect(corporate_, &QRadioButton::clicked, this, type_of(AccessType::Corporate));
  connect(provider_, &QRadioButton::clicked, this, type_of(AccessType::Provider));
  // Uses clicked rather than toggled, so the setChecked calls in Sync do not loop back into the
  // model.
  connect(traffic_box_, &QCheckBox::clicked, this, [this](bool on) {
    model_.SetTrafficControl(on);
    Sync();
  });
  connect(time_box_, &QCheckBox::clicked, this, [this](bool on) {
    model_.SetTimeControl(on);
    Sync();
  });
  connect(change_period_, &QPushButton::clicked, this, [this] {
    // The model and the fields change only when the chooser returns a value.
    if (auto p = ChooseAccountingPeriod(this, ctx_.Prompts(), model_.Period())) {
      model_.SetPeriod(*p);
      Sync();
    }
  });
  connect(change_traffic_, &QPushButton::clicked, this, [this] {
    // The unit text is passed to the limit prompt. The traffic and time buttons differ only in
    // that text and in the model field they read and write.
    if (auto v = ChooseLimit(this, ctx_.Prompts(), "Mbytes", model_.TrafficLimit())) {
      model_.SetTrafficLimit(*v);
      Sync();
    }
  });
  connect(change_time_, &QPushButton::clicked, this, [this] {
    if (auto v = ChooseLimit(this, ctx_.Prompts(), "Hrs", model_.TimeLimit())) {
      model_.SetTimeLimit(*v);
      Sync();
    }
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // The model's Accept decides whether the dialog may close; when it returns false the dialog
    // stays open.
    if (model_.Accept()) accept();
  });
  Sync();
}

// Maps an access type to its radio button. Any value other than Corporate or Provider gives the No
// control button.
QRadioButton* CMultiAccessDlg::TypeButton(AccessType type) const {
  switch (type) {
    case AccessType::Corporate:
      return corporate_;
    case AccessType::Provider:
      return provider_;
    default:
      return none_;
  }
}

// Redraws all of the state: check marks first, then enabled states, then field texts. When options
// are off, the whole Setup box is disabled, which also disables its children whatever the
// row-level calls below set.
void CMultiAccessDlg::Sync() {
  none_->setChecked(model_.Type() == AccessType::NoControl);
  corporate_->setChecked(model_.Type() == AccessType::Corporate);
  provider_->setChecked(model_.Type() == AccessType::Provider);
  traffic_box_->setEnabled(model_.OptionsEnabled());
  time_box_->setEnabled(model_.OptionsEnabled());
  traffic_box_->setChecked(model_.TrafficControl());
  time_box_->setChecked(model_.TimeControl());
  setup_->setEnabled(model_.OptionsEnabled());
  period_->setEnabled(model_.PeriodEnabled());
  change_period_->setEnabled(model_.PeriodEnabled());
  traffic_->setEnabled(model_.TrafficEnabled());
  change_traffic_->setEnabled(model_.TrafficEnabled());
  time_->setEnabled(model_.TimeEnabled());
  change_time_->setEnabled(model_.TimeEnabled());
  period_->setText(QString::fromStdString(model_.PeriodText()));
  traffic_->setText(QString::fromStdString(model_.TrafficText()));
  time_->setText(QString::fromStdString(model_.TimeText()));
}

// ---- Unmonitored users ------------------------------------------------------------------------

CUnmonitoredDlg::CUnmonitoredDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent),
      model_(ctx),
      list_(new QListWidget(this)),
      monitor_(new QPushButton(QStringLiteral("Monitor user"), this)) {
  setObjectName(QStringLiteral("unmonitoredDialog"));
  setWindowTitle(Q(UnmonitoredModel::kCaption));
  list_->setObjectName(QStringLiteral("unmonitoredList"));
  // Extended selection lets several users be picked with Shift or Ctrl. All of them go to the
  // model as row indices.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  monitor_->setObjectName(QStringLiteral("monitorUser"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  auto* tip = new QGroupBox(QStringLiteral("Tip"), this);
  auto* tip_text = new QLabel(Q(UnmonitoredModel::kTip), tip);
  tip_text->setWordWrap(true);
  auto* tl = new QVBoxLayout(tip);
  tl->addWidget(tip_text);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(monitor_);
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addWidget(tip);
  layout->addLayout(buttons);
  resize(380, 360);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    // Selection signals raised while Populate rebuilds the list are ignored.
    if (populating_) return;
    std::vector<size_t> rows;
    for (QListWidgetItem* item : list_->selectedItems())
      rows.push_back(static_cast<size_t>(list_->row(item)));
    model_.Select(rows);
    monitor_->setEnabled(model_.MonitorEnabled());
  });
  connect(monitor_, &QPushButton::clicked, this, [this] {
    // After the call, the list is rebuilt from the model, which also clears the widget's
    // selection.
    model_.MonitorSelected();
    Populate();
  });
  Populate();
}

void CUnmonitoredDlg::Populate() {
  // populating_ stays set while the list is cleared and refilled. The Monitor button's state is
  // then read from the model rather than from the widget's selection.
  populating_ = true;
  list_->clear();
  for (const UnmonitoredEntry& e : model_.Entries()) {
    auto* item = new QListWidgetItem(ListImage(kImgUser), QString::fromStdString(e.text));
    item->setData(Qt::UserRole, e.user_id);
    list_->addItem(item);
  }
  populating_ = false;
  monitor_->setEnabled(model_.MonitorEnabled());
}

}  // namespace qm::console::ui
