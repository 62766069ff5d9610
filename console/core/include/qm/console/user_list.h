// The user list of the main window (`CAdministratorView`) without its widget: columns and their
// settings, the rows of monitored users, sorting, search and the selection by user id.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/context.h"

namespace qm::console {

enum UserColumn : int { kColUser = 0, kColWks, kColName, kColIp, kColMac, kColGroup, kColAccess };
inline constexpr int kUserColumns = 7;

// Images of the console's strip (also used by the group list).
enum ListImage : int {
  kImgUser = 0,
  kImgGroup = 1,
  kImgAllowed = 2,
  kImgBlocked = 3,
  kImgTimeBlocked = 4,
  kImgNone = -1
};

struct UserColumnInfo {
  std::string_view title;
  std::string_view shown_value;  // UI subkey
  std::string_view width_value;
  int default_width;
  int command;  // View > Columns
};
const std::array<UserColumnInfo, kUserColumns>& UserColumnsInfo();

struct UserRow {
  int user_id = 0;
  int group_id = 0;
  // One text per shown column, in the order of ShownColumns(); Group and Access start empty.
  std::vector<std::string> cells;
  int access_image = kImgNone;  // when Access is shown
};

inline constexpr std::string_view kUiSubkey = "UI";
inline constexpr std::string_view kMsgNoUser = "No user found";
inline constexpr std::string_view kMsgEnterSearch = "Enter search criteria please";
inline constexpr size_t kSearchMax = 99;

// "001122AABBCC" -> "00-11-22-AA-BB-CC"; empty stays empty.
std::string FormatMacPairs(std::string_view mac);
// The Access column's image from the row's texts.
int AccessImage(std::string_view blocked, std::string_view blockreason, std::string_view timeaccess,
                std::string_view timeblocked);
// The statement of a fill with its order clause; keys other than 0..5 have none.
std::string FillListQuery(int key, bool ascending);

class UserListModel {
 public:
  explicit UserListModel(AppContext& ctx) : ctx_(ctx) {}

  // Column settings (read once when the view is first shown; written when it is destroyed).
  void LoadColumnSettings();
  void SaveColumnSettings();
  bool Shown(int column) const { return shown_[static_cast<size_t>(column)]; }
  int Width(int column) const { return width_[static_cast<size_t>(column)]; }
  void SetWidth(int column, int width) { width_[static_cast<size_t>(column)] = width; }
  std::vector<int> ShownColumns() const;
  // Flips the column and refills with the current key and direction flag.
  void ToggleColumn(int column);

  // First fill: key 5 ascending, then the key of the value "refresh".
  void FirstFill();
  void FillList(int key, bool ascending);
  // A header click on a shown column (index among the shown ones); Group does nothing.
  void HeaderClicked(int shown_index);
  int CurrentKey() const { return current_key_; }
  bool DirectionFlag() const { return direction_; }

  const std::vector<UserRow>& Rows() const { return rows_; }
  // Every monitored user is listed, however many the gateway has registered.
  size_t RowCount() const { return rows_.size(); }

  // Search of the search bar: index of the first row whose first column begins with text
  // (case-insensitive); nullopt after "No user found".
  std::optional<size_t> FindUser(std::string_view text);

  // Selection by row index, kept as user ids.
  void Select(std::vector<size_t> rows);
  const std::vector<size_t>& Selection() const { return selection_; }
  std::vector<int> SelectedIds() const;
  std::optional<int> FirstSelectedId() const;
  // The `mode` of the first selected user (for the Account command).
  int SelectedMode();

  uint64_t Revision() const { return rev_; }

 private:
  AppContext& ctx_;
  std::array<bool, kUserColumns> shown_{true, true, true, true, true, true, true};
  std::array<int, kUserColumns> width_{150, 150, 150, 100, 100, 100, 75};
  int current_key_ = 5;
  bool direction_ = true;
  std::vector<UserRow> rows_;
  std::vector<size_t> selection_;
  uint64_t rev_ = 0;
};

}  // namespace qm::console
