// Menus, toolbars and context menus built from a program's command table: one QAction per
// command id, enabled and checked as the program's model says, each reporting its id.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QToolBar>
#include <functional>
#include <map>

namespace qm::uikit {

class ActionTable : public QObject {
  Q_OBJECT

 public:
  explicit ActionTable(QObject* parent) : QObject(parent) {}

  // Makes the action of an id once; later calls return it.
  QAction* Add(int id, const QString& text, const QString& tip, const QIcon& icon = {},
               bool checkable = false);
  QAction* Get(int id) const;
  // Appends the action (or a separator for id 0) to a menu or toolbar.
  void AddTo(QMenu* menu, int id);
  void AddTo(QToolBar* bar, int id);
  // Sets every action's enabled and checked state.
  void Update(const std::function<bool(int)>& enabled, const std::function<bool(int)>& checked);

 signals:
  void triggered(int id);

 private:
  std::map<int, QAction*> actions_;
};

}  // namespace qm::uikit
