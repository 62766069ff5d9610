/*
 * Reads result rows into text and builds statements with a fixed-size IN list. IdMarkers writes
 * the list of kIdsPerStatement markers, and BindIds fills them from an id vector, starting at a
 * given offset.
 */
#include "qm/db/rows.h"

#include <algorithm>

namespace qm::db {

std::vector<std::vector<std::string>> ReadRows(DbSession& s, std::string_view sql, int columns) {
  std::vector<std::vector<std::string>> out;
  ForEachRow(s, sql, [&](const Row& r) {
    auto& row = out.emplace_back();
    row.reserve(static_cast<size_t>(columns));
    for (int c = 1; c <= columns; ++c) row.emplace_back(r.Text(c));
  });
  return out;
}

std::string IdMarkers() {
  std::string list;
  // The text is "(?), (?), …" with exactly kIdsPerStatement markers, the count BindIds binds.
  for (size_t k = 0; k < kIdsPerStatement; ++k) list += k == 0 ? "(?)" : ", (?)";
  return list;
}

void BindIds(DbSession& s, int marker, const std::vector<uint32_t>& ids, size_t first) {
  for (size_t k = 0; k < kIdsPerStatement; ++k) {
    // Past the end of the ids, the last id is repeated. For example, ids {7,8,9} with four markers
    // bind 7,8,9,9, which matches no extra rows.
    const size_t i = std::min(first + k, ids.size() - 1);
    s.BindInt(marker + static_cast<int>(k), ids[i]);
  }
}

}  // namespace qm::db
