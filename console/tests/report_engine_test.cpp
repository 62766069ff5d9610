// The report engine without a database: report files, the preparation of rows, pages (groups,
// subtotals, page breaks, the early first page) and the CSV export; and the sixteen files of the
// catalogue against their queries.
#include <gtest/gtest.h>

#include <sstream>

#include "qm/console/reports.h"
#include "qm/db/testdb.h"
#include "qm/report/csv.h"
#include "qm/report/layout.h"
#include "qm/report/run.h"

namespace qm::report {
namespace {

// Parses a report from JSON text. A parse error fails the test with its message and returns an
// empty definition, so the test can go on.
ReportDef Def(const std::string& json) {
  LoadResult r = ParseReport(json, "test.rpt");
  EXPECT_TRUE(r.def) << r.error;
  return r.def ? *r.def : ReportDef{};
}

// Builds a table for the definition with one row per inner vector, each cell given as text in
// field order.
Table Rows(const ReportDef& def, const std::vector<std::vector<std::string>>& rows) {
  Table t(def);
  for (const auto& r : rows) {
    std::vector<std::string_view> cells(r.begin(), r.end());
    t.AppendTexts(cells);
  }
  return t;
}

TEST(ReportFile, MistakesAreNamed) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Each case pairs a broken report with a piece of the error it must give. The match is by
  // substring, so the message may hold more, such as the file name in front of a JSON parse error.
  const Case cases[] = {
      {"{", "test.rpt: [json.exception.parse_error"},
      {R"({"title": "T", "fields": ["a"], "columns": [{"field": "a"}], "colums": []})",
       "unknown key \"colums\""},
      {R"({"title": "T", "columns": [{"field": "a"}]})", "fields must list"},
      {R"({"title": "T", "fields": ["a"], "columns": [{"field": "b"}]})", "no field \"b\""},
      {R"({"title": "T", "fields": ["a"], "columns": [{"field": "a", "total": "sum"}]})",
       "\"a\" is not a number field"},
      {R"({"title": "T", "fields": ["a", "a"], "columns": [{"field": "a"}]})", "named twice"},
      {R"({"title": "T", "fields": ["a:number"], "derived": {"t": "a +"},
           "columns": [{"field": "t"}]})",
       "incomplete expression"},
      {R"({"title": "T", "fields": ["a"], "summary": {"by": ["a"], "sum": ["a"]},
           "columns": [{"field": "a"}]})",
       "summary.sum: \"a\" is not a number field"},
      {R"({"title": "T", "fields": ["a", "n:number"], "group": {"by": "a", "top": 3},
           "columns": [{"field": "a"}]})",
       "group.top needs group.top_by"},
      {R"({"title": "T", "fields": ["a", "n:number"], "columns": [{"field": "a"}],
           "chart": {"kind": "pie", "category": "a", "series": ["n"]}})",
       "chart.kind must be"},
      {R"({"title": "T", "fields": ["a", "n:number"], "columns": [{"field": "a",
           "format": "map"}]})",
       "format map needs a map"},
  };
  for (const Case& c : cases) {
    const LoadResult r = ParseReport(c.json, "test.rpt");
    EXPECT_FALSE(r.def) << c.json;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  // A file that cannot be opened gives a "cannot open" error instead of a definition.
  EXPECT_NE(LoadReport("/nonexistent/x.rpt").error.find("cannot open"), std::string::npos);
}

// Columns between SELECT and FROM, at the top level of the select list.
size_t SelectColumns(std::string_view sql) {
  // Only top-level commas are counted, so "SELECT a, f(b, c), d FROM t" gives 3. Without " FROM ",
  // find returns npos and the whole text is scanned.
  const size_t from = sql.find(" FROM ");
  size_t n = 1;
  int depth = 0;
  for (size_t i = 0; i < from; ++i) {
    if (sql[i] == '(') ++depth;
    if (sql[i] == ')') --depth;
    if (sql[i] == ',' && depth == 0) ++n;
  }
  return n;
}

