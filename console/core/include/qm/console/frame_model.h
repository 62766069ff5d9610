// The main window (`CSplitterFrame`) without its widgets: the UI settings, sort and auto-refresh
// commands, Refresh, the start-up decision, the service poll, the status-bar panes, and which
// command is enabled or checked. It owns the models of the two panes.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qm/console/commands.h"
#include "qm/console/context.h"
#include "qm/console/group_list.h"
#include "qm/console/user_list.h"

namespace qm::console {

inline constexpr std::string_view kPaneServiceOn = "SERVICEON";
inline constexpr std::string_view kPaneServiceOff = "SERVICEOFF";
inline constexpr std::string_view kPaneConn = "CONN";
inline constexpr std::string_view kPaneNoConn = "NOCONN";
inline constexpr std::string_view kFirstUsersText = "Total users: 12";
inline constexpr std::string_view kMsgRefreshRange = "Please enter an integer between 1 and 30.";
inline constexpr std::string_view kMsgNoService = "Can not find records about Quellmark Service!";
inline constexpr std::string_view kMsgStopService =
    "Please stop the Quellmark Service before proceeding";
inline constexpr int kServicePollSeconds = 60;

enum class StartupAction { None, SetupWizard, ConnectDialog };
enum class Pane { Users, Groups };

class MainFrameModel {
 public:
  explicit MainFrameModel(AppContext& ctx);

  AppContext& Context() { return ctx_; }
  UserListModel& Users() { return users_; }
  GroupListModel& Groups() { return groups_; }

  // "SortBy", "PaneAutoRefreshMode", "PaneAutoRefreshPeriod" of the UI subkey.
  void LoadUiSettings();
  // Closing: the two auto-refresh values, the user list's columns, then the session ends.
  void Close();

  int SortOrder() const { return sort_order_; }
  int AutoRefreshMode() const { return auto_mode_; }
  int AutoRefreshPeriod() const { return auto_period_; }
  // Seconds between auto-refreshes; nullopt for none.
  std::optional<int> AutoRefreshSeconds() const;

  // The first fill of both panes (when the views are first shown).
  void FirstFill();
  // Refresh: groups, then users in the current order, then the active-users pane.
  void Refresh();
  // After Do not monitor and Remove: the user list in its own current key, ascending, and the
  // active-users pane.
  void RefillUsers();
  std::string ActiveUsersText() const;
  const std::string& UsersPaneText() const { return users_pane_; }

  // Start-up once the window is shown: the active-users pane and what to open. Finish writes
  // "FirstStart" = "0" after that window has closed.
  StartupAction Startup();
  void FinishStartup();

  // Status-bar panes as the names of their pictures.
  std::string_view ServicePane() const { return service_shown_ ? kPaneServiceOn : kPaneServiceOff; }
  std::string_view ConnectionPane() const { return conn_shown_ ? kPaneConn : kPaneNoConn; }
  // The minute poll: changes only what the panes show.
  void PollService();
  // After the connect dialog: its two flags.
  void AfterConnectDialog(bool service_running, bool connected);
  // After the service dialog.
  void AfterServiceDialog(bool running, bool stopped_here);

  // Sort, auto-refresh, columns and refresh commands; false for commands the frame carries out
  // itself (dialogs, help, exit) or that are not these.
  bool RunCommand(int id);
  // "Custom period...": the dialog's text; a message when it is refused (the dialog stays open).
  std::optional<std::string> SetCustomPeriod(std::string_view minutes);
  bool IsChecked(int id) const;
  // Enabled by the command's needs and whether its window exists (see SetAvailable).
  bool IsEnabled(int id);
  // Commands whose windows exist in this build; the others stand disabled.
  void SetAvailable(int id, bool available = true);

  // The pane that holds the focus decides what Properties, Account and Delete mean.
  void SetActivePane(Pane p) { active_ = p; }
  Pane ActivePane() const { return active_; }

  // Purge: the refusals while the service is not stopped; true when the dialog may open.
  bool MayPurge();

  // The search bar: empty text is refused; else the user list's search.
  std::optional<size_t> Search(std::string_view text);

  uint64_t PaneRevision() const { return pane_rev_; }

 private:
  void SetSort(int order);
  void SetAutoMode(int mode);

  AppContext& ctx_;
  UserListModel users_;
  GroupListModel groups_;
  int sort_order_ = 0;
  int auto_mode_ = 0;
  int auto_period_ = 0;
  bool service_shown_ = false;
  bool conn_shown_ = false;
  bool first_start_ = false;
  std::string users_pane_{kFirstUsersText};
  Pane active_ = Pane::Users;
  std::set<int> available_;
  uint64_t pane_rev_ = 0;
};

}  // namespace qm::console
