/*
 * Builds the user properties dialog: five tab pages and three small entry dialogs, all reading and
 * writing one UserPropertiesModel that the sheet owns. Each widget forwards user edits straight
 * into the model through a signal lambda. Each page's Sync() reads the model back into its
 * widgets, so a page shows whatever the model decided, including refused or adjusted changes. When
 * the tab changes, the sheet asks the model to LeavePage the old page, then calls ShowPage and
 * SyncPage for the new one; a refused leave puts the old tab back. The entry dialogs close on OK
 * only when the matching model call returns true.
 */
#include "qm/console/ui/user_sheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "qm/console/ui/bitmaps.h"
#include "qm/console/ui/controls.h"
#include "qm/console/ui/limit_dlgs.h"
#include "qm/console/ui/user_dlgs.h"
#include "qm/console/user_list.h"

namespace qm::console::ui {

namespace {

// Converts using the view's explicit size, so the text needs no terminating null and may contain
// embedded nulls.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The object name lets findChild-based lookups such as Field() reach the edit; the parent widget
// owns it.
QLineEdit* ReadOnly(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  return e;
}

// A small "..." button that opens a change dialog next to a read-only field.
QToolButton* PictureButton(const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(QStringLiteral("..."));
  b->setToolTip(QStringLiteral("Change"));
  return b;
}

// Zero margins keep the field aligned with plain fields in the same form; stretch 1 lets the field
// take all spare width while the button keeps its own size.
QHBoxLayout* WithButton(QLineEdit* field, QToolButton* button) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(field, 1);
  row->addWidget(button);
  return row;
}

// Bold at 1.2 times the inherited point size, so a 9 pt default font becomes 10.8 pt.
QLabel* PageHeading(const char* text, QWidget* parent) {
  auto* heading = new QLabel(QString::fromLatin1(text), parent);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading->setFont(bold);
  return heading;
}

// Only rejected is wired here, so Cancel always closes; each caller wires accepted itself so that
// OK closes only when the model accepts the input.
QDialogButtonBox* OkCancel(QDialog* dlg) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  return buttons;
}

}  // namespace

// ---- The pages' dialogs -----------------------------------------------------------------------

CChangeIpDlg::CChangeIpDlg(UserPropertiesModel& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("changeIpDialog"));
  setWindowTitle(QStringLiteral("Change IP Address"));
  auto* row = new QHBoxLayout;
  // One edit per element of octets_, with a dot label in front of every edit except the first.
  for (size_t i = 0; i < octets_.size(); ++i) {
    octets_[i] = new QLineEdit(this);
    octets_[i]->setObjectName(QStringLiteral("octet%1").arg(i));
    // The validator limits typing to 0..255, but an empty or partly typed field is still allowed,
    // so ChangeIp receives raw text and makes the final check.
    octets_[i]->setValidator(new QIntValidator(0, 255, octets_[i]));
    octets_[i]->setMaxLength(3);
    octets_[i]->setFixedWidth(48);
    octets_[i]->setAlignment(Qt::AlignCenter);
    if (i) row->addWidget(new QLabel(QStringLiteral("."), this));
    row->addWidget(octets_[i]);
  }
  row->addStretch();
  auto* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter new IP address"), this));
  layout->addLayout(row);
  layout->addWidget(buttons);
  // Captures the model by reference, so the model must outlive the dialog; callers create this
  // dialog on the stack inside their own slot.
  connect(buttons, &QDialogButtonBox::accepted, this, [this, &model] {
    std::array<std::string, 4> fields;
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = octets_[i]->text().toStdString();
    // On a false result the dialog stays open with the typed octets intact, so the user can
    // correct them.
    if (model.ChangeIp(fields)) accept();
  });
}

CChangeMacDlg::CChangeMacDlg(UserPropertiesModel& model, QWidget* parent)
    : QDialog(parent), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("changeMacDialog"));
  setWindowTitle(QStringLiteral("Change MAC address"));
  edit_->setObjectName(QStringLiteral("macEdit"));
  edit_->setMinimumWidth(200);
  auto* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter new MAC address"), this));
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this, &model] {
    // The MAC edit has no validator or mask, so any text reaches ChangeMac and the model alone
    // decides whether to close.
    if (model.ChangeMac(edit_->text().toStdString())) accept();
  });
}

