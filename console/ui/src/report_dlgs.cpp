/*
 * Builds the report-area dialogs on top of their model objects: a two-list picker that moves
 * entries between a left and a right list, the reports dialog and the purge dialog, plus the
 * registration that opens them from frame commands. Each dialog owns its model, turns widget
 * signals into model setter calls, and then redraws every widget from model state through Sync (or
 * Fill for the picker). Redraws block widget signals so that values written from the model are not
 * sent back into it. F1 and the Help button emit helpRequested, which RegisterReportWindows
 * connects to the frame's ShowHelp.
 */
#include "qm/console/ui/report_dlgs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <iterator>

#include "qm/console/ui/frame.h"
#include "qm/report/ui/preview.h"

namespace qm::console::ui {

namespace {

// Passes the explicit length to fromUtf8, so the view does not need a terminating null.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Shows dates as day.month.year with a calendar drop-down, and sets an object name so the picker
// can be found by name.
QDateEdit* DatePicker(QWidget* parent, const char* name) {
  auto* d = new QDateEdit(parent);
  d->setObjectName(QString::fromLatin1(name));
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  return d;
}

// Derives a bold label whose point size is 1.2 times the parent font's size.
QLabel* Heading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.2);
  l->setFont(f);
  return l;
}

}  // namespace

// Converts field by field; a day that is out of range for its month gives an invalid QDate,
// because the QDate constructor does not adjust it.
QDate ToQDate(CivilDate d) {
  return QDate(d.year, d.month, d.day);
}

// Brace initialisation fills CivilDate's members in declaration order, so that order must be year,
// month, day.
CivilDate ToCivil(const QDate& d) {
  return {d.year(), d.month(), d.day()};
}

// Pick lists

CPickListDlg::CPickListDlg(PickListModel model, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      left_(new QListWidget(this)),
      right_(new QListWidget(this)),
      include_(new QPushButton(QStringLiteral(">>"), this)),
      exclude_(new QPushButton(QStringLiteral("<<"), this)) {
  // One class serves both the user and the group picker, and the object name tells the two apart.
  setObjectName(model_.WhichKind() == PickListModel::Kind::Users ? QStringLiteral("usersDialog")
                                                                 : QStringLiteral("groupsDialog"));
  setWindowTitle(Q(model_.Caption()));
  left_->setObjectName(QStringLiteral("left"));
  right_->setObjectName(QStringLiteral("right"));
  include_->setObjectName(QStringLiteral("include"));
  exclude_->setObjectName(QStringLiteral("exclude"));
  // Extended selection allows Shift and Ctrl multi-selection, so one arrow click can move several
  // rows.
  for (QListWidget* l : {left_, right_}) {
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    l->setMinimumSize(200, 260);
  }
  auto* arrows = new QVBoxLayout;
  arrows->addStretch();
  arrows->addWidget(include_);
  arrows->addWidget(exclude_);
  arrows->addStretch();
  auto* grid = new QGridLayout;
  // Row 0 holds the captions above the two lists, and column 1 holds the arrow buttons between
  // them.
  grid->addWidget(new QLabel(Q(model_.LeftLabel()), this), 0, 0);
  grid->addWidget(new QLabel(Q(model_.RightLabel()), this), 0, 2);
  grid->addWidget(left_, 1, 0);
  grid->addLayout(arrows, 1, 1);
  grid->addWidget(right_, 1, 2);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);

  // A selection in one list offers only that list's arrow.
  connect(left_, &QListWidget::itemSelectionChanged, this, [this] {
    // An empty selection disables only this list's arrow and leaves the other arrow as it was.
    if (left_->selectedItems().isEmpty()) {
      include_->setEnabled(false);
      return;
    }
    // Signals are blocked so that clearing the other list's selection does not run that list's
    // handler for this change made in code.
    right_->blockSignals(true);
    right_->clearSelection();
    right_->blockSignals(false);
    include_->setEnabled(true);
    exclude_->setEnabled(false);
  });
  connect(right_, &QListWidget::itemSelectionChanged, this, [this] {
    if (right_->selectedItems().isEmpty()) {
      exclude_->setEnabled(false);
      return;
    }
    left_->blockSignals(true);
    left_->clearSelection();
    left_->blockSignals(false);
    exclude_->setEnabled(true);
    include_->setEnabled(false);
  });
  // Selected row numbers index model_.Left() directly, because Fill builds the list in that order;
  // Fill then rebuilds both lists from the changed model.
  connect(include_, &QPushButton::clicked, this, [this] {
    model_.Include(Chosen(left_));
    Fill();
  });
  connect(exclude_, &QPushButton::clicked, this, [this] {
    model_.Exclude(Chosen(right_));
    Fill();
  });
  // A double-click moves just the clicked row, found by its position in the list.
  connect(left_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    model_.Include({static_cast<size_t>(left_->row(item))});
    Fill();
  });
  connect(right_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    model_.Exclude({static_cast<size_t>(right_->row(item))});
    Fill();
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  Fill();
}

