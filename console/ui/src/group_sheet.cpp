/*
 * Builds the group properties sheet: three tab pages (general, access, limits) that share one
 * GroupPropertiesModel owned by the sheet, plus the small add-user and rename dialogs. Each page
 * writes user edits straight into the model and redraws itself from the model in its Sync method.
 * The sheet calls a page's Sync when its tab becomes current, and pages also sync after their own
 * edits. OK calls the model's Accept and then closes the sheet; Cancel closes it without Accept.
 * F1 and the Help button both emit helpRequested with the help topic of the current page.
 */
#include "qm/console/ui/group_sheet.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "qm/console/ui/bitmaps.h"
#include "qm/console/ui/controls.h"
#include "qm/console/ui/limit_dlgs.h"
#include "qm/console/user_list.h"

namespace qm::console::ui {

namespace {

// Passes the length explicitly, so the view need not be null-terminated; the bytes are read as
// UTF-8.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Bold, at 1.2 times the label's current point size; for example, 9 pt becomes 10.8 pt.
QLabel* PageHeading(const char* text, QWidget* parent) {
  auto* heading = new QLabel(QString::fromLatin1(text), parent);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading->setFont(bold);
  return heading;
}

QLineEdit* ReadOnly(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  return e;
}

}  // namespace

// ---- Small dialogs ----------------------------------------------------------------------------

CAddUserToGroupDlg::CAddUserToGroupDlg(GroupPropertiesModel& model, QWidget* parent)
    : QDialog(parent), model_(model), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("addUserToGroupDialog"));
  setWindowTitle(Q(GroupPropertiesModel::kAddCaption));
  list_->setObjectName(QStringLiteral("candidates"));
  // Extended selection lets several candidates be added with one click.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  add_ = new QPushButton(QStringLiteral("Add user"), this);
  add_->setObjectName(QStringLiteral("addUser"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  auto* box = new QGroupBox(QStringLiteral("Users"), this);
  auto* bl = new QVBoxLayout(box);
  bl->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(add_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addLayout(buttons);
  resize(300, 320);

  // Collects the user ids that Fill stored under Qt::UserRole. An empty selection does nothing.
  // After adding, the list is rebuilt from Candidates() so it matches the model.
  auto add = [this] {
    std::vector<int> chosen;
    for (QListWidgetItem* item : list_->selectedItems())
      chosen.push_back(item->data(Qt::UserRole).toInt());
    if (chosen.empty()) return;
    model_.AddUsers(chosen);
    Fill();
  };
  connect(add_, &QPushButton::clicked, this, add);
  // A double-click runs the same add path as the button.
  connect(list_, &QListWidget::itemDoubleClicked, this, add);
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { add_->setEnabled(!list_->selectedItems().isEmpty()); });
  // Close accepts, but the opening page syncs after exec whatever the result, because adds were
  // already written to the model.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  Fill();
}

// Clears and rebuilds the list from the model, keeping each user id in the item data. Add is
// disabled because a freshly built list has no selection.
void CAddUserToGroupDlg::Fill() {
  list_->clear();
  for (const GroupMember& m : model_.Candidates()) {
    auto* item = new QListWidgetItem(QString::fromStdString(m.name), list_);
    item->setData(Qt::UserRole, m.user_id);
  }
  add_->setEnabled(false);
}

// Only collects a name, limited to kMaxGroupName characters; the caller reads Edit() after an
// accepted exec and does the rename.
CRenameGroupDlg::CRenameGroupDlg(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("renameGroupDialog"));
  setWindowTitle(Q(kRenameCaption));
  edit_->setObjectName(QStringLiteral("nameEdit"));
  edit_->setMaxLength(static_cast<int>(kMaxGroupName));
  edit_->setMinimumWidth(260);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Q(kRenamePrompt), this));
  layout->addWidget(edit_);
  layout->addWidget(buttons);
}

// ---- General ----------------------------------------------------------------------------------

