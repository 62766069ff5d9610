// A report file: a small JSON document that names the report's title, its own query (when the
// console builds none), the query's columns, how rows are folded, sorted, grouped and totalled,
// the printed columns with their formats, and the chart. The files live in the reports folder of
// the installation; README.md there describes every key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::report {

enum class FieldType { Text, Number };
enum class Align { Left, Center, Right };

// How a value is printed.
enum class Format {
  Text,      // as fetched
  Number,    // decimals, thousands grouped: 12,345.68
  Integer,   // 12,346
  Date,      // 05.03.2024 from "2024-03-05..." or "2024.03.05..."
  DateTime,  // 05.03.2024 14:22:01
  Hours,     // hours as h:mm (1.5 -> 1:30)
  Map,       // a value looked up in `map` (e.g. 0/1 -> "Active"/"Closed")
};

enum class Aggregate { None, Sum, Count };

struct Field {
  std::string name;
  FieldType type = FieldType::Text;
};

// A field computed from numeric fields of the same row: "data + senddata", "data - usage".
struct Derived {
  std::string name;
  std::vector<std::pair<std::string, int>> terms;  // field, +1 or -1
};

struct Column {
  std::string field;  // a query field, a derived field, or "#" for the row's number
  std::string heading;
  double width = 1;  // share of the printable width
  Align align = Align::Left;
  Format format = Format::Text;
  int decimals = 2;
  std::vector<std::pair<std::string, std::string>> map;  // Format::Map
  Aggregate total = Aggregate::None;                     // in subtotals and the grand total
};

struct SortKey {
  std::string field;
  bool descending = false;
};

// Rows folded into one per distinct key: the key fields keep their first value, `sum` fields are
// added up, `count` (when named) becomes a new numeric field holding the number of rows folded.
struct Summary {
  std::vector<std::string> by;
  std::vector<std::string> sum;
  std::string count;
};

struct Group {
  std::string field;  // rows with equal values in a run form one group (the order decides)
  // "{username}  [{ip_addr}]": fields of the group's first row; a bracketed part that only
  // repeats the text before it is left out (a station named by its address).
  std::string header;
  std::string footer = "Total";
  std::string label;  // heading of the group's field in the CSV export (default: the field)
  bool subtotals = true;
  // Keep only the `top` groups with the greatest sum of `top_by`, largest first (0: all).
  int top = 0;
  std::string top_by;
};

enum class ChartKind { None, Bar, StackedBar, Line };

struct Chart {
  ChartKind kind = ChartKind::None;
  std::string title;
  std::string category;             // one bar or point per distinct value (per day for dates)
  std::vector<std::string> series;  // numeric fields summed per category
  std::vector<std::string> labels;  // legend names of the series
  std::string axis;                 // value axis title
  Format category_format = Format::Text;
  bool sort_categories = false;  // ascending (days in order); else first appearance
  bool horizontal = false;       // bars run left to right, the first category at the top
  double height = 250;           // points
};

struct ReportDef {
  std::string file;  // path it was read from
  std::string title;
  std::string subtitle;
  std::string query;  // the report's own query; empty: the console always builds one
  std::vector<Field> fields;
  std::vector<Derived> derived;
  std::optional<Summary> summary;
  std::vector<SortKey> sort;
  std::optional<Group> group;
  int limit = 0;  // keep the first N rows (0: all)
  std::vector<Column> columns;
  bool grand_total = true;
  std::string grand_total_label = "Grand total";
  std::string empty_text = "Nothing to report: no rows for this report and period.";
  Chart chart;
  bool landscape = false;

  // Index of a field in the prepared table (query fields, the summary's count, then derived
  // fields), or -1.
  int FieldIndex(std::string_view name) const;
  std::vector<std::string> TableFields() const;
  bool IsNumeric(std::string_view name) const;
};

struct LoadResult {
  std::optional<ReportDef> def;
  std::string error;  // "file: what is wrong" when def is empty
};

LoadResult ParseReport(std::string_view json_text, std::string_view file_name);
LoadResult LoadReport(const std::string& path);

}  // namespace qm::report
