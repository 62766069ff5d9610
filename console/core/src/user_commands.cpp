/*
 * Carries out the user list commands: stop monitoring, remove, change group, set access for
 * several users, and the unmonitored-user page. Each writes to the users table and its related
 * tables through the shared DbSession under its mutex. RemoveUsers also tells the gateway's remote
 * interface about each removed user and each freed login. MultiAccessModel keeps the access
 * choices until Accept writes them for every user. UnmonitoredModel keeps the loaded list and a
 * selection until MonitorSelected marks the selected users monitored and drops them.
 */
#include "qm/console/user_commands.h"

#include <algorithm>

#include "qm/console/limit_dialogs.h"
#include "qm/db/rows.h"

namespace qm::console {

namespace {

// Binds the user as parameter 1 and runs the statement; each statement passed here has that single
// parameter.
void RunForUser(db::DbSession& db, const char* sql, int user) {
  db.BindInt(1, static_cast<uint32_t>(user));
  db.Execute(sql, db::FetchFirst);
}

}  // namespace

bool DoNotMonitor(AppContext& ctx, const std::vector<int>& users) {
  // An empty list returns false before asking, and declining also returns false with nothing
  // written.
  if (users.empty()) return false;
  if (!ctx.Prompts().Ask(users.size() == 1 ? kAskUnmonitorOne : kAskUnmonitorMany, kCaption))
    return false;
  db::DbSession& db = ctx.Db();
  db::SessionLock lock(db.Mutex());
  for (int user : users)
    RunForUser(db, "UPDATE users SET monitored = false WHERE user_id = (?)", user);
  return true;
}

bool RemoveUsers(AppContext& ctx, const std::vector<int>& users) {
  if (users.empty()) return false;
  if (!ctx.Prompts().Ask(users.size() == 1 ? kAskRemoveOne : kAskRemoveMany, kCaption))
    return false;
  db::DbSession& db = ctx.Db();
  for (int user : users) {
    // The lock is taken per user, so each user's rows are removed in one locked step.
    db::SessionLock lock(db.Mutex());
    RunForUser(db, "DELETE FROM users WHERE user_id = (?)", user);
    // With the row gone the gateway forgets the user's slot. Its call waits for an accounting
    // pass under way, so whatever that pass wrote under the id is in, and removed below.
    if (auto* remote = ctx.Link().Remote()) remote->UpdateUserParam(user);
    RunForUser(db, "DELETE FROM traffic_use WHERE user_id = (?)", user);
    RunForUser(db, "DELETE FROM time_use WHERE user_id = (?)", user);
    RunForUser(db, "DELETE FROM siteaccess WHERE user_id = (?)", user);
    RunForUser(db, "DELETE FROM billing WHERE object_id = (?)", user);
    std::vector<std::string> logins;
    // Logins are read only when a remote exists to be told of them. They must be read before the
    // update below clears their userid.
    if (ctx.Link().Remote()) {
      db.BindInt(1, static_cast<uint32_t>(user));
      db::ForEachRow(db, "SELECT login FROM logins WHERE userid = (?)",
                     [&](const db::Row& r) { logins.emplace_back(r.Text(1)); });
    }
    RunForUser(db, "UPDATE logins SET userid=0 WHERE userid = (?)", user);
    // The gateway's copies of those logins are bound to no one now, as after its next start.
    if (auto* remote = ctx.Link().Remote())
      for (const std::string& login : logins) remote->UpdateLogin(login);
  }
  return true;
}

void ChangeUsersGroup(AppContext& ctx, const std::vector<int>& users, int group_id) {
  db::DbSession& db = ctx.Db();
  db::SessionLock lock(db.Mutex());
  for (int user : users) {
    // No question is asked and no result is returned; every listed user gets the same group.
    db.BindInt(1, static_cast<uint32_t>(group_id));
    db.BindInt(2, static_cast<uint32_t>(user));
    db.Execute("UPDATE users SET group_id = (?)  WHERE user_id = (?)", db::FetchFirst);
  }
}

// ---- Access properties for multiple users ------------------------------------------------------

MultiAccessModel::MultiAccessModel(AppContext& ctx, std::vector<int> users)
    : ctx_(ctx), users_(std::move(users)) {}

void MultiAccessModel::SetType(AccessType type) {
  type_ = type;
  // "No control" and "Provider" clear the corporate options with the Setup fields.
  if (type != AccessType::Corporate) traffic_ = time_ = false;
}

void MultiAccessModel::SetTrafficControl(bool on) {
  // When OptionsEnabled is false the change is ignored and the flag keeps its value.
  if (OptionsEnabled()) traffic_ = on;
}

void MultiAccessModel::SetTimeControl(bool on) {
  if (OptionsEnabled()) time_ = on;
}

std::string MultiAccessModel::PeriodText() const {
  return PeriodEnabled() ? std::string(PeriodName(period_)) : std::string();
}

std::string MultiAccessModel::TrafficText() const {
  return TrafficEnabled() ? std::to_string(traffic_limit_) : std::string();
}

std::string MultiAccessModel::TimeText() const {
  return TimeEnabled() ? std::to_string(time_limit_) : std::string();
}

// Provider maps to 2 and any other non-corporate type to 0. Corporate maps traffic and time to 5,
// traffic alone to 1, time alone to 4, and neither to no mode.
std::optional<int> MultiAccessModel::Mode() const {
  switch (type_) {
    case AccessType::Provider:
      return 2;
    case AccessType::Corporate:
      if (traffic_ && time_) return 5;
      if (traffic_) return 1;
      if (time_) return 4;
      return std::nullopt;
    default:
      return 0;
  }
}

bool MultiAccessModel::Accept() {
  const std::optional<int> mode = Mode();
  // With no mode, Accept writes nothing and asks for an option.
  if (!mode) {
    ctx_.Prompts().Tell(kMsgChooseOption, kCaption);
    return false;
  }
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  for (int user : users_) {
    db.BindInt(1, static_cast<uint32_t>(*mode));
    db.BindInt(2, static_cast<uint32_t>(traffic_limit_));
    db.BindInt(3, static_cast<uint32_t>(time_limit_));
    // period_ goes to both trafperiod and timeperiod, and the limits are written whatever type is
    // chosen.
    db.BindInt(4, static_cast<uint32_t>(period_));
    db.BindInt(5, static_cast<uint32_t>(period_));
    db.BindInt(6, static_cast<uint32_t>(user));
    db.Execute(
        "UPDATE users SET mode = (?), traflim = (?), timelim=(?), trafperiod = (?), timeperiod = "
        "(?) WHERE user_id = (?)",
        db::FetchFirst);
  }
  return true;
}

// ---- Unmonitored users -------------------------------------------------------------------------

UnmonitoredModel::UnmonitoredModel(AppContext& ctx) : ctx_(ctx) {
  db::ForEachRow(ctx_.Db(), "SELECT username, user_id, ip_addr FROM users WHERE monitored = false",
                 [&](const db::Row& r) {
                   // Each entry keeps the user id and a label of the form "name(ip)".
                   entries_.push_back({r.Int(2), std::string(r.Text(1)) + "(" + r.Text(3) + ")"});
                 });
}

void UnmonitoredModel::Select(std::vector<size_t> rows) {
  // Out-of-range rows are dropped, then the rest are sorted and deduplicated: {4, 1, 4, 9} with
  // five entries becomes {1, 4}. rev_ rises with each change.
  rows.erase(
      std::remove_if(rows.begin(), rows.end(), [&](size_t r) { return r >= entries_.size(); }),
      rows.end());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  selection_ = std::move(rows);
  ++rev_;
}

void UnmonitoredModel::MonitorSelected() {
  db::DbSession& db = ctx_.Db();
  {
    db::SessionLock lock(db.Mutex());
    for (size_t r : selection_)
      RunForUser(db, "UPDATE users SET monitored=true WHERE user_id = (?) ", entries_[r].user_id);
  }
  // Erasing from the highest index down keeps the lower selected indices valid. This relies on
  // Select leaving the selection sorted and free of duplicates.
  for (auto it = selection_.rbegin(); it != selection_.rend(); ++it)
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*it));
  selection_.clear();
  ++rev_;
}

}  // namespace qm::console
