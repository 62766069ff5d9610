// The console's main window "Quellmark Administrator" (`CSplitterFrame`): menus and toolbar from
// the command table, the search bar, the user list above the group list, the status bar with the
// active-users, service and connection panes, the service poll and auto-refresh timers.
#pragma once

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <functional>
#include <map>

#include "qm/console/frame_model.h"
#include "qm/uikit/actions.h"
#include "qm/uikit/help.h"

namespace qm::console::ui {

class CAdministratorView;
class CAdministratorViewGrp;
class CPaneStatusBar;

class CSplitterFrame : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kUsersPane = 1, kServicePane = 2, kConnectionPane = 3;

  explicit CSplitterFrame(MainFrameModel& model, QWidget* parent = nullptr);
  ~CSplitterFrame() override;

  // A window of a command (later windows register theirs): enables the command and runs
  // `handler` for it.
  void SetHandler(int id, std::function<void()> handler);
  // What the start-up opens on "FirstStart" (the setup wizard).
  void SetWizard(std::function<void()> wizard) { wizard_ = std::move(wizard); }

  // The start-up message: the active-users pane, then the wizard or the connect dialog.
  void OnStartup();
  void RunCommand(int id);
  // The minute poll of the service state.
  void ServicePoll();
  // Refresh of both panes and the active-users pane.
  void Refresh();
  void ShowHelp(int topic);
  // The two dialogs of the status-bar panes; the panes follow their outcome.
  void OpenConnectDialog();
  void OpenServiceDialog();
  void PaneDoubleClicked(int index);
  // Brings every widget in line with the model.
  void Sync();

  MainFrameModel& Model() { return model_; }
  CAdministratorView* Users() const { return users_; }
  CAdministratorViewGrp* Groups() const { return groups_; }
  CPaneStatusBar* Bar() const { return bar_; }
  QAction* CommandAction(int id) const { return actions_->Get(id); }
  QLineEdit* FindEdit() const { return find_; }
  QPushButton* SearchButton() const { return search_; }
  QTimer* PollTimer() { return &poll_timer_; }
  QTimer* RefreshTimer() { return &refresh_timer_; }
  uikit::HelpWindow* Help() const { return help_; }
  QSplitter* Splitter() const { return splitter_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildBars();
  void ShowContextMenu(Place place, QPoint global);
  void ShowColumnMenu(QPoint global);
  void OnSearch();
  void CustomPeriod();
  void About();
  void ApplyAutoRefresh();
  void UpdateActions();

  MainFrameModel& model_;
  uikit::ActionTable* actions_;
  std::map<int, std::function<void()>> handlers_;
  std::function<void()> wizard_;
  QSplitter* splitter_ = nullptr;
  CAdministratorView* users_ = nullptr;
  CAdministratorViewGrp* groups_ = nullptr;
  CPaneStatusBar* bar_ = nullptr;
  QLineEdit* find_ = nullptr;
  QPushButton* search_ = nullptr;
  QTimer poll_timer_, refresh_timer_, timers_start_;
  QPointer<uikit::HelpWindow> help_;
  bool filled_ = false, closed_ = false;
  uint64_t shown_users_rev_ = ~0ull, shown_groups_rev_ = ~0ull, shown_pane_rev_ = ~0ull;
};

}  // namespace qm::console::ui
