// The site-visit viewer without its widgets: the user tree, the site list of the selected user,
// the period, the sort order, search and refresh. The Qt views show what this holds and pass the
// user's actions in; every rule lives here so that it runs in a test without a screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/clock.h"
#include "qm/db/session.h"
#include "qm/settings.h"
#include "qm/viewer/commands.h"
#include "qm/viewer/periods.h"

namespace qm::viewer {

inline constexpr std::string_view kSettingsSubkey = "SV";
inline constexpr std::string_view kPeriodValue = "Actuality";
inline constexpr std::string_view kDataSource = "bill";
inline constexpr std::string_view kDefaultUser = "system";
// Credentials files (qm/db/credentials.h): the viewer's own, else the console's account.
inline constexpr const char* kCredentialsProgram = "Siteview";
inline constexpr const char* kConsoleProgram = "administrator";
inline constexpr int kSearchTextMax = 100;

inline constexpr std::string_view kCaption = "Quellmark Siteview";
inline constexpr std::string_view kSearchCaption = "Tallyhouse Siteview";
inline constexpr std::string_view kMsgEnterSearch = "Enter search criteria please";
inline constexpr std::string_view kMsgNoUser = "No user found";
inline constexpr std::string_view kMsgBadPeriod =
    "You have entered an incorrect time period. Please enter again";
inline constexpr std::string_view kStatusReady = "Ready";
inline constexpr std::string_view kStatusUnreachable =
    "The database could not be reached. Check the data source \"bill\" and press Refresh.";

struct ConnectionParams {
  std::string data_source{kDataSource};  // a DSN or a DSN-less connection string
  std::string user{kDefaultUser};
  std::string password;
};

// Data source "bill" with the viewer's stored credentials, else the console's, else "system" and
// no password. A credentials file that cannot be used is named in `error` and skipped.
ConnectionParams ConnectionFromCredentials(const std::string& dir, std::string* error = nullptr);

struct UserItem {
  std::string name;
  int user_id = 0;
};
struct GroupItem {
  std::string name;
  int group_id = 0;
  std::vector<UserItem> users;
};

// A place in the tree: a group (user == -1) or one of its users. group == -1: nothing.
struct TreePos {
  int group = -1;
  int user = -1;
  bool IsNone() const { return group < 0; }
  bool IsGroup() const { return group >= 0 && user < 0; }
  bool IsUser() const { return group >= 0 && user >= 0; }
  bool operator==(const TreePos&) const = default;
};

struct SiteRow {
  std::string site, ip, service, access_time;  // as shown
};

// A modal message the view shows with a warning icon.
struct Message {
  std::string_view text;
  std::string_view caption;
};

struct SearchResult {
  std::optional<TreePos> found;    // selected (and its list filled) when set
  std::optional<Message> message;  // shown when set; then the search field is cleared and focused
  bool clear_field = false;
};

class SiteviewModel {
 public:
  // settings may be null (nothing is read or saved).
  SiteviewModel(db::DbSession& db, const Clock& clock, SettingsStore* settings);

  // Connects once; an unreachable database leaves the tree empty and Unreachable() set.
  bool Connect(const ConnectionParams& params);
  void Disconnect();
  bool Connected() const { return db_.Connected(); }
  bool Unreachable() const { return unreachable_; }
  std::string_view StatusText() const;

  // Reads "Actuality" (missing or unreadable: all available) / writes it.
  void LoadPeriod();
  void SavePeriod();

  // Tree.
  void FillUserTree();
  const std::vector<GroupItem>& Groups() const { return groups_; }
  const UserItem* UserAt(TreePos pos) const;
  TreePos Selection() const { return selection_; }
  int SelectedUserId() const;
  // Selecting clears the list; a user's list is filled sorted by access time, ascending.
  void Select(TreePos pos);

  // Site list.
  void FillSites(int user_id, SortKey key, SortDirection direction, Period period,
                 const std::string& since, const std::string& until);
  const std::vector<SiteRow>& Sites() const { return rows_; }
  SortKey Key() const { return key_; }
  SortDirection Direction() const { return direction_; }
  // Column 0..3 ("Site", "IP Address", "Service", "Access Time"); only while a user is selected.
  void ClickColumn(int column);

  // Period and commands.
  Period CurrentPeriod() const { return period_; }
  void SetCustomDates(CivilDate since, CivilDate until);
  CivilDate Since() const { return since_; }
  CivilDate Until() const { return until_; }
  bool CustomDatesEnabled() const { return period_ == Period::Custom; }
  void RunPeriodCommand(Period period);
  // Period and refresh commands; false for the ones the view carries out (help, about, exit).
  bool RunCommand(int command_id);
  bool IsChecked(int command_id) const;
  // "Go!": refuses a since date that is not before the until date.
  std::optional<Message> Go();

  // Search for a user by name, first match in tree order.
  SearchResult Search(std::string_view text);
  // Rebuilds the tree and selects the same user again (by name); retries an unreached database.
  void Refresh();

  // Bumped whenever the tree or the list changes, so views redraw only what changed.
  uint64_t TreeRevision() const { return tree_rev_; }
  uint64_t ListRevision() const { return list_rev_; }

  CivilDate Today() const;

 private:
  std::optional<TreePos> FindUser(std::string_view name) const;
  void ClearList();
  void Reload();  // current user, key 4 ascending, current period

  db::DbSession& db_;
  const Clock& clock_;
  SettingsStore* settings_;
  ConnectionParams params_;
  bool tried_ = false;
  bool unreachable_ = false;

  std::vector<GroupItem> groups_;
  TreePos selection_;
  std::vector<SiteRow> rows_;
  SortKey key_ = SortKey::AccessTime;
  SortDirection direction_ = SortDirection::Ascending;
  Period period_ = Period::AllAvailable;
  CivilDate since_, until_;
  uint64_t tree_rev_ = 0, list_rev_ = 0;
};

}  // namespace qm::viewer