TEST(ReportFile, EveryReportOfTheCatalogueNamesTheColumnsOfItsQuery) {
  for (const console::ReportEntry& e : console::ReportCatalogue()) {
    const LoadResult r = LoadReport(db::testing::SourcePath("reports/" + std::string(e.file)));
    ASSERT_TRUE(r.def) << r.error;
    // A catalogue title may end in spaces, as "Traffic (Summary) " does, so they are cut before
    // comparing. An all-space title compares as empty, because npos + 1 is 0.
    EXPECT_EQ(r.def->title, std::string(e.title).substr(0, e.title.find_last_not_of(' ') + 1));
    const std::string query = e.base_query.empty() ? r.def->query : std::string(e.base_query);
    // A report either has its own query or takes the catalogue's base query, never both. Its field
    // list must name as many fields as that query selects.
    EXPECT_EQ(r.def->query.empty(), !e.base_query.empty()) << e.file;
    EXPECT_EQ(r.def->fields.size(), SelectColumns(query)) << e.file;
  }
}

TEST(ReportRows, FoldingSortingTopGroupsAndLimits) {
  // Rows fold by exact user name, summing d and s, and n counts the folded rows. t = d + s is
  // derived after folding. The result is then sorted by t descending and by name, and cut to two
  // rows.
  const ReportDef fold = Def(R"({"title": "T", "fields": ["u", "d:number", "s:number"],
      "summary": {"by": ["u"], "sum": ["d", "s"], "count": "n"}, "derived": {"t": "d + s"},
      "sort": ["-t", "u"], "limit": 2, "columns": [{"field": "u"}]})");
  // Traced: amy gets t = 5 + empty = 5 with n = 1, while Amy stays a separate row with t = 2. bob
  // folds to d = 3, s = 1.5, t = 4.5 and n = 2, and cy also has t = 4.5.
  Table t = Prepare(fold, Rows(fold, {{"bob", "1", "1"},
                                      {"amy", "5", ""},
                                      {"bob", "2", "0.5"},
                                      {"cy", "4.5", "0"},
                                      {"Amy", "1", "1"}}));
  ASSERT_EQ(t.Rows(), 2u);
  EXPECT_EQ(t.RawText(0, t.Index("u")), "amy");
  EXPECT_EQ(t.Number(0, t.Index("t")), 5);
  EXPECT_EQ(t.Number(0, t.Index("n")), 1);
  // A tie on the total goes to the name, letter case aside.
  EXPECT_EQ(t.RawText(1, t.Index("u")), "bob");
  EXPECT_EQ(t.Number(1, t.Index("d")), 3);
  EXPECT_EQ(t.Number(1, t.Index("n")), 2);

  // Only the two groups with the largest summed h are kept. cy has 9, bob has 3 + 3 = 6, amy has 2
  // and dee has 0.5. So amy drops out, although the sort alone would put her first.
  const ReportDef top = Def(R"({"title": "T", "fields": ["u", "day", "h:number"],
      "sort": ["u", "day"], "group": {"by": "u", "top": 2, "top_by": "h"},
      "columns": [{"field": "day"}]})");
  Table g = Prepare(top, Rows(top, {{"cy", "2", "9"},
                                    {"amy", "2", "1"},
                                    {"bob", "1", "3"},
                                    {"amy", "1", "1"},
                                    {"bob", "2", "3"},
                                    {"dee", "1", "0.5"}}));
  std::vector<std::string> order;
  // Column 0 is the user and column 1 is the day.
  for (size_t r = 0; r < g.Rows(); ++r) order.push_back(g.RawText(r, 0) + "/" + g.RawText(r, 1));
  // The two groups with the most hours, the larger first, their days in order.
  EXPECT_EQ(order, (std::vector<std::string>{"cy/2", "bob/1", "bob/2"}));
}

// A report grouped by user, with a heading and a footer per group. Each group gets a sum of Mb and
// a row count, and the grand total is labelled "All".
const char* kGrouped = R"({"title": "Traffic", "fields": ["user", "day", "mb:number"],
    "group": {"by": "user", "header": "{user}", "footer": "Total for {user}"},
    "columns": [{"field": "day", "heading": "Date", "format": "date"},
                {"field": "mb", "heading": "Mb", "format": "number", "total": "sum"},
                {"field": "#", "heading": "Rows", "total": "count"}],
    "grand_total": "All"})";

