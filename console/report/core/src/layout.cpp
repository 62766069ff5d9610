/*
 * Turns a report definition and its prepared Table into a paginated Document, then into draw
 * commands. The constructor splits the printable width among the columns by weight, sums group and
 * grand totals, aggregates the chart data and lays the rows out as bands on pages, in that order,
 * because pagination reads the groups and the chart categories found earlier. Render converts one
 * page's bands, plus a page foot, into DrawItems (text, rules, shading, a chart box) for a
 * painter. The formatting helpers turn raw cell values into the strings shown in cells, totals and
 * chart categories. FirstPageCapacity and FirstPageIsEarly let a caller lay out the first page
 * from a short fetch.
 */
#include "qm/report/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace qm::report {

namespace {

// The inset is applied on both sides, so text in a column gets col_w minus twice this value.
constexpr double kPad = 3;  // text inset in a column

// Too short a string gives false, so a caller's negated check for "not a digit" also passes past
// the end; FormatDate's other checks still require ten characters.
bool IsDigits(std::string_view s, size_t from, size_t n) {
  if (s.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "{name}" in a template replaced by the field's text in `row`.
std::string Fill(const std::string& tmpl, const Table& t, size_t row) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // A '{' with no later '}', or whose name is not a field, is copied as is: with field host =
    // "a", "Host {host} {x}" becomes "Host a {x}".
    if (tmpl[i] == '{') {
      const size_t close = tmpl.find('}', i);
      if (close != std::string::npos) {
        // The name runs to the first '}' after the brace.
        const int f = t.Index(std::string_view(tmpl).substr(i + 1, close - i - 1));
        if (f >= 0) {
          out += t.Text(row, f);
          i = close;
          continue;
        }
      }
    }
    out += tmpl[i];
  }
  return out;
}

}  // namespace

// Only width and height are swapped for landscape; the margins stay as in the default geometry.
PageGeometry PageGeometry::A4(bool landscape) {
  PageGeometry g;
  if (landscape) std::swap(g.width, g.height);
  return g;
}

// Example with 2 decimals and grouping: 1234567.891 gives "1234567.89"; commas go in at 4 and then
// at 1, giving "1,234,567.89".
std::string FormatNumber(double value, int decimals, bool grouped) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // "-0.00" reads as a loss where there is none.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  if (!grouped) return s;
  const size_t start = s[0] == '-' ? 1 : 0;
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  // Grouping starts at the decimal point and never passes the sign: "-1234" has start 1 and end 5,
  // so a single comma goes in at 2, giving "-1,234".
  for (size_t i = end; i > start + 3;) {
    i -= 3;
    s.insert(i, 1, ',');
  }
  return s;
}

std::string FormatHours(double hours) {
  // Hours are rounded to whole minutes before splitting: -1.5 gives 90 minutes and "-1:30", and
  // 2.9999 gives "3:00". The sign is shown only when at least one minute remains, so -0.001 gives
  // "0:00".
  const long long minutes = std::llround(std::fabs(hours) * 60.0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld:%02lld", hours < 0 && minutes > 0 ? "-" : "", minutes / 60,
                minutes % 60);
  return buf;
}

// Anything that is not four digits, a non-digit, two digits, a non-digit and two digits is
// returned unchanged; a match is rewritten as day.month.year.
std::string FormatDate(std::string_view s, bool with_time) {
  // Dates come as "2024-03-05" (ODBC), "2024-03-05 14:22:01[.000]" or "2024.03.05 14:22:01".
  if (!IsDigits(s, 0, 4) || IsDigits(s, 4, 1) || !IsDigits(s, 5, 2) || IsDigits(s, 7, 1) ||
      !IsDigits(s, 8, 2))
    return std::string(s);
  std::string out;
  out.append(s.substr(8, 2)).append(".").append(s.substr(5, 2)).append(".").append(s.substr(0, 4));
  // The time is added only when asked for and when hour, minute and second are digits; any
  // fraction is dropped. Example: "2024-03-05 14:22:01.000" gives "05.03.2024 14:22:01".
  if (with_time && s.size() >= 19 && IsDigits(s, 11, 2) && IsDigits(s, 14, 2) && IsDigits(s, 17, 2))
    out.append(" ").append(s.substr(11, 8));
  return out;
}

