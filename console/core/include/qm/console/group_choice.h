// The "Change group" dialog (pick a group, add one, delete one) and the "Add group" dialog of the
// User menu, without widgets. The users' and groups' windows share them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/context.h"

namespace qm::console {

inline constexpr int kEverybodyGroup = 80;

struct GroupChoice {
  std::string name;
  int group_id = 0;
};

class ChangeGroupModel {
 public:
  static constexpr std::string_view kCaption = "Change group";
  static constexpr std::string_view kPrompt = "Select one of the groups:";
  static constexpr std::string_view kMsgSelect = "Select group to change, please";
  static constexpr std::string_view kMsgExists = "The group with this name already exists!";
  static constexpr std::string_view kAskDelete = "You are going to remove the group. Continue?";
  static constexpr std::string_view kMsgEverybody = "You can not delete 'Everybody' group";

  // Loads the groups in the order the database returns them.
  explicit ChangeGroupModel(AppContext& ctx);

  const std::vector<GroupChoice>& Groups() const { return groups_; }
  void Select(std::optional<size_t> index);
  std::optional<size_t> Selection() const { return selection_; }
  bool OkEnabled() const { return selection_.has_value(); }
  bool DeleteEnabled() const { return selection_.has_value(); }

  // OK (or a double-click): the chosen group, or nullopt after "Select group to change, please".
  std::optional<GroupChoice> Accept();
  // "Add group..." OK: false after the refusal (the small dialog stays open). An accepted name is
  // stored at once and appended to the list.
  bool AddGroup(std::string_view name);
  // "Delete group": asks, then deletes the selected group at once (its users go to Everybody).
  void DeleteSelected();

  uint64_t Revision() const { return rev_; }

 private:
  AppContext& ctx_;
  std::vector<GroupChoice> groups_;
  std::optional<size_t> selection_;
  uint64_t rev_ = 0;
};

// "Add group" of the User menu: the name is compared exactly with the stored ones.
class AddGroupModel {
 public:
  static constexpr std::string_view kCaption = "Add group";
  static constexpr std::string_view kPrompt = "Enter the name of the group:";
  static constexpr std::string_view kMsgExists = "Group with same name already exist";
  static constexpr size_t kMaxName = 254;

  explicit AddGroupModel(AppContext& ctx) : ctx_(ctx) {}
  // OK is enabled only while the edit holds text.
  static bool OkEnabled(std::string_view name) { return !name.empty(); }
  // OK: true when stored (the dialog closes and the frame refreshes both panes).
  bool Accept(std::string_view name);

 private:
  AppContext& ctx_;
};

}  // namespace qm::console
