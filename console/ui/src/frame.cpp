/*
 * Builds and drives the main console window. The constructor makes one shared action per command
 * from the command table, then the menus, a toolbar with a search box, the users and groups views
 * in a vertical splitter and a four-pane status bar, and wires up the view signals and the timers.
 * Commands flow through RunCommand: a handler registered with SetHandler comes first, then a few
 * built-in commands, then the model. Most paths end in Sync, which repopulates a view or the
 * status panes only when the model's revision for it has changed. A service poll timer and an
 * optional auto-refresh timer start two seconds after construction, and the help window moves to
 * whichever modal dialog asked for it.
 */
#include "qm/console/ui/frame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>
#include <QVBoxLayout>

#include "qm/console/help_topics.h"
#include "qm/console/ui/bitmaps.h"
#include "qm/console/ui/controls.h"
#include "qm/console/ui/service_dlgs.h"
#include "qm/console/ui/views.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitConsoleResources() {
  Q_INIT_RESOURCE(console);
}

namespace qm::console::ui {

namespace {

// Builds a QString from UTF-8 with an explicit length, so s needs no terminating zero.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// These ids become checkable actions: the sort orders, the visible columns and the refresh
// periods.
bool Checkable(int id) {
  switch (id) {
    case kCmdSortUsernames:
    case kCmdSortWorkstations:
    case kCmdSortFullNames:
    case kCmdColUsername:
    case kCmdColWorkstation:
    case kCmdColFullName:
    case kCmdColIp:
    case kCmdColMac:
    case kCmdColGroup:
    case kCmdColAccess:
    case kCmdNoAutoRefresh:
    case kCmdRefreshEachMinute:
    case kCmdRefreshEach3:
    case kCmdRefreshEach5:
    case kCmdRefreshEach10:
    case kCmdRefreshCustom:
      return true;
    default:
      return false;
  }
}

// The toolbar, menus and context menus share one action per id; commands that stand under the
// same id in two places (Remove) keep the first entry's texts.
constexpr Place kMenus[] = {Place::FileMenu, Place::ViewMenu, Place::UserMenu, Place::ConfigureMenu,
                            Place::HelpMenu};

// F1 in a window that has no topic of its own (the login manager, an account, a message box)
// opens the contents; windows with a topic say so by their helpRequested signal and answer F1
// themselves.
class ContentsOnF1 : public QObject {
 public:
  // Parented to the frame, so it is deleted along with it.
  explicit ContentsOnF1(CSplitterFrame* frame) : QObject(frame), frame_(frame) {}

 protected:
  // Installed on the application, so it sees key presses for every object. Only a bare F1 in a
  // window other than the frame whose class declares no helpRequested(int) signal opens the
  // contents and is eaten; the frame's own shortcut serves the frame.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier || !widget) return false;
    QWidget* window = widget->window();
    if (window == frame_ || window->metaObject()->indexOfSignal("helpRequested(int)") >= 0)
      return false;
    frame_->ShowHelp(help::kContents);
    return true;
  }

 private:
  CSplitterFrame* frame_;
};

}  // namespace

