/*
 * Reads a report file's JSON into a ReportDef and checks it. LoadReport reads the whole file and
 * passes its text to ParseReport, which parses the JSON and calls Parse. Every problem found by
 * Parse goes through Fail as an Invalid exception, which ParseReport catches together with the
 * JSON library's exceptions and turns into "file: message" in LoadResult.error. Parse reads each
 * section with small typed getters that refuse unknown keys and wrong types, then checks each
 * field name against those known so far, in the order the prepared table holds them: query fields,
 * the summary's count, derived fields.
 */
#include "qm/report/definition.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace qm::report {

using nlohmann::json;

namespace {

// Carries a message from any depth of Parse to ParseReport, which catches it.
struct Invalid {
  std::string what;
};

// Marked noreturn so the parse helpers may end in Fail without a return statement.
[[noreturn]] void Fail(std::string what) {
  throw Invalid{std::move(what)};
}

// Unknown keys are refused: a misspelt key would otherwise be ignored without a word.
void OnlyKeys(const json& obj, std::string_view where,
              std::initializer_list<std::string_view> keys) {
  // A non-object is refused first; each key is then compared with the allowed list, and the first
  // unknown one fails.
  if (!obj.is_object()) Fail(std::string(where) + " must be an object");
  for (const auto& [key, value] : obj.items()) {
    bool known = false;
    for (auto k : keys) known = known || key == k;
    if (!known) Fail(std::string(where) + ": unknown key \"" + key + "\"");
  }
}

// A missing key gives the default; a present key of another type, null included, fails instead of
// taking the default.
std::string Str(const json& obj, const char* key, std::string_view where, std::string def = {}) {
  if (!obj.contains(key)) return def;
  const json& v = obj.at(key);
  if (!v.is_string()) Fail(std::string(where) + "." + key + " must be a text");
  return v.get<std::string>();
}

double Num(const json& obj, const char* key, std::string_view where, double def) {
  if (!obj.contains(key)) return def;
  const json& v = obj.at(key);
  // Read as a double; callers that need an integer cast it, so 2.7 becomes 2.
  if (!v.is_number()) Fail(std::string(where) + "." + key + " must be a number");
  return v.get<double>();
}

bool Bool(const json& obj, const char* key, std::string_view where, bool def) {
  if (!obj.contains(key)) return def;
  const json& v = obj.at(key);
  if (!v.is_boolean()) Fail(std::string(where) + "." + key + " must be true or false");
  return v.get<bool>();
}

std::vector<std::string> StrList(const json& obj, const char* key, std::string_view where) {
  std::vector<std::string> out;
  if (!obj.contains(key)) return out;
  const json& v = obj.at(key);
  // A single text counts as a one-item list: "sort": "-data" reads like ["-data"].
  if (v.is_string()) return {v.get<std::string>()};
  if (!v.is_array()) Fail(std::string(where) + "." + key + " must be a list of texts");
  for (const auto& e : v) {
    if (!e.is_string()) Fail(std::string(where) + "." + key + " must be a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

Format ParseFormat(const std::string& s, std::string_view where) {
  if (s == "text") return Format::Text;
  if (s == "number") return Format::Number;
  if (s == "integer") return Format::Integer;
  if (s == "date") return Format::Date;
  if (s == "datetime") return Format::DateTime;
  if (s == "hours") return Format::Hours;
  if (s == "map") return Format::Map;
  Fail(std::string(where) + ": unknown format \"" + s + "\"");
}

Align ParseAlign(const std::string& s, std::string_view where) {
  if (s == "left") return Align::Left;
  if (s == "center") return Align::Center;
  if (s == "right") return Align::Right;
  Fail(std::string(where) + ": unknown alignment \"" + s + "\"");
}

Field ParseField(const json& v) {
  if (!v.is_string()) Fail("fields must be texts such as \"username\" or \"data:number\"");
  std::string s = v.get<std::string>();
  Field f;
  // Only the first colon splits: "data:number" gives a numeric field data, "data:" fails with an
  // unknown empty type, and ":number" fails for its empty name.
  if (auto colon = s.find(':'); colon != std::string::npos) {
    const std::string type = s.substr(colon + 1);
    s.resize(colon);
    if (type == "number")
      f.type = FieldType::Number;
    else if (type != "text")
      Fail("field \"" + s + "\": unknown type \"" + type + "\"");
  }
  if (s.empty()) Fail("a field has no name");
  f.name = s;
  return f;
}

// Tokens are split on white space, so operators need spaces: "data - usage" gives {data, +1},
// {usage, -1}, while "data-usage" is one token read as a single field name. The loop alternates
// between expecting a field and an operator; a leading operator fails, so the first term is always
// +1, and a trailing one leaves want_field set and fails as incomplete.
Derived ParseDerived(const std::string& name, const json& v) {
  if (!v.is_string()) Fail("derived." + name + " must be a text such as \"data + senddata\"");
  Derived d{name, {}};
  std::istringstream in(v.get<std::string>());
  std::string tok;
  int sign = 1;
  bool want_field = true;
  while (in >> tok) {
    if (want_field) {
      if (tok == "+" || tok == "-") Fail("derived." + name + ": a field is missing");
      d.terms.emplace_back(tok, sign);
      want_field = false;
    } else {
      if (tok != "+" && tok != "-") Fail("derived." + name + ": expected + or - before " + tok);
      sign = tok == "+" ? 1 : -1;
      want_field = true;
    }
  }
  if (d.terms.empty() || want_field) Fail("derived." + name + ": incomplete expression");
  return d;
}

Column ParseColumn(const json& v, size_t index) {
  // Names the column by its position, e.g. "columns[2]", in every message.
  const std::string where = "columns[" + std::to_string(index) + "]";
  OnlyKeys(v, where, {"field", "heading", "width", "align", "format", "decimals", "map", "total"});
  Column c;
  c.field = Str(v, "field", where);
  if (c.field.empty()) Fail(where + ": no field");
  c.heading = Str(v, "heading", where);
  c.width = Num(v, "width", where, 1);
  if (c.width <= 0) Fail(where + ": width must be positive");
  c.format = ParseFormat(Str(v, "format", where, "text"), where);
  const bool numeric =
      c.format == Format::Number || c.format == Format::Integer || c.format == Format::Hours;
  // The format is read first because it picks the default alignment: number, integer and hours
  // columns align right unless told otherwise.
  c.align = ParseAlign(Str(v, "align", where, numeric ? "right" : "left"), where);
  // Truncated to an int before the 0..6 range check.
  c.decimals = static_cast<int>(Num(v, "decimals", where, 2));
  if (c.decimals < 0 || c.decimals > 6) Fail(where + ": decimals must be 0..6");
  if (v.contains("map")) {
    if (!v.at("map").is_object()) Fail(where + ".map must be an object of texts");
    for (const auto& [key, text] : v.at("map").items()) {
      if (!text.is_string()) Fail(where + ".map must be an object of texts");
      c.map.emplace_back(key, text.get<std::string>());
    }
  }
  // A map may be given with any format but is required for the map format.
  if (c.format == Format::Map && c.map.empty()) Fail(where + ": format map needs a map");
  const std::string total = Str(v, "total", where, "none");
  if (total == "sum")
    c.total = Aggregate::Sum;
  else if (total == "count")
    c.total = Aggregate::Count;
  else if (total != "none")
    Fail(where + ": total must be sum, count or none");
  return c;
}

ChartKind ParseChartKind(const std::string& s) {
  if (s == "bar") return ChartKind::Bar;
  // The file's "stacked" selects StackedBar.
  if (s == "stacked") return ChartKind::StackedBar;
  if (s == "line") return ChartKind::Line;
  if (s == "none") return ChartKind::None;
  Fail("chart.kind must be bar, stacked, line or none");
}

ReportDef Parse(const json& j) {
  OnlyKeys(j, "report",
           {"title", "subtitle", "orientation", "query", "fields", "derived", "summary", "sort",
            "group", "limit", "columns", "grand_total", "empty", "chart"});
  ReportDef d;
  d.title = Str(j, "title", "report");
  if (d.title.empty()) Fail("the report has no title");
  d.subtitle = Str(j, "subtitle", "report");
  const std::string orientation = Str(j, "orientation", "report", "portrait");
  if (orientation != "portrait" && orientation != "landscape")
    Fail("orientation must be portrait or landscape");
  d.landscape = orientation == "landscape";
  // A long query may be written as a list of lines; they are joined with spaces.
  if (j.contains("query") && j.at("query").is_array()) {
    for (const auto& line : StrList(j, "query", "report")) {
      if (!d.query.empty()) d.query += ' ';
      d.query += line;
    }
  } else {
    d.query = Str(j, "query", "report");
  }

  if (!j.contains("fields") || !j.at("fields").is_array() || j.at("fields").empty())
    Fail("fields must list the query's columns in order");
  for (const auto& f : j.at("fields")) d.fields.push_back(ParseField(f));
  // The limit of 15 is checked only after every entry has been parsed, so a bad entry is reported
  // first.
  if (d.fields.size() > 15) Fail("a query gives at most 15 columns");

  if (j.contains("derived")) {
    if (!j.at("derived").is_object()) Fail("derived must be an object");
    for (const auto& [name, expr] : j.at("derived").items())
      d.derived.push_back(ParseDerived(name, expr));
  }
  if (j.contains("summary")) {
    const json& s = j.at("summary");
    OnlyKeys(s, "summary", {"by", "sum", "count"});
    // by and sum may each be a single text; count is optional and, when named, adds a numeric
    // field.
    Summary sum{StrList(s, "by", "summary"), StrList(s, "sum", "summary"),
                Str(s, "count", "summary")};
    if (sum.by.empty()) Fail("summary.by names no field");
    d.summary = std::move(sum);
  }
  for (const auto& key : StrList(j, "sort", "report")) {
    SortKey k;
    // A leading '-' sorts descending: "-data" sorts data largest first. A bare "-" leaves an empty
    // name, which fails in the name check below.
    k.descending = !key.empty() && key[0] == '-';
    k.field = k.descending ? key.substr(1) : key;
    d.sort.push_back(std::move(k));
  }
  if (j.contains("group")) {
    const json& g = j.at("group");
    OnlyKeys(g, "group", {"by", "label", "header", "footer", "subtotals", "top", "top_by"});
    Group grp;
    grp.field = Str(g, "by", "group");
    if (grp.field.empty()) Fail("group.by names no field");
    // Without a header the group shows only its own field through the "{field}" placeholder.
    grp.header = Str(g, "header", "group", "{" + grp.field + "}");
    grp.footer = Str(g, "footer", "group", "Total");
    grp.label = Str(g, "label", "group", grp.field);
    grp.subtotals = Bool(g, "subtotals", "group", true);
    grp.top = static_cast<int>(Num(g, "top", "group", 0));
    grp.top_by = Str(g, "top_by", "group");
    if (grp.top < 0) Fail("group.top must not be negative");
    // top 0 keeps every group; a positive top is meaningless without the field to rank by.
    if (grp.top > 0 && grp.top_by.empty()) Fail("group.top needs group.top_by");
    d.group = std::move(grp);
  }
  d.limit = static_cast<int>(Num(j, "limit", "report", 0));
  if (d.limit < 0) Fail("limit must not be negative");

  if (!j.contains("columns") || !j.at("columns").is_array() || j.at("columns").empty())
    Fail("columns must list the printed columns");
  size_t i = 0;
  for (const auto& c : j.at("columns")) d.columns.push_back(ParseColumn(c, i++));

  if (j.contains("grand_total")) {
    const json& g = j.at("grand_total");
    // true or false switches the grand total; a text switches it on and replaces its label.
    if (g.is_boolean()) {
      d.grand_total = g.get<bool>();
    } else if (g.is_string()) {
      d.grand_total = true;
      d.grand_total_label = g.get<std::string>();
    } else {
      Fail("grand_total must be true, false or its label");
    }
  }
  d.empty_text = Str(j, "empty", "report", d.empty_text);

  if (j.contains("chart")) {
    const json& c = j.at("chart");
    OnlyKeys(c, "chart",
             {"kind", "title", "category", "series", "labels", "axis", "category_format",
              "sort_categories", "horizontal", "height"});
    d.chart.kind = ParseChartKind(Str(c, "kind", "chart", "none"));
    d.chart.title = Str(c, "title", "chart");
    d.chart.category = Str(c, "category", "chart");
    d.chart.series = StrList(c, "series", "chart");
    d.chart.labels = StrList(c, "labels", "chart");
    d.chart.axis = Str(c, "axis", "chart");
    d.chart.category_format = ParseFormat(Str(c, "category_format", "chart", "text"), "chart");
    d.chart.sort_categories = Bool(c, "sort_categories", "chart", false);
    d.chart.horizontal = Bool(c, "horizontal", "chart", false);
    d.chart.height = Num(c, "height", "chart", 250);
    // The chart's content and height are checked only when a chart is drawn; kind none accepts any
    // values.
    if (d.chart.kind != ChartKind::None) {
      if (d.chart.category.empty() || d.chart.series.empty())
        Fail("chart needs a category and at least one series");
      if (!d.chart.labels.empty() && d.chart.labels.size() != d.chart.series.size())
        Fail("chart.labels must name every series");
      if (d.chart.height < 80 || d.chart.height > 500) Fail("chart.height must be 80..500");
    }
  }

  // Every name used must exist by the time it is used.
  std::set<std::string> known;
  // Duplicate query field names fail, since FieldIndex returns only the first match.
  for (const auto& f : d.fields) {
    if (!known.insert(f.name).second) Fail("field \"" + f.name + "\" is named twice");
  }
  auto need = [&](const std::string& name, const std::string& where) {
    if (!known.count(name)) Fail(where + ": no field \"" + name + "\"");
  };
  // Existence is checked first, then the type declared in the ReportDef through IsNumeric.
  auto need_number = [&](const std::string& name, const std::string& where) {
    need(name, where);
    if (!d.IsNumeric(name)) Fail(where + ": \"" + name + "\" is not a number field");
  };
  // The summary folds the query's own fields; derived fields are computed on what it leaves.
  if (d.summary) {
    // The summary is checked before derived names are added, so it may name only query fields; its
    // count then becomes a known name.
    for (const auto& b : d.summary->by) need(b, "summary.by");
    for (const auto& s : d.summary->sum) need_number(s, "summary.sum");
    if (!d.summary->count.empty() && !known.insert(d.summary->count).second)
      Fail("summary.count \"" + d.summary->count + "\" is named twice");
  }
  // Names grow in order, so a derived field may use query fields, the summary's count and derived
  // fields declared before it, but not itself or later ones.
  for (const auto& dv : d.derived) {
    for (const auto& [name, sign] : dv.terms) need_number(name, "derived." + dv.name);
    if (!known.insert(dv.name).second) Fail("derived field \"" + dv.name + "\" is named twice");
  }
  // Sort, group, columns and chart are checked against the complete set, so they may name any
  // field.
  for (const auto& k : d.sort) need(k.field, "sort");
  if (d.group) {
    need(d.group->field, "group.by");
    if (d.group->top > 0) need_number(d.group->top_by, "group.top_by");
  }
  for (const auto& c : d.columns) {
    if (c.field == "#") continue;
    need(c.field, "column \"" + c.heading + "\"");
    // Numeric formats and sum totals need a numeric field; a count total may stand on a text
    // field.
    if ((c.format == Format::Number || c.format == Format::Integer || c.format == Format::Hours ||
         c.total == Aggregate::Sum) &&
        !d.IsNumeric(c.field))
      Fail("column \"" + c.heading + "\": \"" + c.field + "\" is not a number field");
  }
  if (d.chart.kind != ChartKind::None) {
    need(d.chart.category, "chart.category");
    for (const auto& s : d.chart.series) need_number(s, "chart.series");
  }
  return d;
}

}  // namespace

// The order is the prepared table's: query fields, the summary's count when named, then derived
// fields.
std::vector<std::string> ReportDef::TableFields() const {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.name);
  if (summary && !summary->count.empty()) out.push_back(summary->count);
  for (const auto& d : derived) out.push_back(d.name);
  return out;
}

// Rebuilds the name list on each call and searches it linearly; "#" and unknown names give -1.
int ReportDef::FieldIndex(std::string_view name) const {
  const auto all = TableFields();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == name) return static_cast<int>(i);
  return -1;
}

// A query field answers by its declared type; derived fields and the summary's count are always
// numeric.
bool ReportDef::IsNumeric(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return f.type == FieldType::Number;
  for (const auto& d : derived)
    if (d.name == name) return true;
  return summary && summary->count == name;
}

LoadResult ParseReport(std::string_view json_text, std::string_view file_name) {
  LoadResult r;
  try {
    // Malformed JSON throws a json::exception, caught below; the path is recorded only after Parse
    // succeeds.
    json j = json::parse(json_text);
    r.def = Parse(j);
    r.def->file = std::string(file_name);
  } catch (const json::exception& e) {
    r.error = std::string(file_name) + ": " + e.what();
  } catch (const Invalid& e) {
    r.error = std::string(file_name) + ": " + e.what;
  }
  return r;
}

LoadResult LoadReport(const std::string& path) {
  // Binary mode passes the bytes unchanged to the JSON parser.
  std::ifstream in(path, std::ios::binary);
  if (!in) return LoadResult{std::nullopt, path + ": cannot open the report file"};
  std::stringstream ss;
  ss << in.rdbuf();
  // A report file is a few kilobytes; anything much larger is not one.
  if (ss.str().size() > (1u << 20)) return LoadResult{std::nullopt, path + ": too large"};
  return ParseReport(ss.str(), path);
}

}  // namespace qm::report
