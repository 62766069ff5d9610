// The viewer's menu and toolbar commands. The numbers are the command ids the program has always
// used; the views build their actions from this table.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "qm/viewer/periods.h"

namespace qm::viewer {

enum CommandId : int {
  kCmdToday = 32772,
  kCmdLastWeek = 32773,
  kCmdLastMonth = 32774,
  kCmdRefresh = 32775,
  kCmdOnlineHelp = 32778,
  kCmdRefreshBar = 32779,
  kCmdTodayBar = 32780,
  kCmdLastWeekBar = 32781,
  kCmdLastMonthBar = 32782,
  kCmdCustomBar = 32783,
  kCmdCustom = 32784,
  kCmdAllAvailable = 32785,
  kCmdAllAvailableBar = 32786,
  kCmdOnlineHelpBar = 32787,
  kCmdAbout = 57664,
  kCmdExit = 57665,
};

enum class Action { SetPeriod, Refresh, Help, About, Exit };
enum class Place { FileMenu, ViewMenu, PeriodMenu, HelpMenu, MainBar, PeriodBar };

struct Command {
  int id;
  Place place;
  Action action;
  Period period;  // for SetPeriod
  std::string_view text;
  std::string_view tip;   // tool tip and status text
  std::string_view icon;  // resource name, empty for none
};

// In menu and toolbar order.
std::span<const Command> Commands();
const Command* FindCommand(int id);

}  // namespace qm::viewer
