// The console's menu, toolbar and context-menu commands. The numbers are the command ids the
// program has always used; the frame builds its menus, toolbars and context menus from this table,
// and the frame model says which are enabled and checked.
#pragma once

#include <span>
#include <string_view>

namespace qm::console {

enum CommandId : int {
  kCmdSearch = 1124,
  // File
  kCmdPurge = 32786,
  kCmdExit = 57665,
  // View
  kCmdSortUsernames = 32814,
  kCmdSortWorkstations = 32815,
  kCmdSortFullNames = 32816,
  kCmdColUsername = 32820,
  kCmdColWorkstation = 32826,
  kCmdColFullName = 32825,
  kCmdColIp = 32822,
  kCmdColMac = 32823,
  kCmdColGroup = 32827,
  kCmdColAccess = 32829,
  kCmdReports = 32818,
  kCmdRefresh = 32817,
  kCmdNoAutoRefresh = 32839,
  kCmdRefreshEachMinute = 32831,
  kCmdRefreshEach3 = 32836,
  kCmdRefreshEach5 = 32837,
  kCmdRefreshEach10 = 32838,
  kCmdRefreshCustom = 32835,
  // User
  kCmdProperties = 32794,
  kCmdAccount = 32843,
  kCmdChangeGroup = 32795,
  kCmdAddGroup = 32809,
  kCmdRemove = 32840,
  kCmdDoNotMonitor = 32852,
  // Configure
  kCmdUnmonitored = 32849,
  kCmdLoginManager = 32850,
  kCmdOptions = 32851,
  // Help
  kCmdOnlineHelp = 32791,
  kCmdSetupWizard = 32819,
  kCmdAbout = 57664,
  // Toolbar
  kCmdBarProperties = 32803,
  kCmdBarAccount = 32846,
  kCmdBarReports = 32804,
  kCmdBarRefresh = 32805,
  kCmdBarDelete = 32807,
  kCmdBarHelp = 32806,
  // User list context menus
  kCmdCtxProperties = 32775,
  kCmdCtxAccount = 32811,
  kCmdCtxStatistics = 32776,
  kCmdCtxChangeGroup = 32777,
  kCmdCtxDoNotMonitor = 32778,
  kCmdCtxMultiChangeGroup = 32779,
  kCmdCtxMultiSetMode = 32813,
  kCmdCtxMultiDoNotMonitor = 32780,
  kCmdCtxMultiDelete = 32841,
  // Group list context menu
  kCmdGrpProperties = 32772,
  kCmdGrpAccount = 32842,
  kCmdGrpStatistics = 32773,
  kCmdGrpRename = 32853,
  kCmdGrpDelete = 32774,
};

enum class Place {
  FileMenu,
  ViewMenu,
  SortMenu,
  ColumnsMenu,
  AutoRefreshMenu,
  UserMenu,
  ConfigureMenu,
  HelpMenu,
  Toolbar,
  UserContext,   // one user selected
  UsersContext,  // several users selected
  GroupContext,
  Separator,  // a separator in the place given by `text` ("" = toolbar)
};

// What a command needs before it can run.
enum class Needs {
  Nothing,
  AnyUser,           // at least one user row selected
  OneUser,           // exactly one user row selected
  Selection,         // a user row, or a group row when the group list is active
  AccountSelection,  // as Selection, and the selected user's or group's mode is not 0
  GroupSelected,
  GroupWithMode,   // a group selected whose mode is not 0
  ServiceStopped,  // checked when run, not for enabling
};

struct Command {
  int id;
  Place place;
  std::string_view text;
  std::string_view tip;   // status-bar prompt and tool tip
  std::string_view icon;  // name of a drawn icon, empty for none
  Needs needs = Needs::Nothing;
};

// In menu, toolbar and context-menu order. A separator has id 0.
std::span<const Command> Commands();
const Command* FindCommand(int id);

}  // namespace qm::console
