/*
 * Builds the viewer's main window: a horizontal splitter with the site tree on the left and the
 * site list on the right, under menus, two toolbars and a find-and-date bar. Each entry of
 * Commands() becomes one QAction stored in actions_ by id, and the menus and toolbars then place
 * those same actions by their Place. User input goes to SiteviewModel, and Sync() then copies
 * model state back into the widgets, repopulating a view only when its revision counter changed.
 * The database connection is deferred to Start(), which is queued after the first show, and
 * closing saves the period and disconnects.
 */
#include "qm/viewer/ui/splitter_frame.h"

#include "qm/uikit/help.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>

#include "qm/viewer/help_topics.h"
#include "qm/viewer/ui/icons.h"
#include "qm/viewer/ui/siteview_views.h"

#ifndef QM_VERSION
// Used only when the build defines no QM_VERSION; the About box shows it.
#define QM_VERSION "0.0.0"
#endif

namespace qm::viewer::ui {

namespace {

// Passes the length explicitly, so the view need not be null-terminated.
QString Text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Field-by-field copies between the model's date type and QDate, used to seed and read the two
// date editors.
QDate ToQDate(CivilDate d) {
  return QDate(d.year, d.month, d.day);
}
CivilDate ToCivil(QDate d) {
  return {d.year(), d.month(), d.day()};
}

}  // namespace

// The model is held by reference, so it must outlive the window; params_ is kept only for the
// deferred Connect in Start().
CSplitterFrame::CSplitterFrame(SiteviewModel& model, ConnectionParams params, QWidget* parent)
    : QMainWindow(parent), model_(model), params_(std::move(params)) {
  setObjectName(QStringLiteral("CSplitterFrame"));
  setWindowTitle(Text(kCaption));
  setWindowIcon(ViewerIcon(QStringLiteral("siteview")));

  // This must run before BuildToolbars, which seeds the date editors from model_.Since() and
  // Until().
  model_.LoadPeriod();

  tree_ = new CSiteviewViewSites;
  list_ = new CSiteviewView;
  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->addWidget(tree_);
  splitter_->addWidget(list_);
  // All extra width goes to the list, so resizing the window leaves the tree's width alone, and
  // neither pane can be dragged shut.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setChildrenCollapsible(false);
  setCentralWidget(splitter_);

  // BuildActions must run first, because the menus and toolbars look actions up with at(), which
  // throws for an id missing from actions_.
  BuildActions();
  BuildMenus();
  BuildToolbars();

  status_label_ = new QLabel;
  status_label_->setObjectName(QStringLiteral("statusText"));
  statusBar()->addWidget(status_label_, 1);

  // Each model change is followed by Sync() so the views show the new selection, list and sort
  // state.
  connect(tree_, &CSiteviewViewSites::selectionMade, this, [this](TreePos pos) {
    model_.Select(pos);
    Sync();
  });
  // Tab in either view moves focus to the other, cycling between the two panes.
  connect(tree_, &CSiteviewViewSites::tabPressed, this,
          [this] { list_->setFocus(Qt::TabFocusReason); });
  connect(list_, &CSiteviewView::tabPressed, this, [this] { tree_->setFocus(Qt::TabFocusReason); });
  connect(list_, &CSiteviewView::columnClicked, this, [this](int column) {
    model_.ClickColumn(column);
    Sync();
  });

  resize(900, 600);
  // The 220 and 680 pixel panes together match the 900-pixel window width set above.
  splitter_->setSizes({220, 680});
  // This first Sync runs before Start, so the status reads Ready until the connection is made.
  Sync();
}

CSplitterFrame::~CSplitterFrame() {
  // closeEvent already disconnected when it ran; this covers a window destroyed without being
  // closed.
  if (!closed_) model_.Disconnect();
}

void CSplitterFrame::BuildActions() {
  for (const Command& c : Commands()) {
    auto* a = new QAction(Text(c.text), this);
    a->setData(c.id);
    a->setObjectName(QStringLiteral("cmd%1").arg(c.id));
    if (!c.icon.empty()) a->setIcon(ViewerIcon(Text(c.icon)));
    if (!c.tip.empty()) {
      a->setToolTip(Text(c.tip));
      a->setStatusTip(Text(c.tip));
    }
    // SetPeriod actions are checkable so Sync can mirror the model's current period through
    // IsChecked.
    if (c.action == Action::SetPeriod) a->setCheckable(true);
    // Only commands placed outside the two toolbars get the standard Refresh and Help keys.
    if (c.place != Place::MainBar && c.place != Place::PeriodBar) {
      if (c.action == Action::Refresh) a->setShortcut(QKeySequence::Refresh);
      if (c.action == Action::Help) a->setShortcut(QKeySequence::HelpContents);
    }
    // The id is captured by value so each action reports its own command; OnCommand looks it up
    // again with FindCommand.
    const int id = c.id;
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    actions_[id] = a;
  }
}

// Returns null for an unknown id rather than throwing, unlike the at() lookups used while
// building.
QAction* CSplitterFrame::CommandAction(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void CSplitterFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  // The period submenu is added before the separator, so it stays at the top of View, above the
  // ViewMenu commands.
  QMenu* period = view->addMenu(QStringLiteral("&Information for"));
  view->addSeparator();
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  for (const Command& c : Commands()) {
    QAction* a = actions_.at(c.id);
    switch (c.place) {
      case Place::FileMenu:
        file->addAction(a);
        break;
      case Place::ViewMenu:
        view->addAction(a);
        break;
      case Place::PeriodMenu:
        period->addAction(a);
        break;
      case Place::HelpMenu:
        // A separator before About splits it from the help entries above.
        if (c.action == Action::About) help->addSeparator();
        help->addAction(a);
        break;
      // Toolbar commands land here and are placed in BuildToolbars instead.
      default:
        break;
    }
  }
}

void CSplitterFrame::BuildToolbars() {
  QToolBar* main_bar = addToolBar(QStringLiteral("Standard"));
  main_bar->setObjectName(QStringLiteral("standardBar"));
  QToolBar* period_bar = addToolBar(QStringLiteral("Period"));
  period_bar->setObjectName(QStringLiteral("periodBar"));
  for (QToolBar* bar : {main_bar, period_bar}) {
    bar->setIconSize(QSize(24, 24));
    bar->setMovable(false);
  }
  for (const Command& c : Commands()) {
    if (c.place == Place::MainBar) main_bar->addAction(actions_.at(c.id));
    if (c.place == Place::PeriodBar) period_bar->addAction(actions_.at(c.id));
  }

  // The search and date bar has a row of its own, so nothing of it hides behind an overflow
  // button in a window of ordinary width.
  addToolBarBreak(Qt::TopToolBarArea);
  QToolBar* find_bar = addToolBar(QStringLiteral("Find"));
  find_bar->setObjectName(QStringLiteral("findBar"));
  find_bar->setMovable(false);
  auto label = [](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text));
    l->setContentsMargins(8, 0, 4, 0);
    return l;
  };
  find_bar->addWidget(label("Find user:"));
  find_edit_ = new QLineEdit;
  find_edit_->setObjectName(QStringLiteral("findEdit"));
  // Caps typed text at the model's search limit, so Search never receives longer text from this
  // field.
  find_edit_->setMaxLength(kSearchTextMax);
  find_edit_->setMinimumWidth(140);
  find_edit_->setMaximumWidth(240);
  find_edit_->setClearButtonEnabled(true);
  find_bar->addWidget(find_edit_);
  search_button_ = new QPushButton(QStringLiteral("Search"));
  search_button_->setObjectName(QStringLiteral("searchButton"));
  find_bar->addWidget(search_button_);
  find_bar->addSeparator();
  find_bar->addWidget(label("Since:"));
  since_edit_ = new QDateEdit(ToQDate(model_.Since()));
  since_edit_->setObjectName(QStringLiteral("sinceEdit"));
  find_bar->addWidget(since_edit_);
  find_bar->addWidget(label("Until:"));
  until_edit_ = new QDateEdit(ToQDate(model_.Until()));
  until_edit_->setObjectName(QStringLiteral("untilEdit"));
  find_bar->addWidget(until_edit_);
  for (QDateEdit* d : {since_edit_, until_edit_}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // The width fits a sample one digit wider than the display format, plus room for the calendar
    // button, so the date is not clipped.
    d->setMinimumWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 36);
    // Either editor changing sends both dates to the model together.
    connect(d, &QDateEdit::dateChanged, this, &CSplitterFrame::OnDatesChanged);
  }
  go_button_ = new QPushButton(QStringLiteral("Go!"));
  go_button_->setObjectName(QStringLiteral("goButton"));
  find_bar->addWidget(go_button_);

  // The Find key focuses the search field and selects its text, so new typing replaces the old
  // query.
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    find_edit_->setFocus(Qt::ShortcutFocusReason);
    find_edit_->selectAll();
  });
  connect(search_button_, &QPushButton::clicked, this, &CSplitterFrame::OnSearch);
  connect(find_edit_, &QLineEdit::returnPressed, this, &CSplitterFrame::OnSearch);
  connect(go_button_, &QPushButton::clicked, this, &CSplitterFrame::OnGo);
}

