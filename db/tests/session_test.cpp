/*
 * Tests DbSession, the statement layer over an SQLite or PostgreSQL connection. Execute runs a
 * text with the markers bound by the Bind calls and returns 1 when the text yields a result set,
 * or NoColumns for other statements and on failure. It leaves one row in column buffers that
 * ColumnText, ColumnInt and ColumnDouble read. FetchFirst and FetchAll keep the first or the last
 * row, while KeepCursor leaves a cursor for FetchNext until CloseCursor. The tests fix how
 * failures read, the column and text limits, transactions, host registration by the gateway role,
 * and statements prepared once per text. Each parameterised test gets a fresh database and a
 * Console session connected in SetUp.
 */
#include "qm/db/session.h"

#include <gtest/gtest.h>

#include <string>

#include "qm/db/testdb.h"

namespace qm::db {
namespace {

using testing::Backend;
using testing::TestDatabase;

class SessionTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    s_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(s_.Connect(db_.ConnectionString(), "", "")) << s_.LastError();
  }
  TestDatabase db_{GetParam()};
  DbSession s_{SessionRole::Console};
};

TEST_P(SessionTest, SixteenColumnsFillOnlyFifteen) {
  // The result is 1 even with sixteen columns.
  ASSERT_EQ(s_.Execute("SELECT 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", FetchFirst), 1);
  EXPECT_STREQ(s_.ColumnText(1), "1");
  EXPECT_STREQ(s_.ColumnText(15), "15");
  // There are 15 column buffers; the sixteenth column reads as empty and does not count as a
  // failure.
  EXPECT_STREQ(s_.ColumnText(16), "");
  EXPECT_FALSE(s_.LastFailed());
}

TEST_P(SessionTest, FetchAllKeepsTheLastRowInKeyOrder) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    s_.BindText(1, ip);
    // An INSERT yields no result set.
    EXPECT_EQ(s_.Execute("INSERT INTO users (ip_addr) VALUES (?)", FetchFirst), NoColumns);
  }
  // With ORDER BY user_id the last row, which FetchAll keeps, is the third insert.
  ASSERT_EQ(s_.Execute("SELECT ip_addr FROM users ORDER BY user_id", FetchAll), 1);
  EXPECT_STREQ(s_.ColumnText(1), "10.0.0.3");
}

TEST_P(SessionTest, UpdateReturnsNoColumnsAndEmptyBuffers) {
  s_.Execute("SELECT 'x'", FetchFirst);
  EXPECT_EQ(s_.Execute("UPDATE users SET blocked = true WHERE user_id = 12345", FetchFirst),
            NoColumns);
  // The UPDATE clears the buffers the previous SELECT 'x' filled; RowCount is 0 because no user
  // 12345 exists.
  EXPECT_STREQ(s_.ColumnText(1), "");
  EXPECT_EQ(s_.RowCount(), 0);
  EXPECT_FALSE(s_.LastFailed());
}

TEST_P(SessionTest, NoRowReadsAsEmptyAndZero) {
  s_.BindInt(1, 999);
  // A query with no matching row still returns 1.
  EXPECT_EQ(s_.Execute("SELECT user_id FROM users WHERE user_id = (?)", FetchAll), 1);
  EXPECT_STREQ(s_.ColumnText(1), "");
  EXPECT_EQ(s_.ColumnInt(1), 0);
}

TEST_P(SessionTest, BooleansReadBackAsOneAndZero) {
  s_.Execute("INSERT INTO users (ip_addr, blocked, monitored) VALUES ('1.1.1.1', true, false)",
             FetchFirst);
  s_.Execute("INSERT INTO users (ip_addr, blocked, monitored) VALUES ('1.1.1.2', 1, 0)",
             FetchFirst);
  s_.Execute("SELECT blocked, monitored FROM users ORDER BY user_id", KeepCursor);
  int rows = 0;
  while (s_.FetchNext()) {
    // Both the true/false and the 1/0 inserts read back as "1" and "0" on either backend.
    EXPECT_STREQ(s_.ColumnText(1), "1");
    EXPECT_STREQ(s_.ColumnText(2), "0");
    ++rows;
  }
  s_.CloseCursor();
  EXPECT_EQ(rows, 2);
}

