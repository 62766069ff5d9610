/*
 * Builds the account window for one user or one group: a header, balances by kind, a statement of
 * credit rows from `billing`, and at most one new or one closed credit that reach the database
 * only on OK. The constructor reads the owner under the session lock and then calls BuildRows,
 * which runs again whenever the period or the active-only filter changes. The credit added in this
 * opening (`added_`) and the bill chosen for closing (`closing_`) are kept apart from the stored
 * rows and are applied again on each rebuild. Accept inserts the new credit first and then closes
 * the chosen bill, all under one lock.
 */
#include "qm/console/account.h"

#include <algorithm>
#include <cstdio>

#include "qm/calendar.h"
#include "qm/db/periods.h"
#include "qm/db/rows.h"

namespace qm::console {

namespace {

std::string Fixed(double v, int decimals = 2) {
  return FixedText(v, decimals);
}

// "2024-03-15 10:00:00" -> "15.03.2024" and "10:00:00".
std::pair<std::string, std::string> SplitStamp(std::string_view stamp) {
  std::string date;
  if (stamp.size() >= 10)
    date = std::string(stamp.substr(8, 2)) + "." + std::string(stamp.substr(5, 2)) + "." +
           std::string(stamp.substr(0, 4));
  std::string time = stamp.size() > 10 ? std::string(stamp.substr(10)) : std::string();
  time.erase(0, time.find_first_not_of(' '));
  return {date, time};
}

// Any value other than "1", including an empty one, reads as an active credit.
std::string_view Status(std::string_view closed) {
  return closed == "1" ? "Closed" : "Active";
}

}  // namespace

// Last week and last month move back from today through the calendar helpers. Every other period
// starts on today itself.
db::DbDate StatementStart(StatementPeriod period, db::DbDate today) {
  const CivilDate day{today.year, today.month, today.day};
  CivilDate start = day;
  if (period == StatementPeriod::LastWeek) start = LastWeekStart(day);
  if (period == StatementPeriod::LastMonth) start = SameDayPreviousMonth(day);
  return {static_cast<uint16_t>(start.year), static_cast<uint16_t>(start.month),
          static_cast<uint16_t>(start.day)};
}

double CurrencyRate(SettingsStore& settings) {
  return MoneyUnit::FromSettings(settings).Rate();
}

AccountModel::AccountModel(AppContext& ctx, AccountOwner owner, int id)
    : ctx_(ctx), owner_(owner), id_(id), money_(MoneyUnit::FromSettings(ctx.Settings())) {
  const std::string na(kNA);
  // Each balance and limit starts as the "not available" text, and only the kinds that the mode
  // loads below overwrite it. For example, a user in mode 4 keeps the traffic texts as "not
  // available".
  traffic_balance_ = time_balance_ = money_balance_ = traffic_limit_ = traffic_limit_balance_ =
      time_limit_ = time_limit_balance_ = na;
  {
    db::SessionLock lock(ctx_.Db().Mutex());
    if (owner_ == AccountOwner::User)
      LoadUser();
    else
      LoadGroup();
  }
  BuildRows();
}

std::string_view AccountModel::TypeText() const {
  switch (mode_) {
    case 0:
      return "No control";
    case 1:
    case 4:
    case 5:
      return "Corporate";
    case 2:
      return "Provider";
    default:
      return "";
  }
}

// Columns are read from position 1. The header becomes "name [address]", and the stored period
// picks the traffic or time row of that period for the limits.
void AccountModel::LoadUser() {
  db::DbSession& db = ctx_.Db();
  db::ConsolePeriods periods = ctx_.Periods();
  const uint32_t user = static_cast<uint32_t>(id_);
  db.BindInt(1, user);
  db.Execute(
      "SELECT username, ip_addr, mode, traflim, timelim, trafperiod FROM users WHERE "
      "user_id = (?)",
      db::FetchFirst);
  header_ = std::string(db.ColumnText(1)) + " [" + db.ColumnText(2) + "]";
  mode_ = db.ColumnInt(3);
  const int traflim = db.ColumnInt(4), timelim = db.ColumnInt(5), period = db.ColumnInt(6);

  // A limit, what is left of it this period, and the open credits of one kind.
  auto fixed = [&](int limit, uint32_t row, const char* used_sql, const char* credits_sql,
                   std::string& limit_text, std::string& left_text, std::string& credit_text) {
    db.BindInt(1, row);
    db.Execute(used_sql, db::FetchFirst);
    const double used = db.ColumnDouble(1);
    limit_text = Fixed(limit);
    left_text = used > limit ? "0" : Fixed(limit - used);
    double credit = 0;
    db.BindInt(1, user);
    db::ForEachRow(db, credits_sql, [&](const db::Row& r) {
      if (std::string_view(r.Text(2)) != "1") credit += r.Double(1) - r.Double(3);
    });
    credit_text = Fixed(credit);
  };
  // Mode 5 has both a traffic limit and a time limit, so both blocks run. Mode 1 fills only
  // traffic, and mode 4 fills only time.
  if (mode_ == 1 || mode_ == 5)
    fixed(traflim, periods.FindUserTrafficRow(user, period),
          "SELECT data FROM traffic_use WHERE traf_id = (?)",
          "SELECT data, closed, usage FROM billing WHERE object_id = (?) AND mode=1",
          traffic_limit_, traffic_limit_balance_, traffic_balance_);
  if (mode_ == 4 || mode_ == 5)
    fixed(timelim, periods.FindUserTimeRow(user, period),
          "SELECT data FROM time_use WHERE time_id = (?)",
          "SELECT data, closed, usage FROM billing WHERE object_id = (?) AND mode=4", time_limit_,
          time_limit_balance_, time_balance_);
  if (mode_ == 2) {
    double money = 0, traffic = 0;
    db.BindInt(1, user);
    db::ForEachRow(db,
                   "SELECT moneydata, moneyusage, closed, data, usage FROM billing WHERE object_id "
                   "= (?) AND mode=2 AND closed=0",
                   [&](const db::Row& r) {
                     const double moneydata = r.Double(1), data = r.Double(4);
                     if (moneydata != 0 && data == 0) money += moneydata - r.Double(2);
                     if (moneydata == 0 && data != 0) traffic += data - r.Double(5);
                   });
    money_balance_ = money_.Format(money);
    traffic_balance_ = Fixed(traffic);
  }
}

// Groups have no time limits, so only modes 1 and 2 fill balances here. Any other mode leaves
// every text at "not available".
void AccountModel::LoadGroup() {
  db::DbSession& db = ctx_.Db();
  db::ConsolePeriods periods = ctx_.Periods();
  const uint32_t group = static_cast<uint32_t>(id_);
  db.BindInt(1, group);
  db.Execute("SELECT name, traflim, mode FROM groups WHERE group_id = (?)", db::FetchFirst);
  header_ = db.ColumnText(1);
  const int limit = db.ColumnInt(2);
  mode_ = db.ColumnInt(3);
  if (mode_ == 1) {
    db.BindInt(1, periods.FindGroupTrafficRow(group));
    db.Execute("SELECT data FROM traffic_use WHERE traf_id = (?)", db::FetchFirst);
    const double used = db.ColumnDouble(1);
    traffic_limit_ = Fixed(limit);
    // A used amount equal to or above the limit leaves 0 rather than a negative value.
    traffic_limit_balance_ = Fixed(used < limit ? limit - used : 0);
    double credit = 0;
    db.BindInt(1, group);
    db::ForEachRow(db,
                   "SELECT data, usage FROM billing WHERE group_id = (?) AND mode=1 AND closed=0",
                   [&](const db::Row& r) { credit += r.Double(1) - r.Double(2); });
    traffic_balance_ = Fixed(credit);
  } else if (mode_ == 2) {
    double money = 0, traffic = 0;
    db.BindInt(1, group);
    db::ForEachRow(
        db,
        "SELECT moneydata, moneyusage, data, usage FROM billing WHERE group_id = (?) AND "
        "mode=2 AND closed=0",
        [&](const db::Row& r) {
          const double moneydata = r.Double(1), data = r.Double(3);
          if (moneydata != 0 && data == 0) money += moneydata - r.Double(2);
          if (moneydata == 0 && data != 0) traffic += data - r.Double(4);
        });
    money_balance_ = money_.Format(money);
    traffic_balance_ = Fixed(traffic);
  }
}

// Mode 2 adds "Used, Mb" and "Expiry date" to the eight columns of the other modes, so BuildRows
// and NewRow must produce ten cells per row for mode 2 and eight otherwise.
std::vector<StatementColumn> AccountModel::Columns() const {
  if (mode_ == 2)
    return {{"N", 25},           {"Date", 75},          {"Time", 70}, {"Credit", 75, true},
            {"Used", 65, true},  {"Balance", 75, true}, {"Type", 65}, {"Used, Mb", 70, true},
            {"Expiry date", 80}, {"Status", 80}};
  return {{"N", 25},          {"Date", 75},          {"Time", 70}, {"Credit", 75, true},
          {"Used", 65, true}, {"Balance", 85, true}, {"Type", 65}, {"Status", 60}};
}

void AccountModel::SetPeriod(StatementPeriod period) {
  period_ = period;
  BuildRows();
}

void AccountModel::SetOnlyActive(bool on) {
  only_active_ = on;
  BuildRows();
}

void AccountModel::BuildRows() {
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  // The mode filter follows the owner's mode. A group in mode 4 or 5 gets no mode filter, and mode
  // 0 or any unknown mode lists every kind.
  std::string sql = owner_ == AccountOwner::User
                        ? "SELECT bill_id FROM billing WHERE object_id = (?)"
                        : "SELECT bill_id FROM billing WHERE group_id = (?)";
  switch (mode_) {
    case 1:
      sql += " AND mode=1";
      break;
    case 2:
      sql += " AND mode=2";
      break;
    case 4:
      if (owner_ == AccountOwner::User) sql += " AND mode=4";
      break;
    case 5:
      if (owner_ == AccountOwner::User) sql += " AND (mode=1 OR mode=4)";
      break;
    default:
      break;
  }
  if (only_active_) sql += " AND closed=0";
  // The start is bound as a date: the column is a timestamp stored year first.
  if (period_ != StatementPeriod::All) sql += " AND date >= (?)";
  sql += " ORDER BY bill_id";
  // The id is always parameter 1, and the start date, when a period is set, is parameter 2,
  // matching the order in which the clauses were appended.
  db.BindInt(1, static_cast<uint32_t>(id_));
  if (period_ != StatementPeriod::All)
    db.BindDate(2, StatementStart(period_, db::ToDbDate(ctx_.Time().Local())));
  std::vector<int> ids;
  // Only the first 1000 bill ids in id order are listed. Later rows are skipped without any
  // message.
  db::ForEachRow(db, sql.c_str(), [&](const db::Row& r) {
    if (ids.size() < 1000) ids.push_back(r.Int(1));
  });

  rows_.clear();
  for (int id : ids) {
    // The first cell is the row's running number starting at 1, not the bill id.
    StatementRow row{id, {std::to_string(rows_.size() + 1)}};
    db.BindInt(1, static_cast<uint32_t>(id));
    if (mode_ == 2) {
      db.Execute(
          "SELECT date, closed, usage, unlimited, expiredday, moneydata, moneyusage, data "
          "FROM billing WHERE bill_id = (?)",
          db::FetchFirst);
      const auto [date, time] = SplitStamp(db.ColumnText(1));
      const double usage = db.ColumnDouble(3), moneydata = db.ColumnDouble(6),
                   moneyusage = db.ColumnDouble(7), data = db.ColumnDouble(8);
      row.cells.insert(row.cells.end(), {date, time});
      // Money rows show amounts through the money unit, and traffic rows use plain figures. With
      // neither set, the row is unlimited, and only the money used is shown. The balance is
      // clamped at 0 when usage has gone past the credit.
      if (moneydata > 0)
        row.cells.insert(row.cells.end(),
                         {money_.Format(moneydata), money_.Format(moneyusage),
                          money_.Format(std::max(0.0, moneydata - moneyusage)), "Money"});
      else if (data > 0)
        row.cells.insert(row.cells.end(),
                         {Fixed(data), Fixed(usage), Fixed(std::max(0.0, data - usage)), "Mb"});
      else
        row.cells.insert(row.cells.end(), {"Unlim", money_.Format(moneyusage), "-", "Unlim"});
      row.cells.push_back(Fixed(usage));
      // An unlimited credit shows "-" as its expiry instead of the stored day.
      row.cells.push_back(db.ColumnInt(4) == 1 ? std::string("-") : std::string(db.ColumnText(5)));
      row.cells.emplace_back(Status(db.ColumnText(2)));
    } else {
      db.Execute("SELECT date, data, closed, usage, mode FROM billing WHERE bill_id = (?)",
                 db::FetchFirst);
      const auto [date, time] = SplitStamp(db.ColumnText(1));
      const double data = db.ColumnDouble(2), usage = db.ColumnDouble(4);
      // These are the eight cells of the non-provider columns. Type "Hr" marks a time credit (mode
      // 4), and every other mode shows "Mb".
      row.cells.insert(row.cells.end(),
                       {date, time, Fixed(data), Fixed(usage), Fixed(std::max(0.0, data - usage)),
                        db.ColumnInt(5) == 4 ? "Hr" : "Mb", std::string(Status(db.ColumnText(3)))});
    }
    // A credit chosen for closing keeps its "Closed" status across rebuilds, even though nothing
    // is written until Accept.
    if (closing_ && *closing_ == id) row.cells.back() = "Closed";
    rows_.push_back(std::move(row));
  }
  // The unsaved credit always comes last, numbered after the stored rows that the current filters
  // keep.
  if (added_) rows_.push_back(NewRow(rows_.size() + 1));
  ++rev_;
}

// Bill id 0 marks the row as unsaved, which CloseCredit relies on. Corporate kinds return after
// eight cells. Provider kinds add the "Used, Mb" cell ("0", or empty for cash), the expiry and the
// status, for ten cells in all. The amount is shown with one decimal.
StatementRow AccountModel::NewRow(size_t number) const {
  StatementRow row{0, {std::to_string(number), added_date_, added_time_}};
  const NewCredit& c = *added_;
  const std::string amount = Fixed(c.amount, 1);
  switch (c.kind) {
    case CreditKind::Traffic:
    case CreditKind::Time:
      row.cells.insert(row.cells.end(),
                       {amount, "0", amount, c.kind == CreditKind::Time ? "Hr" : "Mb", "New"});
      return row;
    case CreditKind::ProviderUnlimited:
      row.cells.insert(row.cells.end(), {"-", "0", "-", "Unlim", "0"});
      break;
    case CreditKind::ProviderTraffic:
      row.cells.insert(row.cells.end(), {amount, "0", amount, "Mb", "0"});
      break;
    case CreditKind::ProviderCash:
      row.cells.insert(row.cells.end(), {amount, "0", amount, "Money", ""});
      break;
  }
  row.cells.push_back(c.never_expires ? std::string("-") : c.expiry);
  row.cells.emplace_back("New");
  return row;
}

// The stamp uses the same day-first date and time layout that SplitStamp produces for stored rows,
// so the new row reads like the others.
void AccountModel::StampAddition() {
  const LocalTime now = ctx_.Time().Local();
  char d[32], t[32];
  std::snprintf(d, sizeof d, "%02d.%02d.%04d", now.day, now.month, now.year);
  std::snprintf(t, sizeof t, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  added_date_ = d;
  added_time_ = t;
}

// Refused in mode 2. A user can only take the kind whose choice is enabled, and a group never
// takes time. The amount must lie in (0, 99999], and the negated comparison also rejects a NaN. A
// corporate credit is stored as never expiring.
bool AccountModel::AddCorporateCredit(bool time, double amount) {
  if (!AddEnabled() || mode_ == 2) return false;
  if (time ? !TimeChoiceEnabled() && owner_ == AccountOwner::User
           : !TrafficChoiceEnabled() && owner_ == AccountOwner::User)
    return false;
  if (owner_ == AccountOwner::Group && time) return false;
  // A credit of nothing (or less) would only lift the block.
  if (!(amount > 0) || amount > 99999) {
    ctx_.Prompts().Tell(kMsgPositive, kMsgCaption);
    return false;
  }
  added_ = NewCredit{time ? CreditKind::Time : CreditKind::Traffic, amount, true, {}};
  StampAddition();
  // The row is appended directly instead of through a full BuildRows. A later rebuild adds it
  // again through `added_`.
  rows_.push_back(NewRow(rows_.size() + 1));
  ++rev_;
  return true;
}

// Only the three provider kinds are accepted, in mode 2 only. The unlimited kind skips the amount
// check, and the others need an amount in (0, 100000].
bool AccountModel::AddProviderCredit(const NewCredit& credit) {
  if (!AddEnabled() || mode_ != 2) return false;
  if (credit.kind == CreditKind::Traffic || credit.kind == CreditKind::Time) return false;
  // A traffic or cash credit of 0 would be stored like an unlimited one.
  if (credit.kind != CreditKind::ProviderUnlimited &&
      (!(credit.amount > 0) || credit.amount > 100000)) {
    ctx_.Prompts().Tell(kMsgPositive, kMsgCaption);
    return false;
  }
  added_ = credit;
  StampAddition();
  rows_.push_back(NewRow(rows_.size() + 1));
  ++rev_;
  return true;
}

bool AccountModel::CloseCredit(std::optional<size_t> row) {
  // Only one credit can be marked for closing per opening, and a second call returns false without
  // a message.
  if (closing_) return false;
  if (!row || *row >= rows_.size()) {
    ctx_.Prompts().Tell(kMsgSelectCredit, kCaption);
    return false;
  }
  // The credit added in this opening is not stored yet: there is nothing to close.
  if (rows_[*row].bill_id == 0) return false;
  // Only the last cell, the status, changes. The bill is closed in the database during Accept.
  closing_ = rows_[*row].bill_id;
  rows_[*row].cells.back() = "Closed";
  ++rev_;
  return true;
}

void AccountModel::Accept() {
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  // The new credit is inserted before the close, and both happen under the same lock that
  // BuildRows takes.
  if (owner_ == AccountOwner::User)
    WriteUser();
  else
    WriteGroup();
  if (closing_) {
    db.BindInt(1, static_cast<uint32_t>(*closing_));
    db.Execute("UPDATE billing SET closed = 1 WHERE bill_id = (?)", db::FetchFirst);
  }
}

// Nothing is written unless a credit was added. The block reason is read first because it decides
// the unblock at the end.
void AccountModel::WriteUser() {
  if (!added_) return;
  db::DbSession& db = ctx_.Db();
  db::ConsolePeriods periods = ctx_.Periods();
  const uint32_t user = static_cast<uint32_t>(id_);
  const NewCredit& c = *added_;
  db.BindInt(1, user);
  db.Execute("SELECT blockreason FROM users WHERE user_id = (?) ", db::FetchFirst);
  const int reason = db.ColumnInt(1);
  // The rate the amount was typed at, also when the Options changed it meanwhile.
  const double rate = money_.Rate();
  switch (c.kind) {
    case CreditKind::Traffic: {
      db.BindInt(1, user);
      db.Execute("SELECT trafperiod FROM users WHERE user_id = (?)", db::FetchFirst);
      // A traffic credit is tied to the usage row of the user's current traffic period, and a time
      // credit is tied to the row of its time period.
      const uint32_t row = periods.FindUserTrafficRow(user, db.ColumnInt(1));
      db.BindInt(1, row);
      db.BindInt(2, user);
      db.BindReal(3, c.amount);
      db.Execute("INSERT INTO billing (mode, trafid, object_id, data) VALUES (1, (?), (?), (?))",
                 db::FetchFirst);
      break;
    }
    case CreditKind::Time: {
      db.BindInt(1, user);
      db.Execute("SELECT timeperiod FROM users WHERE user_id = (?)", db::FetchFirst);
      const uint32_t row = periods.FindUserTimeRow(user, db.ColumnInt(1));
      db.BindInt(1, row);
      db.BindInt(2, user);
      db.BindReal(3, c.amount);
      db.Execute("INSERT INTO billing (mode, time_id, object_id, data) VALUES (4, (?), (?), (?))",
                 db::FetchFirst);
      break;
    }
    case CreditKind::ProviderTraffic:
    case CreditKind::ProviderCash: {
      const bool cash = c.kind == CreditKind::ProviderCash;
      db.BindInt(1, user);
      // A cash amount is converted by the money unit before storing, while a traffic amount is
      // stored as typed. Parameters 1 to 3 are shared by both statements below.
      db.BindReal(2, cash ? money_.Stored(c.amount) : c.amount);
      db.BindReal(3, rate);
      if (c.never_expires) {
        db.Execute(cash ? "INSERT  INTO billing (mode, object_id, moneydata, currencydata, "
                          "unlimited) VALUES (2, (?), (?), (?), 1)"
                        : "INSERT INTO billing (mode, object_id, data, currencydata, unlimited) "
                          "VALUES (2, (?), (?), (?), 1)",
                   db::FetchFirst);
      } else {
        // The expiry is bound as parameter 4 only for an expiring credit, and `unlimited` is then
        // stored as 0.
        db.BindText(4, c.expiry);
        db.Execute(cash ? "INSERT  INTO billing (mode, object_id, moneydata, currencydata, "
                          "unlimited, expiredday) VALUES (2, (?), (?), (?), 0, (?))"
                        : "INSERT  INTO billing (mode, object_id, data, currencydata, unlimited, "
                          "expiredday) VALUES (2, (?), (?), (?), 0, (?))",
                   db::FetchFirst);
      }
      break;
    }
    case CreditKind::ProviderUnlimited:
      db.BindInt(1, user);
      if (c.never_expires) {
        db.Execute("INSERT  INTO billing (mode, object_id, unlimited) VALUES (2, (?), 1)",
                   db::FetchFirst);
      } else {
        db.BindText(2, c.expiry);
        db.Execute(
            "INSERT  INTO billing (mode, object_id, unlimited, expiredday) VALUES (2, (?), 0, (?))",
            db::FetchFirst);
      }
      // An unlimited credit releases nobody by itself.
      return;
  }
  // After a traffic, time, provider traffic or cash credit, the user's blocked rows are released
  // unless the stored reason is 3.
  if (reason != 3) periods.UnblockUserRow(user);
}

// Mirrors WriteUser for a group, with the group id stored in `group_id` instead of `object_id`.
void AccountModel::WriteGroup() {
  if (!added_) return;
  db::DbSession& db = ctx_.Db();
  db::ConsolePeriods periods = ctx_.Periods();
  const uint32_t group = static_cast<uint32_t>(id_);
  const NewCredit& c = *added_;
  db.BindInt(1, group);
  db.Execute("SELECT blockreason FROM groups WHERE group_id = (?) ", db::FetchFirst);
  const int reason = db.ColumnInt(1);
  // The rate the amount was typed at, also when the Options changed it meanwhile.
  const double rate = money_.Rate();
  switch (c.kind) {
    case CreditKind::Traffic: {
      db.BindInt(1, group);
      db.Execute("SELECT trafperiod FROM groups WHERE group_id = (?)", db::FetchFirst);
      // The row is found from the group id alone, so the period read just above does not change
      // which row is used.
      const uint32_t row = periods.FindGroupTrafficRow(group);
      db.BindInt(1, row);
      db.BindInt(2, group);
      db.BindReal(3, c.amount);
      db.Execute("INSERT INTO billing (mode, trafid, group_id, data) VALUES (1, (?), (?), (?))",
                 db::FetchFirst);
      break;
    }
    case CreditKind::Time:
      // A group takes no time credit, so nothing is written and nothing is released.
      return;
    case CreditKind::ProviderTraffic:
    case CreditKind::ProviderCash: {
      const bool cash = c.kind == CreditKind::ProviderCash;
      db.BindInt(1, group);
      db.BindReal(2, cash ? money_.Stored(c.amount) : c.amount);
      db.BindReal(3, rate);
      if (c.never_expires) {
        db.Execute(cash ? "INSERT  INTO billing (mode, group_id, moneydata, currencydata, "
                          "unlimited) VALUES (2, (?), (?), (?), 1)"
                        : "INSERT INTO billing (mode, group_id, data, currencydata, unlimited) "
                          "VALUES (2, (?), (?), (?), 1)",
                   db::FetchFirst);
      } else {
        db.BindText(4, c.expiry);
        db.Execute(cash ? "INSERT  INTO billing (mode, group_id, moneydata, currencydata, "
                          "unlimited, expiredday) VALUES (2, (?), (?), (?), 0, (?))"
                        : "INSERT  INTO billing (mode, group_id, data, currencydata, unlimited, "
                          "expiredday) VALUES (2, (?), (?), (?), 0, (?))",
                   db::FetchFirst);
      }
      break;
    }
    case CreditKind::ProviderUnlimited:
      db.BindInt(1, group);
      if (c.never_expires) {
        db.Execute("INSERT  INTO billing (mode, group_id, unlimited) VALUES (2, (?), 1)",
                   db::FetchFirst);
      } else {
        db.BindText(2, c.expiry);
        db.Execute(
            "INSERT  INTO billing (mode, group_id, unlimited, expiredday) VALUES (2, (?), 0, (?))",
            db::FetchFirst);
      }
      return;
  }
  // The group's blocked rows are released after any stored credit except unlimited, unless the
  // reason is 3.
  if (reason != 3) periods.UnblockGroupRows(group);
}

}  // namespace qm::console