// A negative field is the "#" column and shows the 1-based row number, so row 0 prints "1".
std::string FormatValue(const Column& c, const Table& t, size_t row, int field) {
  if (field < 0) return std::to_string(row + 1);
  const bool numeric = t.Numeric(field);
  switch (c.format) {
    case Format::Number:
      return FormatNumber(t.Number(row, field), c.decimals);
    case Format::Integer:
      return FormatNumber(t.Number(row, field), 0);
    case Format::Hours:
      return FormatHours(t.Number(row, field));
    case Format::Date:
      return FormatDate(t.Text(row, field), false);
    case Format::DateTime:
      return FormatDate(t.Text(row, field), true);
    // A Map column shows the value of the first pair whose key equals the cell text exactly, and
    // the text itself when no pair matches.
    case Format::Map: {
      const std::string key = t.Text(row, field);
      for (const auto& [k, v] : c.map)
        if (k == key) return v;
      return key;
    }
    case Format::Text:
      break;
  }
  // A plain text column prints numeric fields through Text (%.15g) and text fields as stored.
  return numeric ? t.Text(row, field) : t.RawText(row, field);
}

Document::Document(const ReportDef& def, Table table, ReportContext context, bool complete)
    : def_(def),
      table_(std::move(table)),
      ctx_(std::move(context)),
      complete_(complete),
      geo_(PageGeometry::A4(def.landscape)) {
  // Column widths are relative weights: widths 1, 1 and 2 on a printable width of 400 give columns
  // of 100, 100 and 200, placed one after another from the left margin.
  double total_weight = 0;
  for (const auto& c : def_.columns) total_weight += c.width;
  double x = geo_.margin_left;
  for (const auto& c : def_.columns) {
    // The "#" column gets field -1, which FormatValue prints as a row number and Totals never
    // sums.
    col_field_.push_back(c.field == "#" ? -1 : table_.Index(c.field));
    const double w = geo_.PrintableWidth() * c.width / total_weight;
    col_x_.push_back(x);
    col_w_.push_back(w);
    x += w;
  }
  if (def_.group) group_field_ = table_.Index(def_.group->field);
  // Totals has to come before Paginate, which reads groups_ and row_group_; BuildChart too,
  // because the chart band is placed only when categories exist.
  Totals();
  BuildChart();
  Paginate();
}

// A group is a run of consecutive rows with the same group text, not a distinct value: group texts
// A, A, B, A make three groups. Sum columns add the field's number, Count columns add 1 per row.
void Document::Totals() {
  const size_t cols = def_.columns.size();
  grand_.assign(cols, 0.0);
  auto add = [&](std::vector<double>& totals, size_t row) {
    for (size_t c = 0; c < cols; ++c) {
      const Column& col = def_.columns[c];
      if (col.total == Aggregate::Sum && col_field_[c] >= 0)
        totals[c] += table_.Number(row, col_field_[c]);
      else if (col.total == Aggregate::Count)
        totals[c] += 1;
    }
  };
  // row_group_ maps each row to its group, for Paginate and for row striping in RenderBand.
  if (group_field_ >= 0) row_group_.resize(table_.Rows());
  for (size_t r = 0; r < table_.Rows(); ++r) {
    if (group_field_ >= 0) {
      if (groups_.empty() ||
          table_.Text(r, group_field_) != table_.Text(groups_.back().first_row, group_field_))
        groups_.push_back({static_cast<uint32_t>(r), 0, std::vector<double>(cols, 0.0)});
      ++groups_.back().rows;
      add(groups_.back().totals, r);
      row_group_[r] = static_cast<uint32_t>(groups_.size() - 1);
    }
    // Grand totals take every row, grouped or not.
    add(grand_, r);
  }
}

// Sums each series per category text, with categories in the order they first appear, optionally
// sorts them by raw text, and formats the labels last. Series are named by their label when one is
// given, else by field name.
void Document::BuildChart() {
  const report::Chart& c = def_.chart;
  if (c.kind == ChartKind::None) return;
  chart_.kind = c.kind;
  chart_.horizontal = c.horizontal;
  chart_.title = c.title;
  chart_.axis = c.axis;
  const int cat = table_.Index(c.category);
  std::vector<int> series;
  for (const auto& s : c.series) series.push_back(table_.Index(s));
  std::map<std::string, size_t> index;
  std::vector<std::string> raw;
  std::vector<std::vector<double>> values(series.size());
  const bool by_day = c.category_format == Format::Date;
  for (size_t r = 0; r < table_.Rows(); ++r) {
    // Dates with a time of day fall on their day.
    std::string key = table_.Text(r, cat);
    // Truncating to ten characters merges "2024-03-05 09:00" and "2024-03-05 17:30" into one day.
    if (by_day && key.size() > 10) key.resize(10);
    // A new key gets the next slot, and every series gains a zero for it, so all value vectors
    // stay as long as raw.
    auto [it, fresh] = index.emplace(key, raw.size());
    if (fresh) {
      raw.push_back(key);
      for (auto& v : values) v.push_back(0.0);
    }
    for (size_t s = 0; s < series.size(); ++s) values[s][it->second] += table_.Number(r, series[s]);
  }
  std::vector<size_t> order(raw.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting happens on raw keys before formatting, so ISO dates sort by date; "05.03.2024" text
  // would not.
  if (c.sort_categories)
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return raw[a] < raw[b]; });
  for (size_t i : order) {
    switch (c.category_format) {
      case Format::Date:
        chart_.categories.push_back(FormatDate(raw[i], false));
        break;
      case Format::DateTime:
        chart_.categories.push_back(FormatDate(raw[i], true));
        break;
      default:
        chart_.categories.push_back(raw[i]);
        break;
    }
  }
  chart_.values.assign(series.size(), {});
  for (size_t s = 0; s < series.size(); ++s) {
    for (size_t i : order) chart_.values[s].push_back(values[s][i]);
    std::string name = s < c.labels.size() ? c.labels[s] : c.series[s];
    chart_.series_names.push_back(std::move(name));
  }
}

