/*
 * Backs a five-page property sheet for one user. The constructor loads the General page, and
 * ShowPage loads every other page once on its first showing, with flags recording what was loaded.
 * Edits stay in members and bump rev_ until Accept writes them back in numbered steps under one
 * session lock, then waits and asks the remote admin to update the user. Queries share one
 * DbSession: Exec binds user_ as parameter 1 and runs with FetchFirst, and callers read the result
 * through ColumnText, ColumnInt or ColumnDouble.
 */
#include "qm/console/user_properties.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "qm/console/help_topics.h"
#include "qm/console/user_list.h"
#include "qm/db/rows.h"

namespace qm::console {

namespace {

// Accepts only "HH:MM:SS" with two-digit fields: "23:59:59" passes, while "24:00:00" and "9:00:00"
// fail. Two-digit strings compare like numbers, so text comparison checks the ranges.
bool IsTimeText(std::string_view t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return t.substr(0, 2) <= "23" && t.substr(3, 2) <= "59" && t.substr(6, 2) <= "59";
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const std::array<SheetPageInfo, kSheetPages>& SheetPages() {
  static const std::array<SheetPageInfo, kSheetPages> pages = {{
      {"General", help::kUserGeneral},
      {"Access", help::kUserAccess},
      {"Limits", help::kUserLimits},
      {"Time", help::kUserTime},
      {"Protocols", help::kUserProtocols},
  }};
  return pages;
}

// Day 1 is Monday and 7 is Sunday, matching the day AddRange stores; any other number gives an
// empty view.
std::string_view DayName(int day) {
  static constexpr std::string_view kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  return day >= 1 && day <= 7 ? kDays[day - 1] : std::string_view();
}

UserPropertiesModel::UserPropertiesModel(AppContext& ctx, int user_id) : ctx_(ctx), user_(user_id) {
  price_.SetUnit(MoneyUnit::FromSettings(ctx_.Settings()));
  LoadGeneral();
}

// Binds only parameter 1, so queries taking more parameters bind them separately. Exec takes no
// lock itself; most callers hold a SessionLock around it and the reads that follow.
void UserPropertiesModel::Exec(const char* sql) {
  db::DbSession& db = ctx_.Db();
  db.BindInt(1, static_cast<uint32_t>(user_));
  db.Execute(sql, db::FetchFirst);
}

// ---- Pages ------------------------------------------------------------------------------------

void UserPropertiesModel::ShowPage(SheetPage page) {
  switch (page) {
    case SheetPage::General:
      break;
    case SheetPage::Access:
      // The Access page loads once, so later showings keep the administrator's unsaved choices.
      if (!access_shown_) {
        LoadAccess();
        access_shown_ = true;
      }
      break;
    case SheetPage::Limits:
      limits_shown_ = true;
      // The held values are the administrator's from the first showing on; enabling follows
      // the mode at every showing.
      if (!limits_loaded_) LoadLimits();
      break;
    case SheetPage::Time:
      if (!time_init_) InitTime();
      // Each showing rebuilds the list from the stored rows, minus pending deletions, plus pending
      // additions.
      if (TimeEnabled()) RebuildRanges();
      break;
    case SheetPage::Protocols:
      if (!protocols_init_) InitProtocols();
      break;
  }
  ++rev_;
}

bool UserPropertiesModel::LeavePage(SheetPage page) {
  // A Corporate type with neither traffic nor time control has no mode to store, so leaving the
  // page is refused; Accept makes the same check before writing anything.
  if (page == SheetPage::Access && access_shown_ && type_ == AccessType::Corporate && !traffic_ &&
      !time_) {
    ctx_.Prompts().Tell(kMsgCorporateOptions, kShortCaption, PromptIcon::Warning);
    return false;
  }
  return true;
}

// ---- General ----------------------------------------------------------------------------------

void UserPropertiesModel::LoadGeneral() {
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec(
      "SELECT users.fullname, users.descrip, users.username, users.ip_addr, users.mac_addr, "
      "users.stationname, users.mode, users.group_id, groups.name, users.virtual FROM users, "
      "groups WHERE user_id = (?) and users.group_id = groups.group_id");
  fullname_ = db.ColumnText(1);
  descrip_ = db.ColumnText(2);
  const std::string username = db.ColumnText(3);
  ip_ = db.ColumnText(4);
  mac_ = db.ColumnText(5);
  station_ = db.ColumnText(6);
  mode_ = db.ColumnInt(7);
  group_id_ = db.ColumnInt(8);
  group_name_ = db.ColumnText(9);
  user_type_ = db.ColumnInt(10) == 0 ? "Standard" : "Guest";
  if (const size_t slash = username.find('\\'); slash != std::string::npos) {
    domain_ = username.substr(0, slash);
    username_ = username.substr(slash + 1);
  } else {
    domain_ = "N/A";
    username_ = username;
  }
  login_.clear();
  db.BindInt(1, static_cast<uint32_t>(user_));
  // When several logins exist, the last row read wins; when there are none, the text reads "N/A".
  db::ForEachRow(db, "SELECT login FROM logins WHERE userid = (?)",
                 [&](const db::Row& r) { login_ = r.Text(1); });
  if (login_.empty()) login_ = "N/A";
}

std::string UserPropertiesModel::IpText() const {
  // A pending address shows with " (Changed)" until Accept writes it.
  return ip_changed_ ? new_ip_ + " (Changed)" : ip_;
}

std::string UserPropertiesModel::MacText() const {
  return mac_changed_ ? new_mac_ + " (Changed)" : FormatMacPairs(mac_);
}

void UserPropertiesModel::SetGroup(const GroupChoice& group) {
  group_id_ = group.group_id;
  group_name_ = group.name;
  ++rev_;
}

bool UserPropertiesModel::ChangeIp(const std::array<std::string, 4>& fields) {
  std::string ip;
  for (const std::string& f : fields) {
    const bool digits = !f.empty() && f.size() <= 3 && std::all_of(f.begin(), f.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (!digits || std::stoi(f) > 255) {
      ctx_.Prompts().Tell(kMsgFullIp, kShortCaption);
      return false;
    }
    if (!ip.empty()) ip += '.';
    ip += std::to_string(std::stoi(f));
  }
  new_ip_ = ip;
  ip_changed_ = true;
  ++rev_;
  return true;
}

bool UserPropertiesModel::ChangeMac(std::string_view text) {
  // Only the length is checked; the text is kept as typed, and letter case is handled by Accept.
  if (text.size() != 12) {
    ctx_.Prompts().Tell(kMsgMac12, kShortCaption);
    return false;
  }
  new_mac_ = std::string(text);
  mac_changed_ = true;
  ++rev_;
  return true;
}

// ---- Access -----------------------------------------------------------------------------------

void UserPropertiesModel::LoadAccess() {
  // Mode 0 is no control, 2 is provider, and 1, 4 and 5 are corporate with traffic only, time
  // only, or both; any other mode gives AccessType::None.
  switch (mode_) {
    case 0:
      type_ = AccessType::NoControl;
      break;
    case 1:
    case 4:
    case 5:
      type_ = AccessType::Corporate;
      traffic_ = mode_ != 4;
      time_ = mode_ != 1;
      break;
    case 2:
      type_ = AccessType::Provider;
      traffic_ = true;
      time_ = false;
      break;
    default:
      type_ = AccessType::None;
      break;
  }
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec(
      "SELECT blocked, trafperiod, timeperiod, blockreason, authreq FROM users WHERE user_id = "
      "(?) ");
  const int reason = db.ColumnInt(4);
  // A blocked user's box is checked but editable only for reasons 3 and above. An unblocked user's
  // box is unchecked and editable.
  if (db.ColumnInt(1) == 1) {
    block_checked_ = true;
    block_enabled_ = reason >= 3;
    // Reason 4 is the schedule's: the station may pass outside its windows.
    if (reason == 4) block_checked_ = false;
  } else {
    block_checked_ = false;
    block_enabled_ = true;
  }
  authreq_ = db.ColumnInt(5) != 0;
}

void UserPropertiesModel::ModeFromOptions() {
  // Only for the corporate type: traffic and time give mode 5, traffic alone 1, and time alone 4.
  if (traffic_ && time_) {
    mode_ = 5;
  } else if (traffic_) {
    mode_ = 1;
  } else if (time_) {
    mode_ = 4;
  }
  // Neither keeps the mode held before.
}

void UserPropertiesModel::SetType(AccessType type) {
  type_ = type;
  // AccessType::None leaves mode_ as it was.
  if (type == AccessType::NoControl) mode_ = 0;
  if (type == AccessType::Provider) mode_ = 2;
  if (type == AccessType::Corporate) ModeFromOptions();
  ++rev_;
}

void UserPropertiesModel::SetTrafficControl(bool on) {
  traffic_ = on;
  if (type_ == AccessType::Corporate) ModeFromOptions();
  ++rev_;
}

void UserPropertiesModel::SetTimeControl(bool on) {
  time_ = on;
  if (type_ == AccessType::Corporate) ModeFromOptions();
  ++rev_;
}

void UserPropertiesModel::SetBlock(bool on) {
  // Clicks are ignored while the box is disabled, though rev_ still bumps.
  if (block_enabled_) block_checked_ = on;
  ++rev_;
}

int UserPropertiesModel::StoredBlockReason() {
  // Reads the stored reason rather than a loaded copy, so it reflects writes made earlier in
  // Accept.
  Exec("SELECT blockreason FROM users WHERE user_id = (?)");
  return ctx_.Db().ColumnInt(1);
}

// ---- Limits -----------------------------------------------------------------------------------

void UserPropertiesModel::LoadLimits() {
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec("SELECT trafperiod, traflim, timelim, own_price, trafprice FROM users WHERE user_id = (?) ");
  period_ = db.ColumnInt(1);
  traflim_ = db.ColumnInt(2);
  timelim_ = db.ColumnInt(3);
  price_.Load(db.ColumnInt(4) != 0, db.ColumnDouble(5));
  limits_loaded_ = true;
}

std::string UserPropertiesModel::PeriodText() const {
  return PeriodEnabled() ? std::string(PeriodName(period_)) : std::string();
}

std::string UserPropertiesModel::TrafficLimitText() const {
  // The limit texts are empty while their field is disabled, so disabled fields show no stale
  // value.
  return TrafficLimitEnabled() ? std::to_string(traflim_) : std::string();
}

std::string UserPropertiesModel::TimeLimitText() const {
  return TimeLimitEnabled() ? std::to_string(timelim_) : std::string();
}

void UserPropertiesModel::ChangeTrafficLimit(int mb) {
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec("SELECT traflim, timelim FROM users WHERE user_id = (?) ");
  // Compares against the stored limit, not the last edit: stored 500 and new 800 sets
  // limit_raised_. The flag never resets, so a later drop to 400 keeps it set, and traffic and
  // time share it.
  if (db.ColumnInt(1) < mb) limit_raised_ = true;
  traflim_ = mb;
  ++rev_;
}

void UserPropertiesModel::ChangeTimeLimit(int hours) {
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec("SELECT traflim, timelim FROM users WHERE user_id = (?) ");
  if (db.ColumnInt(2) < hours) limit_raised_ = true;
  timelim_ = hours;
  ++rev_;
}

// ---- Time -------------------------------------------------------------------------------------

void UserPropertiesModel::InitTime() {
  time_init_ = true;
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec("SELECT TimeAccess FROM users WHERE user_id = (?) ");
  // A stored TimeAccess of "0" sets deny_, which Accept writes back as TimeAccess false.
  deny_ = std::string_view(db.ColumnText(1)) == "0";
}

void UserPropertiesModel::RebuildRanges() {
  ranges_.clear();
  db::DbSession& db = ctx_.Db();
  db.BindInt(1, static_cast<uint32_t>(user_));
  db::ForEachRow(
      db,
      "SELECT dayofweek, timestart, timestop, tb_id FROM Time_blocked WHERE user_id = "
      "(?) ORDER BY dayofweek ASC, timestart ASC",
      [&](const db::Row& r) {
        const int id = r.Int(4);
        // Rows deleted in this session stay hidden until Accept removes them.
        if (std::find(deleted_ranges_.begin(), deleted_ranges_.end(), id) != deleted_ranges_.end())
          return;
        // Stored rows arrive ordered by day and start time, and pending ranges follow them in the
        // order they were added; DeleteRange relies on this order.
        ranges_.push_back({r.Int(1), r.Text(2), r.Text(3), id});
      });
  ranges_.insert(ranges_.end(), pending_.begin(), pending_.end());
}

bool UserPropertiesModel::AddRange(std::optional<int> day_index, std::string_view since,
                                   std::string_view until) {
  // Zero-padded times compare correctly as text, so "08:00:00" before "17:30:00" passes, while
  // equal times or a reversed pair are refused.
  if (!IsTimeText(since) || !IsTimeText(until) || !(since < until)) {
    ctx_.Prompts().Tell(kMsgWrongTime, kShortCaption);
    return false;
  }
  if (!day_index || *day_index < 0 || *day_index > 6) {
    ctx_.Prompts().Tell(kMsgSelectDay, kShortCaption);
    return false;
  }
  // day_index 0 to 6 becomes day 1 to 7, and tb_id 0 marks a range not yet stored. The range goes
  // into both lists so the view shows it before Accept inserts it.
  TimeRange r{*day_index + 1, std::string(since), std::string(until), 0};
  ranges_.push_back(r);
  pending_.push_back(std::move(r));
  ++rev_;
  return true;
}

bool UserPropertiesModel::DeleteRange(std::optional<size_t> row) {
  if (!row || *row >= ranges_.size()) {
    ctx_.Prompts().Tell(kMsgSelectItem, kShortCaption);
    return false;
  }
  const TimeRange r = ranges_[*row];
  ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(*row));
  // A stored range is queued for deletion at Accept; a pending one is removed from pending_ so it
  // is never inserted.
  if (r.tb_id != 0) {
    deleted_ranges_.push_back(r.tb_id);
  } else {
    // Added ranges follow the stored ones in the list, in the order they were added.
    const size_t stored = static_cast<size_t>(
        std::count_if(ranges_.begin(), ranges_.end(), [](const TimeRange& t) { return t.tb_id; }));
    const size_t k = *row - stored;
    if (k < pending_.size()) pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(k));
  }
  ++rev_;
  return true;
}

// ---- Protocols --------------------------------------------------------------------------------

void UserPropertiesModel::InitProtocols() {
  protocols_init_ = true;
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec("SELECT PortAccess FROM users WHERE user_id = (?) ");
  // A stored PortAccess of "0" sets disallow_, which Accept writes back as PortAccess false.
  disallow_ = std::string_view(db.ColumnText(1)) == "0";
  db::ForEachRow(db, "SELECT id, Proto_name FROM Protocols ORDER BY Proto_name ASC",
                 [&](const db::Row& r) {
                   protocols_.push_back({r.Int(1), r.Text(2), {}, false});
                 });
  // Protocols are ordered by name; each then gets its port ids.
  for (ProtocolEntry& p : protocols_) {
    db.BindInt(1, static_cast<uint32_t>(p.id));
    db::ForEachRow(db, "SELECT Port_id FROM Ports WHERE Proto_id = (?)",
                   [&](const db::Row& r) { p.ports.push_back(r.Int(1)); });
  }
  // A protocol starts selected when any of its ports has a Port_blocked row for this user, so
  // selected protocols are the blocked ones.
  for (ProtocolEntry& p : protocols_) {
    for (int port : p.ports) {
      db.BindInt(1, static_cast<uint32_t>(user_));
      db.BindInt(2, static_cast<uint32_t>(port));
      if (db::ForEachRow(db,
                         "SELECT group_id FROM Port_blocked WHERE user_id = (?) AND port_id = (?)",
                         [](const db::Row&) { return false; }) > 0) {
        p.selected = true;
        break;
      }
    }
  }
}

std::vector<size_t> UserPropertiesModel::SelectedProtocols() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < protocols_.size(); ++i)
    if (protocols_[i].selected) out.push_back(i);
  return out;
}

