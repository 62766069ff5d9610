/*
 * Checks AdaptSql against a table of inputs, each with the exact text expected for SQLite and for
 * PostgreSQL. The cases fix which rewrites each dialect gets. The current_time name is quoted for
 * both dialects. true and false become 1 and 0 only for PostgreSQL. Backquoted names become
 * double-quoted, and PostgreSQL also lower-cases them. #y/m/d# dates become quoted, zero-padded
 * ISO texts, so #2024/1/5# turns into '2024-01-05'. Words that only contain a keyword, single- or
 * double-quoted text, comments up to their newline, malformed dates and an unterminated literal
 * all pass through unchanged.
 */
#include "qm/db/dialect.h"

#include <gtest/gtest.h>

namespace qm::db {
namespace {

// One input text with the result expected from each dialect.
struct Case {
  const char* in;
  const char* sqlite;
  const char* postgres;
};

TEST(Dialect, AdaptsOnlyWhatDiffersAndLeavesLiteralsAlone) {
  const Case cases[] = {
      {"SELECT traf_id FROM traffic_use WHERE current_time = (?)",
       "SELECT traf_id FROM traffic_use WHERE \"current_time\" = (?)",
       "SELECT traf_id FROM traffic_use WHERE \"current_time\" = (?)"},
      {"SELECT t.CURRENT_TIME FROM traffic_use t", "SELECT t.\"current_time\" FROM traffic_use t",
       "SELECT t.\"current_time\" FROM traffic_use t"},
      {"UPDATE users SET blocked = true, blockreason = 2",
       "UPDATE users SET blocked = true, blockreason = 2",
       "UPDATE users SET blocked = 1, blockreason = 2"},
      {"UPDATE users SET blocked = FALSE", "UPDATE users SET blocked = FALSE",
       "UPDATE users SET blocked = 0"},
      // Words that merely contain the keywords are names.
      {"SELECT trueval, is_false, current_times FROM x",
       "SELECT trueval, is_false, current_times FROM x",
       "SELECT trueval, is_false, current_times FROM x"},
      // Literals and quoted names are never touched.
      {"SELECT 'true', 'current_time', 'it''s true' FROM x",
       "SELECT 'true', 'current_time', 'it''s true' FROM x",
       "SELECT 'true', 'current_time', 'it''s true' FROM x"},
      {"SELECT \"true\" FROM x", "SELECT \"true\" FROM x", "SELECT \"true\" FROM x"},
      {"SELECT `SiteName` FROM `Sites`", "SELECT \"SiteName\" FROM \"Sites\"",
       "SELECT \"sitename\" FROM \"sites\""},
      {"WHERE access_time >= #2024/1/5# AND d < #2024/12/31 23:59:59#",
       "WHERE access_time >= '2024-01-05' AND d < '2024-12-31 23:59:59'",
       "WHERE access_time >= '2024-01-05' AND d < '2024-12-31 23:59:59'"},
      // Not a date: left as it stands.
      {"SELECT '#1' || x FROM y WHERE a = #notadate#",
       "SELECT '#1' || x FROM y WHERE a = #notadate#",
       "SELECT '#1' || x FROM y WHERE a = #notadate#"},
      {"SELECT 1 -- true in a comment\n, true", "SELECT 1 -- true in a comment\n, true",
       "SELECT 1 -- true in a comment\n, 1"},
      {"SELECT 'unterminated", "SELECT 'unterminated", "SELECT 'unterminated"},
  };
  // Each failure message carries the input, so a broken case can be told apart from the others.
  for (const auto& c : cases) {
    EXPECT_EQ(AdaptSql(c.in, Dialect::SQLite), c.sqlite) << c.in;
    EXPECT_EQ(AdaptSql(c.in, Dialect::PostgreSQL), c.postgres) << c.in;
  }
}

}  // namespace
}  // namespace qm::db