CAdministratorGroupPPage::CAdministratorGroupPPage(GroupPropertiesModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("generalPage"));
  name_ = ReadOnly("name", this);
  descrip_ = new QLineEdit(this);
  descrip_->setObjectName(QStringLiteral("description"));
  // The description is capped at 254 characters.
  descrip_->setMaxLength(254);
  users_ = new QListWidget(this);
  users_->setObjectName(QStringLiteral("users"));
  users_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  add_ = new QPushButton(QStringLiteral("Add user..."), this);
  delete_ = new QPushButton(QStringLiteral("Delete user"), this);
  add_->setObjectName(QStringLiteral("addUser"));
  delete_->setObjectName(QStringLiteral("deleteUser"));

  auto* picture = new CTransparentPicture(this);
  picture->SetBitmap(NamedBitmap(QStringLiteral("179")));
  picture->setFixedSize(picture->sizeHint());
  auto* head = new QHBoxLayout;
  head->addWidget(picture);
  head->addSpacing(8);
  head->addWidget(PageHeading("General properties", this), 1);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Name:"), this), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Description:"), this), 1, 0);
  grid->addWidget(descrip_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Users:"), this), 2, 0, Qt::AlignTop);
  grid->addWidget(users_, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  grid->addLayout(buttons, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addLayout(grid, 1);

  // textEdited fires only on user typing, not on setText, so Sync writing the field never echoes
  // back into the model.
  connect(descrip_, &QLineEdit::textEdited, this,
          [this](const QString& t) { model_.SetDescription(t.toStdString()); });
  // Reports to the model whether any member is selected, then lets the model decide if Delete is
  // enabled.
  connect(users_, &QListWidget::itemSelectionChanged, this, [this] {
    model_.SetMemberSelection(!users_->selectedItems().isEmpty());
    delete_->setEnabled(model_.DeleteUserEnabled());
  });
  connect(add_, &QPushButton::clicked, this, [this] {
    CAddUserToGroupDlg dlg(model_, this);
    dlg.exec();
    Sync();
  });
  // Passes list row positions. These match model_.Members() only because Sync fills the list in
  // that same order. The page resyncs only when RemoveMembers reports true.
  connect(delete_, &QPushButton::clicked, this, [this] {
    std::vector<size_t> rows;
    for (QListWidgetItem* item : users_->selectedItems())
      rows.push_back(static_cast<size_t>(users_->row(item)));
    if (model_.RemoveMembers(rows)) Sync();
  });
  Sync();
}

void CAdministratorGroupPPage::Sync() {
  // Long texts show their beginning; the whole text is in the tip.
  const QString n = QString::fromStdString(model_.Name());
  // The text is set only when it differs, so a sync does not reset the cursor or scroll of an
  // unchanged field.
  if (name_->text() != n) {
    name_->setText(n);
    name_->setCursorPosition(0);
    name_->setToolTip(n);
  }
  const QString d = QString::fromStdString(model_.Description());
  if (descrip_->text() != d) {
    descrip_->setText(d);
    descrip_->setCursorPosition(0);
  }
  // Blocks signals while the list is rebuilt, so clearing it does not report an empty selection to
  // the model through itemSelectionChanged.
  const QSignalBlocker block(users_);
  users_->clear();
  for (const GroupMember& m : model_.Members()) {
    auto* item = new QListWidgetItem(ListImage(kImgUser), QString::fromStdString(m.name), users_);
    item->setToolTip(item->text());
  }
  // Even if the model allows deletion, Delete stays disabled while the list is empty.
  delete_->setEnabled(model_.DeleteUserEnabled() && users_->count() > 0);
}

// ---- Access -----------------------------------------------------------------------------------

CAdministratorGroupPAccess::CAdministratorGroupPAccess(GroupPropertiesModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("accessPage"));
  // Parallel arrays indexed by mode number 0 to 2; the loop index m is the value passed to
  // SetMode.
  const char* names[] = {"No control", "Corporate", "Provider"};
  const char* ids[] = {"noControl", "corporate", "provider"};
  auto* type = new QGroupBox(QStringLiteral("Access control type"), this);
  auto* tl = new QVBoxLayout(type);
  for (int m = 0; m < 3; ++m) {
    modes_[m] = new QRadioButton(QString::fromLatin1(names[m]), type);
    modes_[m]->setObjectName(QString::fromLatin1(ids[m]));
    tl->addWidget(modes_[m]);
    // m is captured by value, so each button keeps its own mode number.
    connect(modes_[m], &QRadioButton::clicked, this, [this, m] {
      model_.SetMode(m);
      Sync();
    });
  }
  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("accessState"));
  icon_ = new QLabel(this);
  auto* state = new QGroupBox(QStringLiteral("Access state"), this);
  auto* sl = new QHBoxLayout(state);
  sl->addWidget(icon_);
  sl->addWidget(state_, 1);
  block_ = new QCheckBox(QStringLiteral("Block group imminently"), this);
  block_->setObjectName(QStringLiteral("blockGroup"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageHeading("Access properties", this));
  layout->addWidget(type);
  layout->addWidget(state);
  layout->addWidget(block_);
  layout->addStretch();
  // clicked fires only on user action, so setChecked in Sync does not re-enter this handler.
  connect(block_, &QCheckBox::clicked, this, [this](bool on) {
    model_.SetBlock(on);
    Sync();
  });
}

void CAdministratorGroupPAccess::Sync() {
  // Checks the radio button whose index equals the model's mode.
  for (int m = 0; m < 3; ++m) modes_[m]->setChecked(model_.Mode() == m);
  block_->setEnabled(model_.BlockEnabled());
  block_->setChecked(model_.BlockChecked());
  state_->setText(Q(model_.AccessText()));
  // The state icon follows BlockChecked, not the chosen mode.
  icon_->setPixmap(ListImage(model_.BlockChecked() ? kImgBlocked : kImgAllowed).pixmap(32, 32));
}

// ---- Limits -----------------------------------------------------------------------------------

CAdministratorGroupPLimits::CAdministratorGroupPLimits(GroupPropertiesModel& model, AppContext& ctx,
                                                       QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("limitsPage"));
  auto* fixed = new QGroupBox(QStringLiteral("Fixed limits within accounting period"), this);
  // Row by row, as Tab goes: each Change after its field.
  period_ = ReadOnly("periodField", fixed);
  // Widgets are created field then button, row by row, because creation order is the default Tab
  // order.
  change_period_ = new QPushButton(QStringLiteral("Change"), fixed);
  traffic_ = ReadOnly("trafficField", fixed);
  traffic_->setAlignment(Qt::AlignRight);
  change_traffic_ = new QPushButton(QStringLiteral("Change"), fixed);
  change_period_->setObjectName(QStringLiteral("changePeriod"));
  change_traffic_->setObjectName(QStringLiteral("changeTraffic"));
  auto* grid = new QGridLayout(fixed);
  grid->addWidget(new QLabel(QStringLiteral("Accounting period"), fixed), 0, 0);
  grid->addWidget(period_, 0, 1);
  grid->addWidget(change_period_, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("Traffic limit, Mb"), fixed), 1, 0);
  grid->addWidget(traffic_, 1, 1);
  grid->addWidget(change_traffic_, 1, 2);
  grid->setColumnStretch(1, 1);
  // The rates box edits model_.Rates() directly; its changed signal is not connected here.
  rates_ = new CRatesBox(model_.Rates(), ctx.Prompts(), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fixed);
  layout->addWidget(rates_);
  layout->addStretch();

  // ctx is captured by reference, so it must outlive this page. A cancelled dialog returns no
  // value and leaves the model untouched.
  connect(change_period_, &QPushButton::clicked, this, [this, &ctx] {
    if (auto p = ChooseAccountingPeriod(this, ctx.Prompts(), model_.Period())) {
      model_.ChangePeriod(*p);
      Sync();
    }
  });
  connect(change_traffic_, &QPushButton::clicked, this, [this, &ctx] {
    if (auto v = ChooseLimit(this, ctx.Prompts(), "Mb", model_.TrafficLimit())) {
      model_.ChangeTrafficLimit(*v);
      Sync();
    }
  });
}

