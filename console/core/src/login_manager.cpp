/*
 * Keeps an in-memory copy of the logins table, edits it and writes the differences back. Load
 * reads the logins together with the group and name of each bound user, plus the group list.
 * Rebuild turns records_ into the visible rows_ under the current filter. Removal and dialog edits
 * only change a record's state; Save turns each state into an INSERT, UPDATE or DELETE and tells
 * the gateway after each write. BrowseUserModel lists groups and their users so one can be picked
 * for binding.
 */
#include "qm/console/login_manager.h"

#include <algorithm>

#include "qm/control/digest.h"
#include "qm/db/rows.h"

namespace qm::console {

namespace {

// What the database and the gateway's login table hold of a login name.
constexpr size_t kLoginNameBytes = 254;

}  // namespace

LoginManagerModel::LoginManagerModel(AppContext& ctx) : ctx_(ctx) {}

void LoginManagerModel::Load() {
  records_.clear();
  groups_.clear();
  db::DbSession& db = ctx_.Db();
  // Returning false from the callback stops the read, so at most kMaxLogins records load. Columns
  // are numbered from 1 in select order.
  db::ForEachRow(db,
                 "SELECT login, userid, virtual, limitpc, limitpcmode, limitip, limitmac, "
                 "allowstats, pwd FROM logins",
                 [&](const db::Row& r) {
                   if (records_.size() >= kMaxLogins) return false;
                   LoginRecord rec;
                   rec.login = r.Text(1);
                   rec.userid = r.Int(2);
                   rec.is_virtual = r.Int(3) != 0;
                   rec.limitpc = r.Int(4) != 0;
                   rec.limitpcmode = r.Int(5);
                   rec.limitip = r.Text(6);
                   rec.limitmac = r.Text(7);
                   rec.allowstats = r.Int(8) != 0;
                   rec.stored_digest = r.Text(9);
                   rec.state = kLoginUnchanged;
                   rec.loaded = true;
                   records_.push_back(std::move(rec));
                   return true;
                 });
  // A second query for each bound login fills group and user_name. Unbound logins, with userid 0,
  // keep those fields as constructed.
  for (LoginRecord& rec : records_) {
    if (rec.userid == 0) continue;
    db::SessionLock lock(db.Mutex());
    db.BindInt(1, static_cast<uint32_t>(rec.userid));
    db.Execute("SELECT group_id, username FROM users WHERE user_id=(?)", db::FetchFirst);
    rec.group = db.ColumnInt(1);
    rec.user_name = db.ColumnText(2);
  }
  db::ForEachRow(db, "SELECT group_id, name FROM groups", [&](const db::Row& r) {
    groups_.push_back({r.Int(1), r.Text(2)});
  });
  // stable_sort keeps the database's order among groups that share a name.
  std::stable_sort(groups_.begin(), groups_.end(),
                   [](const LoginGroup& a, const LoginGroup& b) { return a.name < b.name; });
  Rebuild();
}

void LoginManagerModel::SetFilter(LoginFilter filter) {
  filter_ = filter;
  Rebuild();
}

// rows_ holds indices into records_, so Ok and Remove call this after changing records_. It clears
// the selection because old row numbers may no longer point at the same records, and it bumps
// rev_.
void LoginManagerModel::Rebuild() {
  rows_.clear();
  selection_.clear();
  ++rev_;
  for (size_t i = 0; i < records_.size(); ++i) {
    const LoginRecord& r = records_[i];
    if (r.state == kLoginRemoved) continue;
    const bool bound = r.userid != 0;
    // NoBind keeps only unbound logins. Group keeps only bound logins whose group matches. Any
    // other kind keeps all of them.
    if (filter_.kind == LoginFilter::NoBind && bound) continue;
    if (filter_.kind == LoginFilter::Group && (!bound || r.group != filter_.group_id)) continue;
    LoginListRow row;
    row.record = i;
    row.login = r.login;
    row.user = r.user_name;
    // The address column shows the MAC when limitpcmode is 1 and the IP otherwise; it stays empty
    // when no limit is set.
    if (r.limitpc) row.address = r.limitpcmode == 1 ? r.limitmac : r.limitip;
    row.guest = r.is_virtual ? "Yes" : "No";
    rows_.push_back(std::move(row));
  }
}

void LoginManagerModel::Select(std::vector<size_t> rows) {
  // Row numbers past rows_ are dropped, so SelectedRecord and Remove can index rows_ directly.
  std::erase_if(rows, [&](size_t r) { return r >= rows_.size(); });
  selection_ = std::move(rows);
}

std::optional<size_t> LoginManagerModel::SelectedRecord() const {
  // Only a single selected row names a record; no selection or several rows give nothing.
  if (selection_.size() != 1) return std::nullopt;
  return rows_[selection_.front()].record;
}

std::optional<size_t> LoginManagerModel::FindRecord(std::string_view login) const {
  // Returns the first record with that login, including removed ones.
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i].login == login) return i;
  return std::nullopt;
}