CAddTimeRangeDlg::CAddTimeRangeDlg(UserPropertiesModel& model, QWidget* parent)
    : QDialog(parent),
      day_(new QComboBox(this)),
      since_(new QTimeEdit(this)),
      until_(new QTimeEdit(this)) {
  setObjectName(QStringLiteral("addTimeRangeDialog"));
  setWindowTitle(QStringLiteral("Add time range"));
  day_->setObjectName(QStringLiteral("dayCombo"));
  // Items are built from DayName(1) to DayName(7), so combo index 0 holds DayName(1); the index -1
  // that follows leaves no day chosen at first.
  for (int d = 1; d <= 7; ++d) day_->addItem(Q(DayName(d)));
  day_->setCurrentIndex(-1);
  // The same HH:mm:ss format is used for display and for the text sent to the model, so 9:05 is
  // shown and sent as "09:05:00".
  for (QTimeEdit* t : {since_, until_}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  since_->setObjectName(QStringLiteral("since"));
  until_->setObjectName(QStringLiteral("until"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Day"), day_);
  form->addRow(QStringLiteral("Since time"), since_);
  form->addRow(QStringLiteral("Until time"), until_);
  auto* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this, &model] {
    const int d = day_->currentIndex();
    const auto text = [](QTimeEdit* t) {
      return t->time().toString(QStringLiteral("HH:mm:ss")).toStdString();
    };
    // Sends the 0-based combo index; -1, meaning no day was picked, becomes nullopt so the model
    // can reject the range and keep the dialog open.
    if (model.AddRange(d < 0 ? std::nullopt : std::optional<int>(d), text(since_), text(until_)))
      accept();
  });
}

// ---- General ----------------------------------------------------------------------------------

CAdministratorUserPPage::CAdministratorUserPPage(UserPropertiesModel& model, AppContext& ctx,
                                                 QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("generalPage"));
  fullname_ = new QLineEdit(this);
  fullname_->setObjectName(QStringLiteral("fullName"));
  // Full name and description are capped at 254 characters while typing.
  fullname_->setMaxLength(254);
  descrip_ = new QLineEdit(this);
  descrip_->setObjectName(QStringLiteral("description"));
  descrip_->setMaxLength(254);
  // Made in the order of the form, which Tab follows: each small button after its field.
  username_ = ReadOnly("userName", this);
  domain_ = ReadOnly("domain", this);
  group_ = ReadOnly("group", this);
  group_btn_ = PictureButton("changeGroup", this);
  station_ = ReadOnly("station", this);
  ip_ = ReadOnly("ip", this);
  ip_btn_ = PictureButton("changeIp", this);
  mac_ = ReadOnly("mac", this);
  mac_btn_ = PictureButton("changeMac", this);
  type_ = ReadOnly("userType", this);
  login_ = ReadOnly("login", this);

  // The picture is fixed to its size hint so the heading row cannot stretch it.
  auto* picture = new CTransparentPicture(this);
  picture->SetBitmap(NamedBitmap(QStringLiteral("151")));
  picture->setFixedSize(picture->sizeHint());
  auto* head = new QHBoxLayout;
  head->addWidget(picture);
  head->addSpacing(8);
  head->addWidget(PageHeading("General properties", this), 1);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Full name:"), fullname_);
  form->addRow(QStringLiteral("Description:"), descrip_);
  form->addRow(QStringLiteral("Username:"), username_);
  form->addRow(QStringLiteral("Domain:"), domain_);
  form->addRow(QStringLiteral("Group:"), WithButton(group_, group_btn_));
  form->addRow(QStringLiteral("Workstation:"), station_);
  form->addRow(QStringLiteral("IP Address:"), WithButton(ip_, ip_btn_));
  form->addRow(QStringLiteral("MAC Address:"), WithButton(mac_, mac_btn_));
  form->addRow(QStringLiteral("User type:"), type_);
  form->addRow(QStringLiteral("Login:"), login_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addLayout(form);
  layout->addStretch();

  // textEdited fires only for user edits, not for setText, so Sync() writing these fields does not
  // feed back into the model.
  connect(fullname_, &QLineEdit::textEdited, this,
          [this](const QString& t) { model_.SetFullName(t.toStdString()); });
  connect(descrip_, &QLineEdit::textEdited, this,
          [this](const QString& t) { model_.SetDescription(t.toStdString()); });
  // The model changes only if the group dialog is accepted, but Sync runs either way so the field
  // always matches the model.
  connect(group_btn_, &QToolButton::clicked, this, [this, &ctx] {
    CChangeGroupDlg dlg(ctx, this);
    if (dlg.exec() == QDialog::Accepted) model_.SetGroup(dlg.Chosen());
    Sync();
  });
  // The IP dialog updates the model itself on OK; the Sync afterwards refreshes the field whether
  // the dialog was accepted or cancelled.
  connect(ip_btn_, &QToolButton::clicked, this, [this] {
    CChangeIpDlg dlg(model_, this);
    dlg.exec();
    Sync();
  });
  connect(mac_btn_, &QToolButton::clicked, this, [this] {
    CChangeMacDlg dlg(model_, this);
    dlg.exec();
    Sync();
  });
  // Fills the fields at construction; the sheet calls Sync again each time the page is shown.
  Sync();
}

// Searches all descendants by object name, for example "ip" or "login", and returns null when no
// QLineEdit has that name.
QLineEdit* CAdministratorUserPPage::Field(const char* name) const {
  return findChild<QLineEdit*>(QString::fromLatin1(name));
}

// Copies every model value into its field.
void CAdministratorUserPPage::Sync() {
  auto set = [](QLineEdit* e, const std::string& text) {
    const QString t = QString::fromStdString(text);
    // Skipping unchanged text avoids setText, which would move the caret of a field the user is
    // currently typing in.
    if (e->text() != t) e->setText(t);
  };
  set(fullname_, model_.FullName());
  set(descrip_, model_.Description());
  set(username_, model_.UserName());
  set(domain_, model_.Domain());
  set(group_, model_.GroupName());
  set(station_, model_.StationName());
  set(ip_, model_.IpText());
  set(mac_, model_.MacText());
  set(type_, model_.UserType());
  set(login_, model_.Login());
}

// ---- Access -----------------------------------------------------------------------------------

CAdministratorUserPAccess::CAdministratorUserPAccess(UserPropertiesModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("accessPage"));
  none_ = new QRadioButton(QStringLiteral("No control"), this);
  corporate_ = new QRadioButton(QStringLiteral("Corporate"), this);
  provider_ = new QRadioButton(QStringLiteral("Provider"), this);
  none_->setObjectName(QStringLiteral("noControl"));
  corporate_->setObjectName(QStringLiteral("corporate"));
  provider_->setObjectName(QStringLiteral("provider"));
  traffic_ = new QCheckBox(QStringLiteral("Traffic control"), this);
  time_ = new QCheckBox(QStringLiteral("Time control "), this);
  traffic_->setObjectName(QStringLiteral("trafficControl"));
  time_->setObjectName(QStringLiteral("timeControl"));
  auth_ = new QCheckBox(QStringLiteral("Require authentication"), this);
  block_ = new QCheckBox(QStringLiteral("Block user imminently"), this);
  auth_->setObjectName(QStringLiteral("requireAuth"));
  block_->setObjectName(QStringLiteral("blockUser"));
  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("accessState"));
  icon_ = new QLabel(this);

  auto* type = new QGroupBox(QStringLiteral("Access control type"), this);
  auto* tl = new QVBoxLayout(type);
  tl->addWidget(none_);
  tl->addWidget(corporate_);
  tl->addWidget(provider_);
  auto* options = new QGroupBox(QStringLiteral("Corporate type options"), this);
  auto* ol = new QVBoxLayout(options);
  ol->addWidget(traffic_);
  ol->addWidget(time_);
  ol->addStretch();
  auto* state = new QGroupBox(QStringLiteral("Access state"), this);
  auto* sl = new QHBoxLayout(state);
  sl->addWidget(icon_);
  sl->addWidget(state_, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(type);
  top->addWidget(options);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageHeading("Access properties", this));
  layout->addLayout(top);
  layout->addWidget(state);
  layout->addWidget(auth_);
  layout->addWidget(block_);
  layout->addStretch();

  // Makes one slot per access type; each slot resyncs because the enabled state of the options and
  // the access text depend on the type.
  auto type_of = [this](AccessType t) {
    return [this, t] {
      model_.SetType(t);
      Sync();
    };
  };
  connect(none_, &QRadioButton::clicked, this, type_of(AccessType::NoControl));
  connect(corporate_, &QRadioButton::clicked, this, type_of(AccessType::Corporate));
  connect(provider_, &QRadioButton::clicked, this, type_of(AccessType::Provider));
  connect(traffic_, &QCheckBox::clicked, this, [this](bool on) {
    model_.SetTrafficControl(on);
    Sync();
  });
  connect(time_, &QCheckBox::clicked, this, [this](bool on) {
    model_.SetTimeControl(on);
    Sync();
  });
  // Blocking resyncs so the access state text and icon reflect the new setting at once.
  connect(block_, &QCheckBox::clicked, this, [this](bool on) {
    model_.SetBlock(on);
    Sync();
  });
  // Unlike the other controls, this slot does not call Sync, so the page is not refreshed after
  // the change.
  connect(auth_, &QCheckBox::clicked, this, [this](bool on) { model_.SetAuthReq(on); });
}