// `rows` rows for each of the users named.
Table GroupedRows(const ReportDef& def, const std::vector<std::pair<std::string, int>>& users) {
  // Row i of a user gets day i % 28 + 1 of March 2024, padded to two digits, so days run 01 to 28
  // and then wrap. mb is i + 1, so a user with n rows sums to n(n + 1) / 2.
  std::vector<std::vector<std::string>> rows;
  for (const auto& [user, n] : users)
    for (int i = 0; i < n; ++i)
      rows.push_back({user,
                      "2024-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1),
                      std::to_string(i + 1)});
  return Rows(def, rows);
}

TEST(ReportPages, GroupsRunOverPagesWithTheirHeadingAgainAndTotalsAtTheirEnd) {
  const ReportDef def = Def(kGrouped);
  // 70 + 3 + 45 = 118 rows, enough for amy's group alone to run past the first page.
  const Document doc(def, GroupedRows(def, {{"amy", 70}, {"bob", 3}, {"cy", 45}}),
                     {"Period: all", "", "05.03.2024 10:00"});
  ASSERT_GE(doc.PageCount(), 3);
  // The lowest point a band may reach: the page height less the bottom margin and the footer.
  const double bottom = doc.Geometry().height - doc.Geometry().margin_bottom - doc.Sizes().footer;
  std::vector<std::string> sequence;
  uint32_t rows_seen = 0;
  for (int p = 0; p < doc.PageCount(); ++p) {
    const Page& page = doc.PageAt(p);
    double y = doc.Geometry().margin_top;
    for (size_t i = 0; i < page.bands.size(); ++i) {
      const Band& b = page.bands[i];
      EXPECT_GE(b.y, y - 1e-9) << "page " << p;  // no band overlaps the one before
      EXPECT_LE(b.y + b.height, bottom + 1e-9) << "page " << p;
      y = b.y + b.height;
      if (b.kind == BandKind::Row) ++rows_seen;
      // A group heading is followed by a row or its total on the same page.
      if (b.kind == BandKind::GroupHeader) {
        ASSERT_LT(i + 1, page.bands.size()) << "page " << p;
        EXPECT_TRUE(page.bands[i + 1].kind == BandKind::Row ||
                    page.bands[i + 1].kind == BandKind::GroupFooter);
        // The sequence records each group heading, or its repeat on a later page, along with each
        // footer and the grand total. Each entry carries the row the band belongs to.
        sequence.push_back(std::string(b.continued ? "cont " : "head ") + std::to_string(b.row));
      }
      if (b.kind == BandKind::GroupFooter) sequence.push_back("foot " + std::to_string(b.row));
      if (b.kind == BandKind::GrandTotal) sequence.push_back("grand");
    }
    // Every page after the first starts with the running head and the column headings.
    if (p > 0) {
      EXPECT_EQ(page.bands[0].kind, BandKind::RunningHead);
      EXPECT_EQ(page.bands[1].kind, BandKind::Headings);
    }
  }
  EXPECT_EQ(rows_seen, 118u);
  EXPECT_EQ(sequence.front(), "head 0");
  EXPECT_EQ(sequence.back(), "grand");
  // "cont 0" shows that amy's group, which starts at row 0, was headed again on a later page.
  EXPECT_NE(std::find(sequence.begin(), sequence.end(), "cont 0"), sequence.end());

  ASSERT_EQ(doc.Groups().size(), 3u);
  // Column 1 is Mb: amy's 70 rows sum to 70 * 71 / 2 = 2485, printed with two decimals and a
  // thousands comma.
  EXPECT_EQ(doc.Groups()[0].totals[1], 70 * 71 / 2);
  EXPECT_EQ(doc.TotalCell(doc.Groups()[0].totals, 1), "2,485.00");
  // Column 2 counts rows, so bob's three rows print as "3".
  EXPECT_EQ(doc.TotalCell(doc.Groups()[1].totals, 2), "3");
  EXPECT_EQ(doc.TotalCell(doc.GrandTotals(), 1), "3,526.00");  // 2485 + 6 + 1035
  EXPECT_EQ(doc.TotalCell(doc.GrandTotals(), 2), "118");

  // What the last page prints: bob's subtotal label, the grand total, the page count.
  std::vector<std::string> texts;
  for (int p = 0; p < doc.PageCount(); ++p)
    for (const DrawItem& it : doc.Render(p))
      if (it.kind == DrawItem::Text) texts.push_back(it.text);
  auto has = [&](const std::string& s) {
    return std::find(texts.begin(), texts.end(), s) != texts.end();
  };
  EXPECT_TRUE(has("Total for bob"));
  EXPECT_TRUE(has("amy  (continued)"));
  EXPECT_TRUE(has("All"));
  EXPECT_TRUE(has("Page 1 of " + std::to_string(doc.PageCount())));
  EXPECT_TRUE(has("Printed 05.03.2024 10:00"));
  // GroupedRows wraps its days after the 28th, so no 31 March appears, while the 28th does.
  EXPECT_TRUE(has("31.03.2024") == false);
  EXPECT_TRUE(has("28.03.2024"));
}

