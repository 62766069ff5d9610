/*
 * Holds report rows column by column: one vector of doubles per numeric field and one of strings
 * per text field. Fetch fills a Table from query text, and Prepare then reshapes it in a fixed
 * order: fold into summary rows, add derived fields, sort, keep the top groups, cut to the limit.
 * Reorder is the one way rows are moved or dropped, taking a list of source row indices. Prepare
 * also writes numeric columns directly.
 */
#include "qm/report/table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <unordered_map>

#include "qm/db/rows.h"
#include "qm/db/session.h"

namespace qm::report {

namespace {

// Empty or non-numeric text gives 0. A leading number followed by other text gives that number:
// "12.5 MB" gives 12.5.
double ParseNumber(std::string_view text) {
  if (text.empty()) return 0;
  std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? 0 : v;
}

// Names sort without regard to letter case (as an administrator reads a list), then by their
// bytes so that names differing only in case still form separate runs.
int CompareText(const std::string& a, const std::string& b) {
  // Case-folded comparison decides first, so "apple" sorts before "Banana". When the texts are
  // equal apart from case and length, the bytes decide: "Bob" sorts before "bob".
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

Table::Table(const ReportDef& def) {
  for (const auto& f : def.fields) AddField(f.name, f.type == FieldType::Number);
}

// A new column is sized to the rows already present, so fields can be added after loading. Only
// the vector matching its kind is filled.
void Table::AddField(std::string name, bool numeric) {
  names_.push_back(std::move(name));
  numeric_.push_back(numeric);
  text_.emplace_back();
  num_.emplace_back();
  if (numeric)
    num_.back().resize(rows_);
  else
    text_.back().resize(rows_);
}

int Table::Index(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

// Numbers print with up to 15 significant digits and no trailing zeros: 3.0 gives "3".
std::string Table::Text(size_t row, int field) const {
  if (!Numeric(field)) return RawText(row, field);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", Number(row, field));
  return buf;
}

void Table::Reserve(size_t rows) {
  for (size_t f = 0; f < names_.size(); ++f) {
    if (numeric_[f])
      num_[f].reserve(rows);
    else
      text_[f].reserve(rows);
  }
}

void Table::AppendTexts(const std::vector<std::string_view>& cells) {
  for (size_t f = 0; f < names_.size(); ++f) {
    // Missing cells read as empty, so they become 0 or "".
    const std::string_view cell = f < cells.size() ? cells[f] : std::string_view{};
    if (numeric_[f])
      num_[f].push_back(ParseNumber(cell));
    else
      text_[f].emplace_back(cell);
  }
  ++rows_;
}

// Text cells are moved out of their old position, so each index should appear at most once. The
// row count becomes the length of the order list.
void Table::Reorder(const std::vector<uint32_t>& order) {
  for (size_t f = 0; f < names_.size(); ++f) {
    if (numeric_[f]) {
      std::vector<double> v;
      v.reserve(order.size());
      for (uint32_t r : order) v.push_back(num_[f][r]);
      num_[f] = std::move(v);
    } else {
      std::vector<std::string> v;
      v.reserve(order.size());
      for (uint32_t r : order) v.push_back(std::move(text_[f][r]));
      text_[f] = std::move(v);
    }
  }
  rows_ = order.size();
}

// The session stays locked for the whole fetch. Row columns are 1-based, and the callback stops
// the query once max_rows rows are held; 0 means no limit.
FetchResult Fetch(db::DbSession& session, const ReportDef& def, std::string_view sql,
                  size_t max_rows) {
  FetchResult out{Table(def), false, {}};
  const int n = static_cast<int>(def.fields.size());
  std::vector<std::string_view> cells(static_cast<size_t>(n));
  db::SessionLock lock(session.Mutex());
  db::ForEachRow(session, sql, [&](const db::Row& row) {
    for (int i = 0; i < n; ++i) cells[static_cast<size_t>(i)] = row.Text(i + 1);
    out.table.AppendTexts(cells);
    return max_rows == 0 || out.table.Rows() < max_rows;
  });
  // A statement that fails reads as no row to the rest of the console; a report says why.
  if (out.table.Rows() == 0 && session.LastFailed()) {
    out.failed = true;
    out.error = session.LastError();
  }
  return out;
}

// Trailing blanks and semicolons are removed before LIMIT is added: "SELECT 1;\n" with 5 gives
// "SELECT 1 LIMIT 5".
std::string LimitedSql(std::string_view sql, size_t rows) {
  std::string s(sql);
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == ';'))
    s.pop_back();
  return s + " LIMIT " + std::to_string(rows);
}

Table Prepare(const ReportDef& def, Table t) {
  // Folding: one row per distinct key, in the order keys first appear.
  if (def.summary) {
    const Summary& s = *def.summary;
    std::vector<int> by, sum;
    for (const auto& b : s.by) by.push_back(t.Index(b));
    for (const auto& f : s.sum) sum.push_back(t.Index(f));
    std::unordered_map<std::string, uint32_t> seen;
    std::vector<uint32_t> first;  // first source row of each output row
    std::vector<uint32_t> target(t.Rows());
    std::string key;
    for (size_t r = 0; r < t.Rows(); ++r) {
      key.clear();
      for (int f : by) {
        key += t.Text(r, f);
        // The separator keeps the keys ("ab", "c") and ("a", "bc") apart.
        key += '\x1f';
      }
      auto [it, fresh] = seen.emplace(key, static_cast<uint32_t>(first.size()));
      if (fresh) first.push_back(static_cast<uint32_t>(r));
      target[r] = it->second;
    }
    std::vector<std::vector<double>> sums(sum.size(), std::vector<double>(first.size(), 0.0));
    std::vector<double> counts(first.size(), 0.0);
    for (size_t r = 0; r < t.Rows(); ++r) {
      for (size_t k = 0; k < sum.size(); ++k) sums[k][target[r]] += t.Number(r, sum[k]);
      counts[target[r]] += 1;
    }
    t.Reorder(first);
    // Summed fields are replaced by their totals; every other field keeps the value from the key's
    // first row.
    for (size_t k = 0; k < sum.size(); ++k) t.num_[static_cast<size_t>(sum[k])] = sums[k];
    if (!s.count.empty()) {
      t.AddField(s.count, true);
      t.num_.back() = counts;
    }
  }

  for (const auto& d : def.derived) {
    std::vector<double> v(t.Rows(), 0.0);
    // Each term adds sign times the field, so the terms (in, +1) and (out, -1) give in minus out
    // for each row.
    for (const auto& [name, sign] : d.terms) {
      const int f = t.Index(name);
      for (size_t r = 0; r < t.Rows(); ++r) v[r] += sign * t.Number(r, f);
    }
    t.AddField(d.name, true);
    t.num_.back() = std::move(v);
  }

  if (!def.sort.empty()) {
    std::vector<std::pair<int, bool>> keys;
    for (const auto& k : def.sort) keys.emplace_back(t.Index(k.field), k.descending);
    std::vector<uint32_t> order(t.Rows());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      for (const auto& [f, desc] : keys) {
        int c = 0;
        if (t.Numeric(f)) {
          const double x = t.Number(a, f), y = t.Number(b, f);
          c = x < y ? -1 : (x > y ? 1 : 0);
        } else {
          c = CompareText(t.RawText(a, f), t.RawText(b, f));
        }
        // The first key that differs decides the order. A stable sort keeps rows that are equal on
        // every key in their previous order.
        if (c != 0) return desc ? c > 0 : c < 0;
      }
      return false;
    });
    t.Reorder(order);
  }