void CAdministratorGroupPLimits::Sync() {
  // One flag enables or disables all four fixed-limit widgets. The texts are refreshed either way,
  // and the rates box is switched separately by RatesEnabled.
  const bool fixed = model_.LimitsEnabled();
  for (QWidget* w :
       std::initializer_list<QWidget*>{period_, traffic_, change_period_, change_traffic_})
    w->setEnabled(fixed);
  period_->setText(QString::fromStdString(model_.PeriodText()));
  traffic_->setText(QString::fromStdString(model_.TrafficLimitText()));
  rates_->SetActive(model_.RatesEnabled());
}

// ---- The sheet --------------------------------------------------------------------------------

CGroupPropertiesSheet::CGroupPropertiesSheet(AppContext& ctx, int group_id, QWidget* parent)
    : QDialog(parent), model_(ctx, group_id), tabs_(new QTabWidget(this)) {
  setObjectName(QStringLiteral("groupPropertiesSheet"));
  setWindowTitle(Q(GroupPropertiesModel::kCaption));
  tabs_->setObjectName(QStringLiteral("pages"));
  // The pages hold references to model_, which is a member of this sheet.
  general_ = new CAdministratorGroupPPage(model_, tabs_);
  access_ = new CAdministratorGroupPAccess(model_, tabs_);
  limits_ = new CAdministratorGroupPLimits(model_, ctx, tabs_);
  QWidget* const pages[] = {general_, access_, limits_};
  // Captions come from GroupPages() by position, so the page order here must match the GroupPage
  // enum that PageChanged casts the index to.
  for (size_t i = 0; i < std::size(pages); ++i) tabs_->addTab(pages[i], Q(GroupPages()[i].caption));

  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  resize(470, 460);

  // The signal is connected after the tabs are added, so the first page does not get a PageChanged
  // call and relies on the Sync in its own constructor.
  connect(tabs_, &QTabWidget::currentChanged, this, &CGroupPropertiesSheet::PageChanged);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          [this] { emit helpRequested(GroupPages()[static_cast<size_t>(current_)].help_topic); });
  // The model commits before the dialog closes; the caller refreshes the frame when exec returns
  // Accepted.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    model_.Accept();
    accept();
  });
}

void CGroupPropertiesSheet::PageChanged(int index) {
  // currentChanged reports -1 when the tab widget has no current page.
  if (index < 0) return;
  current_ = index;
  model_.ShowPage(static_cast<GroupPage>(index));
  // Only the page being shown is redrawn, so a page picks up model changes made on other pages
  // when it is opened.
  switch (static_cast<GroupPage>(index)) {
    case GroupPage::General:
      general_->Sync();
      break;
    case GroupPage::Access:
      access_->Sync();
      break;
    case GroupPage::Limits:
      limits_->Sync();
      break;
  }
}

void CGroupPropertiesSheet::keyPressEvent(QKeyEvent* e) {
  // F1 is handled here and not passed on; every other key goes to QDialog, which keeps Esc and
  // Enter working.
  if (e->key() == Qt::Key_F1) {
    emit helpRequested(GroupPages()[static_cast<size_t>(current_)].help_topic);
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace qm::console::ui