bool LoginManagerModel::Remove() {
  if (selection_.empty()) return false;
  if (!ctx_.Prompts().Ask(kMsgRemoveLogin, kCaption)) return false;
  // Names are gathered before any state changes and each is then looked up by login. The record
  // stays in records_, marked removed, until Save.
  std::vector<std::string> names;
  for (size_t row : selection_) names.push_back(rows_[row].login);
  for (const std::string& name : names)
    if (auto i = FindRecord(name)) records_[*i].state = kLoginRemoved;
  Rebuild();
  return true;
}

void LoginManagerModel::Save() {
  db::DbSession& db = ctx_.Db();
  // Waits kRowPause before each notice and sends the notice only when a remote link exists.
  auto tell_gateway = [&](std::string_view login) {
    ctx_.Pace().Wait(kRowPause);
    if (auto* remote = ctx_.Link().Remote()) remote->UpdateLogin(login);
  };
  // Records are written in records_ order. Records in any other state, such as unchanged ones,
  // reach the default case and are not written.
  for (LoginRecord& r : records_) {
    switch (r.state) {
      case kLoginNew: {
        auto digest = control::PasswordDigest(r.password);
        // A login whose digest could not be made is stored without one: no password matches it.
        if (!digest) ctx_.Prompts().Tell(kMsgDigestFailed, kCaption, PromptIcon::Error);
        {
          db::SessionLock lock(db.Mutex());
          db.BindText(1, r.login);
          db.BindText(2, r.limitip);
          db.BindText(3, r.limitmac);
          db.BindInt(4, static_cast<uint32_t>(r.limitpcmode));
          db.BindInt(5, r.limitpc ? 1 : 0);
          db.BindInt(6, r.is_virtual ? 1 : 0);
          db.BindInt(7, r.allowstats ? 1 : 0);
          db.BindInt(8, static_cast<uint32_t>(r.userid));
          db.BindText(9, digest.value_or(""));
          db.Execute(
              "INSERT INTO Logins (login, LimitIP, LimitMAC, LimitPCMode, LimitPC, Virtual, "
              "AllowStats, userid, Pwd) VALUES ((?), (?), (?), (?), (?), (?), (?), (?), (?))",
              db::FetchFirst);
        }
        tell_gateway("");
        break;
      }
      case kLoginChanged: {
        // Starts from the digest read at Load, so a login whose password was not retyped keeps its
        // stored digest.
        std::string digest = r.stored_digest;
        if (r.password_typed) {
          // When the new digest cannot be made the stored one stays, and so does the old password.
          if (auto d = control::PasswordDigest(r.password))
            digest = *d;
          else
            ctx_.Prompts().Tell(kMsgDigestFailed, kCaption, PromptIcon::Error);
        }
        {
          db::SessionLock lock(db.Mutex());
          db.BindText(1, r.limitip);
          db.BindText(2, r.limitmac);
          db.BindInt(3, static_cast<uint32_t>(r.limitpcmode));
          db.BindInt(4, r.limitpc ? 1 : 0);
          db.BindInt(5, r.allowstats ? 1 : 0);
          db.BindInt(6, static_cast<uint32_t>(r.userid));
          db.BindText(7, digest);
          // The login is the row key: the UPDATE matches on it and never changes it.
          db.BindText(8, r.login);
          db.Execute(
              "UPDATE Logins SET LimitIP=(?), LimitMAC=(?), LimitPCMode=(?), LimitPC=(?), "
              "AllowStats=(?), userid=(?), Pwd=(?) WHERE login=(?)",
              db::FetchFirst);
        }
        tell_gateway(r.login);
        break;
      }
      case kLoginRemoved: {
        if (!r.loaded) break;  // made and removed in this opening: never written
        {
          db::SessionLock lock(db.Mutex());
          db.BindText(1, r.login);
          db.Execute("DELETE FROM logins WHERE login=(?)", db::FetchFirst);
        }
        tell_gateway("");
        break;
      }
      default:
        break;
    }
  }
}

