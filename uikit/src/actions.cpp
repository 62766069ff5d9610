/*
 * Keeps one QAction per command id, owned by the table, so the same action can sit in both a menu
 * and a toolbar. Add makes an action, AddTo places it, and Update refreshes every state from the
 * caller's predicates. Each action's trigger is sent on as triggered(id).
 */
#include "qm/uikit/actions.h"

namespace qm::uikit {

QAction* ActionTable::Add(int id, const QString& text, const QString& tip, const QIcon& icon,
                          bool checkable) {
  // A repeated id returns the first action as it is, and the new text, tip, icon and checkable
  // flag are ignored.
  if (QAction* a = Get(id)) return a;
  auto* a = new QAction(icon, text, this);
  a->setObjectName(QStringLiteral("cmd%1").arg(id));
  a->setStatusTip(tip);
  // With an empty tip, the tool tip falls back to the command's text.
  a->setToolTip(tip.isEmpty() ? text : tip);
  a->setCheckable(checkable);
  a->setData(id);
  connect(a, &QAction::triggered, this, [this, id] { emit triggered(id); });
  actions_[id] = a;
  return a;
}

QAction* ActionTable::Get(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void ActionTable::AddTo(QMenu* menu, int id) {
  if (id == 0)
    menu->addSeparator();
  else if (QAction* a = Get(id))
    menu->addAction(a);
}

void ActionTable::AddTo(QToolBar* bar, int id) {
  if (id == 0)
    bar->addSeparator();
  else if (QAction* a = Get(id))
    bar->addAction(a);
}

void ActionTable::Update(const std::function<bool(int)>& enabled,
                         const std::function<bool(int)>& checked) {
  for (auto& [id, a] : actions_) {
    a->setEnabled(enabled(id));
    // The checked predicate is asked only about checkable actions.
    if (a->isCheckable()) a->setChecked(checked(id));
  }
}

}  // namespace qm::uikit