std::vector<size_t> UserPropertiesModel::AvailableProtocols() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < protocols_.size(); ++i)
    if (!protocols_[i].selected) out.push_back(i);
  return out;
}

void UserPropertiesModel::MoveProtocol(size_t index, bool to_selected) {
  // Out-of-range indices are ignored, though rev_ still bumps.
  if (index < protocols_.size()) protocols_[index].selected = to_selected;
  ++rev_;
}

// ---- OK ---------------------------------------------------------------------------------------

void UserPropertiesModel::WriteAddress(const char* select_sql, const char* update_sql,
                                       std::string_view ask, const std::string& value,
                                       const std::string& key) {
  // key is the form compared with other users and value the form stored: for a MAC, Accept passes
  // the upper-cased text as key and the typed text as value.
  db::DbSession& db = ctx_.Db();
  std::vector<int> others;
  db.BindText(1, key);
  db.BindInt(2, static_cast<uint32_t>(user_));
  db::ForEachRow(db, select_sql, [&](const db::Row& r) { others.push_back(r.Int(2)); });
  // When other users hold the address, Cancel skips the whole write; OK stores the address and
  // deletes each of those users.
  if (!others.empty()) {
    const Prompt question{std::string(ask), std::string(kCaption), PromptIcon::Question,
                          PromptButtons::OkCancel};
    if (ctx_.Prompts().Show(question) != PromptAnswer::Ok) return;
  }
  db.BindText(1, value);
  db.BindInt(2, static_cast<uint32_t>(user_));
  db.Execute(update_sql, db::FetchFirst);
  for (int other : others) {
    db.BindInt(1, static_cast<uint32_t>(other));
    db.Execute("DELETE from users WHERE user_id=(?)", db::FetchFirst);
  }
}