LoginDialogModel::LoginDialogModel(LoginManagerModel& manager, std::optional<size_t> record)
    : manager_(manager), record_(record) {
  // With no record, the fields keep their defaults for a new login.
  if (!record_) return;
  const LoginRecord& r = manager_.records_.at(*record_);
  name = r.login;
  // Both boxes show kUnchangedPassword. Ok replaces the password only when the typed text differs
  // from it.
  password = retype = std::string(kUnchangedPassword);
  // limitpc off gives None; limitpcmode 1 gives ByMac and any other mode gives ByIp, matching the
  // address column in Rebuild.
  limit = !r.limitpc ? Limit::None : r.limitpcmode == 1 ? Limit::ByMac : Limit::ByIp;
  ip = r.limitip.empty() ? AddressField{} : AddressField::Parse(r.limitip);
  mac = r.limitmac;
  bind = r.userid != 0;
  userid = r.userid;
  group = r.group;
  user_name = r.user_name;
  allowstats = r.allowstats;
  guest = r.is_virtual;
}

void LoginDialogModel::Tell(std::string_view text) {
  manager_.ctx_.Prompts().Tell(text, kCaption);
}

bool LoginDialogModel::TakeUser(const PickedUser& user) {
  // Refuses a user already bound to another record that is not marked removed. The record being
  // edited is skipped, so rebinding the same user passes.
  for (size_t i = 0; i < manager_.records_.size(); ++i) {
    const LoginRecord& r = manager_.records_[i];
    if (record_ && i == *record_) continue;
    if (r.state != kLoginRemoved && r.userid == user.user_id) {
      Tell(kMsgUserBoundHere);
      return false;
    }
  }
  userid = user.user_id;
  group = user.group_id;
  user_name = user.name;
  return true;
}

