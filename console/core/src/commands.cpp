/*
 * Holds the console's fixed table of commands, with one entry for each place a command shows:
 * menus, the toolbar and the context menus. Each entry has an id, its place, a caption, a tip, a
 * fifth text field and the selection or service state it needs. Commands() hands out the whole
 * table in its stored order. FindCommand looks an entry up by id; the frame model uses it to read
 * the Needs value that decides whether a command is enabled.
 */
#include "qm/console/commands.h"

#include <array>

namespace qm::console {

namespace {

// Within each place, entries keep the order in which Commands() returns them, and entries with id
// 0 and empty texts sit between items of the same place. Most commands get a separate id for each
// place, such as kCmdProperties and kCmdBarProperties, so each can be enabled on its own.
// kCmdRemove, though, is used for both the user menu and the user context menu. Entries that give
// no Needs take the member's default. Purge is marked ServiceStopped, which IsEnabled treats as
// always enabled; MayPurge checks the service when it runs.
constexpr std::array kCommands = {
    Command{kCmdPurge, Place::FileMenu, "Purge database...",
            "Remove old statistics from the database", "", Needs::ServiceStopped},
    Command{0, Place::FileMenu, "", "", ""},
    Command{kCmdExit, Place::FileMenu, "E&xit", "Quit the application; prompts to save documents",
            ""},
    Command{kCmdSortUsernames, Place::SortMenu, "Usernames", "Sort the user list by user name", ""},
    Command{kCmdSortFullNames, Place::SortMenu, "Full names", "Sort the user list by full name",
            ""},
    Command{kCmdSortWorkstations, Place::SortMenu, "Workstations",
            "Sort the user list by workstation name", ""},
    Command{kCmdColUsername, Place::ColumnsMenu, "Username", "Show or hide the Username column",
            ""},
    Command{kCmdColWorkstation, Place::ColumnsMenu, "Workstation",
            "Show or hide the Workstation column", ""},
    Command{kCmdColFullName, Place::ColumnsMenu, "Full name", "Show or hide the Full name column",
            ""},
    Command{kCmdColIp, Place::ColumnsMenu, "IP Address", "Show or hide the IP Address column", ""},
    Command{kCmdColMac, Place::ColumnsMenu, "MAC Address", "Show or hide the MAC Address column",
            ""},
    Command{kCmdColGroup, Place::ColumnsMenu, "Group", "Show or hide the Group column", ""},
    Command{kCmdColAccess, Place::ColumnsMenu, "Access", "Show or hide the Access column", ""},
    Command{kCmdReports, Place::ViewMenu, "&Reports...", "Build and print reports", "reports"},
    Command{kCmdRefresh, Place::ViewMenu, "Re&fresh ", "Read users and groups again", "refresh"},
    Command{kCmdNoAutoRefresh, Place::AutoRefreshMenu, "No auto refresh", "Refresh only on request",
            ""},
    Command{kCmdRefreshEachMinute, Place::AutoRefreshMenu, "Each minute", "Refresh every minute",
            ""},
    Command{kCmdRefreshEach3, Place::AutoRefreshMenu, "Each 3 minutes", "Refresh every 3 minutes",
            ""},
    Command{kCmdRefreshEach5, Place::AutoRefreshMenu, "Each 5 minutes", "Refresh every 5 minutes",
            ""},
    Command{kCmdRefreshEach10, Place::AutoRefreshMenu, "Each 10 minutes",
            "Refresh every 10 minutes", ""},
    Command{kCmdRefreshCustom, Place::AutoRefreshMenu, "Custom period...",
            "Refresh at a period of your choice", ""},
    Command{kCmdProperties, Place::UserMenu, "Properties...",
            "Properties of the selected user or group", "properties", Needs::Selection},
    Command{kCmdAccount, Place::UserMenu, "Account...", "Account of the selected user or group",
            "account", Needs::AccountSelection},
    Command{kCmdChangeGroup, Place::UserMenu, "Change group...",
            "Move the selected user to another group", "", Needs::AnyUser},
    Command{kCmdAddGroup, Place::UserMenu, "Add group...", "Create a new group", ""},
    Command{0, Place::UserMenu, "", "", ""},
    Command{kCmdRemove, Place::UserMenu, "Remove", "Delete the selected users", "", Needs::AnyUser},
    Command{kCmdDoNotMonitor, Place::UserMenu, "Do not monitor",
            "Move the selected users to the unmonitored list", "", Needs::AnyUser},
    Command{kCmdUnmonitored, Place::ConfigureMenu, "Unmonitored", "Users that are not monitored",
            ""},
    Command{kCmdLoginManager, Place::ConfigureMenu, "Login manager",
            "Logins of the authentication portal", ""},
    Command{kCmdOptions, Place::ConfigureMenu, "Options", "Network and program options", ""},
    Command{kCmdOnlineHelp, Place::HelpMenu, "Online help", "Open the help", "help"},
    Command{kCmdSetupWizard, Place::HelpMenu, "Setup wizard...", "Walk through the first settings",
            ""},
    Command{0, Place::HelpMenu, "", "", ""},
    Command{kCmdAbout, Place::HelpMenu, "&About Quellmark",
            "Display program information, version number and copyright", ""},
    Command{kCmdBarProperties, Place::Toolbar, "Properties",
            "Properties of the selected user or group", "properties", Needs::Selection},
    Command{kCmdBarAccount, Place::Toolbar, "Account", "Account of the selected user or group",
            "account", Needs::AccountSelection},
    Command{0, Place::Toolbar, "", "", ""},
    Command{kCmdBarReports, Place::Toolbar, "Reports", "Build and print reports", "reports"},
    Command{kCmdBarRefresh, Place::Toolbar, "Refresh", "Read users and groups again", "refresh"},
    Command{kCmdBarDelete, Place::Toolbar, "Delete", "Delete the selected user or group", "delete",
            Needs::Selection},
    Command{kCmdBarHelp, Place::Toolbar, "Online help", "Open the help", "help"},
    Command{kCmdCtxProperties, Place::UserContext, "Properties...", "Properties of the user", "",
            Needs::AnyUser},
    Command{kCmdCtxAccount, Place::UserContext, "Account...", "Account of the user", "",
            Needs::AccountSelection},
    Command{kCmdCtxStatistics, Place::UserContext, "Statistics", "Statistics of the user", "",
            Needs::AnyUser},
    Command{kCmdCtxChangeGroup, Place::UserContext, "Change group...",
            "Move the user to another group", "", Needs::AnyUser},
    Command{0, Place::UserContext, "", "", ""},
    Command{kCmdCtxDoNotMonitor, Place::UserContext, "Do not monitor",
            "Move the user to the unmonitored list", "", Needs::AnyUser},
    Command{kCmdRemove, Place::UserContext, "Remove", "Delete the user", "", Needs::AnyUser},
    Command{kCmdCtxMultiChangeGroup, Place::UsersContext, "Change group...",
            "Move the selected users to another group", "", Needs::AnyUser},
    Command{kCmdCtxMultiSetMode, Place::UsersContext, "Set mode/limits...",
            "Access mode and limits of the selected users", "", Needs::AnyUser},
    Command{0, Place::UsersContext, "", "", ""},
    Command{kCmdCtxMultiDoNotMonitor, Place::UsersContext, "Do not monitor",
            "Move the selected users to the unmonitored list", "", Needs::AnyUser},
    Command{kCmdCtxMultiDelete, Place::UsersContext, "Delete", "Delete the selected users", "",
            Needs::AnyUser},
    Command{kCmdGrpProperties, Place::GroupContext, "Properties...", "Properties of the group", "",
            Needs::GroupSelected},
    Command{kCmdGrpAccount, Place::GroupContext, "Account...", "Account of the group", "",
            Needs::GroupWithMode},
    Command{kCmdGrpStatistics, Place::GroupContext, "Statistics", "Statistics of the group", "",
            Needs::GroupSelected},
    Command{0, Place::GroupContext, "", "", ""},
    Command{kCmdGrpRename, Place::GroupContext, "Rename...", "Rename the group", "",
            Needs::GroupSelected},
    Command{kCmdGrpDelete, Place::GroupContext, "Delete", "Delete the group", "",
            Needs::GroupSelected},
};

}  // namespace

// Returns a view over the static table, so the span stays valid for the whole run and every call
// sees the same entries in the same order.
std::span<const Command> Commands() {
  return kCommands;
}

// Searches linearly in table order and returns the first match. For kCmdRemove that is the
// UserMenu entry, and for id 0 it is the first empty FileMenu entry. The pointer refers into the
// static table and is never freed. An id missing from the table gives nullptr, which IsEnabled
// treats as enabled when the id is available.
const Command* FindCommand(int id) {
  for (const Command& c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace qm::console