CSplitterFrame::CSplitterFrame(MainFrameModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), actions_(new uikit::ActionTable(this)) {
  // Resources are registered before the window icon or any command icon is loaded from them.
  InitConsoleResources();
  setObjectName(QStringLiteral("mainFrame"));
  setWindowTitle(Q(kCaption));
  setWindowIcon(ProgramIcon());
  // Actions are made before the menus and the toolbar, which add them by id.
  BuildActions();
  BuildMenus();
  BuildBars();

  users_ = new CAdministratorView(model_.Users(), this);
  groups_ = new CAdministratorViewGrp(model_.Groups(), this);
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->addWidget(users_);
  splitter_->addWidget(groups_);
  // The panes start at 300 and 200 pixels, and neither can be collapsed to nothing.
  splitter_->setSizes({300, 200});
  splitter_->setChildrenCollapsible(false);
  setCentralWidget(splitter_);

  bar_ = new CPaneStatusBar(this);
  // Pane 0 is the message pane, followed by the users, service and connection panes; these strings
  // only size the panes before the SetPaneInfo calls below.
  bar_->SetIndicators(
      {QString(), Q(kFirstUsersText), QStringLiteral("NUM"), QStringLiteral("SCRL")});
  // Pane 0 takes the leftover width, has no border and shows status messages.
  bar_->SetPaneInfo(0, 0, kPaneStretch | kPaneNoBorders);
  // 100 pixels held the text in the font the console was drawn for; today's fonts need more.
  bar_->SetPaneInfo(
      kUsersPane,
      std::max(100, fontMetrics().horizontalAdvance(QStringLiteral("Active users: 00000 ")) + 10),
      kPaneNormal);
  // The service and connection panes are as wide as "NUM" and "SCRL" plus 8 pixels, enough for
  // their centred bitmaps.
  bar_->SetPaneInfo(kServicePane, fontMetrics().horizontalAdvance(QStringLiteral("NUM")) + 8,
                    kPaneNormal);
  bar_->SetPaneInfo(kConnectionPane, fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 8,
                    kPaneNormal);
  bar_->SetPaneMode(kUsersPane, kKindText | kFmtCentre | kFmtVCentre);
  bar_->SetPaneMode(kServicePane, kKindBitmap | kFmtCentre | kFmtVCentre);
  bar_->SetPaneMode(kConnectionPane, kKindBitmap | kFmtCentre | kFmtVCentre);
  setStatusBar(bar_);
  connect(bar_, &CPaneStatusBar::paneDoubleClicked, this, &CSplitterFrame::PaneDoubleClicked);

  // Commands from the menus, the toolbar and both views all go to RunCommand.
  connect(actions_, &uikit::ActionTable::triggered, this, &CSplitterFrame::RunCommand);
  connect(users_, &CAdministratorView::command, this, &CSplitterFrame::RunCommand);
  connect(groups_, &CAdministratorViewGrp::command, this, &CSplitterFrame::RunCommand);
  connect(users_, &CAdministratorView::contextMenu, this, &CSplitterFrame::ShowContextMenu);
  connect(groups_, &CAdministratorViewGrp::contextMenu, this, &CSplitterFrame::ShowContextMenu);
  connect(users_, &CAdministratorView::columnMenuRequested, this, &CSplitterFrame::ShowColumnMenu);
  connect(users_, &CAdministratorView::selectionChangedByUser, this, [this] {
    model_.SetActivePane(Pane::Users);
    UpdateActions();
  });
  connect(groups_, &CAdministratorViewGrp::selectionChangedByUser, this, [this] {
    // A selection change in the groups pane that leaves nothing selected keeps the active pane as
    // it was.
    if (model_.Groups().Selection()) model_.SetActivePane(Pane::Groups);
    UpdateActions();
  });
  connect(users_, &CAdministratorView::refilled, this, &CSplitterFrame::Sync);
  // Tab switches the pane and moves the focus, keeping the model's active pane in step with the
  // focus.
  connect(users_, &CAdministratorView::tabPressed, this, [this] {
    model_.SetActivePane(Pane::Groups);
    groups_->setFocus(Qt::TabFocusReason);
    UpdateActions();
  });
  connect(groups_, &CAdministratorViewGrp::tabPressed, this, [this] {
    model_.SetActivePane(Pane::Users);
    users_->setFocus(Qt::TabFocusReason);
    UpdateActions();
  });
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(f1, &QShortcut::activated, this, [this] { ShowHelp(help::kContents); });
  // F1 is handled twice: the shortcut serves the frame itself, and the filter serves other windows
  // that have no topic.
  qApp->installEventFilter(new ContentsOnF1(this));

  poll_timer_.setInterval(kServicePollSeconds * 1000);
  connect(&poll_timer_, &QTimer::timeout, this, &CSplitterFrame::ServicePoll);
  connect(&refresh_timer_, &QTimer::timeout, this, &CSplitterFrame::Refresh);
  // The timers start two seconds after the window is made.
  timers_start_.setSingleShot(true);
  // LoadUiSettings runs before this fires, so ApplyAutoRefresh uses the saved period.
  connect(&timers_start_, &QTimer::timeout, this, [this] {
    poll_timer_.start();
    ApplyAutoRefresh();
  });
  model_.LoadUiSettings();
  timers_start_.start(2000);
  resize(900, 640);
}