TEST_P(SessionTest, UnclosedCursorFailsTheNextStatementOnly) {
  s_.Execute("INSERT INTO users (ip_addr) VALUES ('1.1.1.1')", FetchFirst);
  // KeepCursor returns with the cursor open; one FetchNext reads the first row and leaves it
  // unfinished.
  ASSERT_EQ(s_.Execute("SELECT ip_addr FROM users", KeepCursor), 1);
  ASSERT_TRUE(s_.FetchNext());
  // Left open: the next statement fails and reads as no row...
  s_.Execute("SELECT ip_addr FROM users", FetchAll);
  EXPECT_TRUE(s_.LastFailed());
  EXPECT_STREQ(s_.ColumnText(1), "");
  // ...and the session works again afterwards.
  s_.Execute("SELECT ip_addr FROM users", FetchAll);
  EXPECT_FALSE(s_.LastFailed());
  EXPECT_STREQ(s_.ColumnText(1), "1.1.1.1");
  // After a proper CloseCursor a second SELECT works at once.
  s_.Execute("SELECT ip_addr FROM users", KeepCursor);
  while (s_.FetchNext()) {
  }
  s_.CloseCursor();
  s_.Execute("SELECT ip_addr FROM users", FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "1.1.1.1");
}

TEST_P(SessionTest, FailedStatementIsReportedAndReadsAsNoRow) {
  uint64_t before = s_.FailureCount();
  EXPECT_EQ(s_.Execute("SELECT nosuchcolumn FROM users", FetchAll), NoColumns);
  EXPECT_TRUE(s_.LastFailed());
  EXPECT_FALSE(s_.LastError().empty());
  EXPECT_STREQ(s_.ColumnText(1), "");
  // Each failed statement adds one to FailureCount.
  EXPECT_EQ(s_.FailureCount(), before + 1);
}

TEST_P(SessionTest, DoublesKeepTheirPrecision) {
  const double value = 1234567.123456789;
  s_.BindReal(1, value);
  s_.Execute("INSERT INTO billing (mode, data) VALUES (1, ?)", FetchFirst);
  s_.Execute("SELECT data FROM billing", FetchFirst);
  // Results travel as text (15 significant digits); a single-precision binding would be ~0.1 off.
  EXPECT_NEAR(s_.ColumnDouble(1), value, 1e-6);
}

TEST_P(SessionTest, DateParameterMatchesTheInsertDefault) {
  s_.Execute("INSERT INTO traffic_use (user_id, period) VALUES ( 7, 0)", FetchFirst);
  s_.Execute("SELECT current_time FROM traffic_use", FetchFirst);
  std::string text = s_.ColumnText(1);
  // The default date reads back as a ten-character YYYY-MM-DD text.
  ASSERT_EQ(text.size(), 10u) << text;
  // Slices 0–4, 5–6 and 8–9 take year, month and day, so 2026-03-31 gives {2026, 3, 31}.
  DbDate d{static_cast<uint16_t>(std::stoi(text.substr(0, 4))),
           static_cast<uint16_t>(std::stoi(text.substr(5, 2))),
           static_cast<uint16_t>(std::stoi(text.substr(8, 2)))};
  s_.BindDate(1, d);
  s_.BindInt(2, 7);
  s_.Execute(
      "SELECT traf_id FROM traffic_use WHERE current_time = (?) and user_id = (?) and period = 0",
      FetchAll);
  // A matching row means the bound DbDate compares equal to the date the insert default stored.
  EXPECT_NE(s_.ColumnInt(1), 0);
}

TEST_P(SessionTest, LongTextsAreCutTo254) {
  std::string longname(400, 'n');
  s_.BindText(1, longname);
  s_.Execute("INSERT INTO users (username) VALUES (?)", FetchFirst);
  s_.Execute("SELECT username FROM users", FetchFirst);
  // A 400-character bound text reads back as its first 254 characters.
  EXPECT_EQ(std::string(s_.ColumnText(1)).size(), 254u);
}

TEST_P(SessionTest, TransactionRollbackDiscardsEveryStatement) {
  ASSERT_TRUE(s_.Begin());
  s_.Execute("INSERT INTO users (ip_addr) VALUES ('1.1.1.1')", FetchFirst);
  // The rolled-back insert leaves count 0; the committed one below makes it 1.
  s_.Rollback();
  s_.Execute("SELECT count(*) FROM users", FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "0");
  ASSERT_TRUE(s_.Begin());
  s_.Execute("INSERT INTO users (ip_addr) VALUES ('1.1.1.1')", FetchFirst);
  ASSERT_TRUE(s_.Commit());
  s_.Execute("SELECT count(*) FROM users", FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "1");
}