bool LoginDialogModel::Ok() {
  // Cut to kLoginTextMax characters and kLoginNameBytes bytes without splitting a UTF-8 character;
  // the cut text is what gets checked and stored.
  const std::string login = CutUtf8(name, kLoginTextMax, kLoginNameBytes);
  bool taken = false;
  // The name check runs only for a new login, since an edit never changes r->login. It covers
  // every record, removed ones included, so a name removed in this opening cannot be made again
  // before Save.
  if (IsNew())
    for (const LoginRecord& r : manager_.records_) taken = taken || r.login == login;
  std::string_view refused;
  // The checks run in this order and only the first failure is reported, so a bad IP is reported
  // before an empty name.
  if (limit == Limit::ByIp && !ip.Complete())
    refused = kMsgBadLoginIp;
  else if (limit == Limit::ByMac && mac.size() != 12)
    refused = kMsgBadLoginMac;
  else if (bind && userid == 0)
    refused = kMsgBindWithBrowse;
  else if (login.empty())
    refused = kMsgEnterLogin;
  else if (taken)
    refused = kMsgLoginExists;
  else if (password != retype)
    refused = kMsgPasswordsDiffer;
  if (!refused.empty()) {
    Tell(refused);
    return false;
  }

  LoginRecord* r = nullptr;
  if (IsNew()) {
    // Capacity is checked only after the fields pass, against the same kMaxLogins that Load
    // applies.
    if (manager_.records_.size() >= kMaxLogins) {
      Tell(kMsgNoLoginSpace);
      return false;
    }
    // r is taken after emplace_back, which may move the contents of records_; no earlier pointer
    // into records_ is kept.
    r = &manager_.records_.emplace_back();
    r->login = login;
    r->is_virtual = guest;
    r->password = CutUtf8(password, kLoginTextMax);
    r->password_typed = true;
    r->state = kLoginNew;
  } else {
    r = &manager_.records_[*record_];
    if (password != kUnchangedPassword) {
      r->password = CutUtf8(password, kLoginTextMax);
      r->password_typed = true;
    }
    // A login made in this opening stays new: it has no row to update yet.
    if (r->state != kLoginNew) r->state = kLoginChanged;
  }
  r->limitpc = limit != Limit::None;
  r->limitpcmode = limit == Limit::ByMac ? 1 : 0;
  // The IP is kept whenever all four parts are complete, even when the limit is by MAC or there is
  // none.
  r->limitip = ip.Complete() ? Dotted(ip.Value()) : std::string();
  r->limitmac = mac;
  r->allowstats = allowstats;
  if (bind) {
    r->userid = userid;
    r->group = group;
    r->user_name = user_name;
  } else {
    r->userid = 0;
    r->group = -1;
    r->user_name.clear();
  }
  manager_.Rebuild();
  return true;
}

void BrowseUserModel::Load() {
  groups_.clear();
  db::DbSession& db = ctx_.Db();
  // Groups come back sorted by name. Column 1 is the name and column 2 the id, so each entry is
  // built id first.
  db::ForEachRow(db, "SELECT name, group_id FROM groups ORDER BY name ASC", [&](const db::Row& r) {
    groups_.push_back({r.Int(2), r.Text(1), {}});
  });
  // One query per group, under the session lock, fills that group's users sorted by username.
  for (Group& g : groups_) {
    db::SessionLock lock(db.Mutex());
    db.BindInt(1, static_cast<uint32_t>(g.group_id));
    db::ForEachRow(db,
                   "SELECT username, user_id FROM users WHERE group_id = (?) ORDER BY username ASC",
                   [&](const db::Row& r) {
                     g.users.push_back({r.Int(2), r.Text(1)});
                   });
  }
}

std::optional<PickedUser> BrowseUserModel::Ok(std::optional<size_t> group,
                                              std::optional<size_t> user) {
  // Choosing only a group row, or any out-of-range index, is refused because a user must be
  // picked.
  if (!group || !user || *group >= groups_.size() || *user >= groups_[*group].users.size()) {
    ctx_.Prompts().Tell(kMsgPickUserNotGroup, kCaption);
    return std::nullopt;
  }
  const Group& g = groups_[*group];
  const User& u = g.users[*user];
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  db.BindInt(1, static_cast<uint32_t>(u.user_id));
  // The callback stops at the first row, so a positive count only means the user already owns a
  // saved login. Logins added in this opening but not yet saved are checked by TakeUser instead.
  if (db::ForEachRow(db, "SELECT login FROM logins WHERE userid=(?)",
                     [](const db::Row&) { return false; }) > 0) {
    ctx_.Prompts().Tell(kMsgUserHasLogin, kCaption);
    return std::nullopt;
  }
  // The tree's row carries the user's id: two users of one name are told apart.
  return PickedUser{u.user_id, g.group_id, u.name};
}

}  // namespace qm::console
