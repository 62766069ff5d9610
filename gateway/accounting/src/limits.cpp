#include "qm/gw/limits.h"

#include <cstdio>
#include <cstring>

#include "qm/gw/config.h"

namespace qm::gw {
namespace {

bool Reads(const db::DbSession& s, int column, const char* text) {
  return std::strcmp(s.ColumnText(column), text) == 0;
}

}  // namespace

std::string DayText(const LocalTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d.%02d.%02d", t.year, t.month, t.day);
  return buffer;
}

double DefaultPricePerMb(const SettingsStore& settings) {
  // Read from the file at every use: a price the console changes applies from the next charge.
  SettingsStore fresh(settings.Path());
  if (!fresh.Load() || !fresh.KeyExists("Price")) return 1.0;
  return PricePerMb(fresh);
}

OwnerSettings ChargeRules::ReadSettings(uint32_t user) {
  OwnerSettings o;
  s_.BindInt(1, user);
  s_.Execute("SELECT traflim, mode FROM users WHERE user_id = (?)", db::FetchAll);
  o.user_limit = s_.ColumnInt(1);
  o.user_mode = s_.ColumnInt(2);
  s_.BindInt(1, user);
  s_.Execute("SELECT trafperiod FROM users WHERE user_id = (?)", db::FetchAll);
  o.user_period = s_.ColumnInt(1);
  s_.BindInt(1, user);
  s_.Execute("SELECT group_id FROM users WHERE user_id = (?)", db::FetchAll);
  o.group = s_.ColumnInt(1);
  s_.BindInt(1, static_cast<uint32_t>(o.group));
  s_.Execute("SELECT traflim, mode FROM groups WHERE group_id = (?)", db::FetchAll);
  o.group_limit = s_.ColumnInt(1);
  o.group_mode = s_.ColumnInt(2);
  return o;
}

void ChargeRules::Apply(uint32_t user, const OwnerSettings& o, uint64_t received_bytes,
                        uint32_t online_seconds, const LocalTime& now) {
  if (online_seconds >= 1 && (o.user_mode == kModeTime || o.user_mode == kModeTrafficAndTime))
    TimeRules(user, online_seconds / 3600.0);
  if (received_bytes < 100) return;
  const std::string today = DayText(now);
  const double mb = static_cast<double>(received_bytes) / kBytesPerMb;
  if (o.user_mode == kModeMoney) UserMoneyRules(user, received_bytes, today);
  if (o.group_mode == kModeMoney)
    GroupMoneyRules(static_cast<uint32_t>(o.group), received_bytes, today);
  if (o.user_mode == kModeTraffic || o.user_mode == kModeTrafficAndTime)
    UserTrafficRules(user, o, mb);
  if (o.group_mode == kModeTraffic || o.group_mode == kModeTrafficAndTime)
    GroupTrafficRules(static_cast<uint32_t>(o.group), o.group_limit, mb);
}

void ChargeRules::Close(uint32_t bill_id) {
  s_.BindInt(1, bill_id);
  s_.Execute("UPDATE billing SET closed = true WHERE bill_id = (?)", db::FetchFirst);
}

// Adds `amount` to the allowance row (only while a limit is set) and marks the row when the
// amount passes the limit (at once with no allowance: everything goes to credits). True when the
// allowance is used up, now or before.
bool ChargeRules::ChargeAllowanceRow(const char* table, const char* id_col, uint32_t row,
                                     double amount, int32_t limit) {
  const std::string where = std::string(" WHERE ") + id_col + " = (?)";
  s_.BindInt(1, row);
  s_.Execute(std::string("SELECT data, blocked FROM ") + table + where, db::FetchAll);
  const double used = s_.ColumnDouble(1) + amount;
  if (!Reads(s_, 2, "0")) return true;
  if (limit > 0) {
    s_.BindReal(1, used);
    s_.BindInt(2, row);
    s_.Execute(std::string("UPDATE ") + table + " SET data = (?)" + where, db::FetchFirst);
  }
  if (used <= limit) return false;
  s_.BindInt(1, row);
  s_.Execute(std::string("UPDATE ") + table + " SET blocked = true" + where, db::FetchFirst);
  return true;
}

// Charges `amount` to the owner's oldest open credit of the allowance row once the allowance is
// used up, closing the credit when it runs out. False when nothing more is to be checked (the
// allowance still holds and no credit is overdrawn).
bool ChargeRules::ChargeCredit(const char* select_credit, uint32_t owner, uint32_t row,
                               double amount, bool exhausted) {
  s_.BindInt(1, owner);
  s_.BindInt(2, row);
  s_.Execute(select_credit, db::FetchFirst);
  const double credit = s_.ColumnDouble(1);
  const uint32_t bill = static_cast<uint32_t>(s_.ColumnInt(2));
  const double credit_used = s_.ColumnDouble(3);
  if (!exhausted && credit >= 0) return false;
  if (exhausted && credit > 0) {
    const double now_used = credit_used + amount;
    s_.BindReal(1, now_used);
    s_.BindInt(2, bill);
    s_.Execute("UPDATE billing SET usage = (?) WHERE bill_id = (?)", db::FetchFirst);
    if (now_used > credit) Close(bill);
  }
  return true;
}

// Credits are charged oldest first: every credit query orders by the key.

void ChargeRules::TimeRules(uint32_t user, double hours) {
  s_.BindInt(1, user);
  s_.Execute("SELECT timeperiod, timelim FROM users WHERE user_id = (?)", db::FetchAll);
  const int32_t limit = s_.ColumnInt(2);
  const int period = Reads(s_, 1, "2") ? 2 : 1;  // any other period is a day
  const uint32_t row = periods_.FindUserTimeRow(user, period);

  const bool exhausted = ChargeAllowanceRow("time_use", "time_id", row, hours, limit);

  if (!ChargeCredit(
          "SELECT data, bill_id, usage FROM billing WHERE object_id = (?) and time_id = (?) and "
          "closed = false and mode=4 ORDER BY bill_id",
          user, row, hours, exhausted))
    return;
  s_.BindInt(1, user);
  s_.BindInt(2, row);
  s_.Execute(
      "SELECT data FROM billing WHERE object_id = (?) and time_id = (?) and closed = false and "
      "mode=4 ORDER BY bill_id",
      db::FetchFirst);
  if (!(s_.ColumnDouble(1) > 0)) periods_.BlockUserRow(user);
}

double ChargeRules::OwnPriceOr(const char* sql, uint32_t owner) {
  s_.BindInt(1, owner);
  s_.Execute(sql, db::FetchAll);
  if (Reads(s_, 1, "1")) return s_.ColumnDouble(2);
  return default_price_ ? default_price_() : 1.0;
}

double ChargeRules::UserPricePerMb(uint32_t user) {
  return OwnPriceOr("SELECT own_price, trafprice FROM users WHERE user_id = (?)", user);
}

double ChargeRules::GroupPricePerMb(uint32_t group) {
  return OwnPriceOr("SELECT own_price, trafprice FROM groups WHERE group_id = (?)", group);
}

void ChargeRules::UserMoneyRules(uint32_t user, uint64_t received_bytes, const std::string& today) {
  MoneyRules(false, user, received_bytes, today);
}

void ChargeRules::GroupMoneyRules(uint32_t group, uint64_t received_bytes,
                                  const std::string& today) {
  MoneyRules(true, group, received_bytes, today);
}

void ChargeRules::MoneyRules(bool group, uint32_t owner, uint64_t received_bytes,
                             const std::string& today) {
  const double price = group ? GroupPricePerMb(owner) : UserPricePerMb(owner);
  const double cost = static_cast<double>(received_bytes) * price / kBytesPerMb;

  s_.BindInt(1, owner);
  s_.Execute(group ? "SELECT data, bill_id, usage, unlimited, expiredday, moneydata, moneyusage "
                     "FROM billing WHERE group_id = (?) and closed = false and mode=2 ORDER BY "
                     "bill_id"
                   : "SELECT data, bill_id, usage, unlimited, expiredday, moneydata, moneyusage "
                     "FROM billing WHERE object_id = (?) and closed = false and mode=2 ORDER BY "
                     "bill_id",
             db::FetchFirst);
  const double mb_granted = s_.ColumnDouble(1);
  const uint32_t bill = static_cast<uint32_t>(s_.ColumnInt(2));
  const double mb_used = s_.ColumnDouble(3);
  const bool unlimited = Reads(s_, 4, "1");
  const std::string expires = s_.ColumnText(5);
  const double money = s_.ColumnDouble(6);
  const double spent = s_.ColumnDouble(7);

  bool closed = false;
  const double now_spent = spent + cost;
  if (money > 0.0001 && now_spent >= money) {
    Close(bill);
    closed = true;
  }
  // A cost this small is not written, but the sum above was still tested.
  if (cost > 0.0001) {
    s_.BindReal(1, now_spent);
    s_.BindInt(2, bill);
    s_.Execute("UPDATE billing SET moneyusage = (?) WHERE bill_id = (?)", db::FetchFirst);
  }
  const double now_used = mb_used + static_cast<double>(received_bytes) / kBytesPerMb;
  if (mb_granted > 0.0001 && now_used >= mb_granted) {
    Close(bill);
    closed = true;
  }
  s_.BindReal(1, now_used);
  s_.BindInt(2, bill);
  s_.Execute("UPDATE billing SET usage = (?) WHERE bill_id = (?)", db::FetchFirst);
  // Dates compare as "%Y.%m.%d" texts; an empty expiry counts as expired, so an owner with no
  // open credit at all ends up blocked here.
  if (!unlimited && today > expires) {
    Close(bill);
    closed = true;
  }
  if (!closed) return;

  s_.BindInt(1, owner);
  s_.Execute(group ? "SELECT data, moneydata FROM billing WHERE group_id = (?) and closed = false "
                     "and mode=2 ORDER BY bill_id"
                   : "SELECT data, moneydata FROM billing WHERE object_id = (?) and closed = false "
                     "and mode=2 ORDER BY bill_id",
             db::FetchFirst);
  if (!(s_.ColumnDouble(1) > 0.0001) && !(s_.ColumnDouble(2) > 0.0001)) {
    if (group)
      periods_.BlockGroupRows(owner);
    else
      periods_.BlockUserRow(owner);
  }
}

void ChargeRules::UserTrafficRules(uint32_t user, const OwnerSettings& o, double mb) {
  // Only day and month allowances are charged; any other period never charges or blocks.
  if (o.user_period != 1 && o.user_period != 2) return;
  const uint32_t row = periods_.FindUserTrafficRow(user, o.user_period);
  const bool exhausted = ChargeAllowanceRow("traffic_use", "traf_id", row, mb, o.user_limit);

  s_.BindInt(1, user);
  s_.BindInt(2, row);
  s_.Execute(
      "SELECT data, bill_id, usage FROM billing WHERE object_id = (?) and trafid = (?) and closed "
      "= false and mode=1 ORDER BY bill_id",
      db::FetchFirst);
  const double credit = s_.ColumnDouble(1);
  const uint32_t bill = static_cast<uint32_t>(s_.ColumnInt(2));
  const double credit_used = s_.ColumnDouble(3);
  double now_used = 0;
  if (exhausted && credit > 0) {
    now_used = credit_used + mb;
    s_.BindReal(1, now_used);
    s_.BindInt(2, bill);
    s_.Execute("UPDATE billing SET usage = (?) WHERE bill_id = (?)", db::FetchFirst);
  }
  if (!exhausted && credit >= 0) return;
  s_.BindInt(1, user);
  s_.Execute("SELECT blocked FROM users WHERE user_id = (?)", db::FetchAll);
  if (Reads(s_, 1, "1")) return;  // already blocked
  if (credit > 0 && now_used > credit) Close(bill);
  s_.BindInt(1, user);
  s_.BindInt(2, row);
  s_.Execute(
      "SELECT data FROM billing WHERE object_id = (?) and trafid = (?) and closed = false and "
      "mode=1 ORDER BY bill_id",
      db::FetchFirst);
  if (!(s_.ColumnDouble(1) > 0.0001)) periods_.BlockUserRow(user);
}

void ChargeRules::GroupTrafficRules(uint32_t group, int32_t group_limit, double mb) {
  const uint32_t row = periods_.FindGroupTrafficRow(group);
  const bool exhausted = ChargeAllowanceRow("traffic_use", "traf_id", row, mb, group_limit);

  if (!ChargeCredit(
          "SELECT data, bill_id, usage FROM billing WHERE group_id = (?) and trafid = (?) and "
          "closed = false and mode=1 ORDER BY bill_id",
          group, row, mb, exhausted))
    return;
  s_.BindInt(1, group);
  s_.BindInt(2, row);
  s_.Execute(
      "SELECT data FROM billing WHERE group_id = (?) and trafid = (?) and closed = false and "
      "mode=1 ORDER BY bill_id",
      db::FetchFirst);
  // A group keeps going while its first open credit holds at least 0.001 Mb.
  if (s_.ColumnDouble(1) < 0.001) periods_.BlockGroupRows(group);
}

}  // namespace qm::gw