CSplitterFrame::~CSplitterFrame() {
  // The help window is closed along with the frame.
  if (help_) help_->close();
}

void CSplitterFrame::BuildActions() {
  for (const Command& c : Commands()) {
    // Entries with id 0 are separators and get no action.
    if (c.id == 0) continue;
    QIcon icon = c.icon.empty() ? QIcon() : CommandIcon(Q(c.icon));
    actions_->Add(c.id, Q(c.text), Q(c.tip), icon, Checkable(c.id));
  }
  // The sort orders and the refresh periods are one choice each: radio items in their menus.
  for (auto ids :
       {std::initializer_list<int>{kCmdSortUsernames, kCmdSortWorkstations, kCmdSortFullNames},
        std::initializer_list<int>{kCmdNoAutoRefresh, kCmdRefreshEachMinute, kCmdRefreshEach3,
                                   kCmdRefreshEach5, kCmdRefreshEach10, kCmdRefreshCustom}}) {
    // A QActionGroup is exclusive by default, so checking one item unchecks the others in its
    // group.
    auto* group = new QActionGroup(this);
    for (int id : ids) group->addAction(actions_->Get(id));
  }
  // F1 appears in the Help menu, while the widget shortcut context keeps the action from competing
  // with the frame's QShortcut for the same key.
  actions_->Get(kCmdOnlineHelp)->setShortcut(QKeySequence(Qt::Key_F1));
  actions_->Get(kCmdOnlineHelp)->setShortcutContext(Qt::WidgetShortcut);
  actions_->Get(kCmdRefresh)->setShortcut(QKeySequence());
}

void CSplitterFrame::BuildMenus() {
  const QString titles[] = {QStringLiteral("&File"), QStringLiteral("&View"),
                            QStringLiteral("&User"), QStringLiteral("&Configure"),
                            QStringLiteral("&Help")};
  // The titles follow the order of kMenus, index for index.
  for (size_t m = 0; m < std::size(kMenus); ++m) {
    QMenu* menu = menuBar()->addMenu(titles[m]);
    // The object name comes from the title, so "&File" becomes "fileMenu".
    menu->setObjectName(titles[m].mid(1).toLower() + QStringLiteral("Menu"));
    // The View menu gets the Sort by and Columns submenus first, then its own items, then the Auto
    // refresh submenu.
    if (kMenus[m] == Place::ViewMenu) {
      QMenu* sort = menu->addMenu(QStringLiteral("Sort by"));
      QMenu* columns = menu->addMenu(QStringLiteral("Columns"));
      menu->addSeparator();
      for (const Command& c : Commands()) {
        if (c.place == Place::SortMenu) actions_->AddTo(sort, c.id);
        if (c.place == Place::ColumnsMenu) actions_->AddTo(columns, c.id);
        if (c.place == Place::ViewMenu) actions_->AddTo(menu, c.id);
      }
      menu->addSeparator();
      QMenu* autorefresh = menu->addMenu(QStringLiteral("Auto refresh"));
      for (const Command& c : Commands())
        if (c.place == Place::AutoRefreshMenu) actions_->AddTo(autorefresh, c.id);
      continue;
    }
    for (const Command& c : Commands())
      if (c.place == kMenus[m]) actions_->AddTo(menu, c.id);
    // Enabled and checked states are brought up to date just before a menu opens.
    connect(menu, &QMenu::aboutToShow, this, &CSplitterFrame::UpdateActions);
  }
}

