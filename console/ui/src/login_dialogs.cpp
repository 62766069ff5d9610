/*
 * Provides three Qt dialogs for login accounts. Each dialog is a thin view over a model object
 * that holds the state and makes the decisions. CLoginManagerDlg shows a tree of filters beside a
 * list of the model's rows, passes filter and selection changes to the model, and enables its
 * buttons from the model's answers. Create and Properties build a LoginDialogModel from the
 * manager's model, run CCreateLoginDlg over it, and refill the list only when it is accepted.
 * CCreateLoginDlg copies its widgets into the model (ToModel) before each model decision, then
 * mirrors the enabled states back (Sync). Its Browse button runs CBrowseUserDlg, which keeps group
 * and user indices on the tree items and lets its own model turn them into a pick.
 */
#include "qm/console/ui/login_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "qm/console/ui/bitmaps.h"

namespace qm::console::ui {

namespace {

// Item data roles above Qt::UserRole, clear of Qt's own roles. kGroupRole holds a group index in
// the browse tree but a group_id in the manager tree. kUserRole is -1 on group rows so they can be
// told apart from user rows.
constexpr int kKindRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;
constexpr int kUserRole = Qt::UserRole + 2;

// Creates a push button owned by parent, with its text and object name read as Latin-1 from the
// literals passed in.
QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromLatin1(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

// ---- Browse for user ----

CBrowseUserDlg::CBrowseUserDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent), model_(ctx), tree_(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("browseUserDialog"));
  setWindowTitle(Q(BrowseUserModel::kTitle));
  tree_->setObjectName(QStringLiteral("userTree"));
  tree_->setHeaderHidden(true);
  // The loop below reads Groups(), so the model is loaded first.
  model_.Load();
  for (size_t g = 0; g < model_.Groups().size(); ++g) {
    const auto& group = model_.Groups()[g];
    auto* gi = new QTreeWidgetItem(tree_, {Q(group.name)});
    gi->setIcon(0, ListImage(1));
    // Group rows and user rows both carry their group index, and a group row stores user -1.
    // Example: the third user of the second group stores group 1, user 2, while its group row
    // stores 1, -1.
    gi->setData(0, kGroupRole, static_cast<int>(g));
    gi->setData(0, kUserRole, -1);
    for (size_t u = 0; u < group.users.size(); ++u) {
      auto* ui = new QTreeWidgetItem(gi, {Q(group.users[u].name)});
      ui->setIcon(0, ListImage(0));
      ui->setData(0, kGroupRole, static_cast<int>(g));
      ui->setData(0, kUserRole, static_cast<int>(u));
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK goes to the overridden accept, so whether the dialog closes depends on the model's answer.
  connect(buttons, &QDialogButtonBox::accepted, this, &CBrowseUserDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Double-clicking a user row tries to accept. On a group row the lambda does nothing, and the
  // tree keeps its own expand handling.
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item->data(0, kUserRole).toInt() >= 0) accept();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_);
  layout->addWidget(buttons);
  resize(300, 380);
}

// Turns the current tree item into indices and lets model_.Ok decide the pick; with no current
// item both indices stay empty. picked_ is rewritten on every try and the dialog closes only when
// it holds a value, so a refused pick leaves the dialog open.
void CBrowseUserDlg::accept() {
  std::optional<size_t> group, user;
  if (QTreeWidgetItem* item = tree_->currentItem()) {
    // A group row yields a group with no user, because its stored user is -1.
    group = static_cast<size_t>(item->data(0, kGroupRole).toInt());
    const int u = item->data(0, kUserRole).toInt();
    if (u >= 0) user = static_cast<size_t>(u);
  }
  picked_ = model_.Ok(group, user);
  if (picked_) QDialog::accept();
}

// ---- Create login ----

CCreateLoginDlg::CCreateLoginDlg(LoginDialogModel& model, AppContext& ctx, QWidget* parent)
    : QDialog(parent), model_(model), ctx_(ctx) {
  setObjectName(QStringLiteral("createLoginDialog"));
  setWindowTitle(Q(LoginDialogModel::kTitle));

  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("loginName"));
  name_->setMaxLength(static_cast<int>(kLoginTextMax));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("password"));
  retype_ = new QLineEdit(this);
  retype_->setObjectName(QStringLiteral("retypePassword"));
  for (QLineEdit* e : {password_, retype_}) {
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(static_cast<int>(kLoginTextMax));
  }
  auto* login = new QGroupBox(QStringLiteral("Login"), this);
  auto* lf = new QFormLayout(login);
  lf->addRow(QStringLiteral("Login name"), name_);
  lf->addRow(QStringLiteral("Password"), password_);
  lf->addRow(QStringLiteral("Re-type password"), retype_);