bool UserPropertiesModel::OpenCredit(int kind) {
  db::DbSession& db = ctx_.Db();
  bool open = false;
  db.BindInt(1, static_cast<uint32_t>(user_));
  // Kind 1 reads mode 1 billing rows and any other kind reads mode 4 rows. open ends true only if
  // the last row the callback read has closed other than "1", and the callback returns false on
  // such a row; with no rows the result is false.
  db::ForEachRow(db,
                 kind == 1 ? "SELECT closed FROM billing WHERE object_id = (?) AND mode=1"
                           : "SELECT closed FROM billing WHERE object_id = (?) AND mode=4",
                 [&](const db::Row& r) {
                   open = std::string_view(r.Text(1)) != "1";
                   return !open;
                 });
  return open;
}

void UserPropertiesModel::WriteTrafficPart(db::ConsolePeriods& periods, int mode) {
  db::DbSession& db = ctx_.Db();
  const uint32_t user = static_cast<uint32_t>(user_);
  Exec(mode == 5 ? "UPDATE users SET mode = 5 WHERE user_id = (?)"
                 : "UPDATE users SET mode = 1 WHERE user_id = (?)");
  // A raised limit clears the block on the user's traffic row for the held period, and lifts the
  // user block unless it is the administrator's reason 3.
  if (limit_raised_) {
    const uint32_t row = periods.FindUserTrafficRow(user, period_);
    db.BindInt(1, row);
    db.Execute("UPDATE traffic_use SET blocked=false WHERE traf_id=(?)", db::FetchFirst);
    // The administrator's own block outlasts a raised limit.
    if (StoredBlockReason() != 3) periods.UnblockUserRow(user);
  }
  // These are the stored values, read before the held limit and period are written at the end.
  Exec("SELECT traflim, trafperiod, blockreason FROM users WHERE user_id = (?)");
  const int limit = db.ColumnInt(1);
  const int period = db.ColumnInt(2);
  const int reason = db.ColumnInt(3);
  const uint32_t row = periods.FindUserTrafficRow(user, period);
  db.BindInt(1, row);
  db.Execute("SELECT data FROM traffic_use WHERE traf_id = (?)", db::FetchFirst);
  const double used = db.ColumnDouble(1);
  // Open credit or usage below the limit lifts the block: 450 used against a limit of 500 is
  // within. Reason 3 is never lifted here.
  const bool within = OpenCredit(1) || used < limit;
  if (within && reason != 3) {
    Exec("UPDATE users SET blocked = 0 WHERE user_id = (?)");
    periods.UnblockUserRow(user);
  }
  // The limit and period are written only if the Limits page was shown; otherwise the stored ones
  // stand.
  if (limits_shown_) {
    db.BindInt(1, static_cast<uint32_t>(traflim_));
    db.BindInt(2, static_cast<uint32_t>(period_));
    db.BindInt(3, user);
    db.Execute("UPDATE users SET traflim = (?), trafperiod = (?) WHERE user_id = (?)",
               db::FetchFirst);
  }
}