// Any value other than Corporate or Provider maps to the No control button.
QRadioButton* CAdministratorUserPAccess::TypeButton(AccessType type) const {
  switch (type) {
    case AccessType::Corporate:
      return corporate_;
    case AccessType::Provider:
      return provider_;
    default:
      return none_;
  }
}

void CAdministratorUserPAccess::Sync() {
  // No radio stands checked for a mode the page does not know.
  for (QRadioButton* r : {none_, corporate_, provider_}) r->setAutoExclusive(false);
  none_->setChecked(model_.Type() == AccessType::NoControl);
  corporate_->setChecked(model_.Type() == AccessType::Corporate);
  provider_->setChecked(model_.Type() == AccessType::Provider);
  // Restored so that user clicks still switch between the three buttons.
  for (QRadioButton* r : {none_, corporate_, provider_}) r->setAutoExclusive(true);
  // Both options share one enable flag but keep their checked state from the model even while
  // disabled.
  traffic_->setEnabled(model_.OptionsEnabled());
  time_->setEnabled(model_.OptionsEnabled());
  traffic_->setChecked(model_.TrafficControl());
  time_->setChecked(model_.TimeControl());
  block_->setEnabled(model_.BlockEnabled());
  block_->setChecked(model_.BlockChecked());
  auth_->setChecked(model_.AuthReq());
  state_->setText(Q(model_.AccessText()));
  // Picks the blocked or allowed list image by Denied() and renders it at 32x32.
  icon_->setPixmap(ListImage(model_.Denied() ? kImgBlocked : kImgAllowed).pixmap(32, 32));
}

