// The group list's commands (Delete, Rename) and the sheet "Group's properties" (General, Access,
// Limits) without widgets. Each page loads when first shown; a page never shown keeps the stored
// values. OK writes in one fixed sequence and releases the group's stations through the running
// gateway (when connected); Cancel writes nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/context.h"
#include "qm/console/limit_dialogs.h"

namespace qm::db {
class ConsolePeriods;
}

namespace qm::console {

inline constexpr std::string_view kAskDeleteGroup =
    "This will delete the selected group. Contunue?";
inline constexpr std::string_view kMsgDeleteEverybody = "You cannot delete Everybody group";
inline constexpr std::string_view kMsgRenameEverybody = "You can not rename Everybody group";
inline constexpr std::string_view kRenameCaption = "Rename group";
inline constexpr std::string_view kRenamePrompt = "Enter new name for the group:";
inline constexpr size_t kMaxGroupName = 254;

// Delete: asks, then removes the group; its users fall back to Everybody. True when a group was
// deleted (the list is refilled then).
bool DeleteGroup(AppContext& ctx, int group_id);
// Rename's refusal comes before the dialog: false for Everybody (after the message).
bool CanRenameGroup(AppContext& ctx, int group_id);
// Rename's OK (the name cut to 254 characters).
void RenameGroup(AppContext& ctx, int group_id, std::string_view name);

enum class GroupPage : int { General = 0, Access, Limits };
inline constexpr int kGroupPages = 3;

struct GroupPageInfo {
  std::string_view caption;
  int help_topic;
};
const std::array<GroupPageInfo, kGroupPages>& GroupPages();

struct GroupMember {
  int user_id = 0;
  std::string name;
};

class GroupPropertiesModel {
 public:
  static constexpr std::string_view kCaption = "Group's properties";
  static constexpr std::string_view kAddCaption = "Add user to the group";
  static constexpr std::string_view kAskMoveOut = "Move user out of this group?";
  static constexpr std::string_view kAllowed = "Access is allowed";
  static constexpr std::string_view kDenied = "Access is denied";

  // Opening: loads the General page.
  GroupPropertiesModel(AppContext& ctx, int group_id);
  int GroupId() const { return group_; }
  // 0 "No control", 1 "Corporate", 2 "Provider": stored, then as the Access page sets it.
  int Mode() const { return mode_; }

  void ShowPage(GroupPage page);

  // ---- General ----
  const std::string& Name() const { return name_; }
  const std::string& Description() const { return descrip_; }
  void SetDescription(std::string text) { descrip_ = std::move(text); }
  // The "Users:" list: the members, then the users chosen in "Add user to the group".
  const std::vector<GroupMember>& Members() const { return members_; }
  // Monitored users of other groups (and those taken off the list here), for "Add user...".
  std::vector<GroupMember> Candidates() const;
  // "Add user" of the small dialog: the chosen candidates join the list.
  void AddUsers(const std::vector<int>& user_ids);
  // "Delete user": asks, then the rows (indexes into Members()) leave the list. False when the
  // administrator says No or nothing is selected.
  bool RemoveMembers(const std::vector<size_t>& rows);
  bool DeleteUserEnabled() const { return delete_enabled_; }
  // A click in the list: "Delete user" follows whether a row stays selected.
  void SetMemberSelection(bool any) { delete_enabled_ = any; }

  // ---- Access ----
  bool BlockChecked() const { return block_checked_; }
  bool BlockEnabled() const { return block_enabled_; }
  std::string_view AccessText() const { return block_checked_ ? kDenied : kAllowed; }
  void SetMode(int mode);
  void SetBlock(bool on) { block_checked_ = on; }

  // ---- Limits ----
  bool LimitsEnabled() const { return mode_ == 1; }
  bool RatesEnabled() const { return mode_ == 2; }
  bool PriceEnabled() const { return RatesEnabled() && price_.PriceEnabled(); }
  std::string PeriodText() const;
  std::string TrafficLimitText() const;
  std::string PriceText() const { return RatesEnabled() ? price_.PriceText() : std::string(); }
  int Period() const { return period_; }
  int TrafficLimit() const { return traflim_; }
  void ChangePeriod(int period) { period_ = period; }
  void ChangeTrafficLimit(int mb) { traflim_ = mb; }
  PriceSetting& Rates() { return price_; }
  const PriceSetting& Rates() const { return price_; }

  // OK: the write sequence, then both panes are refreshed by the caller.
  void Accept();

  uint64_t Revision() const { return rev_; }

 private:
  void LoadGeneral();
  void LoadAccess();
  void LoadLimits();
  void Exec(const char* sql);
  int StoredBlockReason();
  void WriteCorporate(db::ConsolePeriods& periods);
  void WriteProvider(db::ConsolePeriods& periods);

  AppContext& ctx_;
  int group_;
  int mode_ = 0;
  uint64_t rev_ = 0;

  // General
  std::string name_, descrip_;
  std::vector<GroupMember> members_;
  std::vector<int> leaving_;
  std::vector<int> candidates_;
  bool delete_enabled_ = false;

  // Access
  bool access_shown_ = false;
  bool block_checked_ = false, block_enabled_ = false;

  // Limits
  bool limits_shown_ = false, limits_loaded_ = false;
  int period_ = 0, traflim_ = 0;
  PriceSetting price_;
};

}  // namespace qm::console
