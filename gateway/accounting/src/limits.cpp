/*
 * Charges one accounting pass's counted traffic and online time against each owner's allowance
 * rows and open billing credits, and blocks owners whose allowance and credits are used up.
 * PassUsers and PassCredits load users rows and open credits in batches so that ChargeRules can
 * answer from memory. For a user that was not loaded, ChargeRules falls back to single-row queries
 * on its session s_. ChargeRules::Apply picks the time, money and traffic rules from the user and
 * group modes. Traffic and time rules charge the allowance row first and only then the oldest open
 * credit, while money rules charge the oldest money credit directly; in each case credits are
 * closed and periods_ is asked to block rows when nothing is left.
 */
#include "qm/gw/limits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "qm/db/rows.h"
#include "qm/gw/config.h"

namespace qm::gw {
namespace {

// True when the text of `column` equals `text`. Columns count from 1, as in every query here.
// Flags stored as text are tested this way.
bool Reads(const db::DbSession& s, int column, const char* text) {
  return std::strcmp(s.ColumnText(column), text) == 0;
}

}  // namespace

// Zero-padded year.month.day, so two such texts compare in date order; MoneyRules relies on this
// when it tests expiry with `today > expires`.
std::string DayText(const LocalTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d.%02d.%02d", t.year, t.month, t.day);
  return buffer;
}

double DefaultPricePerMb(const SettingsStore& settings) {
  // Read from the file at every use: a price the console changes applies from the next charge.
  SettingsStore fresh(settings.Path());
  // A file that does not load, or has no Price key, gives 1.0 per Mb, the same value PriceOr falls
  // back to when no default price is set.
  if (!fresh.Load() || !fresh.KeyExists("Price")) return 1.0;
  return PricePerMb(fresh);
}

// Reads the users rows of `users` into users_, keyed by user_id. An empty list does nothing. Ids
// with no row get no entry, so Find returns null for them.
void PassUsers::Load(db::DbSession& s, const std::vector<uint32_t>& users) {
  if (users.empty()) return;
  // The session mutex is held across all batches, so no other statement runs between the bound ids
  // and their query.
  db::SessionLock lk(s.Mutex());
  const std::string sql =
      "SELECT user_id, traflim, mode, trafperiod, group_id, blocked, own_price, trafprice, "
      "timeperiod, timelim FROM users WHERE user_id IN (" +
      db::IdMarkers() + ")";
  // Ids are bound kIdsPerStatement at a time from index `first`; e.g. with a batch size of 100 and
  // 250 ids the statement runs for first = 0, 100 and 200.
  for (size_t first = 0; first < users.size(); first += db::kIdsPerStatement) {
    db::BindIds(s, 1, users, first);
    db::ForEachRow(s, sql, [&](const db::Row& r) {
      // Column 1 is user_id; operator[] creates the entry, so a user returned twice keeps the
      // values of the last row.
      UserSettings& u = users_[static_cast<uint32_t>(std::strtoul(r.Text(1), nullptr, 10))];
      u.limit = r.Int(2);
      u.mode = r.Int(3);
      u.period = r.Int(4);
      u.group = r.Int(5);
      // Flags are compared as text: blocked and own_price are set only by "1", and time_month only
      // by a timeperiod of "2".
      u.blocked = std::strcmp(r.Text(6), "1") == 0;
      u.own_price = std::strcmp(r.Text(7), "1") == 0;
      u.price = r.Double(8);
      u.time_month = std::strcmp(r.Text(9), "2") == 0;
      u.time_limit = r.Int(10);
    });
  }
}

// Null when the user was not loaded; callers then read the users row themselves.
const UserSettings* PassUsers::Find(uint32_t user) const {
  auto it = users_.find(user);
  return it == users_.end() ? nullptr : &it->second;
}

// Ids of the loaded users for which `wanted` returns true, in users_ order.
std::vector<uint32_t> PassUsers::Those(
    const std::function<bool(const UserSettings&)>& wanted) const {
  std::vector<uint32_t> out;
  for (const auto& [id, u] : users_)
    if (wanted(u)) out.push_back(id);
  return out;
}

// Keeps the loaded row in step with a block decided in this pass and forwards the block to the
// slot table when one is attached; a user that was not loaded still reaches slots_.
void PassUsers::SetUserSlotBlocked(uint32_t user, bool blocked) {
  auto it = users_.find(user);
  if (it != users_.end()) it->second.blocked = blocked;
  if (slots_) slots_->SetUserSlotBlocked(user, blocked);
}

// The database writes every row of the group (by its group_id there, as read here).
void PassUsers::SetGroupSlotsBlocked(uint32_t group, bool blocked) {
  // Every loaded member takes the new flag, so later checks in the pass, such as UserTrafficRules'
  // already-blocked test, see it.
  for (auto& [id, u] : users_)
    if (static_cast<uint32_t>(u.group) == group) u.blocked = blocked;
  if (slots_) slots_->SetGroupSlotsBlocked(group, blocked);
}

// Loads the open billing rows of modes 1, 2 and 4 for `users`, appending them per object_id in
// bill_id order, the order on which Oldest relies.
void PassCredits::Load(db::DbSession& s, const std::vector<uint32_t>& users) {
  if (users.empty()) return;
  db::SessionLock lk(s.Mutex());
  const std::string sql =
      "SELECT object_id, mode, trafid, time_id, bill_id, data, usage, unlimited, expiredday, "
      "moneydata, moneyusage FROM billing WHERE object_id IN (" +
      db::IdMarkers() +
      ") and closed = false and (mode = 1 or mode = 2 or mode = 4) ORDER BY object_id, bill_id";
  // An empty column text becomes nullopt, so that credit never equals a row id in Oldest.
  auto id = [](const char* text) -> std::optional<uint32_t> {
    if (text[0] == '\0') return std::nullopt;
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  };
  for (size_t first = 0; first < users.size(); first += db::kIdsPerStatement) {
    // Every requested user gets an entry even with no rows, so Oldest can answer "no credit" from
    // memory instead of sending the caller to the database.
    for (size_t k = first; k < users.size() && k < first + db::kIdsPerStatement; ++k)
      credits_.try_emplace(users[k]);  // none unless read below
    db::BindIds(s, 1, users, first);
    db::ForEachRow(s, sql, [&](const db::Row& r) {
      OpenCredit c;
      c.mode = r.Int(2);
      c.trafid = id(r.Text(3));
      c.time_id = id(r.Text(4));
      c.bill = static_cast<uint32_t>(r.Int(5));
      c.data = r.Double(6);
      c.usage = r.Double(7);
      c.unlimited = std::strcmp(r.Text(8), "1") == 0;
      c.expires = r.Text(9);
      c.moneydata = r.Double(10);
      c.moneyusage = r.Double(11);
      credits_[static_cast<uint32_t>(std::strtoul(r.Text(1), nullptr, 10))].push_back(std::move(c));
    });
  }
}

// Three answers: nullopt when the user's credits were not loaded (the caller must query), nullptr
// when they were loaded but none matches, else the first match, which has the lowest bill_id.
// Traffic and time credits must also belong to allowance `row`; money credits match on mode alone.
std::optional<const OpenCredit*> PassCredits::Oldest(uint32_t user, int32_t mode,
                                                     uint32_t row) const {
  auto it = credits_.find(user);
  if (it == credits_.end()) return std::nullopt;
  for (const OpenCredit& c : it->second) {
    if (c.mode != mode) continue;
    if (mode == kCreditTraffic && c.trafid != row) continue;
    if (mode == kCreditTime && c.time_id != row) continue;
    return &c;
  }
  return nullptr;
}

// Limits and modes come from the loaded users row or, for an unloaded user, from three
// single-column queries on s_. The group part always goes through Group's cache.
OwnerSettings ChargeRules::ReadSettings(uint32_t user) {
  OwnerSettings o;
  if (const UserSettings* u = Loaded(user)) {
    o.user_limit = u->limit;
    o.user_mode = u->mode;
    o.user_period = u->period;
    o.group = u->group;
  } else {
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
  }
  const GroupSettings& g = Group(o.group);
  o.group_limit = g.limit;
  o.group_mode = g.mode;
  return o;
}

// The first answer for a group is kept in groups_ and reused for as long as this ChargeRules
// lives.
const ChargeRules::GroupSettings& ChargeRules::Group(int32_t group) {
  auto it = groups_.find(group);
  if (it != groups_.end()) return it->second;
  s_.BindInt(1, static_cast<uint32_t>(group));
  s_.Execute("SELECT traflim, mode FROM groups WHERE group_id = (?)", db::FetchAll);
  return groups_[group] = GroupSettings{s_.ColumnInt(1), s_.ColumnInt(2)};
}

// Time is charged first and does not depend on bytes. Money rules take raw bytes, while traffic
// rules take Mb; e.g. received_bytes of 2.5 × kBytesPerMb gives mb = 2.5.
void ChargeRules::Apply(uint32_t user, const OwnerSettings& o, uint64_t received_bytes,
                        uint32_t online_seconds, const LocalTime& now) {
  if (online_seconds >= 1 && (o.user_mode == kModeTime || o.user_mode == kModeTrafficAndTime))
    TimeRules(user, online_seconds / 3600.0);
  // Under 100 received bytes, money and traffic are not charged at all; the time charge above has
  // already been made.
  if (received_bytes < 100) return;
  const std::string today = DayText(now);
  const double mb = static_cast<double>(received_bytes) / kBytesPerMb;
  if (o.user_mode == kModeMoney) UserMoneyRules(user, received_bytes, today);
  // When both user and group are in money mode, both are charged for the same bytes.
  if (o.group_mode == kModeMoney)
    GroupMoneyRules(static_cast<uint32_t>(o.group), received_bytes, today);
  if (o.user_mode == kModeTraffic || o.user_mode == kModeTrafficAndTime)
    UserTrafficRules(user, o, mb);
  if (o.group_mode == kModeTraffic || o.group_mode == kModeTrafficAndTime)
    GroupTrafficRules(static_cast<uint32_t>(o.group), o.group_limit, mb);
}

// Marks the billing row closed, so the open-credit queries (closed = false) pass over it from now
// on.
void ChargeRules::Close(uint32_t bill_id) {
  s_.BindInt(1, bill_id);
  s_.Execute("UPDATE billing SET closed = true WHERE bill_id = (?)", db::FetchFirst);
}

// Adds `amount` to the allowance row (only while a limit is set) and marks the row when the
// amount passes the limit (at once with no allowance: everything goes to credits). True when the
// allowance is used up, now or before.
bool ChargeRules::ChargeAllowanceRow(db::UseTable table, uint32_t row, double amount,
                                     int32_t limit) {
  // Cached or read, `used` already includes `amount`; e.g. 9.5 used plus 1.0 with a limit of 10
  // gives 10.5, which is written and then blocks the row.
  const bool time = table == db::UseTable::Time;
  const std::string name = time ? "time_use" : "traffic_use";
  const std::string where = time ? " WHERE time_id = (?)" : " WHERE traf_id = (?)";
  double used;
  bool blocked;
  if (const db::PeriodRow* known = periods_.Known(table, row)) {
    used = known->data + amount;
    blocked = known->blocked;
  } else {
    s_.BindInt(1, row);
    s_.Execute("SELECT data, blocked FROM " + name + where, db::FetchAll);
    used = s_.ColumnDouble(1) + amount;
    // Any blocked text other than "0" counts as blocked.
    blocked = !Reads(s_, 2, "0");
  }
  // A row that is already blocked is neither written nor marked again.
  if (blocked) return true;
  // Without a positive limit the usage is not recorded.
  if (limit > 0) {
    s_.BindReal(1, used);
    s_.BindInt(2, row);
    s_.Execute("UPDATE " + name + " SET data = (?)" + where, db::FetchFirst);
    periods_.Written(table, row);
  }
  // Reaching the limit exactly still counts as within it: 10.0 of 10 returns false.
  if (used <= limit) return false;
  s_.BindInt(1, row);
  s_.Execute("UPDATE " + name + " SET blocked = true" + where, db::FetchFirst);
  periods_.Written(table, row);
  return true;
}

// Oldest open credit for `owner` and `row`. It comes from the credit cache for users whose credits
// were loaded, and otherwise from `sql` with owner and row bound; groups always query. A loaded
// user with no match gets a default Credit.
ChargeRules::Credit ChargeRules::OldestCredit(const char* sql, bool group, int32_t mode,
                                              uint32_t owner, uint32_t row) {
  if (!group && credits_) {
    if (const auto known = credits_->Oldest(owner, mode, row)) {
      if (!*known) return Credit{};
      return Credit{(*known)->data, (*known)->bill, (*known)->usage};
    }
  }
  s_.BindInt(1, owner);
  s_.BindInt(2, row);
  s_.Execute(sql, db::FetchFirst);
  return Credit{s_.ColumnDouble(1), static_cast<uint32_t>(s_.ColumnInt(2)), s_.ColumnDouble(3)};
}

// Tells the credit cache that a user's billing row changed; group credits are never cached, so
// groups need nothing.
void ChargeRules::CreditWritten(bool group, uint32_t owner) {
  if (!group && credits_) credits_->Written(owner);
}

// Charges `amount` to the owner's oldest open credit of the allowance row once the allowance is
// used up, closing the credit when it runs out. False when nothing more is to be checked (the
// allowance still holds and no credit is overdrawn); otherwise `left` is what the oldest open
// credit now holds (the same one, unless it was just closed: then the next is read).
bool ChargeRules::ChargeCredit(const char* select_credit, const char* select_left, bool group,
                               int32_t mode, uint32_t owner, uint32_t row, double amount,
                               bool exhausted, double& left) {
  const Credit credit = OldestCredit(select_credit, group, mode, owner, row);
  // With allowance left and a credit that is not negative, nothing is charged; a negative credit
  // still returns true so the caller tests `left`.
  if (!exhausted && credit.data >= 0) return false;
  left = credit.data;
  // Only a positive credit takes the amount; e.g. data 10, usage 9.5 and amount 1 give 10.5 > 10,
  // so the credit closes and `left` becomes the data of the next open one.
  if (exhausted && credit.data > 0) {
    const double now_used = credit.usage + amount;
    s_.BindReal(1, now_used);
    s_.BindInt(2, credit.bill);
    s_.Execute("UPDATE billing SET usage = (?) WHERE bill_id = (?)", db::FetchFirst);
    CreditWritten(group, owner);
    if (now_used > credit.data) {
      Close(credit.bill);
      s_.BindInt(1, owner);
      s_.BindInt(2, row);
      s_.Execute(select_left, db::FetchFirst);
      left = s_.ColumnDouble(1);
    }
  }
  return true;
}

// Credits are charged oldest first: every credit query orders by the key.

void ChargeRules::TimeRules(uint32_t user, double hours) {
  int32_t limit;
  bool month;
  if (const UserSettings* u = Loaded(user)) {
    limit = u->time_limit;
    month = u->time_month;
  } else {
    s_.BindInt(1, user);
    s_.Execute("SELECT timeperiod, timelim FROM users WHERE user_id = (?)", db::FetchAll);
    limit = s_.ColumnInt(2);
    month = Reads(s_, 1, "2");
  }
  const int period = month ? 2 : 1;  // any other period is a day
  // The user's time allowance row; its id also picks the user's time credits through time_id.
  const uint32_t row = periods_.FindUserTimeRow(user, period);

  const bool exhausted = ChargeAllowanceRow(db::UseTable::Time, row, hours, limit);

  double left = 0;
  if (!ChargeCredit(
          "SELECT data, bill_id, usage FROM billing WHERE object_id = (?) and time_id = (?) and "
          "closed = false and mode=4 ORDER BY bill_id",
          "SELECT data FROM billing WHERE object_id = (?) and time_id = (?) and closed = false and "
          "mode=4 ORDER BY bill_id",
          false, kCreditTime, user, row, hours, exhausted, left))
    return;
  // Blocks when what is left is zero or less.
  if (!(left > 0)) periods_.BlockUserRow(user);
}

// own_price "1" means the owner's own per-Mb price, in column 2, applies.
ChargeRules::Price ChargeRules::ReadPrice(const char* sql, uint32_t owner) {
  s_.BindInt(1, owner);
  s_.Execute(sql, db::FetchAll);
  return Price{Reads(s_, 1, "1"), s_.ColumnDouble(2)};
}

// The owner's own price, else the default price callback, else 1.0 per Mb.
double ChargeRules::PriceOr(const Price& price) {
  if (price.own) return price.per_mb;
  return default_price_ ? default_price_() : 1.0;
}

double ChargeRules::UserPricePerMb(uint32_t user) {
  if (const UserSettings* u = Loaded(user)) return PriceOr(Price{u->own_price, u->price});
  return PriceOr(ReadPrice("SELECT own_price, trafprice FROM users WHERE user_id = (?)", user));
}

// Group prices are read once per ChargeRules and kept in group_prices_. User prices come from the
// loaded row, or a query each time.
double ChargeRules::GroupPricePerMb(uint32_t group) {
  auto it = group_prices_.find(group);
  if (it == group_prices_.end()) {
    it = group_prices_
             .emplace(
                 group,
                 ReadPrice("SELECT own_price, trafprice FROM groups WHERE group_id = (?)", group))
             .first;
  }
  return PriceOr(it->second);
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
  // Cost is bytes times price per Mb; e.g. half of kBytesPerMb at a price of 4 costs 2.
  const double cost = static_cast<double>(received_bytes) * price / kBytesPerMb;

  OpenCredit c;  // all zeros and empty: no open credit
  // Only users with loaded credits are answered from memory; groups and unloaded users query the
  // first open money credit (mode 2) by lowest bill_id.
  const auto known = !group && credits_ ? credits_->Oldest(owner, kCreditMoney, 0) : std::nullopt;
  if (known) {
    if (*known) c = **known;
  } else {
    s_.BindInt(1, owner);
    s_.Execute(group ? "SELECT data, bill_id, usage, unlimited, expiredday, moneydata, moneyusage "
                       "FROM billing WHERE group_id = (?) and closed = false and mode=2 ORDER BY "
                       "bill_id"
                     : "SELECT data, bill_id, usage, unlimited, expiredday, moneydata, moneyusage "
                       "FROM billing WHERE object_id = (?) and closed = false and mode=2 ORDER BY "
                       "bill_id",
               db::FetchFirst);
    c.data = s_.ColumnDouble(1);
    c.bill = static_cast<uint32_t>(s_.ColumnInt(2));
    c.usage = s_.ColumnDouble(3);
    c.unlimited = Reads(s_, 4, "1");
    c.expires = s_.ColumnText(5);
    c.moneydata = s_.ColumnDouble(6);
    c.moneyusage = s_.ColumnDouble(7);
  }
  const double mb_granted = c.data;
  const uint32_t bill = c.bill;
  const double mb_used = c.usage;
  const bool unlimited = c.unlimited;
  const std::string& expires = c.expires;
  const double money = c.moneydata;
  const double spent = c.moneyusage;

  // The credit closes when its money is spent, when its Mb are used up, or when it expired.
  // Dates compare as "%Y.%m.%d" texts; an empty expiry counts as expired, so an owner with no
  // open credit at all ends up blocked here.
  const double now_spent = spent + cost;
  const double now_used = mb_used + static_cast<double>(received_bytes) / kBytesPerMb;
  // Any one test closes it; e.g. money 50, spent 49 and cost 2 give 51 ≥ 50, which closes it even
  // with Mb left.
  const bool closed = (money > 0.0001 && now_spent >= money) ||
                      (mb_granted > 0.0001 && now_used >= mb_granted) ||
                      (!unlimited && today > expires);
  // A cost this small is not written, but the sum above was still tested.
  if (cost > 0.0001) {
    s_.BindReal(1, now_spent);
    s_.BindReal(2, now_used);
    s_.BindInt(3, bill);
    s_.Execute("UPDATE billing SET moneyusage = (?), usage = (?) WHERE bill_id = (?)",
               db::FetchFirst);
  } else {
    s_.BindReal(1, now_used);
    s_.BindInt(2, bill);
    s_.Execute("UPDATE billing SET usage = (?) WHERE bill_id = (?)", db::FetchFirst);
  }
  // Reported after every write, whether or not the credit closes.
  CreditWritten(group, owner);
  if (!closed) return;
  Close(bill);

  s_.BindInt(1, owner);
  s_.Execute(group ? "SELECT data, moneydata FROM billing WHERE group_id = (?) and closed = false "
                     "and mode=2 ORDER BY bill_id"
                   : "SELECT data, moneydata FROM billing WHERE object_id = (?) and closed = false "
                     "and mode=2 ORDER BY bill_id",
             db::FetchFirst);
  // Blocks only when the next open money credit has neither Mb nor money above 0.0001; a following
  // credit with either keeps the owner going.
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
  const bool exhausted = ChargeAllowanceRow(db::UseTable::Traffic, row, mb, o.user_limit);

  const Credit oldest = OldestCredit(
      "SELECT data, bill_id, usage FROM billing WHERE object_id = (?) and trafid = (?) and closed "
      "= false and mode=1 ORDER BY bill_id",
      false, kCreditTraffic, user, row);
  const double credit = oldest.data;
  const uint32_t bill = oldest.bill;
  double now_used = 0;
  // A positive credit takes the charge only once the allowance is used up; otherwise now_used
  // stays 0 and the close test below cannot fire.
  if (exhausted && credit > 0) {
    now_used = oldest.usage + mb;
    s_.BindReal(1, now_used);
    s_.BindInt(2, bill);
    s_.Execute("UPDATE billing SET usage = (?) WHERE bill_id = (?)", db::FetchFirst);
    CreditWritten(false, user);
  }
  // Within the allowance and with a credit that is not negative, there is nothing to close or
  // block.
  if (!exhausted && credit >= 0) return;
  // An already blocked user is left as is: no credit is closed and no block is repeated, even if
  // the charged credit is now overdrawn.
  if (const UserSettings* u = Loaded(user)) {
    if (u->blocked) return;  // already blocked
  } else {
    s_.BindInt(1, user);
    s_.Execute("SELECT blocked FROM users WHERE user_id = (?)", db::FetchAll);
    if (Reads(s_, 1, "1")) return;  // already blocked
  }
  // The oldest open credit is still the one read above unless it closes now.
  double left = credit;
  if (credit > 0 && now_used > credit) {
    Close(bill);
    CreditWritten(false, user);
    s_.BindInt(1, user);
    s_.BindInt(2, row);
    s_.Execute(
        "SELECT data FROM billing WHERE object_id = (?) and trafid = (?) and closed = false and "
        "mode=1 ORDER BY bill_id",
        db::FetchFirst);
    left = s_.ColumnDouble(1);
  }
  // Blocks when at most 0.0001 Mb is left; e.g. a next credit of 0.00005 still blocks.
  if (!(left > 0.0001)) periods_.BlockUserRow(user);
}

// Charges the group's single traffic row against its own limit and never uses the credit cache,
// since group is true.
void ChargeRules::GroupTrafficRules(uint32_t group, int32_t group_limit, double mb) {
  const uint32_t row = periods_.FindGroupTrafficRow(group);
  const bool exhausted = ChargeAllowanceRow(db::UseTable::Traffic, row, mb, group_limit);

  double left = 0;
  if (!ChargeCredit(
          "SELECT data, bill_id, usage FROM billing WHERE group_id = (?) and trafid = (?) and "
          "closed = false and mode=1 ORDER BY bill_id",
          "SELECT data FROM billing WHERE group_id = (?) and trafid = (?) and closed = false and "
          "mode=1 ORDER BY bill_id",
          true, kCreditTraffic, group, row, mb, exhausted, left))
    return;
  // A group keeps going while its first open credit holds at least 0.001 Mb.
  if (left < 0.001) periods_.BlockGroupRows(group);
}

}  // namespace qm::gw
