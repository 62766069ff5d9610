// The two panes of the viewer: the user tree (groups with their users) and the site list. They
// only show what the model holds and report the user's actions as signals.
#pragma once

#include <QTreeWidget>
#include <vector>

#include "qm/viewer/siteview_model.h"

namespace qm::viewer::ui {

class CSiteviewViewSites : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CSiteviewViewSites(QWidget* parent = nullptr);

  // Rebuilds every item; groups start collapsed.
  void Populate(const std::vector<GroupItem>& groups);
  // Shows the model's selection without reporting it back; a selected user's group is expanded.
  void ShowSelection(TreePos pos);
  TreePos PosOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemAt(TreePos pos) const;

 signals:
  void selectionMade(qm::viewer::TreePos pos);
  void tabPressed();

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool showing_ = false;
};

class CSiteviewView : public QTreeWidget {
  Q_OBJECT

 public:
  enum Column { kSite = 0, kIp, kService, kAccessTime, kColumnCount };
  explicit CSiteviewView(QWidget* parent = nullptr);

  void Populate(const std::vector<SiteRow>& rows);
  // The header shows the order only while the list belongs to a user.
  void ShowSort(bool shown, SortKey key, SortDirection direction);

 signals:
  void columnClicked(int column);
  void tabPressed();

 protected:
  bool event(QEvent* e) override;
};

}  // namespace qm::viewer::ui
