#include "qm/db/periods.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace qm::db {

DbDate ToDbDate(const LocalTime& t) {
  return DbDate{static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                static_cast<uint16_t>(t.day)};
}

namespace {

uint32_t Id(const DbSession& s) {
  return static_cast<uint32_t>(std::strtoul(s.ColumnText(1), nullptr, 10));
}

// Year from characters 1-4 and month from characters 6-7 of the date text; anything of another
// form reads as 0 and never matches.
bool IsCurrentMonth(const std::string& text, const LocalTime& now) {
  if (text.size() < 7) return false;
  int year = std::atoi(text.substr(0, 4).c_str());
  int month = std::atoi(text.substr(5, 2).c_str());
  return year == now.year && month == now.month;
}

}  // namespace

// The SELECTs that take "the last row" order by the key: neither database promises insertion
// order otherwise. The find-or-create runs as one transaction (joining the caller's when open) so
// that two callers never open two rows for one period; a unique index on (owner, period, day)
// turns a racing second INSERT into a no-op and its SELECT then finds the first caller's row.
uint32_t GatewayPeriods::FindOrCreate(const char* table, const char* id_col, const char* owner_col,
                                      uint32_t owner, int period, bool group) {
  SessionLock lk(s_.Mutex());
  const LocalTime now = clock_.Local();
  const DbDate today = ToDbDate(now);
  const std::string p = std::to_string(period);
  const std::string by_day = std::string("SELECT ") + id_col + " FROM " + table +
                             " WHERE current_time = (?) and " + owner_col +
                             " = (?) and period = " + p;
  // The day is given, not left to the column default: the database's clock (another time zone,
  // or just past midnight) would open a row that the SELECT for today never finds again.
  const std::string insert = std::string("INSERT INTO ") + table + " (" + owner_col +
                             ", period, current_time) VALUES ( ?, " + p + ", ?)";
  auto select_today = [&] {
    s_.BindDate(1, today);
    s_.BindInt(2, owner);
    s_.Execute(by_day + " ORDER BY " + id_col, FetchAll);
    return Id(s_);
  };
  auto unblock = [&] {
    if (group)
      UnblockGroupRows(owner);
    else
      UnblockUserRow(owner);
  };

  const bool own_tx = s_.Begin();
  uint32_t id = 0;
  if (period == 0 || period == 1) {
    id = select_today();
    if (id == 0) {
      s_.BindInt(1, owner);
      s_.BindDate(2, today);
      s_.Execute(insert + " ON CONFLICT DO NOTHING", FetchFirst);
      if (period == 1) unblock();  // a new day begins
      id = select_today();
    }
  } else {
    const std::string last = std::string(" FROM ") + table + " WHERE " + owner_col +
                             " = (?) and period = 2 ORDER BY " + id_col;
    s_.BindInt(1, owner);
    s_.Execute(std::string("SELECT ") + id_col + last, FetchAll);
    uint32_t kept = Id(s_);
    s_.BindInt(1, owner);
    s_.Execute("SELECT current_time" + last, FetchAll);
    std::string when = s_.ColumnText(1);
    if (kept != 0 && IsCurrentMonth(when, now)) {
      id = kept;
    } else {
      s_.BindInt(1, owner);
      s_.BindDate(2, today);
      s_.Execute(insert + " ON CONFLICT DO NOTHING", FetchFirst);
      unblock();  // a new month begins
      id = select_today();
    }
  }
  if (own_tx) s_.Commit();
  return id;
}

uint32_t GatewayPeriods::FindUserTrafficRow(uint32_t user, int period) {
  if (period < 0 || period > 2) return 0;
  return FindOrCreate("traffic_use", "traf_id", "user_id", user, period, false);
}

uint32_t GatewayPeriods::FindUserTimeRow(uint32_t user, int period) {
  if (period < 0 || period > 2) return 0;
  return FindOrCreate("time_use", "time_id", "user_id", user, period, false);
}

uint32_t GatewayPeriods::FindGroupTrafficRow(uint32_t group) {
  SessionLock lk(s_.Mutex());
  s_.BindInt(1, group);
  s_.Execute("SELECT trafperiod FROM groups WHERE group_id = (?)", FetchAll);
  int trafperiod = s_.ColumnInt(1);
  return FindOrCreate("traffic_use", "traf_id", "group_id", group, trafperiod == 1 ? 1 : 2, true);
}

void GatewayPeriods::BlockUserRow(uint32_t user) {
  {
    SessionLock lk(s_.Mutex());
    s_.BindInt(1, user);
    s_.Execute("UPDATE users SET blocked = true, blockreason = 2 WHERE user_id = (?)", FetchFirst);
  }
  if (slots_) slots_->SetUserSlotBlocked(user, true);
}

void GatewayPeriods::UnblockUserRow(uint32_t user) {
  {
    SessionLock lk(s_.Mutex());
    s_.BindInt(1, user);
    s_.Execute("UPDATE users SET blocked = false WHERE user_id = (?)", FetchFirst);
  }
  if (slots_) slots_->SetUserSlotBlocked(user, false);
}