// Counts whole rows that fit under the title, info line, gap, headings and any subtitle, above the
// footer. With 700 points of room and rows of 14, that is 50 rows; no room gives 0.
size_t Document::FirstPageCapacity(const ReportDef& def) {
  const PageGeometry g = PageGeometry::A4(def.landscape);
  const Metrics m;
  double room = g.height - g.margin_top - g.margin_bottom - m.footer;
  room -= m.title + m.info + m.header_gap + m.headings;
  if (!def.subtitle.empty()) room -= m.subtitle;
  return room <= 0 ? 0 : static_cast<size_t>(room / m.row);
}

// True only when no step needs the whole result first (folding, sorting, limiting, picking top
// groups, a chart), so the first rows fetched are the first rows shown.
bool Document::FirstPageIsEarly(const ReportDef& def) {
  return !def.summary && def.sort.empty() && def.limit == 0 && !(def.group && def.group->top > 0) &&
         def.chart.kind == ChartKind::None;
}

// Walks the rows and stacks bands down the page from the top margin. A band that would cross the
// bottom line starts a new page, which begins with a running head and the column headings.
void Document::Paginate() {
  const double bottom = geo_.height - geo_.margin_bottom - m_.footer;
  double y = geo_.margin_top;
  pages_.emplace_back();
  auto add = [&](BandKind kind, double h, uint32_t row = 0, bool continued = false) {
    pages_.back().bands.push_back({kind, y, h, row, continued});
    y += h;
  };
  auto new_page = [&] {
    pages_.emplace_back();
    y = geo_.margin_top;
    add(BandKind::RunningHead, m_.running_head);
    add(BandKind::Headings, m_.headings);
  };

  // Must match what RenderBand draws for the report header: title, info line and gap, plus a line
  // each for subtitle and filter when present.
  double header = m_.title + m_.info + m_.header_gap;
  if (!def_.subtitle.empty()) header += m_.subtitle;
  if (!ctx_.filter.empty()) header += m_.info;
  add(BandKind::ReportHeader, header);
  if (chart_.kind != ChartKind::None && !chart_.categories.empty())
    add(BandKind::Chart, def_.chart.height + m_.chart_gap);
  // An empty table gets only the NoData band: no headings, group bands or grand total.
  if (table_.Rows() == 0) {
    add(BandKind::NoData, m_.grand_total);
    return;
  }
  add(BandKind::Headings, m_.headings);

  const bool grouped = group_field_ >= 0;
  for (size_t r = 0; r < table_.Rows(); ++r) {
    const auto row = static_cast<uint32_t>(r);
    const uint32_t g = grouped ? row_group_[r] : 0;
    if (grouped && groups_[g].first_row == row) {
      // A group heading is never left alone at the foot of a page.
      if (y + m_.group_header + m_.row > bottom) new_page();
      add(BandKind::GroupHeader, m_.group_header, g);
    }
    // A group split across pages repeats its heading, marked continued, at the top of the new
    // page.
    if (y + m_.row > bottom) {
      new_page();
      if (grouped) add(BandKind::GroupHeader, m_.group_header, g, true);
    }
    add(BandKind::Row, m_.row, row);
    // The last row of a group is first_row + rows - 1: a group starting at 5 with 3 rows ends at
    // 7.
    if (grouped && groups_[g].first_row + groups_[g].rows == row + 1) {
      if (def_.group->subtotals) {
        // A subtotal that does not fit moves on with a continued heading above it, so it never
        // stands on a page without its group's name.
        if (y + m_.group_footer > bottom) {
          new_page();
          add(BandKind::GroupHeader, m_.group_header, g, true);
        }
        add(BandKind::GroupFooter, m_.group_footer, g);
      }
      // The gap between groups only advances y; it has no band of its own.
      y += m_.group_gap;
    }
  }
  if (def_.grand_total) {
    if (y + m_.grand_total > bottom) new_page();
    add(BandKind::GrandTotal, m_.grand_total);
  }
}

