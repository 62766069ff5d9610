/*
 * Backs the change-group and add-group dialogs. ChangeGroupModel loads every group's name and id
 * once, lets the user pick, add or delete one, and writes additions and deletions straight to the
 * database. AddGroupModel only inserts a new name. Names are cut to kMaxName before they are
 * compared or stored.
 */
#include "qm/console/group_choice.h"

#include <algorithm>
#include <cctype>

#include "qm/db/rows.h"

namespace qm::console {

namespace {

// Compares byte by byte after tolower, so only single-byte letters match across case.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What the database keeps of a name (texts are bound with at most 254 characters).
std::string_view Stored(std::string_view name) {
  return name.substr(0, AddGroupModel::kMaxName);
}

}  // namespace

ChangeGroupModel::ChangeGroupModel(AppContext& ctx) : ctx_(ctx) {
  db::ForEachRow(ctx_.Db(), "SELECT name, group_id FROM groups", [&](const db::Row& r) {
    groups_.push_back({r.Text(1), r.Int(2)});
  });
}

void ChangeGroupModel::Select(std::optional<size_t> index) {
  if (index && *index >= groups_.size()) index.reset();
  selection_ = index;
  ++rev_;
}

std::optional<GroupChoice> ChangeGroupModel::Accept() {
  if (!selection_) {
    ctx_.Prompts().Tell(kMsgSelect, kCaption);
    return std::nullopt;
  }
  return groups_[*selection_];
}

// Duplicates are looked for, ignoring case, among the loaded groups only. After the insert, the
// new id is read back by name under the same session lock.
bool ChangeGroupModel::AddGroup(std::string_view name) {
  name = Stored(name);
  for (const GroupChoice& g : groups_) {
    if (SameIgnoringCase(g.name, name)) {
      ctx_.Prompts().Tell(kMsgExists, kCaption);
      return false;
    }
  }
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  db.BindText(1, name);
  db.Execute("INSERT INTO groups (name) VALUES (?)", db::FetchFirst);
  db.BindText(1, name);
  db.Execute("SELECT group_id FROM groups WHERE name = (?)", db::FetchFirst);
  const int id = db.ColumnInt(1);
  // A group the database did not take gets no entry: choosing it would give users group 0,
  // which no list shows.
  if (id > 0) groups_.push_back({std::string(name), id});
  ++rev_;
  return true;
}

// Confirmation comes before the Everybody check, and that check is by name. The entry leaves the
// list before the database writes: users of the group move to group 80, and then its row is
// deleted.
void ChangeGroupModel::DeleteSelected() {
  if (!selection_) return;
  if (!ctx_.Prompts().Ask(kAskDelete, kCaption)) return;
  const GroupChoice group = groups_[*selection_];
  if (group.name == "Everybody") {
    ctx_.Prompts().Tell(kMsgEverybody, kCaption);
    return;
  }
  groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(*selection_));
  selection_.reset();
  ++rev_;
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  db.BindInt(1, static_cast<uint32_t>(group.group_id));
  db.Execute("UPDATE users SET group_id = 80  WHERE group_id = (?)", db::FetchFirst);
  db.BindInt(1, static_cast<uint32_t>(group.group_id));
  db.Execute("DELETE FROM groups WHERE group_id = (?)", db::FetchFirst);
}

// Unlike ChangeGroupModel::AddGroup, this compares the name with stored names exactly, case
// included.
bool AddGroupModel::Accept(std::string_view name) {
  name = Stored(name);
  bool exists = false;
  db::ForEachRow(ctx_.Db(), "SELECT name FROM groups", [&](const db::Row& r) {
    exists = std::string_view(r.Text(1)) == name;
    return !exists;
  });
  if (exists) {
    ctx_.Prompts().Tell(kMsgExists, kCaption);
    return false;
  }
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  db.BindText(1, name);
  db.Execute("INSERT INTO groups (name) VALUES (?)", db::FetchFirst);
  return true;
}

}  // namespace qm::console
