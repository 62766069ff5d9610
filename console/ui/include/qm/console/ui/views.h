// The two panes of the main window: the user list (`CAdministratorView`) and the group list
// (`CAdministratorViewGrp`). They show what their models hold and pass the user's actions on;
// commands go to the frame as ids.
#pragma once

#include <QTreeWidget>

#include "qm/console/frame_model.h"

namespace qm::console::ui {

class CAdministratorView : public QTreeWidget {
  Q_OBJECT

 public:
  CAdministratorView(UserListModel& model, QWidget* parent = nullptr);
  // Rebuilds columns and rows from the model.
  void Populate();
  // Shows the model's selection without reporting it back.
  void ShowSelection();

 signals:
  void command(int id);
  void contextMenu(qm::console::Place place, QPoint global);
  void columnMenuRequested(QPoint global);
  void selectionChangedByUser();
  void tabPressed();
  void refilled();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool event(QEvent* e) override;

 private:
  UserListModel& model_;
  bool populating_ = false;
};

class CAdministratorViewGrp : public QTreeWidget {
  Q_OBJECT

 public:
  CAdministratorViewGrp(GroupListModel& model, QWidget* parent = nullptr);
  void Populate();

 signals:
  void command(int id);
  void contextMenu(qm::console::Place place, QPoint global);
  void selectionChangedByUser();
  void tabPressed();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool event(QEvent* e) override;

 private:
  GroupListModel& model_;
  bool populating_ = false;
};

}  // namespace qm::console::ui
