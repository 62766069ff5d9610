/*
 * A fixed table of the viewer's commands, in the order that menus and toolbars show them. Each
 * entry ties an id to where it appears, what it does, its period and its texts. Commands hands out
 * the whole table, and FindCommand looks up one id by a linear scan.
 */
#include "qm/viewer/commands.h"

#include <array>

namespace qm::viewer {

namespace {

// Menu and toolbar entries that do the same thing have separate ids: kCmdToday in the period menu
// and kCmdTodayBar on the period bar both set Period::Today. Entries whose action is not SetPeriod
// carry AllAvailable as their period. An '&' in a text marks the access key of the menu item.
constexpr std::array kCommands = {
    Command{kCmdExit, Place::FileMenu, Action::Exit, Period::AllAvailable, "E&xit",
            "Quit the application", ""},
    Command{kCmdToday, Place::PeriodMenu, Action::SetPeriod, Period::Today, "Today",
            "Visits of today", "today"},
    Command{kCmdLastWeek, Place::PeriodMenu, Action::SetPeriod, Period::LastWeek, "Last week",
            "Visits of the last week", "week"},
    Command{kCmdLastMonth, Place::PeriodMenu, Action::SetPeriod, Period::LastMonth, "Last month",
            "Visits of the last month", "month"},
    Command{kCmdCustom, Place::PeriodMenu, Action::SetPeriod, Period::Custom, "Custom period",
            "Visits between two dates: choose them and press Go!", "custom"},
    Command{kCmdAllAvailable, Place::PeriodMenu, Action::SetPeriod, Period::AllAvailable,
            "All avalable information", "All recorded visits", "all"},
    Command{kCmdRefresh, Place::ViewMenu, Action::Refresh, Period::AllAvailable, "Refresh",
            "Read users and visits again", "refresh"},
    Command{kCmdOnlineHelp, Place::HelpMenu, Action::Help, Period::AllAvailable, "Online help",
            "Open the help", "help"},
    Command{kCmdAbout, Place::HelpMenu, Action::About, Period::AllAvailable, "&About Siteview...",
            "Program name and version", ""},
    Command{kCmdRefreshBar, Place::MainBar, Action::Refresh, Period::AllAvailable, "Refresh",
            "Refresh", "refresh"},
    Command{kCmdOnlineHelpBar, Place::MainBar, Action::Help, Period::AllAvailable, "Online help",
            "Online help", "help"},
    Command{kCmdAllAvailableBar, Place::PeriodBar, Action::SetPeriod, Period::AllAvailable,
            "All available", "All available information", "all"},
    Command{kCmdTodayBar, Place::PeriodBar, Action::SetPeriod, Period::Today, "Today", "Today",
            "today"},
    Command{kCmdLastWeekBar, Place::PeriodBar, Action::SetPeriod, Period::LastWeek, "Last week",
            "Last week", "week"},
    Command{kCmdLastMonthBar, Place::PeriodBar, Action::SetPeriod, Period::LastMonth, "Last month",
            "Last month", "month"},
    Command{kCmdCustomBar, Place::PeriodBar, Action::SetPeriod, Period::Custom, "Custom period",
            "Custom period", "custom"},
};

}  // namespace

std::span<const Command> Commands() {
  return kCommands;
}

const Command* FindCommand(int id) {
  // Returns a pointer into the static table, which stays valid for the whole run. An id not in the
  // table gives null.
  for (const Command& c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace qm::viewer
