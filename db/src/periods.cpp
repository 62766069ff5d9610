#include "qm/db/periods.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qm/db/rows.h"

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

const char* TableName(UseTable t) {
  return t == UseTable::Time ? "time_use" : "traffic_use";
}

const char* IdColumn(UseTable t) {
  return t == UseTable::Time ? "time_id" : "traf_id";
}

}  // namespace

// The SELECTs that take "the last row" order by the key: neither database promises insertion
// order otherwise. The find-or-create runs as one transaction (joining the caller's when open) so
// that two callers never open two rows for one period; a unique index on (owner, period, day)
// turns a racing second INSERT into a no-op and its SELECT then finds the first caller's row.
uint32_t GatewayPeriods::FindOrCreate(UseTable t, uint32_t owner, int period, bool group) {
  SessionLock lk(s_.Mutex());
  const LocalTime now = clock_.Local();
  const DbDate today = ToDbDate(now);
  const std::string table = TableName(t);
  const std::string id_col = IdColumn(t);
  const char* owner_col = group ? "group_id" : "user_id";
  const std::string p = std::to_string(period);
  const std::string by_day = "SELECT " + id_col + " FROM " + table +
                             " WHERE current_time = (?) and " + owner_col +
                             " = (?) and period = " + p;
  // The day is given, not left to the column default: the database's clock (another time zone,
  // or just past midnight) would open a row that the SELECT for today never finds again.
  const std::string insert = "INSERT INTO " + table + " (" + owner_col +
                             ", period, current_time) VALUES ( ?, " + p + ", ?)";
  auto select_today = [&] {
    s_.BindDate(1, today);
    s_.BindInt(2, owner);
    s_.Execute(by_day + " ORDER BY " + id_col, FetchAll);
    return Id(s_);
  };
  // A new period begins (for a day allowance, a month allowance): its owner is released.
  auto create = [&] {
    s_.BindInt(1, owner);
    s_.BindDate(2, today);
    s_.Execute(insert + " ON CONFLICT DO NOTHING", FetchFirst);
    const bool made = s_.RowCount() == 1;
    if (period != 0) {
      if (group)
        UnblockGroupRows(owner);
      else
        UnblockUserRow(owner);
    }
    const uint32_t id = select_today();
    // Nobody else sees the row before the commit: it holds the columns' defaults.
    if (made && id != 0 && pass_) values_[{t, id}] = PeriodRow{0, 0, false};
    return id;
  };

  const OwnerKey key{t, group, owner, period};
  const Found* known = nullptr;
  if (PassRowsHold(today)) {
    auto it = found_.find(key);
    if (it != found_.end()) known = &it->second;
  }
  if (known && known->current) return known->id;

  const bool own_tx = s_.Begin();
  uint32_t id = 0;
  if (known) {
    id = create();  // the pass read this owner's rows: none is in force
  } else if (period == 0 || period == 1) {
    id = select_today();
    if (id == 0) id = create();
  } else {
    const std::string last =
        " FROM " + table + " WHERE " + owner_col + " = (?) and period = 2 ORDER BY " + id_col;
    s_.BindInt(1, owner);
    s_.Execute("SELECT " + id_col + last, FetchAll);
    uint32_t kept = Id(s_);
    s_.BindInt(1, owner);
    s_.Execute("SELECT current_time" + last, FetchAll);
    std::string when = s_.ColumnText(1);
    if (kept != 0 && IsCurrentMonth(when, now)) {
      id = kept;
    } else {
      id = create();
    }
  }
  if (own_tx) s_.Commit();
  if (id != 0 && pass_) found_[key] = Found{id, true};
  return id;
}

// What the pass read holds for the day it was read on; a pass running past midnight finds and
// reads everything afresh from then on.
bool GatewayPeriods::PassRowsHold(const DbDate& today) {
  if (!pass_) return false;
  if (today.year == day_.year && today.month == day_.month && today.day == day_.day) return true;
  pass_ = false;
  found_.clear();
  group_periods_.clear();
  values_.clear();
  return false;
}

