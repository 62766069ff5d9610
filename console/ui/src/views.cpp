/*
 * Qt list widgets for the user and group panes, each a thin view over its model. User actions
 * (clicks, keys, selection, column resizes, header clicks) are written into the model and then
 * reported through signals the frame handles. Populate and ShowSelection redraw the widget from
 * the model. The populating_ flag is set around every change the view makes itself, so the
 * widget's own selection and resize signals do not write back into the model. The user list's
 * columns and widths come from the model; the group list has three fixed columns and at most one
 * selected row.
 */
#include "qm/console/ui/views.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "qm/console/ui/bitmaps.h"

namespace qm::console::ui {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Shared look of both lists: flat rows, whole-row focus, 16-pixel icons, fixed column order and a
// last column that does not stretch.
void ListLook(QTreeWidget* w) {
  w->setRootIsDecorated(false);
  w->setUniformRowHeights(true);
  w->setAllColumnsShowFocus(true);
  w->setAlternatingRowColors(true);
  w->setIconSize(QSize(16, 16));
  w->header()->setStretchLastSection(false);
  w->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  w->header()->setSectionsMovable(false);
}

}  // namespace

CAdministratorView::CAdministratorView(UserListModel& model, QWidget* parent)
    : QTreeWidget(parent), model_(model) {
  setObjectName(QStringLiteral("userList"));
  ListLook(this);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  header()->setSectionsClickable(true);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  // A header click goes to the model first, and the list is then rebuilt from the model's rows.
  connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
    model_.HeaderClicked(section);
    Populate();
    emit refilled();
  });
  connect(header(), &QHeaderView::customContextMenuRequested, this,
          [this](QPoint at) { emit columnMenuRequested(header()->mapToGlobal(at)); });
  // Header section k is the k-th shown column, so its new width is stored under that column's id.
  // Resizes made by Populate itself are ignored.
  connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    if (populating_) return;
    const auto shown = model_.ShownColumns();
    if (section < static_cast<int>(shown.size()))
      model_.SetWidth(shown[static_cast<size_t>(section)], size);
  });
  // Maps the selected items to their top-level row indexes and stores those in the model. This is
  // skipped while the view is changing the selection itself.
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (populating_) return;
    std::vector<size_t> rows;
    for (QTreeWidgetItem* item : selectedItems())
      rows.push_back(static_cast<size_t>(indexOfTopLevelItem(item)));
    model_.Select(rows);
    emit selectionChangedByUser();
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (!model_.Selection().empty()) emit command(kCmdProperties);
  });
}

// Rebuilds headers, widths and rows from the model, then restores the model's selection.
void CAdministratorView::Populate() {
  populating_ = true;
  clear();
  const auto& info = UserColumnsInfo();
  const std::vector<int> shown = model_.ShownColumns();
  QStringList titles;
  // Titles are looked up in the info table by column id and converted from UTF-8 with their
  // explicit length.
  for (int c : shown)
    titles << QString::fromUtf8(info[static_cast<size_t>(c)].title.data(),
                                static_cast<int>(info[static_cast<size_t>(c)].title.size()));
  setColumnCount(static_cast<int>(titles.size()));
  setHeaderLabels(titles);
  for (size_t k = 0; k < shown.size(); ++k)
    setColumnWidth(static_cast<int>(k), model_.Width(shown[k]));
  QList<QTreeWidgetItem*> items;
  const QIcon user = ListImage(kImgUser);
  for (const UserRow& row : model_.Rows()) {
    auto* item = new QTreeWidgetItem;
    // Cell k of a row goes into display column k, so row.cells is taken to be in shown-column
    // order.
    for (size_t k = 0; k < row.cells.size(); ++k)
      item->setText(static_cast<int>(k), Q(row.cells[k]));
    // The user icon goes in the first column. If that column is the access column, the access
    // image set below replaces it.
    if (!row.cells.empty()) item->setIcon(0, user);
    for (size_t k = 0; k < shown.size(); ++k)
      if (shown[k] == kColAccess && row.access_image >= 0)
        item->setIcon(static_cast<int>(k), ListImage(row.access_image));
    // The user id is kept in the first column's UserRole data.
    item->setData(0, Qt::UserRole, row.user_id);
    items.push_back(item);
  }
  addTopLevelItems(items);
  // A column still at its default width (never resized by the administrator) is widened to its
  // texts, up to twice that width: the defaults were made for a smaller font.
  for (size_t k = 0; k < shown.size(); ++k) {
    const int c = shown[k];
    if (model_.Width(c) != info[static_cast<size_t>(c)].default_width) continue;
    const int want = std::max(sizeHintForColumn(static_cast<int>(k)),
                              header()->sectionSizeHint(static_cast<int>(k)));
    // Example: with a default width of 100, contents wanting 180 give 180, wanting 60 give 100,
    // and wanting 250 give 200.
    setColumnWidth(static_cast<int>(k), std::clamp(want, model_.Width(c), 2 * model_.Width(c)));
  }
  populating_ = false;
  ShowSelection();
}