void CSplitterFrame::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // After the first paint, so the window is on screen while a slow data source answers.
  if (!started_) QTimer::singleShot(0, this, &CSplitterFrame::Start);
}

void CSplitterFrame::Start() {
  // Guards against a second queued call if the window is shown again before the first Start has
  // run.
  if (started_) return;
  started_ = true;
  status_label_->setText(QStringLiteral("Connecting to the database..."));
  // Paints at once, because Connect below blocks the event loop and a deferred update would show
  // only after it returns.
  status_label_->repaint();
  model_.Connect(params_);
  model_.FillUserTree();
  Sync();
}

void CSplitterFrame::closeEvent(QCloseEvent* e) {
  // The period is saved before disconnecting, and closed_ stops the destructor from disconnecting
  // a second time.
  model_.SavePeriod();
  model_.Disconnect();
  closed_ = true;
  if (help_) help_->close();
  QMainWindow::closeEvent(e);
}

void CSplitterFrame::OnCommand(int id) {
  const Command* c = FindCommand(id);
  if (!c) return;
  switch (c->action) {
    case Action::Help:
      ShowHelp();
      break;
    case Action::About:
      ShowAbout();
      break;
    case Action::Exit:
      close();
      break;
    case Action::Refresh:
      tree_->setFocus();
      model_.RunCommand(id);
      break;
    case Action::SetPeriod:
      model_.RunCommand(id);
      break;
  }
  // Sync runs after every command, Exit included.
  Sync();
}

