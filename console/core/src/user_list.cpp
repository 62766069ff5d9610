/*
 * Backs the console's user list: a fixed table of seven column descriptors, helpers that format
 * MAC text, pick the access icon and build the list query, and UserListModel, which holds rows,
 * shown flags, widths, a sort key and a selection of row indices. FillList runs the query, builds
 * one cell per shown column, then fills group names through cached lookups. Header clicks and
 * column toggles both refill through FillList, which clears the selection so stored indices always
 * match the current rows. ctx_ supplies the settings store, the database session and prompts.
 */
#include "qm/console/user_list.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "qm/db/rows.h"

namespace qm::console {

// The order fixes view column indices 0 to 6, used by shown_, width_, HeaderClicked and FillList's
// cell texts; the second and third texts are the settings names read by LoadColumnSettings and
// written by SaveColumnSettings.
const std::array<UserColumnInfo, kUserColumns>& UserColumnsInfo() {
  static const std::array<UserColumnInfo, kUserColumns> info = {{
      {"Username", "ViewUserHdr", "UserHdrWidth", 150, 32820},
      {"Workstation", "ViewWksHdr", "WksHdrWidth", 150, 32826},
      {"Full name", "ViewNameHdr", "NameHdrWidth", 150, 32825},
      {"IP Address", "ViewIPHdr", "IPHdrWidth", 100, 32822},
      {"MAC Address", "ViewMACHdr", "MACHdrWidth", 100, 32823},
      {"Group", "ViewGroupHdr", "GroupHdrWidth", 100, 32827},
      {"Access", "ViewAccessHdr", "AccessHdrWidth", 75, 32829},
  }};
  return info;
}

// Splits the text into two-character pieces joined by '-': "001A2B3C4D5E" gives
// "00-1A-2B-3C-4D-5E". An odd length leaves a one-character last piece, and empty input gives an
// empty string.
std::string FormatMacPairs(std::string_view mac) {
  std::string out;
  for (size_t i = 0; i < mac.size(); i += 2) {
    if (!out.empty()) out += '-';
    out.append(mac.substr(i, 2));
  }
  return out;
}

// Exactly one of timeaccess and timeblocked other than "0" wins first: "1" and "0" give the
// time-blocked image. When both or neither are set, blocked "0" or blockreason "4" give the
// allowed image, and anything else gives the blocked one.
int AccessImage(std::string_view blocked, std::string_view blockreason, std::string_view timeaccess,
                std::string_view timeblocked) {
  const bool ta = timeaccess != "0", tb = timeblocked != "0";
  if ((!ta && tb) || (ta && !tb)) return kImgTimeBlocked;
  if (blocked == "0") return kImgAllowed;
  if (blockreason == "4") return kImgAllowed;
  return kImgBlocked;
}

// Keys 0 to 5 order by username, stationname, fullname, ip_addr, mac_addr or blocked; any other
// key, such as 6, adds no ORDER BY. Key 2 with ascending false ends in "ORDER BY fullname DESC".
std::string FillListQuery(int key, bool ascending) {
  static constexpr std::string_view kColumnsOfKey[] = {"username", "stationname", "fullname",
                                                       "ip_addr",  "mac_addr",    "blocked"};
  std::string sql =
      "SELECT username, stationname, fullname, ip_addr, blocked, user_id, blockreason, mac_addr, "
      "group_id, timeaccess, timeblocked FROM users WHERE monitored = true AND group_id<>0";
  if (key >= 0 && key <= 5) {
    sql += " ORDER BY ";
    sql += kColumnsOfKey[key];
    sql += ascending ? " ASC" : " DESC";
  }
  return sql;
}

// A value missing from the store leaves the current flag or width; any shown text other than "0"
// shows the column.
void UserListModel::LoadColumnSettings() {
  SettingsStore& s = ctx_.Settings();
  const auto& info = UserColumnsInfo();
  for (size_t c = 0; c < info.size(); ++c) {
    if (auto v = s.GetText(kUiSubkey, info[c].shown_value)) shown_[c] = *v != "0";
    if (auto v = s.GetText(kUiSubkey, info[c].width_value))
      width_[c] = static_cast<int>(LeadingNumber(*v));
  }
}

void UserListModel::SaveColumnSettings() {
  SettingsStore& s = ctx_.Settings();
  const auto& info = UserColumnsInfo();
  for (size_t c = 0; c < info.size(); ++c) {
    s.SetText(kUiSubkey, info[c].shown_value, shown_[c] ? "1" : "0");
    s.SetText(kUiSubkey, info[c].width_value, std::to_string(width_[c]));
  }
}

std::vector<int> UserListModel::ShownColumns() const {
  std::vector<int> out;
  for (int c = 0; c < kUserColumns; ++c)
    if (shown_[static_cast<size_t>(c)]) out.push_back(c);
  return out;
}

// Out-of-range columns are ignored; the refill keeps the current key and direction_ so the cells
// follow the new column set.
void UserListModel::ToggleColumn(int column) {
  if (column < 0 || column >= kUserColumns) return;
  shown_[static_cast<size_t>(column)] = !shown_[static_cast<size_t>(column)];
  FillList(current_key_, direction_);
}

void UserListModel::FirstFill() {
  // Key 5 orders by the blocked column.
  FillList(5, true);
  // An absent value reads as 0 (user names), as when the key cannot be opened; a number past 5
  // names no order.
  const uint32_t key = ctx_.Settings().GetNumber("", "refresh");
  FillList(static_cast<int>(std::min<uint32_t>(key, 6)), true);
}

void UserListModel::FillList(int key, bool ascending) {
  const std::string sql = FillListQuery(key, ascending);
  // Only keys 0 to 2 are remembered for ToggleColumn's refills; other keys sort this fill only.
  if (key >= 0 && key <= 2) current_key_ = key;
  rows_.clear();
  // Held row indices would name other users after the reload, so the selection is dropped along
  // with the rows.
  selection_.clear();
  ++rev_;
  const std::vector<int> shown = ShownColumns();
  const bool any_text = std::any_of(shown.begin(), shown.end(), [](int c) { return c <= kColMac; });
  // When no text column (0 to kColMac) is shown, the query is not run and the list stays empty.
  if (!any_text) return;

  db::DbSession& db = ctx_.Db();
  db::ForEachRow(db, sql, [&](const db::Row& r) {
    // Column texts of the query in the view's column order.
    const std::string texts[] = {r.Text(1), r.Text(2), r.Text(3), r.Text(4),
                                 FormatMacPairs(r.Text(8))};
    UserRow row;
    // Row columns are 1-based: 6 is user_id, 9 group_id, 5 blocked, 7 blockreason, 10 timeaccess
    // and 11 timeblocked.
    row.user_id = r.Int(6);
    row.group_id = r.Int(9);
    // There is one cell per shown column in shown order; Group and Access cells start empty, and
    // Group is filled below.
    for (int c : shown) row.cells.push_back(c <= kColMac ? texts[c] : std::string());
    if (shown_[kColAccess])
      row.access_image = AccessImage(r.Text(5), r.Text(7), r.Text(10), r.Text(11));
    rows_.push_back(std::move(row));
  });
  if (shown_[kColGroup]) {
    // pos is Group's index within shown, which is also its index in every row's cells.
    const auto pos = std::find(shown.begin(), shown.end(), kColGroup) - shown.begin();
    // Each group's name is read once per fill: a list of thousands of users has few groups.
    std::unordered_map<int, std::string> names;
    for (UserRow& row : rows_) {
      auto it = names.find(row.group_id);
      if (it == names.end()) {
        db::SessionLock lock(db.Mutex());
        db.BindInt(1, static_cast<uint32_t>(row.group_id));
        db.Execute("SELECT name FROM groups WHERE group_id = (?)", db::FetchFirst);
        it = names.emplace(row.group_id, db.ColumnText(1)).first;
      }
      row.cells[static_cast<size_t>(pos)] = it->second;
    }
  }
}

// shown_index counts shown columns only: with columns {0, 2, 6} shown, index 2 is column 6, which
// sorts by key 5. Group has no key, so clicking it does nothing.
void UserListModel::HeaderClicked(int shown_index) {
  const std::vector<int> shown = ShownColumns();
  if (shown_index < 0 || shown_index >= static_cast<int>(shown.size())) return;
  static constexpr int kKeyOfColumn[] = {0, 1, 2, 3, 4, -1, 5};
  const int key = kKeyOfColumn[shown[static_cast<size_t>(shown_index)]];
  if (key < 0) return;
  // The flag starts ascending and the first click after start sorts descending: it flips first.
  direction_ = !direction_;
  FillList(key, direction_);
}

std::optional<size_t> UserListModel::FindUser(std::string_view text) {
  // The first selected row is dropped before the search, and on a miss the rest of the selection
  // stays.
  if (!selection_.empty()) selection_.erase(selection_.begin());
  ++rev_;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string needle = lower(text.substr(0, kSearchMax));
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].cells.empty()) continue;
    // Matches a case-insensitive prefix of the first shown column; an empty text matches the first
    // row that has cells.
    if (lower(rows_[i].cells[0]).starts_with(needle)) {
      selection_ = {i};
      return i;
    }
  }
  ctx_.Prompts().Tell(kMsgNoUser, kCaption, PromptIcon::Warning);
  return std::nullopt;
}

// Indices at or past the row count are dropped and the rest sorted; duplicates stay.
void UserListModel::Select(std::vector<size_t> rows) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](size_t r) { return r >= rows_.size(); }),
             rows.end());
  std::sort(rows.begin(), rows.end());
  selection_ = std::move(rows);
}

std::vector<int> UserListModel::SelectedIds() const {
  std::vector<int> ids;
  // Indices stay in range because Select filters them and FillList clears the selection with the
  // rows.
  for (size_t r : selection_) ids.push_back(rows_[r].user_id);
  return ids;
}

std::optional<int> UserListModel::FirstSelectedId() const {
  if (selection_.empty()) return std::nullopt;
  return rows_[selection_.front()].user_id;
}

// Reads the stored mode of the first selected user, or returns 0 when nothing is selected.
int UserListModel::SelectedMode() {
  auto id = FirstSelectedId();
  if (!id) return 0;
  db::DbSession& db = ctx_.Db();
  db::SessionLock lock(db.Mutex());
  db.BindInt(1, static_cast<uint32_t>(*id));
  db.Execute("SELECT mode FROM users WHERE user_id = (?)", db::FetchFirst);
  return db.ColumnInt(1);
}

}  // namespace qm::console
