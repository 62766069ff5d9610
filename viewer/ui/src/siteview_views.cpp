/*
 * Implements the two panes as thin QTreeWidget views over model data. The user tree stores each
 * item's group index, user index (-1 on groups) and user id in item data roles, so a clicked item
 * maps back to a TreePos. Its showing_ flag mutes selectionMade while the tree changes the current
 * item itself, so only user actions reach the model. Both panes take plain Tab for themselves and
 * emit tabPressed, leaving focus to the window. The site list also reports header clicks as
 * columnClicked and shows only the rows and sort indicator it is given.
 */
#include "qm/viewer/ui/siteview_views.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include "qm/viewer/ui/icons.h"

namespace qm::viewer::ui {

namespace {

// Roles from Qt::UserRole up, so they do not clash with the display text. The indices are
// positions in the vectors passed to Populate.
constexpr int kGroupRole = Qt::UserRole;
constexpr int kUserRole = Qt::UserRole + 1;
constexpr int kUserIdRole = Qt::UserRole + 2;

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

bool IsTab(QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  // Ctrl+Tab and Alt+Tab keep their default handling; Shift+Tab arrives as Qt::Key_Backtab and
  // also passes through.
  return k->key() == Qt::Key_Tab && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

}  // namespace

CSiteviewViewSites::CSiteviewViewSites(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("userTree"));
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(16, 16));
  setUniformRowHeights(true);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
            // A null current item gives the empty TreePos.
            if (!showing_) emit selectionMade(PosOf(current));
          });
}

void CSiteviewViewSites::Populate(const std::vector<GroupItem>& groups) {
  // Held across clear() and setCurrentItem(), so the currentItemChanged signals fired while
  // rebuilding do not emit selectionMade.
  showing_ = true;
  clear();
  const QIcon group_icon = ViewerIcon(QStringLiteral("group"));
  const QIcon user_icon = UserIcon();
  QList<QTreeWidgetItem*> roots;
  roots.reserve(static_cast<qsizetype>(groups.size()));
  for (size_t g = 0; g < groups.size(); ++g) {
    auto* gi = new QTreeWidgetItem(QStringList{Text(groups[g].name)});
    gi->setIcon(0, group_icon);
    gi->setData(0, kGroupRole, static_cast<int>(g));
    // -1 in the user role marks a group item.
    gi->setData(0, kUserRole, -1);
    const auto& users = groups[g].users;
    for (size_t u = 0; u < users.size(); ++u) {
      auto* ui = new QTreeWidgetItem(gi, QStringList{Text(users[u].name)});
      ui->setIcon(0, user_icon);
      ui->setData(0, kGroupRole, static_cast<int>(g));
      ui->setData(0, kUserRole, static_cast<int>(u));
      ui->setData(0, kUserIdRole, users[u].user_id);
    }
    roots.push_back(gi);
  }
  addTopLevelItems(roots);
  // Nothing starts current, and the new group items are not expanded.
  setCurrentItem(nullptr);
  showing_ = false;
}

TreePos CSiteviewViewSites::PosOf(const QTreeWidgetItem* item) const {
  if (!item) return {};
  return {item->data(0, kGroupRole).toInt(), item->data(0, kUserRole).toInt()};
}

QTreeWidgetItem* CSiteviewViewSites::ItemAt(TreePos pos) const {
  // An empty position, a group or user index past the item counts gives null.
  if (pos.IsNone() || pos.group >= topLevelItemCount()) return nullptr;
  QTreeWidgetItem* g = topLevelItem(pos.group);
  if (pos.IsGroup()) return g;
  return pos.user < g->childCount() ? g->child(pos.user) : nullptr;
}

void CSiteviewViewSites::ShowSelection(TreePos pos) {
  QTreeWidgetItem* item = ItemAt(pos);
  // Nothing to do when the item is already current and selected, or when both are null; this
  // avoids scrolling again.
  if (item == currentItem() && (!item || item->isSelected())) return;
  showing_ = true;
  if (item) {
    // The group is expanded first so the user row is visible when scrollToItem runs.
    if (item->parent()) item->parent()->setExpanded(true);
    setCurrentItem(item);
    scrollToItem(item);
  } else {
    setCurrentItem(nullptr);
    clearSelection();
  }
  showing_ = false;
}

// Tab is caught in event(), before QTreeWidget's own Tab handling can move focus.
bool CSiteviewViewSites::event(QEvent* e) {
  if (IsTab(e)) {
    emit tabPressed();
    return true;
  }
  return QTreeWidget::event(e);
}

void CSiteviewViewSites::keyPressEvent(QKeyEvent* e) {
  // On a user, Return reports the selection again even though it is already current, so the list
  // is loaded again.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentItem()) {
    QTreeWidgetItem* item = currentItem();
    const TreePos pos = PosOf(item);
    if (pos.IsGroup())
      item->setExpanded(!item->isExpanded());
    else
      emit selectionMade(pos);
    // Accepted so the key does not travel on to the window.
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}

CSiteviewView::CSiteviewView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("siteList"));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setColumnCount(kColumnCount);
  setHeaderLabels({QStringLiteral("Site"), QStringLiteral("IP Address"), QStringLiteral("Service"),
                   QStringLiteral("Access Time")});
  setAlternatingRowColors(true);
  QHeaderView* h = header();
  h->setSectionsClickable(true);
  // Clickable from the start, but the indicator stays hidden until ShowSort shows it for a user's
  // list.
  h->setSortIndicatorShown(false);
  h->setStretchLastSection(false);
  h->setMinimumSectionSize(60);
  setColumnWidth(kSite, 150);
  setColumnWidth(kIp, 130);
  setColumnWidth(kService, 75);
  setColumnWidth(kAccessTime, 150);
  // Host names are often longer than 150 pixels: the site column takes the room the others
  // leave, never less than its 150.
  h->setSectionResizeMode(kSite, QHeaderView::Stretch);
  // 150 + 130 + 75 + 150 = 505 pixels for the columns, plus the vertical scroll bar and a frame on
  // each side.
  setMinimumWidth(150 + 130 + 75 + 150 + verticalScrollBar()->sizeHint().width() +
                  2 * frameWidth());
  // Sends out the section index, which matches the Column enum.
  connect(h, &QHeaderView::sectionClicked, this, &CSiteviewView::columnClicked);
}

void CSiteviewView::Populate(const std::vector<SiteRow>& rows) {
  clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const SiteRow& r : rows) {
    auto* item = new QTreeWidgetItem(
        QStringList{Text(r.site), Text(r.ip), Text(r.service), Text(r.access_time)});
    // The full host name in a tooltip, for names wider than the site column.
    item->setToolTip(kSite, Text(r.site));
    items.push_back(item);
  }
  addTopLevelItems(items);
}

void CSiteviewView::ShowSort(bool shown, SortKey key, SortDirection direction) {
  header()->setSortIndicatorShown(shown);
  // The indicator column is the key's value less one, so sort keys must number the columns from
  // one in the order of the Column enum.
  header()->setSortIndicator(static_cast<int>(key) - 1, direction == SortDirection::Ascending
                                                            ? Qt::AscendingOrder
                                                            : Qt::DescendingOrder);
}

bool CSiteviewView::event(QEvent* e) {
  if (IsTab(e)) {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // Single selection means at most one row; it is deselected before focus is handed back.
    if (!selected.isEmpty()) selected.front()->setSelected(false);
    emit tabPressed();
    return true;
  }
  return QTreeWidget::event(e);
}

}  // namespace qm::viewer::ui