// Collects selected row indices in ascending order. The result is empty when nothing is selected,
// but the arrows are enabled only when their list has a selection.
std::vector<size_t> CPickListDlg::Chosen(QListWidget* list) const {
  std::vector<size_t> rows;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) rows.push_back(static_cast<size_t>(i));
  return rows;
}

// Rebuilds both lists from the model and stores each entry's id under Qt::UserRole. Signals are
// blocked so that clear() does not fire the selection handlers. Clearing also drops all
// selections, which is why both arrows end up disabled.
void CPickListDlg::Fill() {
  auto fill = [](QListWidget* list, const std::vector<PickEntry>& entries) {
    list->blockSignals(true);
    list->clear();
    for (const auto& e : entries) {
      auto* item = new QListWidgetItem(Q(e.name), list);
      item->setData(Qt::UserRole, e.id);
    }
    list->blockSignals(false);
  };
  fill(left_, model_.Left());
  fill(right_, model_.Right());
  include_->setEnabled(false);
  exclude_->setEnabled(false);
}

// Reports

CReportsDlg::CReportsDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      model_(ctx),
      list_(new QListWidget(this)),
      since_(DatePicker(this, "since")),
      until_(DatePicker(this, "until")),
      users_(new QPushButton(QStringLiteral("Users to report on..."), this)),
      groups_(new QPushButton(QStringLiteral("Groups to report on..."), this)),
      description_(new QLabel(this)),
      generate_(new QPushButton(QStringLiteral("Generate report"), this)) {
  setObjectName(QStringLiteral("reportsDialog"));
  setWindowTitle(Q(ReportsDialogModel::kCaption));
  list_->setObjectName(QStringLiteral("reportsList"));
  list_->setAccessibleName(QStringLiteral("Reports list"));
  // The list row number is what model_.Select receives, so rows follow ReportCatalogue order.
  for (const ReportEntry& e : ReportCatalogue()) list_->addItem(Q(e.title));
  list_->setMinimumWidth(230);
  users_->setObjectName(QStringLiteral("users"));
  groups_->setObjectName(QStringLiteral("groups"));
  generate_->setObjectName(QStringLiteral("generate"));
  // As the default button, Generate is triggered by Enter.
  generate_->setDefault(true);
  description_->setObjectName(QStringLiteral("description"));
  description_->setWordWrap(true);
  description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description_->setMinimumHeight(56);

  // A button's id is its index here. The id is cast to ReportPeriod on click and compared with
  // int(model_.Period()) in Sync, so this order must match ReportPeriod's values 0 to 4.
  static const char* const kPeriodTexts[5] = {"All available", "Today", "Last week", "Last month",
                                              "Custom "};
  auto* periods = new QButtonGroup(this);
  auto* customize = new QGroupBox(QStringLiteral("Customize"), this);
  auto* cl = new QVBoxLayout(customize);
  cl->addWidget(new QLabel(QStringLiteral("Use data to report on:"), customize));
  for (int i = 0; i < 5; ++i) {
    periods_[i] = new QRadioButton(QString::fromLatin1(kPeriodTexts[i]), customize);
    periods_[i]->setObjectName(QStringLiteral("period%1").arg(i));
    periods->addButton(periods_[i], i);
    cl->addWidget(periods_[i]);
  }
  // The since/until pickers sit in their own box nested inside the Customize box.
  auto* custom = new QGroupBox(QStringLiteral("Custom period"), customize);
  auto* pl = new QGridLayout(custom);
  pl->addWidget(new QLabel(QStringLiteral("Since"), custom), 0, 0);
  pl->addWidget(since_, 0, 1);
  pl->addWidget(new QLabel(QStringLiteral("Until"), custom), 1, 0);
  pl->addWidget(until_, 1, 1);
  cl->addWidget(custom);
  cl->addSpacing(6);
  cl->addWidget(users_);
  cl->addWidget(groups_);
  cl->addStretch();

  auto* desc = new QGroupBox(QStringLiteral("Description"), this);
  auto* dl = new QVBoxLayout(desc);
  dl->addWidget(description_);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* help = new QPushButton(QStringLiteral("Help"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  help->setObjectName(QStringLiteral("help"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(generate_);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  // Tab as the dialog reads: the list, the period and its dates, the two choices, the buttons.
  QWidget* order[] = {list_,       periods_[0], periods_[1], periods_[2], periods_[3],
                      periods_[4], since_,      until_,      users_,      groups_,
                      generate_,   cancel,      help};
  // Chains each adjacent pair, so the 13 widgets give 12 tab links.
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  auto* middle = new QHBoxLayout;
  middle->addWidget(list_, 1);
  middle->addWidget(customize);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Heading(Q(ReportsDialogModel::kHeading), this));
  layout->addLayout(middle, 1);
  layout->addWidget(desc);
  layout->addLayout(buttons);

  // currentRowChanged passes -1 when there is no current row, and that value goes to Select
  // unchanged.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    model_.Select(row);
    Sync();
  });
  // A double-click on a report runs the same path as the Generate button.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Generate(); });
  // idClicked fires only for user clicks, not for the setChecked calls in Sync, so Sync does not
  // loop back into SetPeriod.
  connect(periods, &QButtonGroup::idClicked, this, [this](int id) {
    model_.SetPeriod(static_cast<ReportPeriod>(id));
    Sync();
  });
  // Dates go straight into the model without a Sync; Sync blocks these signals when it writes the
  // model's dates back.
  connect(since_, &QDateEdit::dateChanged, this, [this](QDate d) { model_.SetSince(ToCivil(d)); });
  connect(until_, &QDateEdit::dateChanged, this, [this](QDate d) { model_.SetUntil(ToCivil(d)); });
  connect(users_, &QPushButton::clicked, this, &CReportsDlg::PickUsers);
  connect(groups_, &QPushButton::clicked, this, &CReportsDlg::PickGroups);
  connect(generate_, &QPushButton::clicked, this, &CReportsDlg::Generate);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this,
          [this] { emit helpRequested(ReportsDialogModel::kHelpTopic); });

  // setCurrentRow runs Select and Sync only when the row actually changes; the explicit Sync
  // covers the case where it does not.
  list_->setCurrentRow(model_.Selected());
  Sync();
}