void UserPropertiesModel::WriteTimePart(db::ConsolePeriods& periods, int mode) {
  db::DbSession& db = ctx_.Db();
  const uint32_t user = static_cast<uint32_t>(user_);
  // In mode 5 WriteTrafficPart runs first and this sets mode 5 again.
  Exec(mode == 5 ? "UPDATE users SET mode = 5 WHERE user_id = (?)"
                 : "UPDATE users SET mode = 4 WHERE user_id = (?)");
  if (limit_raised_) {
    const uint32_t row = periods.FindUserTimeRow(user, period_);
    if (StoredBlockReason() != 3) periods.UnblockUserRow(user);
    db.BindInt(1, row);
    db.Execute("UPDATE time_use SET blocked=false WHERE time_id=(?)", db::FetchFirst);
  }
  Exec("SELECT timelim, trafperiod, blockreason FROM users WHERE user_id = (?)");
  const int limit = db.ColumnInt(1);
  const int period = db.ColumnInt(2);
  const int reason = db.ColumnInt(3);
  const uint32_t row = periods.FindUserTimeRow(user, period);
  db.BindInt(1, row);
  db.Execute("SELECT data FROM time_use WHERE time_id = (?)", db::FetchFirst);
  const double used = db.ColumnDouble(1);
  const bool within = OpenCredit(4) || used < limit;
  if (within && reason != 3) {
    Exec("UPDATE users SET blocked = 0 WHERE user_id = (?)");
    periods.UnblockUserRow(user);
  }
  if (limits_shown_) {
    db.BindInt(1, static_cast<uint32_t>(timelim_));
    db.BindInt(2, static_cast<uint32_t>(period_));
    db.BindInt(3, user);
    db.Execute("UPDATE users SET timelim = (?), timeperiod = (?) WHERE user_id = (?)",
               db::FetchFirst);
  }
}

