// The "Reports" dialog with its "Users" and "Groups" pick lists, and the "Purge database"
// dialog; RegisterReportWindows hands them to the main window's commands.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "qm/console/purge.h"
#include "qm/console/reports.h"

namespace qm::console::ui {

// A forward declaration is enough because RegisterReportWindows takes the frame by reference.
class CSplitterFrame;

// Reports 32818 and 32804, Purge 32786 (the frame checks the service before Purge opens).
void RegisterReportWindows(CSplitterFrame& frame, AppContext& ctx);

// ToQDate and ToCivil convert between the model's CivilDate and the QDate shown in the date edits.
QDate ToQDate(CivilDate d);
CivilDate ToCivil(const QDate& d);

// Takes PickListModel by value and keeps its own copy. The caller reads the result back through
// Model() after OK.
class CPickListDlg : public QDialog {
  Q_OBJECT

 public:
  CPickListDlg(PickListModel model, QWidget* parent);
  const PickListModel& Model() const { return model_; }
  QListWidget* LeftList() const { return left_; }
  QListWidget* RightList() const { return right_; }
  QPushButton* IncludeButton() const { return include_; }
  QPushButton* ExcludeButton() const { return exclude_; }

 private:
  void Fill();
  // Returns the row indices that are selected in one of the two lists, as positions for the model.
  std::vector<size_t> Chosen(QListWidget* list) const;

  PickListModel model_;
  QListWidget* left_;
  QListWidget* right_;
  QPushButton* include_;
  QPushButton* exclude_;
};

// The Reports dialog: report list, period choice with its date range, the user and group picks,
// and Generate.
class CReportsDlg : public QDialog {
  Q_OBJECT

 public:
  CReportsDlg(AppContext& ctx, QWidget* parent);
  ReportsDialogModel& Model() { return model_; }
  QListWidget* ReportsList() const { return list_; }
  // Indexes periods_ by the enum's integer value, so every ReportPeriod must map to 0 through 4.
  QRadioButton* PeriodButton(ReportPeriod p) const { return periods_[static_cast<int>(p)]; }
  QDateEdit* SinceEdit() const { return since_; }
  QDateEdit* UntilEdit() const { return until_; }
  QPushButton* UsersButton() const { return users_; }
  QPushButton* GroupsButton() const { return groups_; }
  QPushButton* GenerateButton() const { return generate_; }
  QLabel* DescriptionLabel() const { return description_; }
  // The pick dialogs (their outcome is kept on OK) and "Generate report".
  void PickUsers();
  void PickGroups();
  void Generate();

 signals:
  void helpRequested(int topic);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Sync();

  // Declared before model_, so the context is bound before the model is constructed.
  AppContext& ctx_;
  ReportsDialogModel model_;
  QListWidget* list_;
  // Five buttons, one for each ReportPeriod reached through PeriodButton.
  QRadioButton* periods_[5];
  QDateEdit* since_;
  QDateEdit* until_;
  QPushButton* users_;
  QPushButton* groups_;
  QLabel* description_;
  QPushButton* generate_;
};

// The Purge database dialog: purge everything or a date range, optionally delete users, and choose
// what to keep.
class CPurgeDlg : public QDialog {
  Q_OBJECT

 public:
  CPurgeDlg(AppContext& ctx, QWidget* parent);
  PurgeDialogModel& Model() { return model_; }
  QRadioButton* AllButton() const { return all_; }
  QRadioButton* PeriodButton() const { return period_; }
  QCheckBox* DeleteUsersBox() const { return delete_users_; }
  // Indexes keep_ by the Keep value, so every Keep must map to 0 through 3.
  QRadioButton* KeepButton(PurgeDialogModel::Keep k) const { return keep_[static_cast<int>(k)]; }
  QDateEdit* SinceEdit() const { return since_; }
  QDateEdit* UntilEdit() const { return until_; }
  QPushButton* PurgeButton() const { return purge_; }

 signals:
  void helpRequested(int topic);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // Private and called only by the dialog to bring its controls in line with model_.
  void Sync();

  PurgeDialogModel model_;
  QRadioButton* all_;
  QRadioButton* period_;
  QCheckBox* delete_users_;
  // Four buttons, one for each PurgeDialogModel::Keep.
  QRadioButton* keep_[4];
  QDateEdit* since_;
  QDateEdit* until_;
  QPushButton* purge_;
};

}  // namespace qm::console::ui
