/*
 * Loads the group rows shown in the group pane, keeps the selected row and looks up the selected
 * group's mode in the database.
 */
#include "qm/console/group_list.h"

#include "qm/db/rows.h"

namespace qm::console {

void GroupListModel::FillGroups() {
  rows_.clear();
  selection_.reset();
  hidden_ = 0;
  ++rev_;
  db::ForEachRow(
      ctx_.Db(), "SELECT name, descrip, blocked, group_id FROM groups", [&](const db::Row& r) {
        // Rows past kMaxGroupRows are counted in hidden_ instead of being kept.
        if (rows_.size() >= kMaxGroupRows) {
          ++hidden_;
          return;
        }
        // Only a blocked text of exactly "0" shows as allowed.
        rows_.push_back({r.Int(4), r.Text(1), r.Text(2),
                         std::string_view(r.Text(3)) == "0" ? kImgAllowed : kImgBlocked});
      });
}

void GroupListModel::Select(std::optional<size_t> row) {
  if (row && *row >= rows_.size()) row.reset();
  selection_ = row;
}

std::optional<int> GroupListModel::SelectedId() const {
  if (!selection_) return std::nullopt;
  return rows_[*selection_].group_id;
}

// Returns 0 when nothing is selected, otherwise the stored mode.
int GroupListModel::SelectedMode() {
  auto id = SelectedId();
  if (!id) return 0;
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  db.BindInt(1, static_cast<uint32_t>(*id));
  db.Execute("SELECT mode FROM groups WHERE group_id = (?)", db::FetchFirst);
  return db.ColumnInt(1);
}

}  // namespace qm::console
