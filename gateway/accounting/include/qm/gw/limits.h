// Credits, limits and blocking: the rules that charge a station's received traffic and on-line
// time against the allowances and credits of its user and group, and block the owner when
// nothing is left. Everything is read from the database at the moment of the charge, so the
// console's changes apply from the next pass.
//
// Thresholds are kept exactly as the product has always applied them; they differ between rules
// on purpose (see the comments at each test).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qm/clock.h"
#include "qm/db/periods.h"
#include "qm/db/session.h"
#include "qm/settings.h"

namespace qm::gw {

inline constexpr double kBytesPerMb = 1048576.0;

// users.mode and groups.mode.
enum ControlMode : int32_t {
  kModeNone = 0,
  kModeTraffic = 1,
  kModeMoney = 2,
  kModeTime = 4,
  kModeTrafficAndTime = 5,
};

// Credit kinds (billing.mode).
inline constexpr int32_t kCreditTraffic = 1;
inline constexpr int32_t kCreditMoney = 2;
inline constexpr int32_t kCreditTime = 4;

// The owner's settings read once per station and pass.
struct OwnerSettings {
  int32_t user_limit = 0;  // users.traflim, Mb
  int32_t user_mode = 0;
  int32_t user_period = 0;  // users.trafperiod
  int32_t group = 0;        // users.group_id (the database's, not the slot's)
  int32_t group_limit = 0;  // groups.traflim, Mb
  int32_t group_mode = 0;   // 0 when the group row is missing
};

// The price of one Mb when the owner has no price of its own: the settings value
// Price\trafprice, read afresh from the settings file (a missing value is 0; a missing Price key
// gives 1.0).
double DefaultPricePerMb(const SettingsStore& settings);

class ChargeRules {
 public:
  // `default_price` is asked each time an owner without a price of its own is charged money.
  ChargeRules(db::DbSession& session, db::GatewayPeriods& periods,
              std::function<double()> default_price)
      : s_(session), periods_(periods), default_price_(std::move(default_price)) {}

  OwnerSettings ReadSettings(uint32_t user);

  // The rules for one station's pass: time rules when t >= 1 second, then, only when r >= 100
  // bytes, the user's and the group's money rules and the user's and the group's traffic rules.
  // `now` is the pass's local time (expiry of money credits). The caller holds the session lock.
  void Apply(uint32_t user, const OwnerSettings& settings, uint64_t received_bytes,
             uint32_t online_seconds, const LocalTime& now);

  void TimeRules(uint32_t user, double hours);
  void UserMoneyRules(uint32_t user, uint64_t received_bytes, const std::string& today);
  void GroupMoneyRules(uint32_t group, uint64_t received_bytes, const std::string& today);
  void UserTrafficRules(uint32_t user, const OwnerSettings& settings, double mb);
  void GroupTrafficRules(uint32_t group, int32_t group_limit, double mb);

  double UserPricePerMb(uint32_t user);
  double GroupPricePerMb(uint32_t group);

 private:
  void Close(uint32_t bill_id);
  bool ChargeCredit(const char* select_credit, uint32_t owner, uint32_t row, double amount,
                    bool exhausted);
  bool ChargeAllowanceRow(const char* table, const char* id_col, uint32_t row, double amount,
                          int32_t limit);
  double OwnPriceOr(const char* sql, uint32_t owner);
  void MoneyRules(bool group, uint32_t owner, uint64_t received_bytes, const std::string& today);

  db::DbSession& s_;
  db::GatewayPeriods& periods_;
  std::function<double()> default_price_;
};

// "%Y.%m.%d" of a local time.
std::string DayText(const LocalTime& t);

}  // namespace qm::gw