std::string Document::Cell(size_t row, size_t column) const {
  return FormatValue(def_.columns[column], table_, row, col_field_[column]);
}

// None gives an empty string, which cells skips; Count is always a whole number. Sum follows the
// column format: Hours as h:mm, Integer without decimals, anything else with the column's
// decimals.
std::string Document::TotalCell(const std::vector<double>& totals, size_t column) const {
  const Column& c = def_.columns[column];
  switch (c.total) {
    case Aggregate::None:
      return {};
    case Aggregate::Count:
      return FormatNumber(totals[column], 0);
    case Aggregate::Sum:
      break;
  }
  if (c.format == Format::Hours) return FormatHours(totals[column]);
  if (c.format == Format::Integer) return FormatNumber(totals[column], 0);
  return FormatNumber(totals[column], c.decimals);
}

std::string Document::GroupHeaderText(uint32_t group) const {
  std::string s = Fill(def_.group->header, table_, groups_[group].first_row);
  // "10.0.0.21  [10.0.0.21]" says the same twice.
  const size_t open = s.rfind('[');
  if (open != std::string::npos && s.back() == ']') {
    const std::string inner = s.substr(open + 1, s.size() - open - 2);
    size_t end = open;
    while (end > 0 && s[end - 1] == ' ') --end;
    if (!inner.empty() && s.compare(0, end, inner) == 0) s.resize(end);
  }
  return s;
}

std::vector<DrawItem> Document::Render(int page) const {
  std::vector<DrawItem> out;
  // A page number out of range gives an empty list.
  if (page < 0 || page >= PageCount()) return out;
  for (const Band& b : PageAt(page).bands) RenderBand(b, page, out);
  // Page foot: when it was printed, and where this page stands.
  const double fy = geo_.height - geo_.margin_bottom - m_.footer + 4;
  const double w = geo_.PrintableWidth();
  out.push_back(
      {DrawItem::Rule, geo_.margin_left, fy, w, 0, {}, 0, false, false, Align::Left, 0.4, 140});
  std::string left = def_.title;
  if (!ctx_.printed_at.empty()) left += "  \xC2\xB7  printed " + ctx_.printed_at;
  out.push_back({DrawItem::Text, geo_.margin_left, fy + 2, w * 0.7, m_.footer - 4, left, 7.5, false,
                 false, Align::Left, 0, 90});
  std::string where = "Page " + std::to_string(page + 1);
  // "of N" appears only for a complete document; a first-page-only document does not know how many
  // pages will follow.
  if (complete_) where += " of " + std::to_string(PageCount());
  out.push_back({DrawItem::Text, geo_.margin_left + w * 0.7, fy + 2, w * 0.3, m_.footer - 4, where,
                 7.5, false, false, Align::Right, 0, 90});
  return out;
}