void GatewayPeriods::LoadPassRows(UseTable t, const std::vector<uint32_t>& users,
                                  const std::vector<uint32_t>& month) {
  SessionLock lk(s_.Mutex());
  const LocalTime now = clock_.Local();
  const DbDate today = ToDbDate(now);
  if (!PassRowsHold(today)) {
    pass_ = true;
    day_ = today;
  }
  const std::string id_col = IdColumn(t);
  const std::string select = "SELECT " + id_col + ", user_id, period, current_time, data, blocked" +
                             (t == UseTable::Traffic ? ", senddata" : "") + " FROM " +
                             TableName(t) + " WHERE ";
  // Locked as the updates of the pass would lock them, so that nobody changes what was read
  // before the pass writes it back.
  const std::string lock = s_.dialect() == Dialect::PostgreSQL ? " FOR UPDATE" : "";
  const std::string by_day = select + "current_time = (?) and (period = 0 or period = 1) and " +
                             "user_id IN (" + IdMarkers() + ") ORDER BY user_id, " + id_col + lock;
  const std::string newest_month = select + id_col + " IN (SELECT max(" + id_col + ") FROM " +
                                   TableName(t) + " WHERE period = 2 and user_id IN (" +
                                   IdMarkers() + ") GROUP BY user_id) ORDER BY user_id" + lock;
  auto read = [&](const std::vector<uint32_t>& ids, bool days) {
    for (size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
      // Found unless a row turns up below.
      for (size_t k = first; k < ids.size() && k < first + kIdsPerStatement; ++k) {
        if (days) {
          found_.try_emplace({t, false, ids[k], 0});
          found_.try_emplace({t, false, ids[k], 1});
        } else {
          found_.try_emplace({t, false, ids[k], 2});
        }
      }
      int marker = 1;
      if (days) s_.BindDate(marker++, today);
      BindIds(s_, marker, ids, first);
      // In key order within each user: the last row of an owner's period is the one in force.
      ForEachRow(s_, days ? by_day : newest_month, [&](const Row& r) {
        const uint32_t id = static_cast<uint32_t>(std::strtoul(r.Text(1), nullptr, 10));
        const uint32_t user = static_cast<uint32_t>(std::strtoul(r.Text(2), nullptr, 10));
        const int period = r.Int(3);
        found_[{t, false, user, period}] = Found{id, period != 2 || IsCurrentMonth(r.Text(4), now)};
        values_[{t, id}] = PeriodRow{r.Double(5), t == UseTable::Traffic ? r.Double(7) : 0,
                                     std::strcmp(r.Text(6), "0") != 0};
      });
    }
  };
  read(users, true);
  read(month, false);
}

const PeriodRow* GatewayPeriods::Known(UseTable t, uint32_t id) const {
  if (!pass_) return nullptr;
  auto it = values_.find({t, id});
  return it == values_.end() ? nullptr : &it->second;
}

void GatewayPeriods::Written(UseTable t, uint32_t id) {
  values_.erase({t, id});
}

uint32_t GatewayPeriods::FindUserTrafficRow(uint32_t user, int period) {
  if (period < 0 || period > 2) return 0;
  return FindOrCreate(UseTable::Traffic, user, period, false);
}

uint32_t GatewayPeriods::FindUserTimeRow(uint32_t user, int period) {
  if (period < 0 || period > 2) return 0;
  return FindOrCreate(UseTable::Time, user, period, false);
}

uint32_t GatewayPeriods::FindGroupTrafficRow(uint32_t group) {
  SessionLock lk(s_.Mutex());
  if (PassRowsHold(ToDbDate(clock_.Local()))) {
    auto it = group_periods_.find(group);
    if (it != group_periods_.end()) return FindOrCreate(UseTable::Traffic, group, it->second, true);
  }
  s_.BindInt(1, group);
  s_.Execute("SELECT trafperiod FROM groups WHERE group_id = (?)", FetchAll);
  const int period = s_.ColumnInt(1) == 1 ? 1 : 2;
  if (pass_) group_periods_[group] = period;
  return FindOrCreate(UseTable::Traffic, group, period, true);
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