  // Runs of consecutive rows with equal group text are ranked by their sum of top_by, highest
  // first, with ties keeping their order. Only the first top runs are kept, each run's rows
  // staying together.
  if (def.group && def.group->top > 0) {
    const int g = t.Index(def.group->field);
    const int by = t.Index(def.group->top_by);
    struct Run {
      uint32_t first, rows;
      double total;
    };
    std::vector<Run> runs;
    for (size_t r = 0; r < t.Rows(); ++r) {
      if (runs.empty() || t.Text(r, g) != t.Text(runs.back().first, g))
        runs.push_back({static_cast<uint32_t>(r), 0, 0});
      ++runs.back().rows;
      runs.back().total += t.Number(r, by);
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.total > b.total; });
    if (runs.size() > static_cast<size_t>(def.group->top))
      runs.resize(static_cast<size_t>(def.group->top));
    std::vector<uint32_t> order;
    for (const auto& run : runs)
      for (uint32_t i = 0; i < run.rows; ++i) order.push_back(run.first + i);
    t.Reorder(order);
  }

  // The first limit rows are kept, after sorting and top-group selection.
  if (def.limit > 0 && t.Rows() > static_cast<size_t>(def.limit)) {
    std::vector<uint32_t> order(static_cast<size_t>(def.limit));
    std::iota(order.begin(), order.end(), 0u);
    t.Reorder(order);
  }
  return t;
}

}  // namespace qm::report