void CSplitterFrame::BuildBars() {
  auto* bar = addToolBar(QStringLiteral("Standard"));
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setMovable(false);
  bar->setIconSize(QSize(24, 24));
  for (const Command& c : Commands())
    if (c.place == Place::Toolbar) actions_->AddTo(bar, c.id);
  bar->addSeparator();
  // The search bar shares the toolbar's row.
  auto* search = new QWidget(bar);
  auto* row = new QHBoxLayout(search);
  row->setContentsMargins(8, 0, 4, 0);
  row->addWidget(new QLabel(QStringLiteral("Find user:"), search));
  find_ = new QLineEdit(search);
  find_->setObjectName(QStringLiteral("findEdit"));
  find_->setMaxLength(static_cast<int>(kSearchMax));
  find_->setMinimumWidth(180);
  row->addWidget(find_);
  search_ = new QPushButton(QStringLiteral("Search"), search);
  search_->setObjectName(QStringLiteral("searchButton"));
  row->addWidget(search_);
  bar->addWidget(search);
  // The button and Return in the field both run the same search.
  connect(search_, &QPushButton::clicked, this, &CSplitterFrame::OnSearch);
  connect(find_, &QLineEdit::returnPressed, this, &CSplitterFrame::OnSearch);
}

// Registers or replaces the handler for a command id; RunCommand prefers it over the built-in
// commands and the model. The model marks the id available, and the actions are refreshed at once.
void CSplitterFrame::SetHandler(int id, std::function<void()> handler) {
  handlers_[id] = std::move(handler);
  model_.SetAvailable(id, true);
  UpdateActions();
}

// The first show fills the model and the views once. filled_ is shared with OnStartup, so
// FirstFill runs once, whichever of the two comes first.
void CSplitterFrame::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (filled_) return;
  filled_ = true;
  model_.FirstFill();
  Sync();
}

void CSplitterFrame::closeEvent(QCloseEvent* e) {
  // closed_ makes sure the timers stop and the model closes only on the first close event.
  if (!closed_) {
    closed_ = true;
    poll_timer_.stop();
    refresh_timer_.stop();
    model_.Close();
  }
  if (help_) help_->close();
  QMainWindow::closeEvent(e);
}

// Runs the model's startup, then the dialog it asks for. Sync runs first, so the window shows
// current data behind the dialog, and FinishStartup follows only after the modal dialog returns. A
// wizard request with no wizard registered shows nothing.
void CSplitterFrame::OnStartup() {
  if (!filled_) {
    filled_ = true;
    model_.FirstFill();
  }
  const StartupAction action = model_.Startup();
  Sync();
  if (action == StartupAction::SetupWizard) {
    if (wizard_) wizard_();
  } else if (action == StartupAction::ConnectDialog) {
    OpenConnectDialog();
  }
  model_.FinishStartup();
}

// Repopulates only what changed by comparing each revision with the one last shown; after a
// refresh that changes only the groups, only groups_->Populate runs. The actions are updated every
// time.
void CSplitterFrame::Sync() {
  if (model_.Users().Revision() != shown_users_rev_) {
    shown_users_rev_ = model_.Users().Revision();
    users_->Populate();
  }
  if (model_.Groups().Revision() != shown_groups_rev_) {
    shown_groups_rev_ = model_.Groups().Revision();
    groups_->Populate();
  }
  if (model_.PaneRevision() != shown_pane_rev_) {
    shown_pane_rev_ = model_.PaneRevision();
    const QString users = Q(model_.UsersPaneText());
    bar_->SetPaneTexts(kUsersPane, users, users);
    const QString service = Q(model_.ServicePane());
    bar_->SetPaneTexts(kServicePane, service, service);
    const QString conn = Q(model_.ConnectionPane());
    bar_->SetPaneTexts(kConnectionPane, conn, conn);
    bar_->update();
  }
  UpdateActions();
}

void CSplitterFrame::UpdateActions() {
  actions_->Update([this](int id) { return model_.IsEnabled(id); },
                   [this](int id) { return model_.IsChecked(id); });
}

