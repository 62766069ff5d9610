// "User statistics" and "Group statistics": what one user or group has used, read once when the
// window opens. Traffic in Mb, on-line time in hours, as the gateway stores them.
#pragma once

#include <string>
#include <string_view>

#include "qm/console/context.h"

namespace qm::console {

// The user window's number text: fixed-point with four decimals, then cut to four characters
// (0.05 -> "0.05", 12.3456 -> "12.3", 123.4567 -> "123.", 1234.5 -> "1234").
std::string FourDecimalFigure(double value);
// The group window's "%.2f".
std::string TwoDecimalFigure(double value);

struct UserStatistics {
  std::string period_traffic{"0"};  // 1064 "Data received, Mb" of the accounting period
  std::string period_time{"0"};     // 1067 "Time On-Line, hr"
  std::string received{"0"};        // 1068 overall
  std::string sent{"0"};            // 1069 overall
};

struct GroupStatistics {
  std::string period_traffic{"0"};  // 1064
  std::string received{"0"};        // 1068
  std::string sent{"0"};            // 1069
};

class UserStatsModel {
 public:
  static constexpr std::string_view kCaption = "User statistics";
  static constexpr std::string_view kTip =
      "'Time On-Line' is available only if Quellmark client is installed. ";
  UserStatsModel(AppContext& ctx, int user_id);
  const UserStatistics& Figures() const { return figures_; }

 private:
  UserStatistics figures_;
};

class GroupStatsModel {
 public:
  static constexpr std::string_view kCaption = "Group statistics";
  GroupStatsModel(AppContext& ctx, int group_id);
  const GroupStatistics& Figures() const { return figures_; }

 private:
  GroupStatistics figures_;
};

}  // namespace qm::console
