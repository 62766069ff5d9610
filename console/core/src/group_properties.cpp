/*
 * Backs the group properties sheet and the group delete and rename actions. GroupPropertiesModel
 * loads the General page when it is built and the Access and Limits pages when they are first
 * shown. It keeps edits in memory and writes them all in Accept under one session lock:
 * membership, name and description, the administrator's block, then the limits, credit and price
 * for the group's mode. Queries bind the group id as parameter 1 through RunForId. Column reads
 * take the result of the latest Execute, so each read must follow its own query.
 */
#include "qm/console/group_properties.h"

#include <algorithm>

#include "qm/console/group_choice.h"
#include "qm/console/help_topics.h"
#include "qm/db/periods.h"
#include "qm/db/rows.h"

namespace qm::console {

namespace {

void RunForId(db::DbSession& db, const char* sql, int id) {
  db.BindInt(1, static_cast<uint32_t>(id));
  db.Execute(sql, db::FetchFirst);
}

}  // namespace

// Confirmation is asked before the name is read. The group row is deleted before its users are
// moved to group 80.
bool DeleteGroup(AppContext& ctx, int group_id) {
  if (!ctx.Prompts().Ask(kAskDeleteGroup, GroupPropertiesModel::kCaption)) return false;
  db::DbSession& db = ctx.Db();
  db::SessionLock lock(db.Mutex());
  db.BindInt(1, static_cast<uint32_t>(group_id));
  db.Execute("SELECT name FROM groups WHERE group_id = (?)", db::FetchFirst);
  // The default group is kept whatever it is called: the users of deleted groups land in it.
  if (group_id == kEverybodyGroup || std::string_view(db.ColumnText(1)) == "Everybody") {
    ctx.Prompts().Tell(kMsgDeleteEverybody, GroupPropertiesModel::kCaption);
    return false;
  }
  RunForId(db, "DELETE FROM groups WHERE group_id = (?)", group_id);
  RunForId(db, "UPDATE users SET group_id = 80 WHERE group_id = (?)", group_id);
  return true;
}

// Only the id is checked here, not the name that DeleteGroup also refuses.
bool CanRenameGroup(AppContext& ctx, int group_id) {
  if (group_id != kEverybodyGroup) return true;
  ctx.Prompts().Tell(kMsgRenameEverybody, kRenameCaption);
  return false;
}

// Long names are cut to kMaxGroupName characters.
void RenameGroup(AppContext& ctx, int group_id, std::string_view name) {
  db::DbSession& db = ctx.Db();
  db::SessionLock lock(db.Mutex());
  db.BindText(1, std::string(name.substr(0, kMaxGroupName)));
  db.BindInt(2, static_cast<uint32_t>(group_id));
  db.Execute("UPDATE groups SET name=(?) WHERE group_id = (?)", db::FetchFirst);
}

// Built once on the first call and shared by every caller.
const std::array<GroupPageInfo, kGroupPages>& GroupPages() {
  static const std::array<GroupPageInfo, kGroupPages> pages = {{
      {"General", help::kGroupGeneral},
      {"Access", help::kGroupAccess},
      {"Limits", help::kGroupLimits},
  }};
  return pages;
}

GroupPropertiesModel::GroupPropertiesModel(AppContext& ctx, int group_id)
    : ctx_(ctx), group_(group_id) {
  price_.SetUnit(MoneyUnit::FromSettings(ctx_.Settings()));
  LoadGeneral();
}

void GroupPropertiesModel::Exec(const char* sql) {
  RunForId(ctx_.Db(), sql, group_);
}

// Takes no lock of its own; its callers here run under Accept's session lock.
int GroupPropertiesModel::StoredBlockReason() {
  Exec("SELECT blockreason FROM groups WHERE group_id = (?)");
  return ctx_.Db().ColumnInt(1);
}

// Members are monitored users already in the group. Candidates are the ids of monitored users in
// other groups; their names are fetched later by Candidates. Both lists are appended to, not
// cleared, and delete_enabled_ starts true only when there are members.
void GroupPropertiesModel::LoadGeneral() {
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  Exec("SELECT name, descrip, mode FROM groups WHERE group_id = (?) ");
  name_ = db.ColumnText(1);
  descrip_ = db.ColumnText(2);
  mode_ = db.ColumnInt(3);
  db.BindInt(1, static_cast<uint32_t>(group_));
  db::ForEachRow(db,
                 "SELECT username, user_id FROM users WHERE group_id = (?) and monitored = true",
                 [&](const db::Row& r) {
                   members_.push_back({r.Int(2), r.Text(1)});
                 });
  db.BindInt(1, static_cast<uint32_t>(group_));
  db::ForEachRow(db, "SELECT user_id FROM users WHERE group_id <> (?) and monitored = true",
                 [&](const db::Row& r) { candidates_.push_back(r.Int(1)); });
  delete_enabled_ = !members_.empty();
  ++rev_;
}

// Runs one query per candidate under the lock, so the cost grows with the number of candidates.
std::vector<GroupMember> GroupPropertiesModel::Candidates() const {
  std::vector<GroupMember> out;
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  for (int id : candidates_) {
    db.BindInt(1, static_cast<uint32_t>(id));
    db.Execute("SELECT username FROM users WHERE user_id = (?)", db::FetchFirst);
    out.push_back({id, db.ColumnText(1)});
  }
  return out;
}

// Picked ids move from candidates to members in candidate order, and ids that are not candidates
// are ignored. Nothing is written until Accept.
void GroupPropertiesModel::AddUsers(const std::vector<int>& user_ids) {
  const std::vector<GroupMember> names = Candidates();
  for (const GroupMember& m : names) {
    if (std::find(user_ids.begin(), user_ids.end(), m.user_id) == user_ids.end()) continue;
    members_.push_back(m);
    candidates_.erase(std::find(candidates_.begin(), candidates_.end(), m.user_id));
  }
  ++rev_;
}

// Invalid rows are dropped before asking. The rest are sorted, made unique and erased from the
// highest index down so that lower indexes stay valid: rows {2, 0, 2} become {0, 2}, and 2 is
// erased before 0. Every removed user becomes a candidate again, and delete_enabled_ turns off.
bool GroupPropertiesModel::RemoveMembers(const std::vector<size_t>& rows) {
  std::vector<size_t> sorted;
  for (size_t r : rows)
    if (r < members_.size()) sorted.push_back(r);
  if (sorted.empty()) return false;
  if (!ctx_.Prompts().Ask(kAskMoveOut, kCaption)) return false;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    const int user = members_[*it].user_id;
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(*it));
    RunForId(db, "SELECT group_id FROM users WHERE user_id = (?)", user);
    // A user chosen in this sheet only leaves the list; nothing is written for it.
    if (db.ColumnInt(1) == group_) leaving_.push_back(user);
    candidates_.push_back(user);
  }
  delete_enabled_ = false;
  ++rev_;
  return true;
}