  no_limit_ = new QRadioButton(QStringLiteral("No limit"), this);
  no_limit_->setObjectName(QStringLiteral("noLimit"));
  by_ip_ = new QRadioButton(QStringLiteral("By IP address"), this);
  by_ip_->setObjectName(QStringLiteral("byIp"));
  by_mac_ = new QRadioButton(QStringLiteral("By MAC address"), this);
  by_mac_->setObjectName(QStringLiteral("byMac"));
  ip_ = new AddressEdit(this);
  ip_->setObjectName(QStringLiteral("limitIp"));
  mac_ = new QLineEdit(this);
  mac_->setObjectName(QStringLiteral("limitMac"));
  mac_->setMaxLength(17);
  auto* limit = new QGroupBox(QStringLiteral("Limit Internet access point"), this);
  auto* lg = new QGridLayout(limit);
  lg->addWidget(no_limit_, 0, 0);
  lg->addWidget(by_ip_, 1, 0);
  lg->addWidget(ip_, 1, 1, Qt::AlignLeft);
  lg->addWidget(by_mac_, 2, 0);
  lg->addWidget(mac_, 2, 1);
  lg->setColumnStretch(1, 1);

  bind_ = new QCheckBox(QStringLiteral("Bind this login to existing user"), this);
  bind_->setObjectName(QStringLiteral("bindBox"));
  user_ = new QLineEdit(this);
  user_->setObjectName(QStringLiteral("boundUser"));
  // The bound user is not typed: the field is read-only and Sync writes it from model_.user_name.
  user_->setReadOnly(true);
  browse_ = Button("Browse for user...", "browseButton", this);
  auto* bindg = new QGroupBox(QStringLiteral("Bind login to existing user"), this);
  auto* bg = new QGridLayout(bindg);
  bg->addWidget(bind_, 0, 0, 1, 3);
  bg->addWidget(new QLabel(QStringLiteral("Bind to user"), this), 1, 0);
  bg->addWidget(user_, 1, 1);
  bg->addWidget(browse_, 1, 2);

