#include "qm/db/rows.h"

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

}  // namespace qm::db