void GatewayPeriods::BlockGroupRows(uint32_t group) {
  {
    SessionLock lk(s_.Mutex());
    s_.BindInt(1, group);
    s_.Execute("UPDATE groups SET blocked = true, blockreason = 2 WHERE group_id = (?)",
               FetchFirst);
    s_.BindInt(1, group);
    s_.Execute("UPDATE users SET blocked = true, blockreason = 2 WHERE group_id = (?)", FetchFirst);
  }
  if (slots_) slots_->SetGroupSlotsBlocked(group, true);
}

void GatewayPeriods::UnblockGroupRows(uint32_t group) {
  {
    SessionLock lk(s_.Mutex());
    s_.BindInt(1, group);
    s_.Execute("UPDATE groups SET blocked = false WHERE group_id = (?)", FetchFirst);
    s_.BindInt(1, group);
    s_.Execute("UPDATE users SET blocked = false WHERE group_id = (?)", FetchFirst);
  }
  if (slots_) slots_->SetGroupSlotsBlocked(group, false);
}

// Console variants: find only.

namespace {
// The row in force for a console lookup: today's row of period 0 or 1, or the newest period-2
// row without the month test (the console never opens a period).
uint32_t FindRow(DbSession& s, const Clock& clock, const char* table, const char* id_col,
                 uint32_t user, int period) {
  if (period < 0 || period > 2) return 0;
  const std::string order = std::string(" ORDER BY ") + id_col;
  if (period == 2) {
    s.BindInt(1, user);
    s.Execute(std::string("SELECT ") + id_col + " FROM " + table +
                  " WHERE user_id = (?) and period = 2" + order,
              FetchAll);
  } else {
    s.BindDate(1, ToDbDate(clock.Local()));
    s.BindInt(2, user);
    s.Execute(std::string("SELECT ") + id_col + " FROM " + table +
                  " WHERE current_time = (?) and user_id = (?) and period = " +
                  std::to_string(period) + order,
              FetchAll);
  }
  return Id(s);
}
}  // namespace

uint32_t ConsolePeriods::FindUserTrafficRow(uint32_t user, int period) {
  return FindRow(s_, clock_, "traffic_use", "traf_id", user, period);
}

uint32_t ConsolePeriods::FindUserTimeRow(uint32_t user, int period) {
  return FindRow(s_, clock_, "time_use", "time_id", user, period);
}

uint32_t ConsolePeriods::FindGroupTrafficRow(uint32_t group) {
  s_.BindInt(1, group);
  s_.Execute("SELECT trafperiod FROM groups WHERE group_id = (?) ", FetchAll);
  if (s_.ColumnInt(1) == 1) {
    s_.BindDate(1, ToDbDate(clock_.Local()));
    s_.BindInt(2, group);
    s_.Execute(
        "SELECT traf_id FROM traffic_use WHERE current_time = (?) and group_id = (?) and period = "
        "1 ORDER BY traf_id",
        FetchAll);
  } else {
    s_.BindInt(1, group);
    s_.Execute(
        "SELECT traf_id FROM traffic_use WHERE group_id = (?) and period = 2 ORDER BY traf_id",
        FetchAll);
  }
  return Id(s_);
}

void ConsolePeriods::BlockUserRow(uint32_t user, uint32_t reason) {
  if (remote_) remote_->BlockUser(user);
  s_.BindInt(1, reason);
  s_.BindInt(2, user);
  s_.Execute("UPDATE users SET blocked = true, blockreason = (?) WHERE user_id = (?)", FetchFirst);
}

void ConsolePeriods::UnblockUserRow(uint32_t user) {
  if (remote_) remote_->UnBlockUser(user);
  s_.BindInt(1, user);
  s_.Execute("UPDATE users SET blocked = false WHERE user_id = (?)", FetchFirst);
}

namespace {
std::vector<uint32_t> UsersOfGroup(DbSession& s, uint32_t group) {
  std::vector<uint32_t> users;
  s.BindInt(1, group);
  if (s.Execute("SELECT user_id FROM users WHERE group_id = (?) ORDER BY user_id", KeepCursor) ==
      1) {
    while (s.FetchNext()) users.push_back(Id(s));
    s.CloseCursor();
  }
  return users;
}
}  // namespace

void ConsolePeriods::BlockGroupRows(uint32_t group, uint32_t reason) {
  s_.BindInt(1, reason);
  s_.BindInt(2, group);
  s_.Execute("UPDATE groups SET blocked = true, blockreason = (?) WHERE group_id = (?)",
             FetchFirst);
  s_.BindInt(1, reason);
  s_.BindInt(2, group);
  s_.Execute("UPDATE users SET blocked = true, blockreason = (?) WHERE group_id = (?)", FetchFirst);
  for (uint32_t user : UsersOfGroup(s_, group)) BlockUserRow(user, reason);
}

void ConsolePeriods::UnblockGroupRows(uint32_t group) {
  s_.BindInt(1, group);
  s_.Execute("UPDATE groups SET blocked = false WHERE group_id = (?)", FetchFirst);
  s_.BindInt(1, group);
  s_.Execute("UPDATE users SET blocked = false WHERE group_id = (?)", FetchFirst);
  for (uint32_t user : UsersOfGroup(s_, group)) UnblockUserRow(user);
}

}  // namespace qm::db