TEST_P(SessionTest, GatewayRegistersItsHostWhileConnected) {
  DbSession gw(SessionRole::Gateway);
  // Connecting as Gateway adds a servers row holding DbSession::HostName(); Disconnect removes it
  // again.
  ASSERT_TRUE(gw.Connect(db_.ConnectionString(), "", ""));
  s_.Execute("SELECT server FROM servers", FetchAll);
  EXPECT_EQ(std::string(s_.ColumnText(1)), DbSession::HostName());
  gw.Disconnect();
  s_.Execute("SELECT count(*) FROM servers", FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "0");
}

// Texts run again and again are prepared once and then only executed: every run must still see
// its own parameters, whatever ran in between.
TEST_P(SessionTest, RepeatedTextsSeeTheirOwnParametersEveryRun) {
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    s_.BindText(1, ip);
    s_.Execute("INSERT INTO users (ip_addr) VALUES (?)", FetchFirst);
  }
  struct Case {
    uint32_t id;
    const char* ip;
  };
  // User 99 does not exist, so its run must read as empty rather than keep the previous row.
  const Case cases[] = {
      {2, "10.0.0.2"}, {1, "10.0.0.1"}, {99, ""}, {3, "10.0.0.3"}, {1, "10.0.0.1"}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      s_.BindInt(1, c.id);
      s_.Execute("SELECT ip_addr FROM users WHERE user_id = (?)", FetchFirst);
      EXPECT_STREQ(s_.ColumnText(1), c.ip) << "user " << c.id << " round " << round;
      // Another statement in between, with more markers bound.
      s_.BindText(1, "x");
      s_.BindText(2, "unused");
      s_.Execute("SELECT count(*) FROM users WHERE ip_addr <> (?)", FetchFirst);
      EXPECT_STREQ(s_.ColumnText(1), "3");
    }
  }
  // A long text and then a short one through the same marker: the short one is not read with the
  // tail of the long one.
  for (const std::string& name : {std::string(300, 'n'), std::string("ab"), std::string()}) {
    s_.BindText(1, name);
    s_.Execute("UPDATE users SET username = (?) WHERE user_id = 1", FetchFirst);
    EXPECT_EQ(s_.RowCount(), 1);
    s_.Execute("SELECT username FROM users WHERE user_id = 1", FetchFirst);
    EXPECT_EQ(std::string(s_.ColumnText(1)), name.substr(0, 254));
  }
}

TEST_P(SessionTest, RepeatedTextTakesAMarkerOfAnotherType) {
  s_.Execute("INSERT INTO users (ip_addr, username) VALUES ('1.1.1.1', '7')", FetchFirst);
  const char* sql = "SELECT count(*) FROM users WHERE username = (?)";
  s_.BindText(1, "7");
  s_.Execute(sql, FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "1");
  s_.BindText(1, "8");
  s_.Execute(sql, FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "0");
  s_.BindInt(1, 7);  // the same text, now with an integer
  s_.Execute(sql, FetchFirst);
  // Switching the marker of a repeated text from text to integer must neither fail nor miss the
  // row stored with username '7'.
  EXPECT_FALSE(s_.LastFailed()) << s_.LastError();
  EXPECT_STREQ(s_.ColumnText(1), "1");
  s_.BindText(1, "7");
  s_.Execute(sql, FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "1");
}

TEST_P(SessionTest, CursorLeftOpenOnARepeatedTextFailsTheNextStatement) {
  s_.Execute("INSERT INTO users (ip_addr) VALUES ('1.1.1.1')", FetchFirst);
  s_.Execute("INSERT INTO users (ip_addr) VALUES ('1.1.1.2')", FetchFirst);
  const char* list = "SELECT ip_addr FROM users ORDER BY user_id";
  const char* count = "SELECT count(*) FROM users";
  for (int run = 0; run < 3; ++run) {
    s_.Execute(count, FetchFirst);
    EXPECT_STREQ(s_.ColumnText(1), "2");
    ASSERT_EQ(s_.Execute(list, KeepCursor), 1);
    ASSERT_TRUE(s_.FetchNext());
    EXPECT_STREQ(s_.ColumnText(1), "1.1.1.1");
    // Only run 1 leaves the cursor open; runs 0 and 2 show that both texts work before and after
    // it.
    if (run == 1) {
      // Left open: the next statement fails, whichever handle it runs on, and reads as no row.
      s_.Execute(count, FetchFirst);
      EXPECT_TRUE(s_.LastFailed());
      EXPECT_STREQ(s_.ColumnText(1), "");
      EXPECT_FALSE(s_.FetchNext());
      continue;
    }
    ASSERT_TRUE(s_.FetchNext());
    EXPECT_STREQ(s_.ColumnText(1), "1.1.1.2");
    EXPECT_FALSE(s_.FetchNext());
    s_.CloseCursor();
  }
  // A closed cursor fetches nothing more, and closing twice is harmless.
  EXPECT_FALSE(s_.FetchNext());
  s_.CloseCursor();
  s_.Execute(list, FetchAll);
  EXPECT_STREQ(s_.ColumnText(1), "1.1.1.2");
}

