// The user list's commands that write without a window of their own (Do not monitor, Remove,
// the write of Change group), the "Access properties for multiple users" dialog and the
// "Unmonitored users" dialog, without widgets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/context.h"

namespace qm::console {

inline constexpr std::string_view kAskUnmonitorOne =
    "This will move this user to the unmonitored list. Continue?";
inline constexpr std::string_view kAskUnmonitorMany =
    "This will move these users to the unmonitored list. Continue?";
inline constexpr std::string_view kAskRemoveOne =
    "This will delete this user and all corresponding information. Continue?";
inline constexpr std::string_view kAskRemoveMany =
    "This will delete these users and all corresponding information. Continue?";

// "Do not monitor": asks, then takes each user off monitoring. True when confirmed (the list is
// then refilled).
bool DoNotMonitor(AppContext& ctx, const std::vector<int>& users);

// Remove: asks, then deletes each user with its counters, site visits and credits and unbinds
// its logins. While connected the running gateway forgets the user right after its users row
// goes (its station counts as new from then on), so no counter row is written under the id
// afterwards, and the logins that were bound to it are read again. True when confirmed.
bool RemoveUsers(AppContext& ctx, const std::vector<int>& users);

// Change group's OK: every user concerned into the chosen group.
void ChangeUsersGroup(AppContext& ctx, const std::vector<int>& users, int group_id);

enum class AccessType { None, NoControl, Corporate, Provider };

// "Access properties for multiple users" (Set mode/limits).
class MultiAccessModel {
 public:
  static constexpr std::string_view kCaption = "Access properties for multiple users";
  static constexpr std::string_view kMsgChooseOption =
      "Please select one of the corporate type access options";

  MultiAccessModel(AppContext& ctx, std::vector<int> users);

  void SetType(AccessType type);
  void SetTrafficControl(bool on);
  void SetTimeControl(bool on);
  // Values from the "Change" dialogs.
  void SetPeriod(int period) { period_ = period; }
  void SetTrafficLimit(int mb) { traffic_limit_ = mb; }
  void SetTimeLimit(int hours) { time_limit_ = hours; }

  AccessType Type() const { return type_; }
  bool TrafficControl() const { return traffic_; }
  bool TimeControl() const { return time_; }
  // The corporate options and the Setup group.
  bool OptionsEnabled() const { return type_ == AccessType::Corporate; }
  bool PeriodEnabled() const { return OptionsEnabled(); }
  bool TrafficEnabled() const { return OptionsEnabled() && traffic_; }
  bool TimeEnabled() const { return OptionsEnabled() && time_; }
  std::string PeriodText() const;
  std::string TrafficText() const;
  std::string TimeText() const;
  int Period() const { return period_; }
  int TrafficLimit() const { return traffic_limit_; }
  int TimeLimit() const { return time_limit_; }

  // The mode OK would write; nullopt for "Corporate" without an option.
  std::optional<int> Mode() const;
  // OK: writes every user; false after the refusal (the dialog stays open).
  bool Accept();

 private:
  AppContext& ctx_;
  std::vector<int> users_;
  AccessType type_ = AccessType::NoControl;
  bool traffic_ = false, time_ = false;
  int period_ = 2, traffic_limit_ = 0, time_limit_ = 0;
};

struct UnmonitoredEntry {
  int user_id = 0;
  std::string text;  // the user name and, without a blank, the address in parentheses
};

// "Unmonitored users" (Configure > Unmonitored).
class UnmonitoredModel {
 public:
  static constexpr std::string_view kCaption = "Unmonitored users";
  static constexpr std::string_view kTip =
      "These stations are neither counted nor controlled. Select them and press \"Monitor user\" "
      "to account and control them again.";

  explicit UnmonitoredModel(AppContext& ctx);
  const std::vector<UnmonitoredEntry>& Entries() const { return entries_; }
  void Select(std::vector<size_t> rows);
  const std::vector<size_t>& Selection() const { return selection_; }
  bool MonitorEnabled() const { return !selection_.empty(); }
  // "Monitor user": every selected entry is monitored again and leaves the list.
  void MonitorSelected();
  uint64_t Revision() const { return rev_; }

 private:
  AppContext& ctx_;
  std::vector<UnmonitoredEntry> entries_;
  std::vector<size_t> selection_;
  uint64_t rev_ = 0;
};

}  // namespace qm::console