// ---- Limits -----------------------------------------------------------------------------------

CAdministratorUserPLimits::CAdministratorUserPLimits(UserPropertiesModel& model, AppContext& ctx,
                                                     QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("limitsPage"));
  auto* fixed = new QGroupBox(QStringLiteral("Fixed limits within accounting period"), this);
  // Row by row, as Tab goes: each Change after its field.
  period_ = ReadOnly("periodField", fixed);
  change_period_ = new QPushButton(QStringLiteral("Change"), fixed);
  traffic_ = ReadOnly("trafficField", fixed);
  change_traffic_ = new QPushButton(QStringLiteral("Change"), fixed);
  time_ = ReadOnly("timeField", fixed);
  change_time_ = new QPushButton(QStringLiteral("Change"), fixed);
  // Figures line up on the right, as the price below.
  traffic_->setAlignment(Qt::AlignRight);
  time_->setAlignment(Qt::AlignRight);
  change_period_->setObjectName(QStringLiteral("changePeriod"));
  change_traffic_->setObjectName(QStringLiteral("changeTraffic"));
  change_time_->setObjectName(QStringLiteral("changeTime"));
  auto* grid = new QGridLayout(fixed);
  grid->addWidget(new QLabel(QStringLiteral("Accounting period"), fixed), 0, 0);
  grid->addWidget(period_, 0, 1);
  grid->addWidget(change_period_, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("Traffic limit, Mb"), fixed), 1, 0);
  grid->addWidget(traffic_, 1, 1);
  grid->addWidget(change_traffic_, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Time limit, Hr"), fixed), 2, 0);
  grid->addWidget(time_, 2, 1);
  grid->addWidget(change_time_, 2, 2);
  // Column 1 holds the values, so it takes all spare width and the labels and Change buttons keep
  // their sizes.
  grid->setColumnStretch(1, 1);
  rates_ = new CRatesBox(model_.Rates(), ctx.Prompts(), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fixed);
  layout->addWidget(rates_);
  layout->addStretch();

  connect(change_period_, &QPushButton::clicked, this, [this, &ctx] {
    // An empty optional means the chooser was cancelled, so neither the model nor the page is
    // touched.
    if (auto p = ChooseAccountingPeriod(this, ctx.Prompts(), model_.Period())) {
      model_.ChangePeriod(*p);
      Sync();
    }
  });
  connect(change_traffic_, &QPushButton::clicked, this, [this, &ctx] {
    // The unit string "Mb" and the current limit are passed to the chooser; the time limit below
    // uses "Hr" the same way.
    if (auto v = ChooseLimit(this, ctx.Prompts(), "Mb", model_.TrafficLimit())) {
      model_.ChangeTrafficLimit(*v);
      Sync();
    }
  });
  connect(change_time_, &QPushButton::clicked, this, [this, &ctx] {
    if (auto v = ChooseLimit(this, ctx.Prompts(), "Hr", model_.TimeLimit())) {
      model_.ChangeTimeLimit(*v);
      Sync();
    }
  });
}