// Selects each row index the model holds and skips indexes past the last row. The view scrolls to
// each row in turn, so the last listed row ends up current and visible. NoUpdate moves the current
// item without changing the selection.
void CAdministratorView::ShowSelection() {
  populating_ = true;
  clearSelection();
  for (size_t r : model_.Selection()) {
    if (QTreeWidgetItem* item = topLevelItem(static_cast<int>(r))) {
      item->setSelected(true);
      setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
      scrollToItem(item);
    }
  }
  populating_ = false;
}

// Returning true here means neither the base class nor keyPressEvent sees the Tab; the frame moves
// the focus on tabPressed.
bool CAdministratorView::event(QEvent* e) {
  // Tab leaves the list for the group pane instead of moving between rows.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
    // Drops the first entry of the model's selection and redraws the selection before signalling.
    auto sel = model_.Selection();
    if (!sel.empty()) {
      sel.erase(sel.begin());
      model_.Select(sel);
      ShowSelection();
    }
    emit tabPressed();
    return true;
  }
  return QTreeWidget::event(e);
}

void CAdministratorView::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_F5:
      // F5 reloads the rows for the model's current key, rebuilds the list and reports the refill.
      model_.FillList(model_.CurrentKey(), true);
      Populate();
      emit refilled();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter and Delete only emit command ids for the frame's handlers, and only while a user is
      // selected.
      if (!model_.Selection().empty()) emit command(kCmdProperties);
      return;
    case Qt::Key_Delete:
      if (!model_.Selection().empty()) emit command(kCmdRemove);
      return;
    default:
      QTreeWidget::keyPressEvent(e);
  }
}

void CAdministratorView::contextMenuEvent(QContextMenuEvent* e) {
  if (model_.Selection().empty()) return;
  // The frame builds the menu: one user or several.
  emit contextMenu(model_.Selection().size() == 1 ? Place::UserContext : Place::UsersContext,
                   e->globalPos());
  e->accept();
}

CAdministratorViewGrp::CAdministratorViewGrp(GroupListModel& model, QWidget* parent)
    : QTreeWidget(parent), model_(model) {
  setObjectName(QStringLiteral("groupList"));
  ListLook(this);
  // Single selection: the model holds at most one row index, or none.
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setSectionsClickable(false);
  setColumnCount(3);
  setHeaderLabels(
      {QStringLiteral("Group Name"), QStringLiteral("Description"), QStringLiteral("Access")});
  // Fixed pixel widths for name, description and access.
  setColumnWidth(0, 150);
  setColumnWidth(1, 400);
  setColumnWidth(2, 150);
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (populating_) return;
    const auto items = selectedItems();
    // An empty selection is stored as nullopt; otherwise the index of the one selected row is
    // stored.
    model_.Select(items.isEmpty() ? std::nullopt
                                  : std::optional<size_t>(
                                        static_cast<size_t>(indexOfTopLevelItem(items.front()))));
    emit selectionChangedByUser();
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (model_.Selection()) emit command(kCmdProperties);
  });
}

void CAdministratorViewGrp::Populate() {
  populating_ = true;
  clear();
  QList<QTreeWidgetItem*> items;
  for (const GroupRow& row : model_.Rows()) {
    // The access column has no text, only the row's access image as its icon.
    auto* item = new QTreeWidgetItem({Q(row.name), Q(row.description), QString()});
    item->setIcon(0, ListImage(kImgGroup));
    item->setIcon(2, ListImage(row.access_image));
    // The group id is kept in the first column's UserRole data, as in the user list.
    item->setData(0, Qt::UserRole, row.group_id);
    items.push_back(item);
  }
  addTopLevelItems(items);
  populating_ = false;
}

bool CAdministratorViewGrp::event(QEvent* e) {
  // Tab clears both the widget's and the model's selection, then hands off the focus through
  // tabPressed. The flag stops the widget's selection signal from calling Select a second time.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
    populating_ = true;
    clearSelection();
    populating_ = false;
    model_.Select(std::nullopt);
    emit tabPressed();
    return true;
  }
  return QTreeWidget::event(e);
}

void CAdministratorViewGrp::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_F5:
      // F5 reloads the groups and rebuilds the list; unlike the user list, it emits no refilled
      // signal.
      model_.FillGroups();
      Populate();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter sends the shared properties id, which the frame's handler routes to the group
      // properties while the group pane is active.
      if (model_.Selection()) emit command(kCmdProperties);
      return;
    case Qt::Key_Delete:
      if (model_.Selection()) emit command(kCmdGrpDelete);
      return;
    default:
      QTreeWidget::keyPressEvent(e);
  }
}

void CAdministratorViewGrp::contextMenuEvent(QContextMenuEvent* e) {
  if (!model_.Selection()) return;
  emit contextMenu(Place::GroupContext, e->globalPos());
  e->accept();
}

void CAdministratorViewGrp::focusOutEvent(QFocusEvent* e) {
  // The group's selection lasts only while the list has the focus; a menu or dialog it opens
  // takes the focus for a moment without clearing it.
  if (e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason) {
    populating_ = true;
    clearSelection();
    populating_ = false;
    model_.Select(std::nullopt);
    emit selectionChangedByUser();
  }
  QTreeWidget::focusOutEvent(e);
}

}  // namespace qm::console::ui
