// The login manager ("Login manager"), its "Create login" dialog and the "Browse for user"
// picker, without widgets. Every change stays in the manager's records until its OK writes them
// row by row and tells the running gateway after each.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/context.h"
#include "qm/console/netconfig.h"

namespace qm::console {

inline constexpr std::string_view kMsgRemoveLogin = "Remove this login from the database?";
inline constexpr std::string_view kMsgBadLoginIp =
    "You entered incorrect IP address. Please re-enter address";
inline constexpr std::string_view kMsgBadLoginMac =
    "You have entered incorrect MAC address. Please re-enter the address";
inline constexpr std::string_view kMsgBindWithBrowse =
    "Please bind the login to existing user with 'Browse' button";
inline constexpr std::string_view kMsgEnterLogin = "Please enter login name";
inline constexpr std::string_view kMsgLoginExists =
    "This login name already exists! Please enter another login name";
inline constexpr std::string_view kMsgPasswordsDiffer =
    "Passwords are not identical. Please re-enter passwords";
inline constexpr std::string_view kMsgNoLoginSpace =
    "There is no more space to enter new login record";
inline constexpr std::string_view kMsgDigestFailed = "Error writing information to the database";
inline constexpr std::string_view kMsgPickUserNotGroup =
    "Please select username, not the groupname";
inline constexpr std::string_view kMsgUserHasLogin = "This user already has login";
inline constexpr std::string_view kMsgUserBoundHere =
    "This user already has login. Please select another user";

enum LoginState : int { kLoginRemoved = 0, kLoginNew = 1, kLoginChanged = 2, kLoginUnchanged = 3 };
inline constexpr size_t kMaxLogins = 1000;
// Login names and passwords: at most this many characters.
inline constexpr size_t kLoginTextMax = 253;
// What both password fields show for an existing login: "unchanged".
inline constexpr std::string_view kUnchangedPassword = "    ";

struct LoginRecord {
  std::string login;
  int userid = 0;
  int group = -1;  // the bound user's group; -1 when not bound
  std::string user_name;
  std::string password;  // typed in this opening (UTF-8)
  bool password_typed = false;
  std::string stored_digest;
  bool is_virtual = false;
  bool limitpc = false;
  int limitpcmode = 0;  // 0 by IP address, 1 by MAC address
  std::string limitip;
  std::string limitmac;
  bool allowstats = true;
  int state = kLoginUnchanged;
  bool loaded = false;  // read from the database when the manager opened
};

// The tree's choice: "All groups", "With no bind" or one group.
struct LoginFilter {
  enum Kind { All, NoBind, Group } kind = All;
  int group_id = 0;
  bool operator==(const LoginFilter&) const = default;
};

struct LoginGroup {
  int group_id = 0;
  std::string name;
};

struct LoginListRow {
  size_t record = 0;
  std::string login, user, address, guest;
};

// A user chosen with "Browse for user".
struct PickedUser {
  int user_id = 0;
  int group_id = 0;
  std::string name;
};

class LoginManagerModel {
 public:
  static constexpr std::string_view kTitle = "Login manager";
  static constexpr std::string_view kAllGroups = "All groups";
  static constexpr std::string_view kNoBind = "With no bind";
  // One second between a written row and the gateway's UpdateLogin.
  static constexpr std::chrono::milliseconds kRowPause{1000};

  explicit LoginManagerModel(AppContext& ctx);

  // The logins (at most 1000) and the groups of the tree.
  void Load();
  // Groups by name, the tree's children after "With no bind".
  const std::vector<LoginGroup>& TreeGroups() const { return groups_; }
  void SetFilter(LoginFilter filter);
  const LoginFilter& Filter() const { return filter_; }

  // The list: records not removed that match the tree's choice, in record order.
  const std::vector<LoginListRow>& Rows() const { return rows_; }
  void Select(std::vector<size_t> rows);
  const std::vector<size_t>& Selection() const { return selection_; }
  bool RemoveEnabled() const { return !selection_.empty(); }
  bool PropertiesEnabled() const { return selection_.size() == 1; }
  // The record of the one selected row (Properties).
  std::optional<size_t> SelectedRecord() const;

  // "Remove": asks; on Yes every selected row's record is removed. True when something went.
  bool Remove();

  // OK: each record in order, its statement, one second's pause, the gateway told.
  void Save();

  const std::vector<LoginRecord>& Records() const { return records_; }
  AppContext& Context() { return ctx_; }
  uint64_t Revision() const { return rev_; }

 private:
  friend class LoginDialogModel;
  void Rebuild();
  // The record whose login is exactly this name.
  std::optional<size_t> FindRecord(std::string_view login) const;

  AppContext& ctx_;
  std::vector<LoginRecord> records_;
  std::vector<LoginGroup> groups_;
  LoginFilter filter_;
  std::vector<LoginListRow> rows_;
  std::vector<size_t> selection_;
  uint64_t rev_ = 0;
};

// "Create login", for a new login or an existing record ("Properties").
class LoginDialogModel {
 public:
  static constexpr std::string_view kTitle = "Create login";
  enum class Limit { None = 0, ByIp = 1, ByMac = 2 };

  // A new login when `record` is empty.
  LoginDialogModel(LoginManagerModel& manager, std::optional<size_t> record = std::nullopt);

  bool IsNew() const { return !record_; }
  bool NameEnabled() const { return IsNew(); }
  bool IpEnabled() const { return limit == Limit::ByIp; }
  bool MacEnabled() const { return limit == Limit::ByMac; }
  bool BrowseEnabled() const { return bind; }
  bool GuestEnabled() const { return IsNew() && !bind; }

  // Back from the picker: refused when a record of the manager is bound to that user already.
  bool TakeUser(const PickedUser& user);

  // OK: the checks in their order (the first failing one is told); then the record is written
  // into the manager. False keeps the dialog open.
  bool Ok();

  // The fields.
  std::string name;
  std::string password, retype;
  Limit limit = Limit::None;
  AddressField ip;
  std::string mac;
  bool bind = false;
  int userid = 0;
  int group = -1;
  std::string user_name;
  bool allowstats = true;
  bool guest = false;

 private:
  void Tell(std::string_view text);

  LoginManagerModel& manager_;
  std::optional<size_t> record_;
};

// "Browse for user": the groups by name, each with its users by name.
class BrowseUserModel {
 public:
  static constexpr std::string_view kTitle = "Browse for user";
  struct User {
    int user_id = 0;
    std::string name;
  };
  struct Group {
    int group_id = 0;
    std::string name;
    std::vector<User> users;
  };

  explicit BrowseUserModel(AppContext& ctx) : ctx_(ctx) {}
  void Load();
  const std::vector<Group>& Groups() const { return groups_; }

  // OK with the tree's selection (a group, and a user of it or none). Nullopt (after its message)
  // keeps the picker open.
  std::optional<PickedUser> Ok(std::optional<size_t> group, std::optional<size_t> user);

 private:
  AppContext& ctx_;
  std::vector<Group> groups_;
};

}  // namespace qm::console