void CSplitterFrame::RunCommand(int id) {
  if (auto it = handlers_.find(id); it != handlers_.end()) {
    // Purge with a registered handler runs only when the model allows it.
    if (id == kCmdPurge && !model_.MayPurge()) return;
    it->second();
    Sync();
    return;
  }
  switch (id) {
    case kCmdExit:
      close();
      return;
    case kCmdRefreshCustom:
      CustomPeriod();
      return;
    case kCmdOnlineHelp:
    case kCmdBarHelp:
      ShowHelp(help::kContents);
      return;
    case kCmdAbout:
      About();
      return;
    case kCmdSearch:
      OnSearch();
      return;
    default:
      break;
  }
  // The model returns true when it handled the command, and only then does Sync run. The fixed
  // refresh periods restart the timer here; the custom period goes through CustomPeriod instead.
  if (model_.RunCommand(id)) {
    if (id == kCmdNoAutoRefresh || id == kCmdRefreshEachMinute || id == kCmdRefreshEach3 ||
        id == kCmdRefreshEach5 || id == kCmdRefreshEach10)
      ApplyAutoRefresh();
    Sync();
  }
}

void CSplitterFrame::ServicePoll() {
  model_.PollService();
  Sync();
}

void CSplitterFrame::Refresh() {
  model_.Refresh();
  Sync();
}

// Restarts the refresh timer from the model's period, or leaves it stopped when the model gives
// none. A period of 300 seconds, for example, starts a 300000 ms timer.
void CSplitterFrame::ApplyAutoRefresh() {
  refresh_timer_.stop();
  if (auto s = model_.AutoRefreshSeconds()) refresh_timer_.start(*s * 1000);
}

// Builds a menu from the commands placed at place, turning id 0 into a separator and skipping ids
// that have no action. Because the actions are shared, their states match the main menus.
void CSplitterFrame::ShowContextMenu(Place place, QPoint global) {
  UpdateActions();
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("contextMenu"));
  for (const Command& c : Commands()) {
    if (c.place != place) continue;
    if (c.id == 0) {
      menu.addSeparator();
      continue;
    }
    // Remove of the single-user menu is the User menu's action.
    if (QAction* a = actions_->Get(c.id)) menu.addAction(a);
  }
  menu.exec(global);
}

void CSplitterFrame::ShowColumnMenu(QPoint global) {
  UpdateActions();
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("columnMenu"));
  for (const auto& c : UserColumnsInfo()) actions_->AddTo(&menu, c.command);
  menu.exec(global);
}

void CSplitterFrame::OnSearch() {
  const std::string text = find_->text().toStdString();
  // A hit selects the user and moves the focus to the users list; a miss sends the focus back to
  // the find field.
  auto found = model_.Search(text);
  if (found) {
    users_->ShowSelection();
    model_.SetActivePane(Pane::Users);
    users_->setFocus();
  } else {
    users_->ShowSelection();
    // A failed search clears a non-empty field, ready for a new name.
    if (!text.empty()) find_->clear();
    find_->setFocus();
  }
  UpdateActions();
}

void CSplitterFrame::CustomPeriod() {
  QDialog dlg(this);
  dlg.setObjectName(QStringLiteral("refreshPeriodDialog"));
  dlg.setWindowTitle(QStringLiteral("Refresh period"));
  auto* edit = new QLineEdit(&dlg);
  edit->setObjectName(QStringLiteral("periodEdit"));
  // The validator only keeps the entry to digits up to 99999; SetCustomPeriod in the model checks
  // the 1 to 30 range.
  edit->setValidator(new QIntValidator(0, 99999, edit));
  if (model_.AutoRefreshMode() == 5) edit->setText(QString::number(model_.AutoRefreshPeriod()));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Enter refresh period, min:"), &dlg));
  row->addWidget(edit);
  row->addWidget(new QLabel(QStringLiteral("[1...30]"), &dlg));
  auto* layout = new QVBoxLayout(&dlg);
  layout->addLayout(row);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  // OK closes the dialog only when the model takes the value. Otherwise its refusal text is shown
  // as a warning, and the entry is selected for correction.
  connect(buttons, &QDialogButtonBox::accepted, &dlg, [&] {
    if (auto refused = model_.SetCustomPeriod(edit->text().toStdString())) {
      model_.Context().Prompts().Tell(*refused, kCaption, PromptIcon::Warning);
      edit->setFocus();
      edit->selectAll();
      return;
    }
    dlg.accept();
  });
  // The timer restarts only on accept, but the actions are updated either way, so the checked
  // radio item matches the model.
  if (dlg.exec() == QDialog::Accepted) ApplyAutoRefresh();
  UpdateActions();
}

