// Pages of a report. Layout walks the prepared rows once and cuts them into pages of bands
// (report header, chart, column headings, group headers, rows, subtotals, grand total); a page
// turns into draw items (texts in boxes, rules, the chart's box) only when it is shown or
// printed, so a report of thousands of pages is laid out in a moment. Units are points (1/72
// inch) on an A4 sheet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm/report/definition.h"
#include "qm/report/table.h"

namespace qm::report {

struct PageGeometry {
  double width = 595.28, height = 841.89;  // A4 portrait
  double margin_left = 40, margin_right = 40, margin_top = 36, margin_bottom = 36;
  static PageGeometry A4(bool landscape);
  double PrintableWidth() const { return width - margin_left - margin_right; }
};

// Band heights and font sizes, in points.
struct Metrics {
  double title = 30, subtitle = 15, info = 14, header_gap = 10;
  double running_head = 18;
  double headings = 18, row = 13.5, group_header = 19, group_footer = 17, group_gap = 6;
  double grand_total = 20, footer = 16, chart_gap = 12;
  double font = 8.5, heading_font = 8.5, title_font = 17, subtitle_font = 9;
};

// What the printed report says about how it was made.
struct ReportContext {
  std::string period;      // "Period: 01.03.2024 - 07.03.2024" or "All available data"
  std::string filter;      // "Selected users", empty for all
  std::string printed_at;  // "05.03.2024 14:22"
};

struct ChartData {
  ChartKind kind = ChartKind::None;
  bool horizontal = false;
  std::string title, axis;
  std::vector<std::string> categories;  // formatted
  std::vector<std::string> series_names;
  std::vector<std::vector<double>> values;  // per series, one per category
};

enum class BandKind {
  ReportHeader,
  Chart,
  RunningHead,  // title and period at the top of every page after the first
  Headings,
  GroupHeader,
  Row,
  GroupFooter,
  GrandTotal,
  NoData,
};

struct Band {
  BandKind kind;
  double y = 0, height = 0;
  uint32_t row = 0;        // Row: the table row; GroupHeader/GroupFooter: the group
  bool continued = false;  // GroupHeader repeated on a new page
};

struct Page {
  std::vector<Band> bands;
};

struct GroupInfo {
  uint32_t first_row = 0, rows = 0;
  std::vector<double> totals;  // per column (0 where the column has no total)
};

struct DrawItem {
  enum Kind { Text, Rule, Shade, ChartBox } kind = Text;
  double x = 0, y = 0, w = 0, h = 0;
  std::string text;
  double font = 8.5;
  bool bold = false, italic = false;
  Align align = Align::Left;
  double line_width = 0.5;  // Rule
  int gray = 0;             // 0 black .. 255 white (texts, rules, shades)
};

class Document {
 public:
  // The whole table; `complete` false when it holds only the first rows of a longer result (the
  // early first page): then only page 1 may be shown, and its page count is not known.
  Document(const ReportDef& def, Table table, ReportContext context, bool complete = true);

  const ReportDef& Def() const { return def_; }
  const Table& Data() const { return table_; }
  const ReportContext& Context() const { return ctx_; }
  const PageGeometry& Geometry() const { return geo_; }
  const Metrics& Sizes() const { return m_; }
  bool Complete() const { return complete_; }

  int PageCount() const { return static_cast<int>(pages_.size()); }
  const Page& PageAt(int index) const { return pages_.at(static_cast<size_t>(index)); }
  const std::vector<GroupInfo>& Groups() const { return groups_; }
  const std::vector<double>& GrandTotals() const { return grand_; }
  const ChartData& Chart() const { return chart_; }

  // Texts, rules and the chart box of a page (0-based), in points.
  std::vector<DrawItem> Render(int page) const;
  // Left edges and widths of the columns.
  const std::vector<double>& ColumnX() const { return col_x_; }
  const std::vector<double>& ColumnW() const { return col_w_; }

  // How many data rows the first page can hold at most (for the early first page).
  static size_t FirstPageCapacity(const ReportDef& def);
  // True when the first page does not depend on rows beyond it: no folding, sorting, limits,
  // top groups or chart.
  static bool FirstPageIsEarly(const ReportDef& def);

  // A cell as printed.
  std::string Cell(size_t row, size_t column) const;
  std::string TotalCell(const std::vector<double>& totals, size_t column) const;

 private:
  void Paginate();
  void Totals();
  void BuildChart();
  std::string GroupHeaderText(uint32_t group) const;
  void RenderBand(const Band& band, int page, std::vector<DrawItem>& out) const;

  ReportDef def_;
  Table table_;
  ReportContext ctx_;
  bool complete_;
  PageGeometry geo_;
  Metrics m_;
  std::vector<int> col_field_;  // table field of each column (-1: "#")
  std::vector<double> col_x_, col_w_;
  int group_field_ = -1;
  std::vector<GroupInfo> groups_;
  std::vector<uint32_t> row_group_;  // group of each row (when grouped)
  std::vector<double> grand_;
  ChartData chart_;
  std::vector<Page> pages_;
};

// Value formatting shared by the pages and the CSV export.
std::string FormatValue(const Column& column, const Table& table, size_t row, int field);
std::string FormatNumber(double value, int decimals, bool grouped = true);
std::string FormatHours(double hours);
std::string FormatDate(std::string_view stored, bool with_time);

}  // namespace qm::report