  stats_ = new QCheckBox(QStringLiteral("Allow access to personal statistics"), this);
  stats_->setObjectName(QStringLiteral("statsBox"));
  guest_ = new QCheckBox(QStringLiteral("This is a guest user"), this);
  guest_->setObjectName(QStringLiteral("guestBox"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CCreateLoginDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(login);
  layout->addWidget(limit);
  layout->addWidget(bindg);
  layout->addWidget(stats_);
  layout->addWidget(guest_);
  layout->addWidget(buttons);

  // The fields from the model.
  name_->setText(Q(model_.name));
  password_->setText(Q(model_.password));
  retype_->setText(Q(model_.retype));
  no_limit_->setChecked(model_.limit == LoginDialogModel::Limit::None);
  by_ip_->setChecked(model_.limit == LoginDialogModel::Limit::ByIp);
  by_mac_->setChecked(model_.limit == LoginDialogModel::Limit::ByMac);
  ip_->SetField(model_.ip);
  mac_->setText(Q(model_.mac));
  bind_->setChecked(model_.bind);
  user_->setText(Q(model_.user_name));
  stats_->setChecked(model_.allowstats);
  guest_->setChecked(model_.guest);

  // These are connected only after the fields are filled, so the setChecked calls above run no
  // ToModel. Each toggle copies every widget into the model before Sync, because the enabled
  // states come from model predicates. Switching radios fires for the button turned off as well as
  // the one turned on.
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{no_limit_, by_ip_, by_mac_, bind_})
    connect(b, &QAbstractButton::toggled, this, [this] {
      ToModel();
      Sync();
    });
  connect(browse_, &QPushButton::clicked, this, &CCreateLoginDlg::Browse);
  // Sets the first enabled states from the loaded model before the dialog is shown.
  Sync();
}

// Copies every editable widget into the model. user_name is left alone because it changes only in
// the model, through TakeUser.
void CCreateLoginDlg::ToModel() {
  model_.name = S(name_->text());
  model_.password = S(password_->text());
  model_.retype = S(retype_->text());
  // by_ip_ wins over by_mac_, and the result is None when neither is checked. Example: with only
  // by_mac_ checked the result is ByMac.
  model_.limit = by_ip_->isChecked()    ? LoginDialogModel::Limit::ByIp
                 : by_mac_->isChecked() ? LoginDialogModel::Limit::ByMac
                                        : LoginDialogModel::Limit::None;
  model_.ip = ip_->Field();
  model_.mac = S(mac_->text());
  model_.bind = bind_->isChecked();
  model_.allowstats = stats_->isChecked();
  model_.guest = guest_->isChecked();
}

// Only the enabled states and the bound-user text are pushed back. Typed fields are not rewritten,
// so text being edited survives a Sync.
void CCreateLoginDlg::Sync() {
  name_->setEnabled(model_.NameEnabled());
  ip_->setEnabled(model_.IpEnabled());
  mac_->setEnabled(model_.MacEnabled());
  browse_->setEnabled(model_.BrowseEnabled());
  guest_->setEnabled(model_.GuestEnabled());
  user_->setText(Q(model_.user_name));
}

void CCreateLoginDlg::Browse() {
  // Each click makes a fresh picker, which loads its own model from ctx_.
  CBrowseUserDlg picker(ctx_, this);
  // Cancel, or an accepted dialog without a pick, leaves the model untouched.
  if (picker.exec() != QDialog::Accepted || !picker.Picked()) return;
  // ToModel runs first so TakeUser and Sync work on the fields as typed now, not as last copied.
  ToModel();
  model_.TakeUser(*picker.Picked());
  Sync();
}

// model_ is the caller's object, so what ToModel writes stays there even when Ok refuses and the
// dialog stays open.
void CCreateLoginDlg::accept() {
  ToModel();
  if (model_.Ok()) QDialog::accept();
}

// ---- Login manager ----

CLoginManagerDlg::CLoginManagerDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent), model_(ctx), ctx_(ctx) {
  setObjectName(QStringLiteral("loginManager"));
  setWindowTitle(Q(LoginManagerModel::kTitle));
  // Loaded before the tree is built, because the group items come from TreeGroups().
  model_.Load();

  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("groupTree"));
  tree_->setHeaderHidden(true);
  auto* root = new QTreeWidgetItem(tree_, {Q(LoginManagerModel::kAllGroups)});
  root->setIcon(0, ListImage(1));
  root->setData(0, kKindRole, LoginFilter::All);
  auto* nobind = new QTreeWidgetItem(root, {Q(LoginManagerModel::kNoBind)});
  nobind->setIcon(0, ListImage(1));
  nobind->setData(0, kKindRole, LoginFilter::NoBind);
  for (const LoginGroup& g : model_.TreeGroups()) {
    auto* item = new QTreeWidgetItem(root, {Q(g.name)});
    item->setIcon(0, ListImage(1));
    item->setData(0, kKindRole, LoginFilter::Group);
    item->setData(0, kGroupRole, g.group_id);
  }
  root->setExpanded(true);
  // The root is made current before the currentItemChanged connection exists, so no filter is sent
  // here. The first list comes from the FillList call at the end of the constructor.
  tree_->setCurrentItem(root);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("loginList"));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  // Several logins can be selected at once; the model receives all their rows and decides which
  // buttons apply.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({QStringLiteral("Login"), QStringLiteral("Bind to user"),
                          QStringLiteral("Bind Address"), QStringLiteral("Guest")});
  const int widths[] = {100, 160, 110, 50};
  for (int c = 0; c < 4; ++c) list_->header()->resizeSection(c, widths[c]);
  // Keeps the fixed column widths set above instead of stretching the Guest column.
  list_->header()->setStretchLastSection(false);

  create_ = Button("Create...", "createButton", this);
  remove_ = Button("Remove", "removeButton", this);
  properties_ = Button("Properties", "propertiesButton", this);
  auto* ok = Button("OK", "okButton", this);
  auto* cancel = Button("Cancel", "cancelButton", this);
  ok->setDefault(true);

  auto* right = new QVBoxLayout;
  right->addWidget(list_);
  auto* row = new QHBoxLayout;
  row->addWidget(create_);
  row->addWidget(remove_);
  row->addWidget(properties_);
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  auto* panes = new QHBoxLayout;
  panes->addWidget(tree_, 2);
  panes->addLayout(right, 5);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(panes);
  layout->addLayout(row);

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!item) return;
    LoginFilter f;
    f.kind = static_cast<LoginFilter::Kind>(item->data(0, kKindRole).toInt());
    // Items without kGroupRole (the all-groups root and the no-bind item) read back as 0 here.
    f.group_id = item->data(0, kGroupRole).toInt();
    model_.SetFilter(f);
    FillList();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // FillList's clear and inserts emit this signal. The guard keeps those half-built selections
    // out of the model, and FillList resets the selection itself afterwards.
    if (filling_) return;
    std::vector<size_t> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
      rows.push_back(static_cast<size_t>(list_->indexOfTopLevelItem(item)));
    model_.Select(rows);
    SyncButtons();
  });
  // Properties acts on the model's selected record, which the press that began the double-click
  // has already set through the selection signal.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Properties(); });
  connect(create_, &QPushButton::clicked, this, &CLoginManagerDlg::Create);
  connect(remove_, &QPushButton::clicked, this, &CLoginManagerDlg::Remove);
  connect(properties_, &QPushButton::clicked, this, &CLoginManagerDlg::Properties);
  connect(ok, &QPushButton::clicked, this, &CLoginManagerDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  FillList();
  resize(640, 400);
}