void UserPropertiesModel::WriteMoneyPart(db::ConsolePeriods& periods) {
  db::DbSession& db = ctx_.Db();
  const uint32_t user = static_cast<uint32_t>(user_);
  Exec("UPDATE users SET mode = 2 WHERE user_id = (?)");
  const int reason = StoredBlockReason();
  double money = 0, traffic = 0;
  db.BindInt(1, user);
  // Only open rows of billing mode 2 count. A row with money and no data adds its remaining money,
  // for example 10 minus 4 used adds 6; a row with data and no money adds its remaining traffic.
  db::ForEachRow(db,
                 "SELECT moneydata, moneyusage, data, usage FROM billing WHERE object_id = (?) AND "
                 "mode=2 AND closed=0",
                 [&](const db::Row& r) {
                   const double moneydata = r.Double(1), data = r.Double(3);
                   if (moneydata != 0 && data == 0) money += moneydata - r.Double(2);
                   if (moneydata == 0 && data != 0) traffic += data - r.Double(4);
                 });
  // Any remaining balance lifts the block, unless it is the administrator's reason 3.
  if ((money > 0 || traffic > 0) && reason != 3) {
    Exec("UPDATE users SET blocked = 0 WHERE user_id = (?)");
    periods.UnblockUserRow(user);
  }
  if (price_.OwnPrice()) {
    Exec("UPDATE users SET own_price = true WHERE user_id = (?)");
    // A price of 0 or below leaves the stored trafprice as it was.
    if (price_.Price() > 0) {
      db.BindReal(1, price_.Price());
      db.BindInt(2, user);
      db.Execute("UPDATE users SET trafprice = (?) WHERE user_id = (?)", db::FetchFirst);
    }
  } else {
    Exec("UPDATE users SET own_price = false WHERE user_id = (?)");
  }
}

