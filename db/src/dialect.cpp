/*
 * Rewrites SQL text for the session's dialect in one left-to-right scan. String literals,
 * double-quoted names and `--` comments are copied unchanged. Backtick names become double-quoted
 * names, lowered for PostgreSQL. Date literals between `#` marks become quoted ISO text. The word
 * current_time is quoted as a name, and for PostgreSQL a bare true or false becomes 1 or 0.
 */
#include "qm/db/dialect.h"

#include <cctype>
#include <cstdio>

namespace qm::db {
namespace {

bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// #2024/1/5# or #2024/1/5 10:20:30# -> '2024-01-05' / '2024-01-05 10:20:30'. Anything else is
// left as it stands.
bool ConvertDateLiteral(std::string_view body, std::string& out) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  char tail = 0;
  std::string text(body);
  // A date alone gives 3 fields and a date with a time gives 6. Trailing characters after the
  // seconds fill `tail` and give 7, which is rejected, as is a partial time such as 2024/1/5 10:20
  // (5).
  int n = std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d%c", &y, &m, &d, &hh, &mm, &ss, &tail);
  if (n != 3 && n != 6) return false;
  // The day is only checked against 1..31, not against the month.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  // The longest output, with quotes and a time, is 21 characters, so 32 leaves room for the
  // terminator.
  char buf[32];
  if (n == 3) {
    std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d'", y, m, d);
  } else {
    if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return false;
    std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d'", y, m, d, hh, mm, ss);
  }
  // Only a full success appends; every rejection returns before `out` is touched.
  out += buf;
  return true;
}

}  // namespace

std::string AdaptSql(std::string_view sql, Dialect dialect) {
  std::string out;
  out.reserve(sql.size() + 16);
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'') {  // string literal, '' escapes a quote
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\'') {
          // A doubled quote stays inside the literal, so 'it''s' is copied whole as one literal.
          if (j + 1 < n && sql[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated literal runs to the end of the text and is copied as it stands.
      size_t end = j < n ? j + 1 : n;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '"') {  // quoted name: kept as written
      size_t j = sql.find('"', i + 1);
      size_t end = j == std::string_view::npos ? n : j + 1;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '`') {  // Access-style quoted name -> standard quoted name
      size_t j = sql.find('`', i + 1);
      if (j == std::string_view::npos) {
        out.append(sql.substr(i));
        break;
      }
      std::string_view name = sql.substr(i + 1, j - i - 1);
      // Tables are created with unquoted (folded) names, so the quoted form must be lower case
      // for PostgreSQL to find them.
      out += '"';
      // For example, `MyTable` becomes "mytable" for PostgreSQL and stays "MyTable" for SQLite.
      out += dialect == Dialect::PostgreSQL ? Lower(name) : std::string(name);
      out += '"';
      i = j + 1;
    } else if (c == '#') {
      size_t j = sql.find('#', i + 1);
      std::string converted;
      // If the closing # is missing or the body is not a date, only this # is copied. The scan
      // resumes after it, so a later # can open a date.
      if (j != std::string_view::npos &&
          ConvertDateLiteral(sql.substr(i + 1, j - i - 1), converted)) {
        out += converted;
        i = j + 1;
      } else {
        out += c;
        ++i;
      }
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {  // comment to end of line
      size_t j = sql.find('\n', i);
      size_t end = j == std::string_view::npos ? n : j;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (IsIdentChar(c) && !(i > 0 && IsIdentChar(sql[i - 1]))) {
      size_t j = i;
      while (j < n && IsIdentChar(sql[j])) ++j;
      std::string_view word = sql.substr(i, j - i);
      // A word right after a dot is a qualified column name (t.current_time); still the column.
      if (EqualsNoCase(word, "current_time")) {
        out += "\"current_time\"";
      } else if (dialect == Dialect::PostgreSQL && EqualsNoCase(word, "true") &&
                 !(i > 0 && sql[i - 1] == '.')) {
        out += '1';
      } else if (dialect == Dialect::PostgreSQL && EqualsNoCase(word, "false") &&
                 !(i > 0 && sql[i - 1] == '.')) {
        out += '0';
      } else {
        out.append(word);
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace qm::db