TEST(ReportPages, TheEarlyFirstPageIsTheFirstPageOfTheWholeReport) {
  const ReportDef def = Def(kGrouped);
  // This definition uses none of the features listed below, so its first page can be laid out
  // before all its rows are known.
  ASSERT_TRUE(Document::FirstPageIsEarly(def));
  const Table all = GroupedRows(def, {{"amy", 3}, {"bob", 5}, {"cy", 200}});
  const Document whole(def, all, {"Period", "", "now"});
  // The partial document gets one row more than the first page's capacity. Built with false as its
  // last argument, it prints its page number without a count.
  const size_t n = Document::FirstPageCapacity(def) + 1;
  Table first(def);
  for (size_t r = 0; r < n; ++r) {
    std::vector<std::string> cells;
    for (int f = 0; f < 3; ++f) cells.push_back(all.Text(r, f));
    std::vector<std::string_view> views(cells.begin(), cells.end());
    first.AppendTexts(views);
  }
  const Document early(def, first, {"Period", "", "now"}, false);
  // Page one of the partial document must match the whole document's page one item by item, in
  // text and position, except for the page number.
  std::vector<DrawItem> a = whole.Render(0), b = early.Render(0);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].text.rfind("Page ", 0) == 0) {
      EXPECT_EQ(b[i].text, "Page 1");  // the count is not known yet
      continue;
    }
    EXPECT_EQ(a[i].text, b[i].text) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
  }
  // Folding, sorting, limits, top groups and charts need every row.
  for (const char* extra :
       {R"("sort": ["user"])", R"("limit": 5)", R"("summary": {"by": ["user"]})",
        R"("chart": {"kind": "bar", "category": "user", "series": ["mb"]})"}) {
    std::string json = kGrouped;
    // The extra key is inserted before the last closing brace, so it becomes a top-level key of
    // the report.
    json.insert(json.rfind('}'), std::string(", ") + extra);
    EXPECT_FALSE(Document::FirstPageIsEarly(Def(json))) << extra;
  }
}

TEST(ReportPages, AGroupHeadingNamesAStationOnce) {
  // The heading joins user and ip. When the two are equal, as in the second row, the bracketed
  // part is left out.
  const ReportDef def = Def(R"({"title": "T", "fields": ["user", "ip", "mb:number"],
      "group": {"by": "user", "header": "{user}  [{ip}]"}, "columns": [{"field": "mb"}]})");
  const Document doc(def, Rows(def, {{"alice", "10.0.0.1", "1"}, {"10.0.0.2", "10.0.0.2", "2"}}),
                     {});
  std::vector<std::string> heads;
  // Group headings are told apart from other text by being bold at size 9.5.
  for (const DrawItem& it : doc.Render(0))
    if (it.bold && it.font == 9.5) heads.push_back(it.text);
  EXPECT_EQ(heads, (std::vector<std::string>{"alice  [10.0.0.1]", "10.0.0.2"}));
}

TEST(ReportPages, AnEmptyReportSaysSo) {
  const ReportDef def = Def(kGrouped);
  // With no rows there is still one page, and it prints the definition's empty_text.
  const Document doc(def, Table(def), {"Today, 05.03.2024", "", ""});
  ASSERT_EQ(doc.PageCount(), 1);
  bool said = false;
  for (const DrawItem& it : doc.Render(0)) said = said || it.text == def.empty_text;
  EXPECT_TRUE(said);
}