TEST_P(SessionTest, RepeatedTextsWorkAfterARollbackAndPastTheCacheBound) {
  ASSERT_TRUE(s_.Begin());
  for (int run = 0; run < 3; ++run) {
    s_.BindInt(1, static_cast<uint32_t>(run));
    s_.Execute("INSERT INTO users (ip_addr, group_id) VALUES ('1.1.1.1', ?)", FetchFirst);
  }
  // Texts prepared inside the rolled-back transaction must still run afterwards.
  s_.Rollback();
  s_.BindInt(1, 5);
  s_.Execute("INSERT INTO users (ip_addr, group_id) VALUES ('1.1.1.1', ?)", FetchFirst);
  EXPECT_FALSE(s_.LastFailed()) << s_.LastError();
  s_.Execute("SELECT count(*), max(group_id) FROM users", FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "1");
  EXPECT_STREQ(s_.ColumnText(2), "5");
  // More distinct repeated texts than the session keeps prepared: the oldest make way.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 300; ++k) {
      const std::string sql = "SELECT " + std::to_string(k) + " + count(*) FROM users";
      s_.Execute(sql, FetchFirst);
      // After the rollback exactly one user is left, so 'SELECT 41 + count(*) FROM users' gives
      // 42; the second round runs texts that were already evicted.
      ASSERT_EQ(s_.ColumnInt(1), k + 1) << sql << ": " << s_.LastError();
    }
  }
}

TEST_P(SessionTest, ChangedTableReachesARepeatedText) {
  s_.Execute("CREATE TABLE scratch (a integer)", FetchFirst);
  s_.Execute("INSERT INTO scratch (a) VALUES (1)", FetchFirst);
  const char* sql = "SELECT * FROM scratch";
  for (int run = 0; run < 2; ++run) {
    s_.Execute(sql, FetchFirst);
    EXPECT_STREQ(s_.ColumnText(1), "1");
  }
  s_.Execute("ALTER TABLE scratch ADD COLUMN b integer DEFAULT 2", FetchFirst);
  ASSERT_FALSE(s_.LastFailed()) << s_.LastError();
  // The server's plan may no longer fit (PostgreSQL fails the first run after the change; the
  // SQLite driver answers it with the old columns and fails the next): a failed run drops the
  // prepared statement, so the text works again from then on.
  for (int run = 0; run < 2; ++run) s_.Execute(sql, FetchFirst);
  for (int run = 0; run < 2; ++run) {
    s_.Execute(sql, FetchFirst);
    EXPECT_FALSE(s_.LastFailed()) << s_.LastError();
    // Column b picks up its default of 2 in the existing row.
    EXPECT_STREQ(s_.ColumnText(2), "2");
  }
}

// The point of preparing: the server keeps one plan per text for the session.
TEST_P(SessionTest, ServerKeepsOnePreparedStatementPerText) {
  if (GetParam() != Backend::PostgreSQL) GTEST_SKIP() << "PostgreSQL shows its prepared statements";
  for (uint32_t id = 1; id <= 5; ++id) {
    s_.BindInt(1, id);
    // Five runs with different ids must share one prepared statement.
    s_.Execute("SELECT user_id FROM users WHERE user_id = (?)", FetchFirst);
  }
  // The pattern ends in %, so it matches the stored text whatever form its marker takes.
  s_.Execute(
      "SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE "
      "'SELECT user_id FROM users WHERE user_id = %'",
      FetchFirst);
  EXPECT_STREQ(s_.ColumnText(1), "1");
}

TEST(SessionNotConnected, StatementsFailAsNoRow) {
  DbSession s;
  s.SetErrorSink(nullptr, nullptr);
  // A session that never connected fails every statement as NoColumns.
  EXPECT_EQ(s.Execute("SELECT 1", FetchFirst), NoColumns);
  EXPECT_TRUE(s.LastFailed());
  // Connect reports false for a database file it cannot open.
  EXPECT_FALSE(s.Connect("Driver=SQLite3;Database=/nonexistent/dir/x.db;NoCreat=1", "", ""));
}

// Each test runs once per backend from AvailableBackends.
INSTANTIATE_TEST_SUITE_P(Db, SessionTest, ::testing::ValuesIn(testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::db