// Each value field and its Change button share one enable flag, so a disabled limit cannot be
// edited.
void CAdministratorUserPLimits::Sync() {
  period_->setEnabled(model_.PeriodEnabled());
  change_period_->setEnabled(model_.PeriodEnabled());
  traffic_->setEnabled(model_.TrafficLimitEnabled());
  change_traffic_->setEnabled(model_.TrafficLimitEnabled());
  time_->setEnabled(model_.TimeLimitEnabled());
  change_time_->setEnabled(model_.TimeLimitEnabled());
  // Texts come preformatted from the model; this page does no number formatting itself.
  period_->setText(QString::fromStdString(model_.PeriodText()));
  traffic_->setText(QString::fromStdString(model_.TrafficLimitText()));
  time_->setText(QString::fromStdString(model_.TimeLimitText()));
  rates_->SetActive(model_.RatesEnabled());
}

// ---- Time -------------------------------------------------------------------------------------

CAdministratorUserPTime::CAdministratorUserPTime(UserPropertiesModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("timePage"));
  grant_ = new QRadioButton(QStringLiteral("Grant access"), this);
  deny_ = new QRadioButton(QStringLiteral("Deny access"), this);
  grant_->setObjectName(QStringLiteral("grant"));
  deny_->setObjectName(QStringLiteral("deny"));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("rangeList"));
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->setHeaderLabels(
      {QStringLiteral("Day"), QStringLiteral("Since time"), QStringLiteral("Until time")});
  // Each of the three columns starts at 85 pixels wide.
  for (int c = 0; c < 3; ++c) list_->setColumnWidth(c, 85);
  add_ = new QPushButton(QStringLiteral("Add range"), this);
  delete_ = new QPushButton(QStringLiteral("Delete range"), this);
  add_->setObjectName(QStringLiteral("addRange"));
  delete_->setObjectName(QStringLiteral("deleteRange"));
  auto* ranges = new QGroupBox(QStringLiteral("Specify time ranges please"), this);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  buttons->addStretch();
  auto* rl = new QHBoxLayout(ranges);
  rl->addWidget(list_, 1);
  rl->addLayout(buttons);
  auto* radios = new QHBoxLayout;
  radios->addWidget(grant_);
  radios->addWidget(deny_);
  radios->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(radios);
  layout->addWidget(ranges, 1);

  // Grant and deny only set the model flag; the page is not resynced afterwards.
  connect(grant_, &QRadioButton::clicked, this, [this] { model_.SetDeny(false); });
  connect(deny_, &QRadioButton::clicked, this, [this] { model_.SetDeny(true); });
  connect(add_, &QPushButton::clicked, this, [this] {
    CAddTimeRangeDlg dlg(model_, this);
    dlg.exec();
    Sync();
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    const QModelIndex current = list_->currentIndex();
    // A current index can remain after the selection has been cleared, so a row counts as chosen
    // only when its item is also selected; otherwise nullopt goes to the model.
    const bool chosen = current.isValid() && list_->currentItem()->isSelected();
    // The row number equals the index into model_.Ranges() because Sync adds items in that order;
    // for example, the third row deletes range 2.
    model_.DeleteRange(chosen ? std::optional<size_t>(static_cast<size_t>(current.row()))
                              : std::nullopt);
    Sync();
  });
}