void CSplitterFrame::About() {
  QDialog box(this);
  box.setObjectName(QStringLiteral("aboutBox"));
  box.setWindowTitle(QStringLiteral("About Quellmark"));
  auto* left = new CTransparentPicture(&box);
  left->SetBitmap(NamedBitmap(QStringLiteral("208")));
  left->setFixedSize(left->sizeHint());
  auto* right = new CTransparentPicture(&box);
  right->SetBitmap(NamedBitmap(QStringLiteral("209")));
  right->setFixedSize(right->sizeHint());
  auto* text = new QLabel(QStringLiteral("Quellmark Network v2.0"), &box);
  text->setObjectName(QStringLiteral("aboutText"));
  auto* close = new QPushButton(QStringLiteral("Close"), &box);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, &box, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(left);
  row->addWidget(text, 1);
  row->addWidget(right);
  auto* layout = new QVBoxLayout(&box);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  box.exec();
}

void CSplitterFrame::ShowHelp(int topic) {
  // A modal dialog blocks every window but its own: help asked for from a dialog belongs to it
  // while it is open, so that it can be scrolled and its links followed, and comes back after.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = this;
  // setParent hides a widget, so give_to saves the geometry and the visibility and restores both
  // after moving help to its new parent, keeping the window flags.
  auto give_to = [this](QWidget* to) {
    const QRect place = help_->geometry();
    const bool shown = help_->isVisible();
    help_->setParent(to, help_->windowFlags());
    help_->setGeometry(place);
    if (shown) help_->show();
  };
  // moves is also true when help is created for the first time.
  const bool moves = !help_ || help_->parentWidget() != owner;
  if (!help_) {
    help_ = new uikit::HelpWindow(QStringLiteral(":/console/help"),
                                  QStringLiteral("Quellmark Help"), owner);
  } else if (moves) {
    give_to(owner);
  }
  auto* dialog = qobject_cast<QDialog*>(owner);
  // Help given to a dialog returns to the frame on finished, which QDialog emits before exec
  // returns. Help therefore leaves a dialog on the stack before that dialog is destroyed with its
  // children. The connection's context is help_, so it goes away if help is deleted, and it acts
  // only while help still belongs to that dialog.
  if (moves && dialog) {
    connect(dialog, &QDialog::finished, help_, [this, dialog, give_to] {
      if (help_ && help_->parentWidget() == dialog) give_to(this);
    });
  }
  help_->ShowTopic(topic);
}

void CSplitterFrame::OpenConnectDialog() {
  CConnectDlg dlg(model_.Context(), this);
  connect(&dlg, &CConnectDlg::helpRequested, this, &CSplitterFrame::ShowHelp);
  dlg.exec();
  // The dialog's results go to the model once it returns, and Sync then shows them.
  model_.AfterConnectDialog(dlg.Model().ServiceRunning(), dlg.Model().Connected());
  Sync();
}

void CSplitterFrame::OpenServiceDialog() {
  CServiceDlg dlg(model_.Context(), this);
  connect(&dlg, &CServiceDlg::helpRequested, this, &CSplitterFrame::ShowHelp);
  dlg.exec();
  // Whether the service runs and whether it was stopped from this dialog go to the model, and Sync
  // then shows the new state.
  model_.AfterServiceDialog(dlg.Model().Running(), dlg.Model().StoppedHere());
  Sync();
}

void CSplitterFrame::PaneDoubleClicked(int index) {
  // Other indexes, including -1 for a click outside every pane, do nothing.
  if (index == kServicePane) {
    OpenServiceDialog();
  } else if (index == kConnectionPane && model_.ConnectionPane() == kPaneNoConn) {
    // The pane may show no connection while the link still counts as made (the minute poll saw
    // the service stopped); offering the dialog is then the only way back.
    OpenConnectDialog();
  }
}

}  // namespace qm::console::ui
