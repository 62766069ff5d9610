/*
 * Writes a laid-out report document as CSV: a heading line, then one line per table row, each
 * ended by CRLF. WriteCsv decides once whether a leading group column is needed and maps every
 * printed column to its table field. It then formats each cell through CsvValue, which writes
 * numbers plainly and dates in year-month-day order and otherwise falls back to the shared
 * FormatValue. CsvField quotes each result only when needed.
 */
#include "qm/report/csv.h"

#include <cstdio>

namespace qm::report {

namespace {

// True only when n ASCII digits start at `from`; a string too short yields false before any
// character is read, so callers may probe positions past the end.
bool IsDigits(std::string_view s, size_t from, size_t n) {
  if (s.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "2024.03.05 14:22:01" or "2024-03-05 14:22:01.000" -> "2024-03-05 14:22:01".
std::string IsoDate(std::string_view s, bool with_time) {
  // Only the digit positions are checked, so any separator at 4 and 7 passes; a value that fails,
  // such as an empty one, is returned unchanged. Example: "2024.03.05 14:22:01.000" with time
  // gives "2024-03-05 14:22:01", the time being the eight characters from 11.
  if (!IsDigits(s, 0, 4) || !IsDigits(s, 5, 2) || !IsDigits(s, 8, 2)) return std::string(s);
  std::string out;
  out.append(s.substr(0, 4)).append("-").append(s.substr(5, 2)).append("-").append(s.substr(8, 2));
  if (with_time && s.size() >= 19 && IsDigits(s, 11, 2)) out.append(" ").append(s.substr(11, 8));
  return out;
}

std::string Plain(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Rounding can print "-0.00" for a value such as -0.001 at two decimals; the sign is dropped
  // when only '-', '0' and '.' remain.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string CsvValue(const Column& c, const Table& t, size_t row, int field) {
  // A negative field marks the "#" column, written as the row's 1-based number.
  if (field < 0) return std::to_string(row + 1);
  switch (c.format) {
    case Format::Number:
      return Plain(t.Number(row, field), c.decimals);
    case Format::Integer:
      return Plain(t.Number(row, field), 0);
    case Format::Hours:
      // Hours stay decimal with four places so a spreadsheet can add them: 1.5 is written 1.5000,
      // not 1:30.
      return Plain(t.Number(row, field), 4);
    case Format::Date:
      return IsoDate(t.Text(row, field), false);
    case Format::DateTime:
      return IsoDate(t.Text(row, field), true);
    case Format::Map:
    case Format::Text:
      break;
  }
  return FormatValue(c, t, row, field);
}

}  // namespace

std::string CsvField(std::string_view v) {
  // Values with no comma, quote, CR or LF pass as they are; others are wrapped in quotes with each
  // inner quote doubled: a"b becomes "a""b".
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void WriteCsv(const Document& doc, std::ostream& out) {
  const ReportDef& def = doc.Def();
  const Table& t = doc.Data();
  int group_field = -1;
  if (def.group) {
    bool shown = false;
    // The group's field is prepended only when no printed column already shows it, and only when
    // the table has that field.
    for (const auto& c : def.columns) shown = shown || c.field == def.group->field;
    if (!shown) group_field = t.Index(def.group->field);
  }
  std::vector<int> fields;
  for (const auto& c : def.columns) fields.push_back(c.field == "#" ? -1 : t.Index(c.field));

  std::string line;
  if (group_field >= 0) line = CsvField(def.group->label);
  for (size_t c = 0; c < def.columns.size(); ++c) {
    if (!line.empty() || c > 0) line += ',';
    line += CsvField(def.columns[c].heading);
  }
  out << line << "\r\n";
  for (size_t r = 0; r < t.Rows(); ++r) {
    line.clear();
    // The group's value takes the first slot even when empty, so every column after it needs a
    // comma.
    if (group_field >= 0) line = CsvField(t.Text(r, group_field));
    for (size_t c = 0; c < def.columns.size(); ++c) {
      if (group_field >= 0 || c > 0) line += ',';
      line += CsvField(CsvValue(def.columns[c], t, r, fields[c]));
    }
    out << line << "\r\n";
  }
}

}  // namespace qm::report