// Rebuilds the whole list from the model each time, so any selection in the list is lost.
void CAdministratorUserPTime::Sync() {
  const bool on = model_.TimeEnabled();
  // The braced list mixes pointer types, so std::initializer_list<QWidget*> must be named for the
  // range-for to compile.
  for (QWidget* w : std::initializer_list<QWidget*>{grant_, deny_, list_, add_, delete_})
    w->setEnabled(on);
  grant_->setChecked(!model_.Deny());
  deny_->setChecked(model_.Deny());
  list_->clear();
  for (const TimeRange& r : model_.Ranges()) {
    auto* item = new QTreeWidgetItem(
        {Q(DayName(r.day)), QString::fromStdString(r.start), QString::fromStdString(r.stop)});
    list_->addTopLevelItem(item);
  }
}

// ---- Protocols --------------------------------------------------------------------------------

CAdministratorUserPProtocol::CAdministratorUserPProtocol(UserPropertiesModel& model,
                                                         QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("protocolsPage"));
  allow_ = new QRadioButton(QStringLiteral("Allow protocols"), this);
  disallow_ = new QRadioButton(QStringLiteral("Disallow protocols"), this);
  allow_->setObjectName(QStringLiteral("allow"));
  disallow_->setObjectName(QStringLiteral("disallow"));
  selected_ = new QListWidget(this);
  available_ = new QListWidget(this);
  selected_->setObjectName(QStringLiteral("selected"));
  available_->setObjectName(QStringLiteral("available"));
  to_selected_ = new QPushButton(QStringLiteral("<<"), this);
  to_available_ = new QPushButton(QStringLiteral(">>"), this);
  to_selected_->setObjectName(QStringLiteral("toSelected"));
  to_available_->setObjectName(QStringLiteral("toAvailable"));
  auto* group = new QGroupBox(QStringLiteral("Protocols"), this);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Selected"), group));
  left->addWidget(selected_);
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  middle->addWidget(to_selected_);
  middle->addWidget(to_available_);
  middle->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Available"), group));
  right->addWidget(available_);
  auto* gl = new QHBoxLayout(group);
  gl->addLayout(left, 1);
  gl->addLayout(middle);
  gl->addLayout(right, 1);
  auto* radios = new QHBoxLayout;
  radios->addWidget(allow_);
  radios->addWidget(disallow_);
  radios->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(radios);
  layout->addWidget(group, 1);

  connect(allow_, &QRadioButton::clicked, this, [this] { model_.SetDisallow(false); });
  connect(disallow_, &QRadioButton::clicked, this, [this] { model_.SetDisallow(true); });
  // The arrow buttons and double-clicks both go through Move, which acts on the current item of
  // the source list.
  connect(to_selected_, &QPushButton::clicked, this, [this] { Move(available_, true); });
  connect(to_available_, &QPushButton::clicked, this, [this] { Move(selected_, false); });
  connect(available_, &QListWidget::itemDoubleClicked, this, [this] { Move(available_, true); });
  connect(selected_, &QListWidget::itemDoubleClicked, this, [this] { Move(selected_, false); });
}

// The item's UserRole holds the protocol's index into model_.Protocols(), stored by Sync; with no
// current item nothing happens.
void CAdministratorUserPProtocol::Move(QListWidget* from, bool to_selected) {
  QListWidgetItem* item = from->currentItem();
  if (!item) return;
  model_.MoveProtocol(item->data(Qt::UserRole).toULongLong(), to_selected);
  Sync();
}