void CSplitterFrame::OnSearch() {
  // Sync runs before focus moves, so the tree already shows the found selection; the result then
  // decides focus, message and clearing the field.
  const SearchResult r = model_.Search(find_edit_->text().toStdString());
  Sync();
  if (r.found) tree_->setFocus();
  if (r.message) ShowMessage(*r.message);
  if (r.clear_field) {
    find_edit_->clear();
    find_edit_->setFocus();
  }
}

void CSplitterFrame::OnGo() {
  if (auto m = model_.Go()) ShowMessage(*m);
  Sync();
}

void CSplitterFrame::OnDatesChanged() {
  // No Sync here, so the widgets reflect the new dates only at the next Sync, such as after Go.
  model_.SetCustomDates(ToCivil(since_edit_->date()), ToCivil(until_edit_->date()));
}

void CSplitterFrame::ShowMessage(const Message& m) {
  // When message_sink_ is set, it receives the message and no warning box is shown.
  if (message_sink_) {
    message_sink_(m);
    return;
  }
  QMessageBox::warning(this, Text(m.caption), Text(m.text));
}

void CSplitterFrame::ShowHelp() {
  // The help window is created on first use and reused; EnsureResources runs first, before the
  // help path is read.
  if (!help_) {
    EnsureResources();
    help_ = new uikit::HelpWindow(QStringLiteral(":/siteview/help"),
                                  QStringLiteral("Siteview Help"), this);
    help_->resize(620, 520);
  }
  help_->ShowTopic(help::kContents);
}

void CSplitterFrame::ShowAbout() {
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("About Siteview"));
  box.setIconPixmap(ViewerIcon(QStringLiteral("siteview")).pixmap(32, 32));
  box.setText(
      QStringLiteral("<b>Quellmark Siteview</b><br>Version %1").arg(QStringLiteral(QM_VERSION)));
  box.setInformativeText(
      QStringLiteral("Web sites visited by the stations of the network, per user and period."));
  // The minimum label width keeps the box from shrinking to the short title text.
  box.setStyleSheet(QStringLiteral("QLabel { min-width: 320px; }"));
  box.exec();
}

void CSplitterFrame::Sync() {
  // A view is rebuilt only when the model's revision differs from the one last shown; selection
  // and sort markers are reapplied every time.
  if (shown_tree_rev_ != model_.TreeRevision()) {
    tree_->Populate(model_.Groups());
    shown_tree_rev_ = model_.TreeRevision();
  }
  tree_->ShowSelection(model_.Selection());
  if (shown_list_rev_ != model_.ListRevision()) {
    list_->Populate(model_.Sites());
    shown_list_rev_ = model_.ListRevision();
  }
  list_->ShowSort(model_.Selection().IsUser(), model_.Key(), model_.Direction());
  for (auto& [id, action] : actions_)
    if (action->isCheckable()) action->setChecked(model_.IsChecked(id));
  // The date editors and Go are enabled only while the model has custom dates on.
  const bool custom = model_.CustomDatesEnabled();
  since_edit_->setEnabled(custom);
  until_edit_->setEnabled(custom);
  go_button_->setEnabled(custom);
  // Before Start there is no connection yet, so a fixed Ready replaces the model's status text.
  status_label_->setText(started_ ? Text(model_.StatusText()) : QStringLiteral("Ready"));
}

}  // namespace qm::viewer::ui
