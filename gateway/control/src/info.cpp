// AuthServer::GetInfo: a login's personal statistics for the portal.
#include <cstdint>
#include <cstdio>
#include <string>

#include "internal.h"
#include "qm/db/periods.h"

namespace qm::gw {

using control::CallResult;
using control::SetField;
namespace info = control::info;
using namespace control_detail;

namespace {

// Shown in any field the user's mode gives no value for, and as the domain when the user name
// holds no backslash.
constexpr std::string_view kNA = "N/A";
// Written to the traffic and time limit fields of a user with no limits (mode 0), and to the
// traffic limit in mode 4.
constexpr std::string_view kNoLimit = "No limit";

// Formats into a 64-byte stack buffer. Longer output is cut to 63 characters, and an encoding
// error from snprintf gives an empty string.
template <class... A>
std::string Format(const char* fmt, A... args) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return {};
  // snprintf reports the length it would have written, so it is clamped to what the buffer holds;
  // for example, a reported 80 keeps 63 characters.
  return std::string(buf,
                     static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Whole units, cut toward zero, kept within int (an absurd amount never overflows the cast).
int Whole(double v) {
  // Written as negated comparisons so that NaN also fails the first test and yields INT32_MIN
  // rather than reaching the cast.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int>(v);
}

// A fold expression that writes the same text into each field, in the order given.
template <class... F>
void SetAll(std::string_view text, F&... fields) {
  (SetField(fields, text), ...);
}

// Three decimals with a unit; for example, 1.5 gives "1.500 Mb".
std::string Mb3(double v) {
  return Format("%.3f", v) + " Mb";
}

// Sum over the rows of a query of `value(row)`; the session lock is held by the caller.
template <class Fn>
double Sum(db::DbSession& s, const char* sql, Fn value) {
  double total = 0;
  // Any result other than 1 from the execute counts as no rows, so the sum is 0. The caller must
  // have bound the parameters beforehand.
  if (s.Execute(sql, db::KeepCursor) != 1) return 0;
  while (s.FetchNext()) total += value(s);
  // The cursor is closed so the same session can run the next query in GetInfo.
  s.CloseCursor();
  return total;
}

// Credits still open: data - usage over the rows that are not closed.
double OpenCredits(db::DbSession& s, int32_t user, const char* sql) {
  // Binds the user before Sum executes the query. The query must select data, closed and usage in
  // that order.
  s.BindInt(1, static_cast<uint32_t>(user));
  return Sum(s, sql, [](db::DbSession& r) {
    // A row whose closed column reads "1" adds nothing; every other row adds data minus usage. For
    // example, open rows (10, 4) and (5, 0) give 11.
    return std::string_view(r.ColumnText(2)) == "1" ? 0.0 : r.ColumnDouble(1) - r.ColumnDouble(3);
  });
}

// Binds the id, fetches the first row and returns its column 1. The caller holds the session lock.
double RowData(db::DbSession& s, const char* sql, uint32_t id) {
  s.BindInt(1, id);
  s.Execute(sql, db::FetchFirst);
  return s.ColumnDouble(1);
}

}  // namespace

// Below one hour only minutes are shown: 0.25 gives "15 min". Otherwise the hours are cut to whole
// units and the remainder becomes minutes: 2.5 gives "2 hr 30 min".
std::string TimeForm(double hours) {
  if (hours < 1) return Format("%d min", Whole(hours * 60));
  const int whole = Whole(hours);
  return Format("%d hr %d min", whole, Whole((hours - whole) * 60));
}

double GatewayControl::PriceNow() const {
  // The console changes the price while the gateway runs: read the file as it is now.
  // Here a missing "Price" subkey reads as 0 (shown as no price), unlike the charging rules.
  SettingsStore now(settings_.Path());
  // If the file cannot be loaded, the settings already held in memory are used instead.
  const SettingsStore& store = now.Load() ? now : settings_;
  return store.KeyExists("Price") ? PricePerMb(store) : 0.0;
}

// Every path returns CallResult::Ok. The outcome of the check is reported only through nAccess,
// and UserInfo is filled only when nAccess is kFilled.
CallResult GatewayControl::GetInfo(std::string_view szLogin, std::string_view szPwd,
                                   control::_USERINFO& UserInfo, int32_t& nAccess) {
  // The digest is computed before any lock is taken.
  const auto digest = control::PasswordDigest(szPwd);
  int32_t user = 0;
  std::string stored;
  {
    TableLock lk(tables_.Lock());
    // The login name must match exactly. The search stops at the first free row.
    const int k = FindLogin(tables_, szLogin);
    if (k < 0) {
      (void)control::DigestEquals(digest, kNoDigest);
      nAccess = info::kWrongLogin;
      return CallResult::Ok;
    }
    // Both values are copied out so the table lock can be released before any database access.
    user = tables_.logins[static_cast<size_t>(k)].userid;
    stored = tables_.logins[static_cast<size_t>(k)].pwd.str();
  }
  if (user == 0) {
    // No user to show, but a wrong password is still told as such.
    nAccess = control::DigestEquals(digest, stored) ? info::kNoStatistics : info::kWrongLogin;
    return CallResult::Ok;
  }
  const auto uid = static_cast<uint32_t>(user);

  // The session lock is held for the rest of the call. Sum, OpenCredits and RowData all rely on
  // it.
  db::SessionLock sl(session_.Mutex());
  session_.BindInt(1, uid);
  session_.Execute("SELECT Pwd, AllowStats FROM logins WHERE userid=(?)", db::FetchFirst);
  // For a bound login, the password is checked against the database row rather than the in-memory
  // table. A failed query counts as a wrong login.
  if (session_.LastFailed() || !control::DigestEquals(digest, session_.ColumnText(1))) {
    nAccess = info::kWrongLogin;
    return CallResult::Ok;
  }
  // A login whose AllowStats column is 0 passes the password check but gets no statistics.
  if (session_.ColumnInt(2) == 0) {
    nAccess = info::kNoStatistics;
    return CallResult::Ok;
  }
  // Set before the fields are written; every later path returns Ok with this value.
  nAccess = info::kFilled;

  // Each query needs its own binding before it runs, so the user id is bound again before each
  // one.
  session_.BindInt(1, uid);
  // Adds up column 1 of the user's period-0 traffic rows.
  const double traffic = Sum(session_,
                             "SELECT data, senddata FROM traffic_use WHERE user_id = (?) AND "
                             "period = 0",
                             [](db::DbSession& r) { return r.ColumnDouble(1); });
  session_.BindInt(1, uid);
  const double hours = Sum(session_, "SELECT data FROM time_use WHERE user_id = (?) AND period = 0",
                           [](db::DbSession& r) { return r.ColumnDouble(1); });

  session_.BindInt(1, uid);
  session_.Execute(
      "SELECT ip_addr, mac_addr, username, mode, trafperiod, traflim, timelim FROM users WHERE "
      "user_id=(?)",
      db::FetchFirst);
  // The users row is read once; every value needed later is copied out before the session runs its
  // next query.
  const std::string ip = session_.ColumnText(1);
  const std::string mac = session_.ColumnText(2);
  const std::string username = session_.ColumnText(3);
  const int mode = session_.ColumnInt(4);
  const int trafperiod = session_.ColumnInt(5);
  const double traflim = session_.ColumnDouble(6);
  const double timelim = session_.ColumnDouble(7);

  SetField(UserInfo.szIpAddr, ip);
  SetField(UserInfo.szMACAddr, mac);
  // Splits at the first backslash: "OFFICE\alice" gives domain "OFFICE" and user name "alice".
  if (const size_t slash = username.find('\\'); slash != std::string::npos) {
    SetField(UserInfo.szDomain, std::string_view(username).substr(0, slash));
    SetField(UserInfo.szUserName, std::string_view(username).substr(slash + 1));
  } else {
    SetField(UserInfo.szDomain, kNA);
    SetField(UserInfo.szUserName, username);
  }
  SetField(UserInfo.szTrafficUsedOverall, Mb3(traffic));
  SetField(UserInfo.szTimeUsedOverall, TimeForm(hours));
  // A period other than 1 or 2 leaves the field as it was; modes 0 and 2 overwrite it with N/A
  // later.
  if (trafperiod == 1) SetField(UserInfo.szAccPeriod, "Day");
  if (trafperiod == 2) SetField(UserInfo.szAccPeriod, "Month");

  // Finding the allowance row in force opens a new period (and releases the user) when one
  // begins, as the accounting pass would.
  db::GatewayPeriods periods(session_, &tables_, clock_);
  // Mode 0 has no limits, so every allowance and balance field reads N/A.
  if (mode == 0) {
    SetAll(kNA, UserInfo.szAccPeriod, UserInfo.szAccBalance, UserInfo.szTrafficLeft,
           UserInfo.szTimeLeft, UserInfo.szTrafficUsedAccPeriod, UserInfo.szTimeUsedAccPeriod,
           UserInfo.szPricePerMb);
    SetField(UserInfo.szTrafficLimit, kNoLimit);
    SetField(UserInfo.szTimeLimit, kNoLimit);
  }
  // Mode 5 fills the traffic fields here and the time fields in the mode 4/5 block below.
  if (mode == 1 || mode == 5) {
    const double credits = OpenCredits(
        session_, user, "SELECT data, closed, usage FROM billing WHERE object_id = (?) AND mode=1");
    const double used = RowData(session_, "SELECT data FROM traffic_use WHERE traf_id = (?)",
                                periods.FindUserTrafficRow(uid, trafperiod));
    // Left equals credits plus limit minus used, unless the limit is spent and there are no
    // credits, in which case it is 0. Limit 100 Mb, used 30, credits 20 gives 90; used 130 with no
    // credits gives 0.
    const double left = traflim > used || credits != 0 ? credits + traflim - used : 0;
    SetField(UserInfo.szTrafficUsedAccPeriod, Mb3(used));
    SetField(UserInfo.szTrafficLeft, Format("%.2f Mb", left));
    SetField(UserInfo.szTrafficLimit, Format("%.2f Mb", traflim));
    SetField(UserInfo.szTimeLimit, Format("%d Hr", Whole(timelim)));
    SetField(UserInfo.szPricePerMb, kNA);
    SetField(UserInfo.szAccBalance, kNA);
    if (mode == 1) {
      SetField(UserInfo.szTimeLeft, kNA);
      SetField(UserInfo.szTimeUsedAccPeriod, kNA);
    }
  }
  // Mode 2 is a money balance, with no traffic or time limit.
  if (mode == 2) {
    session_.BindInt(1, uid);
    const double money =
        Sum(session_,
            "SELECT moneydata, moneyusage, closed, data, usage FROM billing WHERE object_id = (?) "
            "AND mode=2 AND closed=0",
            [](db::DbSession& r) {
              // Only rows with money and a zero column 4 count, each adding moneydata minus column
              // 2. A row with moneydata 50 and 12 used adds 38.
              const double moneydata = r.ColumnDouble(1);
              return moneydata != 0 && r.ColumnDouble(4) == 0 ? moneydata - r.ColumnDouble(2) : 0.0;
            });
    // The price is read from the settings file as it stands now, rather than from the copy loaded
    // at start.
    const double price = PriceNow();
    SetField(UserInfo.szAccBalance, Format("%.2f", money));
    SetField(UserInfo.szPricePerMb, Format("%.2f", price));
    // A zero price would divide by zero, so N/A is shown instead; a balance of 50 at price 2.5
    // gives "20.000".
    SetField(UserInfo.szTrafficLeft, price == 0 ? std::string(kNA) : Format("%.3f", money / price));
    SetAll(kNA, UserInfo.szAccPeriod, UserInfo.szTrafficLimit, UserInfo.szTimeLimit,
           UserInfo.szTimeLeft, UserInfo.szTrafficUsedAccPeriod, UserInfo.szTimeUsedAccPeriod);
  }
  // Modes 4 and 5 carry a time allowance in hours. Mode 5 has already filled the traffic fields
  // above.
  if (mode == 4 || mode == 5) {
    const double credits = OpenCredits(
        session_, user, "SELECT data, closed, usage FROM billing WHERE object_id = (?) AND mode=4");
    // The traffic period stands for the time allowance's period too.
    const double used = RowData(session_, "SELECT data FROM time_use WHERE time_id = (?)",
                                periods.FindUserTimeRow(uid, trafperiod));
    // Same rule as for traffic: a limit of 10 hours with 12 used and 3 credit hours gives 1 hour
    // left.
    const double left = timelim > used || credits != 0 ? credits + timelim - used : 0;
    SetField(UserInfo.szTimeLimit, Format("%d Hr", Whole(timelim)));
    SetField(UserInfo.szPricePerMb, kNA);
    SetField(UserInfo.szAccBalance, kNA);
    // The used and left values are in hours, so a left value of 1.5 is shown as "1 hr 30 min".
    SetField(UserInfo.szTimeUsedAccPeriod, TimeForm(used));
    SetField(UserInfo.szTimeLeft, TimeForm(left));
    if (mode == 4) {
      SetField(UserInfo.szTrafficUsedAccPeriod, kNA);
      SetField(UserInfo.szTrafficLimit, kNoLimit);
      SetField(UserInfo.szTrafficLeft, kNA);
    }
  }
  return CallResult::Ok;
}

}  // namespace qm::gw