// Takes every widget's text, enabled state, check state and dates from the model, so the dialog
// never keeps state of its own.
void CReportsDlg::Sync() {
  description_->setText(Q(model_.Description()));
  const bool periods = model_.PeriodsEnabled();
  for (int i = 0; i < 5; ++i) {
    periods_[i]->setEnabled(periods);
    periods_[i]->setChecked(static_cast<int>(model_.Period()) == i);
  }
  since_->setEnabled(model_.PickersEnabled());
  until_->setEnabled(model_.PickersEnabled());
  // Without blocking, setDate would emit dateChanged and write the model's own dates back through
  // SetSince and SetUntil.
  since_->blockSignals(true);
  until_->blockSignals(true);
  since_->setDate(ToQDate(model_.Since()));
  until_->setDate(ToQDate(model_.Until()));
  since_->blockSignals(false);
  until_->blockSignals(false);
  users_->setEnabled(model_.UsersEnabled());
  groups_->setEnabled(model_.GroupsEnabled());
}

// The picker takes the model from OpenUsers into its own member and edits it there. Only OK hands
// the edited model back to AcceptUsers; Cancel discards it.
void CReportsDlg::PickUsers() {
  CPickListDlg dlg(model_.OpenUsers(), this);
  if (dlg.exec() == QDialog::Accepted) model_.AcceptUsers(dlg.Model());
}

