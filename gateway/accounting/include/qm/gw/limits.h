// Credits, limits and blocking: the rules that charge a station's received traffic and on-line
// time against the allowances and credits of its user and group, and block the owner when
// nothing is left. Everything is read from the database inside the pass's transaction, most of
// it once at its start (users rows, period rows, open credits), so the console's changes apply
// from the next pass.
//
// Thresholds are kept exactly as the product has always applied them; they differ between rules
// on purpose (see the comments at each test).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// What the rules read of a users row.
struct UserSettings {
  int32_t limit = 0;  // traflim
  int32_t mode = 0;
  int32_t period = 0;       // trafperiod
  int32_t group = 0;        // group_id
  bool blocked = false;     // reads "1"
  bool own_price = false;   // reads "1"
  double price = 0;         // trafprice
  bool time_month = false;  // timeperiod 2 (any other is a day)
  int32_t time_limit = 0;   // timelim
};

// The users rows of a pass's stations, read in a few statements inside its transaction rather
// than a few statements per station. The pass's blocks and releases go through here on their
// way to the slots, so that `blocked` stays what the database now holds; a change another
// session commits meanwhile is read by the next pass.
class PassUsers : public db::SlotBlockSink {
 public:
  explicit PassUsers(db::SlotBlockSink* slots) : slots_(slots) {}

  void Load(db::DbSession& session, const std::vector<uint32_t>& users);
  // Null for a user that was not read (the rules then ask the database).
  const UserSettings* Find(uint32_t user) const;
  // The row was written otherwise (a registration): read afresh when needed.
  void Forget(uint32_t user) { users_.erase(user); }
  // The read users whose settings satisfy `wanted`, in key order.
  std::vector<uint32_t> Those(const std::function<bool(const UserSettings&)>& wanted) const;

  void SetUserSlotBlocked(uint32_t user, bool blocked) override;
  void SetGroupSlotsBlocked(uint32_t group, bool blocked) override;

 private:
  db::SlotBlockSink* slots_;
  std::map<uint32_t, UserSettings> users_;
};

// The price of one Mb when the owner has no price of its own: the settings value
// Price\trafprice, read afresh from the settings file (a missing value is 0; a missing Price key
// gives 1.0).
double DefaultPricePerMb(const SettingsStore& settings);

// One open credit of a user (a billing row) as the rules read it.
struct OpenCredit {
  uint32_t bill = 0;
  int32_t mode = 0;                         // billing.mode
  std::optional<uint32_t> trafid, time_id;  // an empty column matches no row
  double data = 0;
  double usage = 0;
  bool unlimited = false;
  std::string expires;  // expiredday
  double moneydata = 0;
  double moneyusage = 0;
};

// The open credits of a pass's users, read in a few statements at its start. A lookup answers
// what the rules' own query would: the oldest open credit of the kind (tied to the row, for
// traffic and time credits). Once the pass writes one of a user's credits, that user's credits
// are read from the database again. A credit the console adds or closes meanwhile counts from
// the next pass, as if it came just after this one (the pass only adds to what it charges).
class PassCredits {
 public:
  void Load(db::DbSession& session, const std::vector<uint32_t>& users);
  // Not known (nullopt) for a user not read or written since; a null credit when there is none.
  std::optional<const OpenCredit*> Oldest(uint32_t user, int32_t mode, uint32_t row) const;
  void Written(uint32_t user) { credits_.erase(user); }

 private:
  std::map<uint32_t, std::vector<OpenCredit>> credits_;  // oldest first
};

// One object per pass: a group's settings are read at its first member and kept for the pass.
class ChargeRules {
 public:
  // `default_price` is asked each time an owner without a price of its own is charged money.
  // `users` and `credits` (may be null) hold what was read for the pass.
  ChargeRules(db::DbSession& session, db::GatewayPeriods& periods,
              std::function<double()> default_price, const PassUsers* users = nullptr,
              PassCredits* credits = nullptr)
      : s_(session),
        periods_(periods),
        default_price_(std::move(default_price)),
        users_(users),
        credits_(credits) {}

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
  struct GroupSettings {
    int32_t limit = 0;  // traflim
    int32_t mode = 0;
  };
  struct Price {
    bool own = false;
    double per_mb = 0;
  };
  struct Credit {  // data, bill_id, usage of the oldest open credit (zeros: none)
    double data = 0;
    uint32_t bill = 0;
    double usage = 0;
  };
  const UserSettings* Loaded(uint32_t user) const { return users_ ? users_->Find(user) : nullptr; }
  const GroupSettings& Group(int32_t group);
  void Close(uint32_t bill_id);
  Credit OldestCredit(const char* sql, bool group, int32_t mode, uint32_t owner, uint32_t row);
  void CreditWritten(bool group, uint32_t owner);
  bool ChargeCredit(const char* select_credit, const char* select_left, bool group, int32_t mode,
                    uint32_t owner, uint32_t row, double amount, bool exhausted, double& left);
  bool ChargeAllowanceRow(db::UseTable table, uint32_t row, double amount, int32_t limit);
  Price ReadPrice(const char* sql, uint32_t owner);
  double PriceOr(const Price& price);
  void MoneyRules(bool group, uint32_t owner, uint64_t received_bytes, const std::string& today);

  db::DbSession& s_;
  db::GatewayPeriods& periods_;
  std::function<double()> default_price_;
  const PassUsers* users_;
  PassCredits* credits_;
  std::map<int32_t, GroupSettings> groups_;
  std::map<uint32_t, Price> group_prices_;
};

// "%Y.%m.%d" of a local time.
std::string DayText(const LocalTime& t);

}  // namespace qm::gw