void CAdministratorUserPProtocol::Sync() {
  const bool on = model_.ProtocolsEnabled();
  for (QWidget* w : std::initializer_list<QWidget*>{allow_, disallow_, selected_, available_})
    w->setEnabled(on);
  allow_->setChecked(!model_.Disallow());
  disallow_->setChecked(model_.Disallow());
  // When protocols are disabled the lists are not refilled, so they keep their old contents while
  // greyed out.
  if (on) {
    auto fill = [this](QListWidget* list, const std::vector<size_t>& entries) {
      list->clear();
      for (size_t i : entries) {
        auto* item = new QListWidgetItem(QString::fromStdString(model_.Protocols()[i].name));
        item->setData(Qt::UserRole, static_cast<qulonglong>(i));
        list->addItem(item);
      }
      // Making the first row current gives the move buttons a target without a click.
      if (list->count() > 0) list->setCurrentRow(0);
    };
    fill(selected_, model_.SelectedProtocols());
    fill(available_, model_.AvailableProtocols());
  }
  // A move button is enabled only when its source list has entries; for example, an empty
  // Available list disables "<<".
  to_selected_->setEnabled(on && available_->count() > 0);
  to_available_->setEnabled(on && selected_->count() > 0);
}

// ---- The sheet --------------------------------------------------------------------------------

CUserPropertiesSheet::CUserPropertiesSheet(AppContext& ctx, int user_id, QWidget* parent)
    : QDialog(parent), model_(ctx, user_id), tabs_(new QTabWidget(this)) {
  setObjectName(QStringLiteral("userPropertiesSheet"));
  setWindowTitle(Q(UserPropertiesModel::kCaption));
  tabs_->setObjectName(QStringLiteral("pages"));
  // Pages are parented to the tab widget, and all of them share model_, which lives as long as the
  // sheet.
  general_ = new CAdministratorUserPPage(model_, ctx, tabs_);
  access_ = new CAdministratorUserPAccess(model_, tabs_);
  limits_ = new CAdministratorUserPLimits(model_, ctx, tabs_);
  time_ = new CAdministratorUserPTime(model_, tabs_);
  protocols_ = new CAdministratorUserPProtocol(model_, tabs_);
  // Tab i is later cast to SheetPage and used to index SheetPages(), so this order must match that
  // enum and table.
  QWidget* const pages[] = {general_, access_, limits_, time_, protocols_};
  for (size_t i = 0; i < std::size(pages); ++i) tabs_->addTab(pages[i], Q(SheetPages()[i].caption));

  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  resize(470, 500);

  connect(tabs_, &QTabWidget::currentChanged, this, &CUserPropertiesSheet::PageChanged);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          [this] { emit helpRequested(SheetPages()[static_cast<size_t>(current_)].help_topic); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // OK closes the sheet only when model_.Accept() agrees; otherwise the sheet stays open.
    if (model_.Accept()) accept();
  });
  model_.ShowPage(SheetPage::General);
  SyncPage(0);
}

// setCurrentIndex below emits currentChanged again, and switching_ makes that nested call return
// at once; a negative index means there is no current tab.
void CUserPropertiesSheet::PageChanged(int index) {
  if (switching_ || index < 0) return;
  // Asks about the page being left, not the new one; for example, with Limits current and the Time
  // tab clicked, a refusal from LeavePage(Limits) restores the Limits tab and current_ stays
  // unchanged.
  if (!model_.LeavePage(static_cast<SheetPage>(current_))) {
    switching_ = true;
    tabs_->setCurrentIndex(current_);
    switching_ = false;
    return;
  }
  current_ = index;
  model_.ShowPage(static_cast<SheetPage>(index));
  SyncPage(index);
}

// Refreshes only the page being shown; an index matching no SheetPage case syncs nothing.
void CUserPropertiesSheet::SyncPage(int index) {
  switch (static_cast<SheetPage>(index)) {
    case SheetPage::General:
      general_->Sync();
      break;
    case SheetPage::Access:
      access_->Sync();
      break;
    case SheetPage::Limits:
      limits_->Sync();
      break;
    case SheetPage::Time:
      time_->Sync();
      break;
    case SheetPage::Protocols:
      protocols_->Sync();
      break;
  }
}

void CUserPropertiesSheet::keyPressEvent(QKeyEvent* e) {
  // F1 requests help for the current page, just like the Help button, and is not passed on; every
  // other key goes to QDialog's default handling.
  if (e->key() == Qt::Key_F1) {
    emit helpRequested(SheetPages()[static_cast<size_t>(current_)].help_topic);
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace qm::console::ui
