// The rows of a report: fetched as text from the query, numeric fields parsed once, then
// prepared by the report file (derived fields, folding, sorting, top groups, row limit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qm/report/definition.h"

namespace qm::db {
class DbSession;
}

namespace qm::report {

// Column-wise storage: 365,000 rows of five fields take a few tens of megabytes.
class Table {
 public:
  Table() = default;
  explicit Table(const ReportDef& def);

  size_t Rows() const { return rows_; }
  size_t Fields() const { return names_.size(); }
  const std::vector<std::string>& Names() const { return names_; }
  int Index(std::string_view name) const;
  bool Numeric(int field) const { return numeric_[static_cast<size_t>(field)]; }

  // Text of any field (numbers with up to 15 significant digits).
  std::string Text(size_t row, int field) const;
  const std::string& RawText(size_t row, int field) const {
    return text_[static_cast<size_t>(field)][row];
  }
  double Number(size_t row, int field) const { return num_[static_cast<size_t>(field)][row]; }

  // Appends a row of texts in field order; numeric fields are parsed ("" reads as 0).
  void AppendTexts(const std::vector<std::string_view>& cells);
  void Reserve(size_t rows);

  // Keeps the rows named by `order`, in that order (indices may not repeat).
  void Reorder(const std::vector<uint32_t>& order);

 private:
  friend Table Prepare(const ReportDef& def, Table raw);
  void AddField(std::string name, bool numeric);

  std::vector<std::string> names_;
  std::vector<bool> numeric_;
  // Per field: text cells (text fields) or numbers (numeric fields); the other vector is empty.
  std::vector<std::vector<std::string>> text_;
  std::vector<std::vector<double>> num_;
  size_t rows_ = 0;
};

// Runs `sql` on the session (through its dialect) and reads at most `max_rows` rows (0: all) into
// a table of the report's query fields. `failed` tells a statement the database refused.
struct FetchResult {
  Table table;
  bool failed = false;
  std::string error;
};
FetchResult Fetch(db::DbSession& session, const ReportDef& def, std::string_view sql,
                  size_t max_rows = 0);

// Derived fields, then the summary, the sort, the top groups and the row limit.
Table Prepare(const ReportDef& def, Table raw);

// `sql` limited to its first `rows` rows (both databases understand LIMIT).
std::string LimitedSql(std::string_view sql, size_t rows);

}  // namespace qm::report
