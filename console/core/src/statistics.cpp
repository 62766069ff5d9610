/*
 * Builds the text figures of the user and group statistics pages from the traffic, time and
 * billing tables. Each constructor holds the session lock while it reads a mode and finds the
 * period rows through ctx.Periods(). It then adds each period row's own value to the billing usage
 * charged against that row. The sums are formatted by Fixed with a fixed count of decimals.
 */
#include "qm/console/statistics.h"

#include <charconv>
#include <vector>

#include "qm/db/rows.h"

namespace qm::console {

namespace {

std::string Fixed(double value, int decimals) {
  // Not printf: the program runs under the user's locale, and the figures keep their point.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // A failed conversion yields "0"; the buffer leaves room for the longest fixed-notation double.
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

double FirstDouble(db::DbSession& db, const char* sql, uint32_t id) {
  db.BindInt(1, id);
  db.Execute(sql, db::FetchFirst);
  // Only column 1 of the first row is read.
  return db.ColumnDouble(1);
}

// Sum of column 1 (and 2) over every row.
std::pair<double, double> Sums(db::DbSession& db, const char* sql, uint32_t id) {
  double a = 0, b = 0;
  db.BindInt(1, id);
  db::ForEachRow(db, sql, [&](const db::Row& r) {
    a += r.Double(1);
    b += r.Double(2);
  });
  return {a, b};
}

// A period row's own figure plus the credits charged against it. Row 0 means none was found:
// credits of other kinds carry 0 in these columns, so nothing is read then.
double PeriodFigure(db::DbSession& db, uint32_t row, const char* row_sql, const char* credit_sql) {
  if (row == 0) return 0;
  return FirstDouble(db, row_sql, row) + Sums(db, credit_sql, row).first;
}

}  // namespace

std::string FourDecimalFigure(double value) {
  std::string text = Fixed(value, 4);
  // At most four characters are kept: 1.5 formats as "1.5000" and comes back as "1.50", and
  // 0.123456 comes back as "0.12".
  if (text.size() > 4) text.resize(4);
  return text;
}

std::string TwoDecimalFigure(double value) {
  return Fixed(value, 2);
}

UserStatsModel::UserStatsModel(AppContext& ctx, int user_id) {
  db::DbSession& db = ctx.Db();
  db::SessionLock lock(db.Mutex());
  const uint32_t user = static_cast<uint32_t>(user_id);
  db.BindInt(1, user);
  db.Execute("SELECT trafperiod, timeperiod, mode FROM users WHERE user_id = (?)", db::FetchFirst);
  const int trafperiod = db.ColumnInt(1);
  const int timeperiod = db.ColumnInt(2);
  const int mode = db.ColumnInt(3);
  db::ConsolePeriods periods = ctx.Periods();

  // Modes 1 and 5 get a traffic period figure and modes 4 and 5 a time figure. Mode 1 shows "N/A"
  // for time, and for mode 5 the second block replaces it.
  if (mode == 1 || mode == 5) {
    const uint32_t row = periods.FindUserTrafficRow(user, trafperiod);
    figures_.period_traffic = FourDecimalFigure(
        PeriodFigure(db, row, "SELECT data, senddata FROM traffic_use WHERE traf_id = (?)",
                     "SELECT usage FROM billing WHERE trafid = (?)"));
    figures_.period_time = "N/A";
  }
  if (mode == 4 || mode == 5) {
    const uint32_t row = periods.FindUserTimeRow(user, timeperiod);
    figures_.period_time =
        FourDecimalFigure(PeriodFigure(db, row, "SELECT data FROM time_use WHERE time_id = (?)",
                                       "SELECT usage FROM billing WHERE time_id = (?)"));
  }
  // The totals add every row of the user with period = 0.
  const auto [received, sent] =
      Sums(db, "SELECT data, senddata FROM traffic_use WHERE user_id = (?) and period = 0", user);
  figures_.received = FourDecimalFigure(received);
  figures_.sent = FourDecimalFigure(sent);
}

GroupStatsModel::GroupStatsModel(AppContext& ctx, int group_id) {
  db::DbSession& db = ctx.Db();
  db::SessionLock lock(db.Mutex());
  const uint32_t group = static_cast<uint32_t>(group_id);
  // Every member counts, however many the group has.
  std::vector<uint32_t> members;
  // All member ids are gathered before any Sums call runs further queries on the same session.
  db.BindInt(1, group);
  db::ForEachRow(db, "SELECT user_id FROM users WHERE group_id = (?)",
                 [&](const db::Row& r) { members.push_back(static_cast<uint32_t>(r.Int(1))); });
  double received = 0, sent = 0;
  for (uint32_t user : members) {
    const auto [r, s] =
        Sums(db, "SELECT data, senddata FROM traffic_use WHERE user_id = (?) and period = 0", user);
    received += r;
    sent += s;
  }
  figures_.sent = TwoDecimalFigure(sent);
  figures_.received = TwoDecimalFigure(received);

  db.BindInt(1, group);
  db.Execute("SELECT mode FROM groups WHERE group_id = (?)", db::FetchFirst);
  // The mode is compared as text. Anything but "1" shows "N/A" for the period and returns with the
  // totals already set.
  if (std::string_view(db.ColumnText(1)) != "1") {
    figures_.period_traffic = "N/A";
    return;
  }
  const uint32_t row = ctx.Periods().FindGroupTrafficRow(group);
  figures_.period_traffic =
      TwoDecimalFigure(PeriodFigure(db, row, "SELECT data FROM traffic_use WHERE traf_id = (?)",
                                    "SELECT usage FROM billing WHERE trafid = (?)"));
}

}  // namespace qm::console