void GroupPropertiesModel::LoadAccess() {
  db::DbSession& db = ctx_.Db();
  Exec("SELECT blocked, blockreason FROM groups WHERE group_id = (?) ");
  // A block with reason 3 is the one Accept writes through BlockGroupRows(group, 3).
  const bool blocked = db.ColumnInt(1) == 1;
  const int reason = db.ColumnInt(2);
  block_checked_ = blocked;
  // Only the administrator's own block can be lifted here.
  block_enabled_ = !blocked || reason == 3;
}

void GroupPropertiesModel::LoadLimits() {
  db::DbSession& db = ctx_.Db();
  Exec("SELECT trafperiod, traflim FROM groups WHERE group_id = (?) ");
  period_ = db.ColumnInt(1);
  traflim_ = db.ColumnInt(2);
  Exec("SELECT own_price, trafprice FROM groups WHERE group_id = (?) ");
  price_.Load(db.ColumnInt(1) != 0, db.ColumnDouble(2));
  limits_loaded_ = true;
}

// Access is read once. Limits is marked shown on every visit and loaded if it was not yet, which
// lets WriteCorporate know the limit fields were seen.
void GroupPropertiesModel::ShowPage(GroupPage page) {
  db::SessionLock lock(ctx_.Db().Mutex());
  if (page == GroupPage::Access && !access_shown_) {
    LoadAccess();
    access_shown_ = true;
  }
  if (page == GroupPage::Limits) {
    limits_shown_ = true;
    if (!limits_loaded_) LoadLimits();
  }
  ++rev_;
}

// Modes outside 0 to 2 are ignored, though the revision still changes.
void GroupPropertiesModel::SetMode(int mode) {
  if (mode >= 0 && mode <= 2) mode_ = mode;
  ++rev_;
}

std::string GroupPropertiesModel::PeriodText() const {
  return LimitsEnabled() ? std::string(PeriodName(period_)) : std::string();
}

std::string GroupPropertiesModel::TrafficLimitText() const {
  return LimitsEnabled() ? std::to_string(traflim_) : std::string();
}

// If the limit was raised above the stored one, the block flag on the group's traffic row is
// cleared, and then the new limit and period are written. Afterwards the group is unblocked unless
// its used traffic reaches the limit with no open mode-1 billing row, or its block reason is 3.
// For example, with limit 100, 120 used and no open row, it stays blocked.
void GroupPropertiesModel::WriteCorporate(db::ConsolePeriods& periods) {
  db::DbSession& db = ctx_.Db();
  const uint32_t group = static_cast<uint32_t>(group_);
  Exec("UPDATE groups SET mode = 1 WHERE group_id = (?)");
  Exec("SELECT traflim FROM Groups WHERE Group_id = (?)");
  if (limits_shown_ && db.ColumnInt(1) < traflim_) {
    db.BindInt(1, periods.FindGroupTrafficRow(group));
    db.Execute("UPDATE traffic_use SET blocked=false WHERE traf_id=(?)", db::FetchFirst);
  }
  if (limits_shown_) {
    db.BindInt(1, static_cast<uint32_t>(traflim_));
    db.BindInt(2, static_cast<uint32_t>(period_));
    db.BindInt(3, group);
    db.Execute("UPDATE groups SET mode = 1, traflim = (?), trafperiod = (?) WHERE group_id = (?)",
               db::FetchFirst);
  }
  Exec("SELECT traflim, blockreason FROM groups WHERE group_id = (?)");
  const int limit = db.ColumnInt(1);
  const int reason = db.ColumnInt(2);
  db.BindInt(1, periods.FindGroupTrafficRow(group));
  db.Execute("SELECT data FROM traffic_use WHERE traf_id = (?)", db::FetchFirst);
  const double used = db.ColumnDouble(1);
  bool credit = false;
  db.BindInt(1, group);
  db::ForEachRow(db, "SELECT data, usage FROM billing WHERE group_id = (?) AND mode=1 AND closed=0",
                 [&](const db::Row&) {
                   credit = true;
                   return false;
                 });
  const bool over = !credit && used >= limit;
  if (!over && reason != 3) {
    Exec("UPDATE groups SET blocked = 0 WHERE group_id = (?)");
    periods.UnblockGroupRows(group);
  }
}