// Rebuilds the list from the model's rows for the current filter. It runs after a filter change
// and after a create, edit or remove succeeds.
void CLoginManagerDlg::FillList() {
  filling_ = true;
  list_->clear();
  for (const LoginListRow& r : model_.Rows()) {
    auto* item = new QTreeWidgetItem(list_, {Q(r.login), Q(r.user), Q(r.address), Q(r.guest)});
    item->setIcon(0, ListImage(0));
  }
  filling_ = false;
  // The rebuilt list has nothing selected, so the model's selection is emptied to match before the
  // buttons are synced.
  model_.Select({});
  SyncButtons();
}

void CLoginManagerDlg::SyncButtons() {
  remove_->setEnabled(model_.RemoveEnabled());
  properties_->setEnabled(model_.PropertiesEnabled());
}

void CLoginManagerDlg::Create() {
  // The create dialog edits a model built from the manager's model.
  LoginDialogModel d(model_);
  CCreateLoginDlg dlg(d, ctx_, this);
  if (dlg.exec() == QDialog::Accepted) FillList();
}

void CLoginManagerDlg::Properties() {
  auto record = model_.SelectedRecord();
  // With no selected record, no dialog opens.
  if (!record) return;
  LoginDialogModel d(model_, record);
  CCreateLoginDlg dlg(d, ctx_, this);
  if (dlg.exec() == QDialog::Accepted) FillList();
}

void CLoginManagerDlg::Remove() {
  // The list is refilled only when the model reports a removal.
  if (model_.Remove()) FillList();
}

void CLoginManagerDlg::accept() {
  // The dialog is disabled while Save runs, so input is not acted on mid-save. It closes as soon
  // as Save returns, with no result checked here.
  setEnabled(false);
  model_.Save();
  setEnabled(true);
  QDialog::accept();
}

}  // namespace qm::console::ui
