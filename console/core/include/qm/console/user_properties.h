// The sheet "User properties" without widgets: five pages (General, Access, Limits, Time,
// Protocols) over one user id. Each page loads when first shown and keeps the administrator's
// changes; a page never shown keeps the stored values. OK writes everything in one fixed
// sequence and tells the running gateway (when connected); Cancel writes nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/context.h"
#include "qm/console/group_choice.h"
#include "qm/console/limit_dialogs.h"
#include "qm/console/user_commands.h"

namespace qm::console {

enum class SheetPage : int { General = 0, Access, Limits, Time, Protocols };
inline constexpr int kSheetPages = 5;

struct SheetPageInfo {
  std::string_view caption;
  int help_topic;
};
const std::array<SheetPageInfo, kSheetPages>& SheetPages();

// Days of `Time_blocked.dayofweek`: 1 "Monday" ... 7 "Sunday"; "" otherwise.
std::string_view DayName(int day);

struct TimeRange {
  int day = 0;
  std::string start, stop;  // "%H:%M:%S"
  int tb_id = 0;            // 0 for a range added in this sheet
};

struct ProtocolEntry {
  int id = 0;
  std::string name;
  std::vector<int> ports;
  bool selected = false;  // its ports are blocked for the user
};

class UserPropertiesModel {
 public:
  static constexpr std::string_view kCaption = "User properties";
  static constexpr std::string_view kMsgFullIp = "Please enter full IP address";
  static constexpr std::string_view kMsgMac12 =
      "MAC address can contain only 12 symbols. Please re-enter the address";
  static constexpr std::string_view kMsgCorporateOptions =
      "Please choose one or both corporate type options";
  static constexpr std::string_view kMsgWrongTime = "Wrong time specification. Please re-enter";
  static constexpr std::string_view kMsgSelectDay = "Please select day";
  static constexpr std::string_view kMsgSelectItem = "Select the item to delete";
  static constexpr std::string_view kAskIpTaken =
      "This IP address is bind to another user. This user will be removed. Proceed?";
  static constexpr std::string_view kAskMacTaken =
      "This MAC address is bind to another user. This user will be removed. Proceed?";
  static constexpr std::string_view kAllowed = "Access is allowed";
  static constexpr std::string_view kDenied = "Access is denied";
  // The wait before UpdateUserParam.
  static constexpr int kUpdateDelayMs = 750;

  // Opening: loads the General page.
  UserPropertiesModel(AppContext& ctx, int user_id);
  int UserId() const { return user_; }
  // The access mode the sheet holds (stored, then as the Access page sets it).
  int Mode() const { return mode_; }

  // A page becomes the current one; false when the page being left refuses (the sheet stays).
  void ShowPage(SheetPage page);
  bool LeavePage(SheetPage page);

  // ---- General ----
  const std::string& FullName() const { return fullname_; }
  const std::string& Description() const { return descrip_; }
  const std::string& UserName() const { return username_; }
  const std::string& Domain() const { return domain_; }
  const std::string& GroupName() const { return group_name_; }
  int GroupId() const { return group_id_; }
  const std::string& StationName() const { return station_; }
  const std::string& UserType() const { return user_type_; }
  const std::string& Login() const { return login_; }
  std::string IpText() const;
  std::string MacText() const;
  bool IpChanged() const { return ip_changed_; }
  bool MacChanged() const { return mac_changed_; }
  void SetFullName(std::string text) { fullname_ = std::move(text); }
  void SetDescription(std::string text) { descrip_ = std::move(text); }
  // The "Change group" dialog's choice.
  void SetGroup(const GroupChoice& group);
  // "Change IP Address": the four fields of the address control; false after the refusal.
  bool ChangeIp(const std::array<std::string, 4>& fields);
  // "Change MAC address": false after the refusal.
  bool ChangeMac(std::string_view text);

  // ---- Access ----
  AccessType Type() const { return type_; }
  bool TrafficControl() const { return traffic_; }
  bool TimeControl() const { return time_; }
  bool OptionsEnabled() const { return type_ == AccessType::Corporate; }
  bool BlockChecked() const { return block_checked_; }
  bool BlockEnabled() const { return block_enabled_; }
  bool Denied() const { return block_checked_; }
  std::string_view AccessText() const { return Denied() ? kDenied : kAllowed; }
  bool AuthReq() const { return authreq_; }
  void SetType(AccessType type);
  void SetTrafficControl(bool on);
  void SetTimeControl(bool on);
  void SetBlock(bool on);
  void SetAuthReq(bool on) { authreq_ = on; }