// Credit is set to zero first. Open mode-2 billing rows that hold only money add what is left of
// it, rows that hold only traffic add the remaining traffic, and rows with both or neither are
// skipped; money 50 with 20 used leaves 30. Any remainder unblocks the group unless the reason is
// 3. A price is written only when it is above 0.
void GroupPropertiesModel::WriteProvider(db::ConsolePeriods& periods) {
  db::DbSession& db = ctx_.Db();
  const uint32_t group = static_cast<uint32_t>(group_);
  Exec("UPDATE Groups SET mode = 2 WHERE Group_id = (?)");
  db.BindInt(1, 0);
  db.BindInt(2, 0);
  db.BindInt(3, group);
  db.Execute("UPDATE Groups SET credit = (?), creditvalue = (?) WHERE Group_id = (?)",
             db::FetchFirst);
  const int reason = StoredBlockReason();
  double money = 0, traffic = 0;
  db.BindInt(1, group);
  db::ForEachRow(db,
                 "SELECT moneydata, moneyusage, data, usage FROM billing WHERE group_id = (?) AND "
                 "mode=2 AND closed=0",
                 [&](const db::Row& r) {
                   const double moneydata = r.Double(1), data = r.Double(3);
                   if (moneydata != 0 && data == 0) money += moneydata - r.Double(2);
                   if (moneydata == 0 && data != 0) traffic += data - r.Double(4);
                 });
  if ((money > 0 || traffic > 0) && reason != 3) {
    Exec("UPDATE groups SET blocked = 0 WHERE group_id = (?)");
    periods.UnblockGroupRows(group);
  }
  if (price_.OwnPrice()) {
    Exec("UPDATE Groups SET own_price = true WHERE Group_id = (?)");
    if (price_.Price() > 0) {
      db.BindReal(1, price_.Price());
      db.BindInt(2, group);
      db.Execute("UPDATE Groups SET trafprice = (?) WHERE Group_id = (?)", db::FetchFirst);
    }
  } else {
    Exec("UPDATE Groups SET own_price = false WHERE Group_id = (?)");
  }
}

void GroupPropertiesModel::Accept() {
  db::DbSession& db = ctx_.Db();
  db::ConsolePeriods periods = ctx_.Periods();
  const uint32_t group = static_cast<uint32_t>(group_);
  db::SessionLock lock(db.Mutex());
  // Pages never shown write back what is stored.
  if (!limits_loaded_) LoadLimits();

  // 1, 2: members.
  for (int user : leaving_)
    RunForId(db, "UPDATE users SET group_id = 80  WHERE user_id = (?)", user);
  // Every member is written, including those already in the group.
  for (const GroupMember& m : members_) {
    db.BindInt(1, group);
    db.BindInt(2, static_cast<uint32_t>(m.user_id));
    db.Execute("UPDATE users SET group_id = (?)  WHERE user_id = (?)", db::FetchFirst);
  }

  // 3
  db.BindText(1, name_.empty() ? " " : name_);
  db.BindText(2, descrip_.empty() ? " " : descrip_);
  db.BindInt(3, group);
  db.Execute("UPDATE groups SET name = (?), descrip = (?) WHERE group_id = (?)", db::FetchFirst);

  // 4: the administrator's block.
  if (access_shown_ && block_enabled_) {
    if (block_checked_) {
      periods.BlockGroupRows(group, 3);
    } else {
      Exec("SELECT blocked FROM groups WHERE group_id =(?)");
      if (db.ColumnInt(1) == 1) periods.UnblockGroupRows(group);
    }
  }

  // 5: by the mode now held; blocks are only lifted here, never set.
  switch (mode_) {
    // Mode 0 lifts every block whose reason is not 3.
    case 0:
      Exec("UPDATE groups SET mode = 0 WHERE group_id = (?)");
      if (StoredBlockReason() != 3) periods.UnblockGroupRows(group);
      break;
    case 1:
      WriteCorporate(periods);
      break;
    case 2:
      WriteProvider(periods);
      break;
    // Any other mode leaves the stored mode as it is.
    default:
      break;
  }
}

}  // namespace qm::console