bool UserPropertiesModel::Accept() {
  // The refusal comes before any write, so a refused Accept changes nothing.
  if (!LeavePage(SheetPage::Access)) return false;
  db::DbSession& db = ctx_.Db();
  control::IRemoteAdmin* remote = ctx_.Link().Remote();
  db::ConsolePeriods periods = ctx_.Periods();
  const uint32_t user = static_cast<uint32_t>(user_);
  {
    db::SessionLock lock(db.Mutex());
    // Pages never shown write back what is stored.
    if (!access_shown_) LoadAccess();
    // The administrator's block is written only if the Access page was shown and its box was
    // editable.
    const bool block_box = access_shown_ && block_enabled_;
    if (!limits_loaded_) LoadLimits();

    // 1, 2: names and group.
    db.BindText(1, fullname_.empty() ? " " : fullname_);
    db.BindText(2, descrip_.empty() ? " " : descrip_);
    db.BindInt(3, user);
    db.Execute("UPDATE users SET fullname = (?), descrip = (?) WHERE user_id = (?)",
               db::FetchFirst);
    db.BindInt(1, static_cast<uint32_t>(group_id_));
    db.BindInt(2, user);
    db.Execute("UPDATE users SET group_id = (?)  WHERE user_id = (?)", db::FetchFirst);

    // 3, 4: addresses.
    if (ip_changed_)
      WriteAddress("SELECT username, user_id FROM users WHERE ip_addr =(?) and user_id <>(?)",
                   "UPDATE users SET ip_addr = (?)  WHERE user_id = (?)", kAskIpTaken, new_ip_,
                   new_ip_);
    if (mac_changed_)
      // MAC texts name the same station whatever their letter case.
      WriteAddress(
          "SELECT username, user_id FROM users WHERE upper(mac_addr) =(?) and user_id <>(?)",
          "UPDATE users SET mac_addr = (?)  WHERE user_id = (?)", kAskMacTaken, new_mac_,
          Upper(new_mac_));

    // 5: time ranges.
    if (time_init_) {
      // Pending ranges are inserted before the deletions run; deletions only hold ids of ranges
      // that were already stored.
      for (const TimeRange& r : pending_) {
        db.BindInt(1, static_cast<uint32_t>(r.day));
        db.BindText(2, r.start);
        db.BindText(3, r.stop);
        db.BindInt(4, user);
        db.Execute(
            "INSERT INTO Time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
            "((?),(?),(?),(?))",
            db::FetchFirst);
      }
      for (int id : deleted_ranges_) {
        db.BindInt(1, static_cast<uint32_t>(id));
        db.Execute("DELETE FROM Time_blocked WHERE tb_id = (?)", db::FetchFirst);
      }
      Exec(deny_ ? "UPDATE users SET TimeAccess = false WHERE user_id = (?)"
                 : "UPDATE users SET TimeAccess = true WHERE user_id = (?)");
    }

    // 6: blocked protocols.
    if (protocols_init_) {
      Exec(disallow_ ? "UPDATE users SET PortAccess = false WHERE user_id = (?)"
                     : "UPDATE users SET PortAccess = true WHERE user_id = (?)");
      for (const ProtocolEntry& p : protocols_) {
        for (int port : p.ports) {
          // These binds serve the DELETE; the insert path binds again after its SELECT.
          db.BindInt(1, user);
          db.BindInt(2, static_cast<uint32_t>(port));
          if (p.selected) {
            const int rows = db::ForEachRow(
                db, "SELECT group_id FROM Port_blocked WHERE user_id = (?) AND port_id = (?)",
                [](const db::Row&) { return false; });
            // A port already blocked for this user is not inserted a second time.
            if (rows > 0) continue;
            db.BindInt(1, user);
            db.BindInt(2, static_cast<uint32_t>(port));
            db.Execute("INSERT INTO Port_blocked (user_id, port_id) VALUES ((?), (?))",
                       db::FetchFirst);
          } else {
            db.Execute("DELETE FROM Port_blocked WHERE user_id=(?) AND port_id=(?)",
                       db::FetchFirst);
          }
        }
      }
    }

    // 7
    if ((time_init_ || protocols_init_) && remote) remote->ReloadUserConf(user_);

    // 8: the administrator's block.
    if (block_box) {
      // A checked box blocks with reason 3, which the later steps never lift.
      if (block_checked_)
        periods.BlockUserRow(user, 3);
      else
        periods.UnblockUserRow(user);
    }

    // 9
    Exec(authreq_ ? "UPDATE users SET authreq = 1 WHERE user_id = (?)"
                  : "UPDATE users SET authreq = 0 WHERE user_id = (?)");

    // 10: by the mode now held; blocks are only lifted here, never set.
    switch (mode_) {
      // Mode 0 lifts any block except the administrator's own.
      case 0:
        Exec("UPDATE users SET mode = 0 WHERE user_id = (?)");
        if (StoredBlockReason() != 3) periods.UnblockUserRow(user);
        break;
      case 1:
        WriteTrafficPart(periods, 1);
        break;
      case 2:
        WriteMoneyPart(periods);
        break;
      case 4:
        WriteTimePart(periods, 4);
        break;
      case 5:
        WriteTrafficPart(periods, 5);
        WriteTimePart(periods, 5);
        break;
      default:
        break;
    }
  }

  // 11
  ctx_.Pace().Wait(std::chrono::milliseconds(kUpdateDelayMs));
  // The remote link is looked up again after the wait, and the update is skipped when there is
  // none.
  if (auto* r = ctx_.Link().Remote()) r->UpdateUserParam(user_);
  return true;
}

}  // namespace qm::console