void CReportsDlg::PickGroups() {
  CPickListDlg dlg(model_.OpenGroups(), this);
  if (dlg.exec() == QDialog::Accepted) model_.AcceptGroups(dlg.Model());
}

// An empty optional means the model declined to generate. Sync then shows whatever the model now
// reports, and the Until picker gets focus when the model flags it. Otherwise the report is shown
// against ctx_'s database.
void CReportsDlg::Generate() {
  std::optional<report::RunRequest> request = model_.Generate();
  if (!request) {
    Sync();
    if (model_.FocusUntil()) until_->setFocus();
    return;
  }
  report::ui::ShowReport(this, ctx_.Db(), *request);
}

// F1 is consumed to request help, and every other key keeps QDialog's handling, such as Esc
// rejecting the dialog.
void CReportsDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    emit helpRequested(ReportsDialogModel::kHelpTopic);
    return;
  }
  QDialog::keyPressEvent(e);
}

// Purge

CPurgeDlg::CPurgeDlg(AppContext& ctx, QWidget* parent)
    : QDialog(parent),
      model_(ctx),
      all_(new QRadioButton(QStringLiteral("Purge all information"), this)),
      period_(new QRadioButton(QStringLiteral("Purge for the selected period"), this)),
      delete_users_(new QCheckBox(QStringLiteral("Delete all users"), this)),
      since_(DatePicker(this, "since")),
      until_(DatePicker(this, "until")),
      purge_(new QPushButton(QStringLiteral("Purge"), this)) {
  setObjectName(QStringLiteral("purgeDialog"));
  setWindowTitle(Q(PurgeDialogModel::kCaption));
  all_->setObjectName(QStringLiteral("purgeAll"));
  period_->setObjectName(QStringLiteral("purgePeriod"));
  delete_users_->setObjectName(QStringLiteral("deleteUsers"));
  purge_->setObjectName(QStringLiteral("purge"));

  // Ids 0 and 1 are mapped to Mode::All and Mode::Period when clicked.
  auto* modes = new QButtonGroup(this);
  modes->addButton(all_, 0);
  modes->addButton(period_, 1);
  auto* mode_box = new QGroupBox(QStringLiteral("Purge mode"), this);
  auto* ml = new QVBoxLayout(mode_box);
  ml->addWidget(all_);
  // The 20-pixel spacer indents the checkbox beneath the "all" option.
  auto* users_row = new QHBoxLayout;
  users_row->addSpacing(20);
  users_row->addWidget(delete_users_);
  ml->addLayout(users_row);
  ml->addWidget(period_);

  // As with the report periods, the button id is cast to Keep, so this order must match Keep's
  // values.
  static const char* const kKeepTexts[4] = {"Today", "Last week", "Last month", "Custom"};
  auto* keeps = new QButtonGroup(this);
  auto* keep_box = new QGroupBox(QStringLiteral("Save data for period of time"), this);
  auto* kl = new QGridLayout(keep_box);
  for (int i = 0; i < 4; ++i) {
    keep_[i] = new QRadioButton(QString::fromLatin1(kKeepTexts[i]), keep_box);
    keep_[i]->setObjectName(QStringLiteral("keep%1").arg(i));
    keeps->addButton(keep_[i], i);
    kl->addWidget(keep_[i], i, 0);
  }
  // Since and Until occupy rows 3 and 4 in columns 1 and 2, beside the "Custom" button on row 3.
  kl->addWidget(new QLabel(QStringLiteral("Since:"), keep_box), 3, 1);
  kl->addWidget(since_, 3, 2);
  kl->addWidget(new QLabel(QStringLiteral("Until:"), keep_box), 4, 1);
  kl->addWidget(until_, 4, 2);

  auto* tip_box = new QGroupBox(QStringLiteral("Tip"), this);
  auto* tl = new QVBoxLayout(tip_box);
  auto* tip = new QLabel(Q(PurgeDialogModel::kTip), tip_box);
  tip->setWordWrap(true);
  tl->addWidget(tip);

  auto* close = new QPushButton(QStringLiteral("Close"), this);
  auto* help = new QPushButton(QStringLiteral("Help"), this);
  close->setObjectName(QStringLiteral("close"));
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(purge_);
  buttons->addWidget(close);
  buttons->addWidget(help);
  buttons->addStretch();

  auto* left = new QVBoxLayout;
  left->addWidget(mode_box);
  left->addWidget(keep_box);
  left->addWidget(tip_box);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  setMinimumWidth(440);

  connect(modes, &QButtonGroup::idClicked, this, [this](int id) {
    model_.SetMode(id == 0 ? PurgeDialogModel::Mode::All : PurgeDialogModel::Mode::Period);
    Sync();
  });
  // toggled also fires when Sync calls setChecked, which then passes the model's own value back to
  // it.
  connect(delete_users_, &QCheckBox::toggled, this, [this](bool on) { model_.SetDeleteUsers(on); });
  connect(keeps, &QButtonGroup::idClicked, this, [this](int id) {
    model_.SetKeep(static_cast<PurgeDialogModel::Keep>(id));
    Sync();
  });
  connect(since_, &QDateEdit::dateChanged, this, [this](QDate d) { model_.SetSince(ToCivil(d)); });
  connect(until_, &QDateEdit::dateChanged, this, [this](QDate d) { model_.SetUntil(ToCivil(d)); });
  // The model runs the purge itself; Sync then reflects its new state, and the Until picker gets
  // focus when the model flags it.
  connect(purge_, &QPushButton::clicked, this, [this] {
    model_.Purge();
    Sync();
    if (model_.FocusUntil()) until_->setFocus();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this,
          [this] { emit helpRequested(PurgeDialogModel::kHelpTopic); });
  Sync();
}

// Mirrors CReportsDlg::Sync: the mode radios, the checkbox, the four keep radios and the dates all
// come from the model.
void CPurgeDlg::Sync() {
  all_->setChecked(model_.PurgeMode() == PurgeDialogModel::Mode::All);
  period_->setChecked(model_.PurgeMode() == PurgeDialogModel::Mode::Period);
  delete_users_->setEnabled(model_.DeleteUsersEnabled());
  delete_users_->setChecked(model_.DeleteUsers());
  for (int i = 0; i < 4; ++i) {
    keep_[i]->setEnabled(model_.KeepEnabled());
    keep_[i]->setChecked(static_cast<int>(model_.KeepPeriod()) == i);
  }
  since_->setEnabled(model_.PickersEnabled());
  until_->setEnabled(model_.PickersEnabled());
  // Blocked so that writing the model's dates does not call SetSince and SetUntil.
  since_->blockSignals(true);
  until_->blockSignals(true);
  since_->setDate(ToQDate(model_.Since()));
  until_->setDate(ToQDate(model_.Until()));
  since_->blockSignals(false);
  until_->blockSignals(false);
}

// F1 sends the purge help topic; other keys fall through to QDialog.
void CPurgeDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    emit helpRequested(PurgeDialogModel::kHelpTopic);
    return;
  }
  QDialog::keyPressEvent(e);
}

// Both report commands share one handler. Each handler builds a modal dialog on the stack and
// connects its help signal for the lifetime of exec. The handlers capture frame and ctx by
// reference, so both must outlive the handlers.
void RegisterReportWindows(CSplitterFrame& frame, AppContext& ctx) {
  auto reports = [&frame, &ctx] {
    CReportsDlg dlg(ctx, &frame);
    QObject::connect(&dlg, &CReportsDlg::helpRequested, &frame, &CSplitterFrame::ShowHelp);
    dlg.exec();
  };
  frame.SetHandler(kCmdReports, reports);
  frame.SetHandler(kCmdBarReports, reports);
  frame.SetHandler(kCmdPurge, [&frame, &ctx] {
    CPurgeDlg dlg(ctx, &frame);
    QObject::connect(&dlg, &CPurgeDlg::helpRequested, &frame, &CSplitterFrame::ShowHelp);
    dlg.exec();
    // Deleted users must leave the lists at once.
    if (dlg.Model().UsersDeleted()) frame.Refresh();
  });
}

}  // namespace qm::console::ui