void Document::RenderBand(const Band& b, int page, std::vector<DrawItem>& out) const {
  (void)page;
  const double left = geo_.margin_left;
  const double width = geo_.PrintableWidth();
  auto text = [&](double x, double y, double w, double h, std::string s, double size, bool bold,
                  Align align, int gray = 0, bool italic = false) {
    out.push_back({DrawItem::Text, x, y, w, h, std::move(s), size, bold, italic, align, 0, gray});
  };
  auto rule = [&](double x, double y, double w, double lw, int gray = 0) {
    out.push_back({DrawItem::Rule, x, y, w, 0, {}, 0, false, false, Align::Left, lw, gray});
  };
  auto shade = [&](double x, double y, double w, double h, int gray) {
    out.push_back({DrawItem::Shade, x, y, w, h, {}, 0, false, false, Align::Left, 0, gray});
  };
  auto cells = [&](double y, double h, auto&& cell_text, bool bold) {
    for (size_t c = 0; c < def_.columns.size(); ++c) {
      std::string s = cell_text(c);
      if (s.empty()) continue;
      text(col_x_[c] + kPad, y, col_w_[c] - 2 * kPad, h, std::move(s), m_.font, bold,
           def_.columns[c].align);
    }
  };
  // Subtotal and grand-total lines: the label left of the first total column.
  auto totals_line = [&](double y, double h, const std::vector<double>& totals,
                         const std::string& label) {
    // The totals label fills the space from the left margin to the first total column: columns at
    // 40, 140 and 240 with totals from the third give a label 200 wide. Without any total column
    // the label spans the full width; when the first column itself totals, no label is drawn.
    size_t first_total = def_.columns.size();
    for (size_t c = 0; c < def_.columns.size(); ++c)
      if (def_.columns[c].total != Aggregate::None) {
        first_total = c;
        break;
      }
    const double label_w = first_total == def_.columns.size() ? width : col_x_[first_total] - left;
    if (first_total > 0)
      text(left + kPad, y, label_w - 2 * kPad, h, label, m_.font, true, Align::Left);
    cells(
        y, h, [&](size_t c) { return TotalCell(totals, c); }, true);
  };

  double y = b.y;
  switch (b.kind) {
    case BandKind::ReportHeader: {
      text(left, y, width, m_.title, def_.title, m_.title_font, true, Align::Left);
      y += m_.title;
      if (!def_.subtitle.empty()) {
        text(left, y, width, m_.subtitle, def_.subtitle, m_.subtitle_font, false, Align::Left, 70,
             true);
        y += m_.subtitle;
      }
      text(left, y, width * 0.65, m_.info, ctx_.period, m_.font, true, Align::Left, 30);
      if (!ctx_.printed_at.empty())
        text(left + width * 0.65, y, width * 0.35, m_.info, "Printed " + ctx_.printed_at, m_.font,
             false, Align::Right, 70);
      y += m_.info;
      if (!ctx_.filter.empty()) {
        text(left, y, width, m_.info, ctx_.filter, m_.font, false, Align::Left, 30);
        y += m_.info;
      }
      rule(left, y + 3, width, 1.2);
      break;
    }
    case BandKind::Chart:
      out.push_back({DrawItem::ChartBox, left, y + 2, width, def_.chart.height, def_.chart.title,
                     m_.font, false, false, Align::Left, 0, 0});
      break;
    case BandKind::RunningHead:
      text(left, y, width * 0.6, m_.running_head - 4, def_.title, 9, true, Align::Left);
      text(left + width * 0.6, y, width * 0.4, m_.running_head - 4, ctx_.period, 7.5, false,
           Align::Right, 70);
      rule(left, y + m_.running_head - 3, width, 0.6, 90);
      break;
    case BandKind::Headings:
      shade(left, y + 1, width, m_.headings - 2, 228);
      for (size_t c = 0; c < def_.columns.size(); ++c)
        text(col_x_[c] + kPad, y + 1, col_w_[c] - 2 * kPad, m_.headings - 2,
             def_.columns[c].heading, m_.heading_font, true, def_.columns[c].align);
      rule(left, y + m_.headings - 1, width, 0.8);
      break;
    case BandKind::GroupHeader: {
      std::string s = GroupHeaderText(b.row);
      if (b.continued) s += "  (continued)";
      text(left + kPad, y + 4, width - 2 * kPad, m_.group_header - 5, std::move(s), 9.5, true,
           Align::Left, 0, b.continued);
      rule(left, y + m_.group_header - 1, width, 0.4, 150);
      break;
    }
    case BandKind::Row: {
      const bool grouped = group_field_ >= 0;
      // Striping counts from the group's first row, so every group starts unshaded: in a group
      // starting at row 5, rows 6 and 8 are shaded.
      const size_t n = grouped ? b.row - groups_[row_group_[b.row]].first_row : b.row;
      if (n % 2 == 1) shade(left, y, width, m_.row, 244);
      cells(
          y, m_.row, [&](size_t c) { return Cell(b.row, c); }, false);
      break;
    }
    case BandKind::GroupFooter: {
      // For group bands the band's row field holds the group index, not a table row.
      const GroupInfo& g = groups_[b.row];
      rule(left, y + 1, width, 0.5, 110);
      // The footer label comes from the group footer template, filled from the group's first row.
      totals_line(y + 2, m_.group_footer - 3, g.totals,
                  Fill(def_.group->footer, table_, g.first_row));
      break;
    }
    case BandKind::GrandTotal:
      rule(left, y + 2, width, 0.8);
      rule(left, y + 4, width, 0.8);
      totals_line(y + 5, m_.grand_total - 6, grand_, def_.grand_total_label);
      break;
    case BandKind::NoData:
      text(left, y + 4, width, m_.grand_total - 4, def_.empty_text, 9.5, false, Align::Left, 60,
           true);
      break;
  }
}

}  // namespace qm::report