  // ---- Limits ----
  bool PeriodEnabled() const { return mode_ == 1 || mode_ == 4 || mode_ == 5; }
  bool TrafficLimitEnabled() const { return mode_ == 1 || mode_ == 5; }
  bool TimeLimitEnabled() const { return mode_ == 4 || mode_ == 5; }
  bool RatesEnabled() const { return mode_ == 2; }
  bool PriceEnabled() const { return RatesEnabled() && price_.PriceEnabled(); }
  std::string PeriodText() const;
  std::string TrafficLimitText() const;
  std::string TimeLimitText() const;
  std::string PriceText() const { return RatesEnabled() ? price_.PriceText() : std::string(); }
  int Period() const { return period_; }
  int TrafficLimit() const { return traflim_; }
  int TimeLimit() const { return timelim_; }
  bool LimitRaised() const { return limit_raised_; }
  void ChangePeriod(int period) { period_ = period; }
  // The Limit dialog's value; a value above the stored limit marks the limit raised.
  void ChangeTrafficLimit(int mb);
  void ChangeTimeLimit(int hours);
  // "Use global settings" and the price ("Rate").
  PriceSetting& Rates() { return price_; }
  const PriceSetting& Rates() const { return price_; }

  // ---- Time ----
  bool TimeEnabled() const { return mode_ != 0; }
  bool Deny() const { return deny_; }
  void SetDeny(bool deny) { deny_ = deny; }
  // The list as shown: stored ranges not deleted here, then the ranges added here.
  const std::vector<TimeRange>& Ranges() const { return ranges_; }
  // "Add time range" OK: day is the combo position (nullopt for none); false after a refusal.
  bool AddRange(std::optional<int> day_index, std::string_view since, std::string_view until);
  // "Delete range": false after "Select the item to delete".
  bool DeleteRange(std::optional<size_t> row);

  // ---- Protocols ----
  bool ProtocolsEnabled() const { return mode_ != 0; }
  bool Disallow() const { return disallow_; }
  void SetDisallow(bool disallow) { disallow_ = disallow; }
  const std::vector<ProtocolEntry>& Protocols() const { return protocols_; }
  // Indexes into Protocols() of the two lists, in name order.
  std::vector<size_t> SelectedProtocols() const;
  std::vector<size_t> AvailableProtocols() const;
  // "<<" / ">>": the entry (an index into Protocols()) changes lists.
  void MoveProtocol(size_t index, bool to_selected);

  // OK: the write sequence; false when a page refuses (nothing is written then).
  bool Accept();

  uint64_t Revision() const { return rev_; }

 private:
  void LoadGeneral();
  void LoadAccess();
  void LoadLimits();
  void InitTime();
  void RebuildRanges();
  void InitProtocols();
  void ModeFromOptions();
  int StoredBlockReason();
  // The two parts of the write's last step.
  void WriteTrafficPart(db::ConsolePeriods& periods, int mode);
  void WriteTimePart(db::ConsolePeriods& periods, int mode);
  void WriteMoneyPart(db::ConsolePeriods& periods);
  // An address the sheet changed; another user holding it (found by `key`) is removed once the
  // administrator agrees, else the address stays.
  void WriteAddress(const char* select_sql, const char* update_sql, std::string_view ask,
                    const std::string& value, const std::string& key);
  bool OpenCredit(int kind);
  void Exec(const char* sql);

  AppContext& ctx_;
  int user_;
  int mode_ = 0;
  uint64_t rev_ = 0;

  // General
  std::string fullname_, descrip_, username_, domain_, group_name_, station_, ip_, mac_, user_type_,
      login_;
  int group_id_ = 0;
  bool ip_changed_ = false, mac_changed_ = false;
  std::string new_ip_, new_mac_;

  // Access
  bool access_shown_ = false;
  AccessType type_ = AccessType::None;
  bool traffic_ = false, time_ = false;
  bool block_checked_ = false, block_enabled_ = false;
  bool authreq_ = false;

  // Limits
  bool limits_shown_ = false, limits_loaded_ = false;
  int period_ = 0, traflim_ = 0, timelim_ = 0;
  bool limit_raised_ = false;
  PriceSetting price_;

  // Time
  bool time_init_ = false;
  bool deny_ = false;
  std::vector<TimeRange> ranges_, pending_;
  std::vector<int> deleted_ranges_;

  // Protocols
  bool protocols_init_ = false;
  bool disallow_ = false;
  std::vector<ProtocolEntry> protocols_;
};

}  // namespace qm::console
