// "User statistics" and "Group statistics": read-only figures, read once when they open.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "qm/console/statistics.h"

namespace qm::console::ui {

class CUserStatsDlg : public QDialog {
  Q_OBJECT

 public:
  CUserStatsDlg(AppContext& ctx, int user_id, QWidget* parent);
  const UserStatistics& Figures() const { return model_.Figures(); }
  // The figures by their control numbers: 1064, 1067, 1068, 1069.
  QLineEdit* Field(int control) const;
  QPushButton* CloseButton() const { return close_; }

 private:
  UserStatsModel model_;
  QLineEdit *period_traffic_, *period_time_, *received_, *sent_;
  QPushButton* close_;
};

class CGroupStatsDlg : public QDialog {
  Q_OBJECT

 public:
  CGroupStatsDlg(AppContext& ctx, int group_id, QWidget* parent);
  const GroupStatistics& Figures() const { return model_.Figures(); }
  // 1064, 1068, 1069.
  QLineEdit* Field(int control) const;
  QPushButton* CloseButton() const { return close_; }

 private:
  GroupStatsModel model_;
  QLineEdit *period_traffic_, *received_, *sent_;
  QPushButton* close_;
};

// What the group list's "Statistics" opens.
void OpenGroupStatistics(QWidget* parent, AppContext& ctx, int group_id);

}  // namespace qm::console::ui
