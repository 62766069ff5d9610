// The group list of the main window (`CAdministratorViewGrp`) without its widget.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qm/console/context.h"
#include "qm/console/user_list.h"

namespace qm::console {

struct GroupRow {
  int group_id = 0;
  std::string name, description;
  int access_image = kImgAllowed;
};

inline constexpr size_t kMaxGroupRows = 500;

class GroupListModel {
 public:
  explicit GroupListModel(AppContext& ctx) : ctx_(ctx) {}

  void FillGroups();
  const std::vector<GroupRow>& Rows() const { return rows_; }
  size_t Hidden() const { return hidden_; }

  // Single selection; cleared when the list loses the focus.
  void Select(std::optional<size_t> row);
  std::optional<size_t> Selection() const { return selection_; }
  std::optional<int> SelectedId() const;
  int SelectedMode();

  uint64_t Revision() const { return rev_; }

 private:
  AppContext& ctx_;
  std::vector<GroupRow> rows_;
  std::optional<size_t> selection_;
  size_t hidden_ = 0;
  uint64_t rev_ = 0;
};

}  // namespace qm::console