TEST(ReportPages, ChartsSumTheirSeriesPerCategoryAndDay) {
  const ReportDef def = Def(R"({"title": "T", "fields": ["u", "when", "mb:number"],
      "columns": [{"field": "u"}],
      "chart": {"kind": "line", "category": "when", "series": ["mb"], "labels": ["Mb"],
                "category_format": "date", "sort_categories": true}})");
  // Categories are formatted as dates, so the two rows of 2 March fall into one category and sum
  // to 1 + 4 = 5. sort_categories puts 1 March first.
  const Document doc(def,
                     Rows(def, {{"a", "2024-03-02 10:00:00", "1"},
                                {"b", "2024-03-01 09:00:00", "2"},
                                {"a", "2024-03-02 23:00:00", "4"}}),
                     {});
  EXPECT_EQ(doc.Chart().categories, (std::vector<std::string>{"01.03.2024", "02.03.2024"}));
  EXPECT_EQ(doc.Chart().values, (std::vector<std::vector<double>>{{2, 5}}));
  EXPECT_EQ(doc.Chart().series_names, (std::vector<std::string>{"Mb"}));
  bool box = false;
  for (const DrawItem& it : doc.Render(0)) box = box || it.kind == DrawItem::ChartBox;
  EXPECT_TRUE(box);
}

TEST(ReportValues, NumbersHoursAndDatesAsPrinted) {
  EXPECT_EQ(FormatNumber(1234567.891, 2), "1,234,567.89");
  EXPECT_EQ(FormatNumber(-1234.5, 1), "-1,234.5");
  // -0.001 rounds to zero and loses its sign. A third argument of false drops the thousands comma.
  EXPECT_EQ(FormatNumber(-0.001, 2), "0.00");
  EXPECT_EQ(FormatNumber(999, 0), "999");
  EXPECT_EQ(FormatNumber(1000, 0, false), "1000");
  EXPECT_EQ(FormatHours(1.5), "1:30");
  // 0.9999 h is 59.994 minutes, which rounds up to a full hour. 250.25 h is 250 hours and 15
  // minutes.
  EXPECT_EQ(FormatHours(0.9999), "1:00");
  EXPECT_EQ(FormatHours(250.25), "250:15");
  EXPECT_EQ(FormatHours(-0.5), "-0:30");
  EXPECT_EQ(FormatDate("2024-03-05", false), "05.03.2024");
  EXPECT_EQ(FormatDate("2024-03-05 14:22:01.000", true), "05.03.2024 14:22:01");
  // Dates written with dots or dashes, with or without a time or milliseconds, come out as
  // day.month.year. Empty or unreadable text is returned unchanged.
  EXPECT_EQ(FormatDate("2024.03.05 14:22:01", true), "05.03.2024 14:22:01");
  EXPECT_EQ(FormatDate("2024.03.05", true), "05.03.2024");
  EXPECT_EQ(FormatDate("", false), "");
  EXPECT_EQ(FormatDate("never", false), "never");
}

TEST(ReportCsv, RowsForASpreadsheetWithTheGroupInFront) {
  const ReportDef def = Def(R"({"title": "T", "fields": ["user", "when", "h:number", "st"],
      "group": {"by": "user", "label": "User"},
      "columns": [{"field": "when", "heading": "When", "format": "datetime"},
                  {"field": "h", "heading": "Time, h:mm", "format": "hours"},
                  {"field": "st", "heading": "Status", "format": "map",
                   "map": {"0": "Active", "1": "Closed"}}]})");
  // The group field comes first in each line, under its label "User". Cells holding a comma, a
  // quote or a line break are quoted, with inner quotes doubled, and lines end in CR LF.
  const Document doc(def,
                     Rows(def, {{"Smith, \"Jo\"", "2024.03.05 14:22:01", "1.5", "1"},
                                {"line\nbreak", "2024-03-06 08:00:00.000", "0.25", "0"}}),
                     {});
  std::ostringstream out;
  WriteCsv(doc, out);
  // The export writes the datetime column as year-month-day with dashes and the hours as a decimal
  // with four places instead of h:mm. The map column is written as its mapped text.
  EXPECT_EQ(out.str(),
            "User,When,\"Time, h:mm\",Status\r\n"
            "\"Smith, \"\"Jo\"\"\",2024-03-05 14:22:01,1.5000,Closed\r\n"
            "\"line\nbreak\",2024-03-06 08:00:00,0.2500,Active\r\n");
}

}  // namespace
}  // namespace qm::report
